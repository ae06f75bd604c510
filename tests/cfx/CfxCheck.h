// Runs the schema check of tests/cfx/validate.py over messages: its exit code and output.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunCommand.h"

namespace tc::testing {

using SchemaCheck = CommandRun;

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
    return runCommand(command);
}

}  // namespace tc::testing
