// The floor of the program's CPU while a controller streams: what the program does for each
// sample at its plainest. A main thread makes one 64-byte report a millisecond (as the
// virtual controller's stream does) and writes it to a datagram socket; a reader thread
// blocks on the other end and hands what it read to the main thread, which decodes each
// sample and updates the two lines it touches. Prints the CPU it used per second of run.
// Usage: bench_floor_reader SECONDS
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex m;
    std::vector<std::array<std::uint8_t, 64>> handed;
    std::thread reader([&] {
        std::array<std::uint8_t, 64> r{};
        for (;;) {
            const ssize_t n = ::recv(sv[0], r.data(), r.size(), 0);
            if (n <= 0) return;
            {
                const std::lock_guard lock(m);
                handed.push_back(r);
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto w = ::write(wake, &one, sizeof one);
        }
    });
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec every{{0, 1000000}, {0, 1000000}};
    ::timerfd_settime(timer, 0, &every, nullptr);
    std::array<std::uint16_t, 30> rowMin{}, rowMax{}, colMin{}, colMax{};
    rowMin.fill(0x0FFF);
    colMin.fill(0x0FFF);
    std::uint64_t made = 0, ticks = 0;
    const long last = long(seconds * 1000);
    std::vector<std::array<std::uint8_t, 64>> taken;
    while (long(ticks) < last) {
        pollfd p[2] = {{timer, POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[0].revents) {
            std::uint64_t n = 0;
            [[maybe_unused]] const auto r = ::read(timer, &n, sizeof n);
            ticks += n;
            std::array<std::uint8_t, 64> report{};
            report[0] = 0x22;
            report[1] = 1;
            report[2] = std::uint8_t(1 + made % 28);
            report[3] = 28;
            report[4] = std::uint8_t(made);
            report[6] = std::uint8_t(made >> 3);
            ++made;
            ::send(sv[1], report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (p[1].revents) {
            std::uint64_t n = 0;
            [[maybe_unused]] const auto r = ::read(wake, &n, sizeof n);
            {
                const std::lock_guard lock(m);
                taken.swap(handed);
            }
            for (const auto& s : taken) {
                const std::size_t row = std::size_t(s[2] - 1), col = std::size_t(s[3] - 1);
                const auto x = std::uint16_t(s[4] | s[5] << 8), y = std::uint16_t(s[6] | s[7] << 8);
                rowMin[row] = std::min(rowMin[row], y);
                rowMax[row] = std::max(rowMax[row], y);
                colMin[col] = std::min(colMin[col], x);
                colMax[col] = std::max(colMax[col], x);
            }
            taken.clear();
        }
    }
    ::shutdown(sv[1], SHUT_RDWR);
    reader.join();
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::printf("%.4f %d\n", cpu / seconds, int(rowMin[0] + colMax[0]) & 1);
}
