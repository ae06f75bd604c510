// A throwaway RabbitMQ node of the test's own, with its AMQP 1.0 plugin, in a temporary
// folder on a free loopback port; stopped (and started again) as a test needs, so `make
// test` runs it on a fresh machine. Debian's rabbitmq-server is started straight from its
// library folder, which runs it as the user the test runs as.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/status/HttpClient.h"

namespace tc::testing {

inline constexpr const char* kRabbitServer = "/usr/lib/rabbitmq/bin/rabbitmq-server";

class RabbitBroker {
public:
    explicit RabbitBroker(std::uint16_t port, std::uint16_t distributionPort)
        : port_(port), distributionPort_(distributionPort),
          dir_(std::filesystem::temp_directory_path() /
               ("touchcal-rabbit-" + std::to_string(::getpid()) + "-" + std::to_string(port))) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "home");
        std::ofstream(dir_ / "enabled_plugins") << "[rabbitmq_amqp1_0].\n";
        std::ofstream(dir_ / "rabbitmq.conf")
            << "listeners.tcp.1 = 127.0.0.1:" << port_ << "\n"
            << "amqp1_0.default_user = guest\n"
            << "log.console = false\n";
    }
    ~RabbitBroker() {
        stop();
        std::filesystem::remove_all(dir_);
    }
    static bool available() { return ::access(kRabbitServer, X_OK) == 0; }

    std::uint16_t port() const { return port_; }  // AMQP 1.0 and 0-9-1 alike
    std::string url() const { return "amqp://guest:guest@127.0.0.1:" + std::to_string(port_); }

    // Starts the node and waits until its port takes connections; false when it did not.
    bool start(std::chrono::seconds limit = std::chrono::seconds(90)) {
        stop();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();  // its own group: the wrapper, the Erlang VM and its helpers go together
            const std::string d = dir_.string();
            const std::string env[] = {
                "HOME=" + d + "/home",
                "PATH=/usr/lib/rabbitmq/bin:/usr/bin:/bin",
                "RABBITMQ_HOME=/usr/lib/rabbitmq",
                "RABBITMQ_NODENAME=touchcal" + std::to_string(port_) + "@localhost",
                "RABBITMQ_MNESIA_BASE=" + d + "/mnesia",
                "RABBITMQ_LOG_BASE=" + d + "/log",
                "RABBITMQ_ENABLED_PLUGINS_FILE=" + d + "/enabled_plugins",
                "RABBITMQ_CONFIG_FILE=" + d + "/rabbitmq",
                "RABBITMQ_DIST_PORT=" + std::to_string(distributionPort_),
                "RABBITMQ_PID_FILE=" + d + "/pid",
                "LANG=C.UTF-8"};
            std::vector<char*> envp;
            for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            const std::string log = d + "/server.log";
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            char* argv[] = {const_cast<char*>(kRabbitServer), nullptr};
            ::execve(kRabbitServer, argv, envp.data());
            ::_exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (connectLoopback(port_)) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // Stops the node the ordinary way (its durable messages kept on disk) and waits for it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, WNOHANG);
        pid_ = -1;
        // The VM may outlive the wrapper for a moment: wait until the port is free.
        for (int i = 0; i < 100 && connectLoopback(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string log() const { return readText(dir_ / "server.log"); }

private:
    static std::string readText(const std::filesystem::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::uint16_t port_;
    std::uint16_t distributionPort_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

}  // namespace tc::testing
