// Starts a program, tries to connect to its port until it accepts, and prints the time that
// took (ms) and the program's resident memory (KiB) then; the program is ended with SIGTERM.
// Usage: bench_start_probe PORT PROGRAM [ARGS...]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int port = std::atoi(argv[1]);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double ms = -1;
    for (int i = 0; i < 200000; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (up) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    // Resident memory once start-up has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long rss = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::printf("%.2f %ld\n", ms, rss);
    return ms < 0;
}
