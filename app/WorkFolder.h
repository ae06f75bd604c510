// Whether the work folder can take what a unit writes: the settings file, the product
// record, records.db and the measurement files in save/. Found out at start, not by the
// first unit: a folder the program may not write makes every unit end in "file error" and
// "ROM_NG", and the operator would blame the panel.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tc::app {

// One thing that cannot be written: where, and the system's reason.
struct Unwritable {
    std::filesystem::path path;
    std::string reason;  // "Permission denied", "Read-only file system"
};

// Tries each for writing without changing it: an existing file is opened for appending, a
// folder gets a probe file that is removed at once. Nothing is created that was not there.
std::vector<Unwritable> unwritableInWorkFolder(const std::filesystem::path& dir);

// "cannot write /w (Permission denied), /w/save (Read-only file system)".
std::string unwritableText(const std::vector<Unwritable>& found);

}  // namespace tc::app
