// A throwaway PostgreSQL server for tests: its own cluster in a temporary folder (made by
// initdb, run by pg_ctl as an unprivileged user when we are root), reached only through a
// Unix socket in that folder. Stopped and removed when the fixture goes.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tc::testing {

class PgServer {
public:
    PgServer() {
        bin_ = findBinaries();
        dir_ = std::filesystem::temp_directory_path() /
               ("touchcal-pg-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The server refuses to run as root: the cluster belongs to "nobody" then.
        if (::geteuid() == 0) {
            ::chmod(dir_.c_str(), 0777);
            if (::chown(dir_.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
        }
        run({(bin_ / "initdb").string(), "-D", data(), "-U", "postgres", "--auth=trust",
             "-E", "UTF8", "--no-sync", "--no-instructions"},
            "initdb");
        start();
    }
    ~PgServer() {
        stop();
        std::filesystem::remove_all(dir_);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    void start() {
        run({(bin_ / "pg_ctl").string(), "-D", data(), "-l", (dir_ / "server.log").string(),
             "-w", "-o", "-k " + dir_.string() + " -c listen_addresses='' -p 5432 -F", "start"},
            "pg_ctl start");
        running_ = true;
    }
    // "immediate": as a crash would leave it; "fast": an ordinary stop.
    void stop(const std::string& mode = "fast") {
        if (!running_) return;
        run({(bin_ / "pg_ctl").string(), "-D", data(), "-m", mode, "-w", "stop"}, "pg_ctl stop");
        running_ = false;
    }
    // A database of its own for each test.
    std::string createDatabase(const std::string& name) {
        run({(bin_ / "createdb").string(), "-h", dir_.string(), "-p", "5432", "-U", "postgres",
             name},
            "createdb");
        return uri(name);
    }
    std::string uri(const std::string& db, const std::string& user = "postgres") const {
        return "postgresql:///" + db + "?host=" + dir_.string() + "&port=5432&user=" + user;
    }
    const std::filesystem::path& folder() const { return dir_; }
    std::string socketPath() const { return (dir_ / ".s.PGSQL.5432").string(); }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::string data() const { return (dir_ / "data").string(); }
    static std::filesystem::path findBinaries() {
        std::filesystem::path best;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(e.path() / "bin" / "initdb") && e.path() > best)
                best = e.path();
        if (best.empty()) throw std::runtime_error("no PostgreSQL server installed (postgresql)");
        return best / "bin";
    }
    void run(std::vector<std::string> args, const char* what) const {
        if (::geteuid() == 0)
            args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        // What this process has buffered must not be written a second time by the child.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string out = (dir_ / "tools.log").string();
            if (!std::freopen(out.c_str(), "a", stdout) || !std::freopen(out.c_str(), "a", stderr))
                ::_exit(126);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (::chdir(dir_.c_str()) != 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream log(dir_ / "tools.log");
            throw std::runtime_error(std::string(what) + " failed: " +
                                     std::string(std::istreambuf_iterator<char>(log), {}));
        }
    }

    std::filesystem::path bin_;
    std::filesystem::path dir_;
    bool running_ = false;
};

}  // namespace tc::testing
