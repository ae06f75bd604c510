// The floor of the station's figures: a program of the standard library and the system
// calls alone that listens on a TCP port (start-up and memory) and answers each read with
// "OK" from one poll loop (the cost of a command).
// Usage: bench_floor_echo PORT
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 64) != 0)
        return 1;
    std::vector<pollfd> fds{{l, POLLIN, 0}};
    char buf[65536];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0) fds.push_back({c, POLLIN, 0});
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + std::ptrdiff_t(i--));
                continue;
            }
            ::send(fds[i].fd, "OK", 2, MSG_NOSIGNAL);
        }
    }
}
