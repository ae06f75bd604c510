// A station's commands against a server: STATIONS connections are open, the first sends
// COMMANDS "Ping"s one after the other and waits for each reply. Prints the server's CPU per
// command (user + system, us, from /proc/PID/stat) and the median round trip (us).
// Usage: bench_station_load PORT PID STATIONS COMMANDS
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double cpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const int port = std::atoi(argv[1]), pid = std::atoi(argv[2]);
    const int stations = std::atoi(argv[3]), commands = std::atoi(argv[4]);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> socks;
    for (int i = 0; i < stations; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        socks.push_back(s);
    }
    ::usleep(200000);  // the server has taken them all
    char buf[256];
    std::vector<double> trips;
    const double cpu0 = cpuSeconds(pid);
    for (int i = 0; i < commands; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (::send(socks[0], "Ping", 4, MSG_NOSIGNAL) != 4) return 1;
        std::size_t got = 0;
        while (got < 2) {
            const ssize_t n = ::recv(socks[0], buf, sizeof buf, 0);
            if (n <= 0) return 1;
            got += std::size_t(n);
        }
        trips.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    const double cpu = cpuSeconds(pid) - cpu0;
    std::nth_element(trips.begin(), trips.begin() + long(trips.size() / 2), trips.end());
    std::printf("%.2f %.2f\n", cpu * 1e6 / commands, trips[trips.size() / 2]);
    for (int s : socks) ::close(s);
}
