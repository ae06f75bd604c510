// The service manager's end of the program's notifications, for the process tests.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace tc::testing {

// The service manager's end: a datagram socket bound where NOTIFY_SOCKET points.
class NotifySocket {
public:
    explicit NotifySocket(std::filesystem::path path) : path_(std::move(path)) {
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ADD_FAILURE() << "bind " << path_ << ": " << std::strerror(errno);
    }
    std::string env() const { return "NOTIFY_SOCKET=" + path_.string(); }

    struct Message {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    // The next message, or nothing when none came in time.
    std::optional<Message> next(std::chrono::milliseconds limit) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) <= 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        Message m{std::chrono::steady_clock::now(), std::string(buf, std::size_t(n))};
        seen_.push_back(m);
        return m;
    }
    // Messages until one holds `needle`; that one, or nothing after `limit`.
    std::optional<Message> waitFor(const std::string& needle, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto m =
                next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (m && m->text.find(needle) != std::string::npos) return m;
        }
        return std::nullopt;
    }
    bool sawAny(const std::string& needle) const {
        for (const auto& m : seen_)
            if (m.text.find(needle) != std::string::npos) return true;
        return false;
    }
    const std::vector<Message>& seen() const { return seen_; }
    // Every text told so far, one a line, taking what has come without waiting.
    std::string all() {
        while (next(std::chrono::milliseconds(0))) {
        }
        std::string texts;
        for (const auto& m : seen_) texts += m.text + "\n";
        return texts;
    }

private:
    std::filesystem::path path_;
    tc::platform::UniqueFd fd_;
    std::vector<Message> seen_;
};

}  // namespace tc::testing
