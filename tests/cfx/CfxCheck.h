// Runs the schema check of tests/cfx/validate.py over messages: its exit code and output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tc::testing {

struct SchemaCheck {
    int exitCode = -1;
    std::string output;
};

inline SchemaCheck validateMessages(const std::vector<std::string>& messages,
                                    const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Debian's interpreter, where python3-jsonschema installs.
    std::string command = std::string("/usr/bin/python3 ") + CFX_VALIDATE + " " + CFX_SCHEMA;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto file = folder / ("message-" + std::to_string(i) + ".json");
        std::ofstream(file, std::ios::binary) << messages[i];
        command += " " + file.string();
    }
    command += " 2>&1";
    SchemaCheck r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace tc::testing
