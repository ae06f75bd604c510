// What the process tests share: a folder of the test's own (emptied before, removed after)
// with the runtime folder the program's lock goes in, the program's environment, a free
// station port and the station client on it.
#pragma once

#include <gtest/gtest.h>

#include "ProcessRunner.h"

namespace tc::testing {

struct ProgramTest : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("touchcal-test-" + std::to_string(::getpid()));
    std::string port = std::to_string(freePort());

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "run");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The environment a program of the test gets, with `extra` after it.
    std::vector<std::string> env(std::vector<std::string> extra = {}) const {
        std::vector<std::string> e = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                      "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }
    // touchcal-station on the test's port.
    Process station(std::vector<std::string> args) const {
        args.insert(args.begin(), {TOUCHCAL_STATION_BINARY, "--port", port});
        return Process(args, env());
    }
};

}  // namespace tc::testing
