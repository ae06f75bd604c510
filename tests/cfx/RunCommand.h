// A command the CFX tests run (a Python check, a 0-9-1 client): its output and exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tc::testing {

// What a command said (standard output and error) and its exit code.
struct CommandRun {
    int exitCode = -1;
    std::string output;
};

// Runs `command` through the shell, its standard error into its output.
inline CommandRun runCommand(const std::string& command) {
    CommandRun r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace tc::testing
