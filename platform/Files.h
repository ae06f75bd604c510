// Files as the program keeps them: whole texts read at once, replaced crash-safely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/WordedError.h"

namespace tc::platform {

// what() is the operator's text (`Cannot open file "<path>". <reason>`); error() is the
// errno behind it. For a path that is no regular file it is EISDIR for a folder, EINVAL for
// anything else that opens.
class FileError : public WordedError {
public:
    using WordedError::WordedError;
};

// The whole content, or nothing when the file does not exist. A file that exists but
// cannot be read throws `Cannot open file "<path>". <reason>`; so does anything that is
// not a regular file (a folder, a FIFO, a device), which is refused without waiting on it.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// A part of a file: its bytes from `offset` on, and the whole file's size when read.
struct FilePart {
    std::string bytes;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
// At most the first `limit` bytes, or at most the last `limit`, of a file; nothing when the
// file does not exist, and the errors of readFileIfExists. Neither reads more than it
// keeps, whatever the file's size.
std::optional<FilePart> readFileHeadIfExists(const std::filesystem::path& path,
                                             std::size_t limit);
std::optional<FilePart> readFileTailIfExists(const std::filesystem::path& path,
                                             std::size_t limit);

// A text file's lines (CR, LF and CR LF each end one; a last line without an end counts),
// read with bounds: at most `maxLines` lines, each kept to its first `maxLineBytes` bytes.
// Memory stays within those bounds whatever the file holds; the rest of a long line is
// read past, and reading stops after the last line kept.
struct LineRead {
    std::vector<std::string> lines;
    std::vector<std::size_t> cut;  // positions (from 1) of the lines that were cut
    bool more = false;             // the file goes on after the last line kept
};
std::optional<LineRead> readLinesIfExists(const std::filesystem::path& path,
                                          std::size_t maxLines, std::size_t maxLineBytes);

// Writes all `n` bytes to `fd`, going on after short writes and interruptions. False (errno
// set) when a write fails.
bool writeAll(int fd, const char* p, std::size_t n);

// Replace `path` with `content`: a temporary file `.<name>.<n>.tmp` in the same folder,
// flushed to disk and renamed over the old one, so a crash leaves the old file or the new
// one, never half of either. Throws `Cannot create file "<path>". <reason>`.
void replaceFile(const std::filesystem::path& path, const std::string& content);

// Removes the temporaries that replaceFile left beside `path` when its process died in the
// middle of a save: regular files named exactly `.<name>.<digits>.tmp`. A temporary that a
// live save is still writing is locked by it and stays. Returns how many went.
int removeStaleTemporaries(const std::filesystem::path& path);

// The same for every file of `folder` whose name starts with `namePrefix`: the leftovers
// `.<name>.<digits>.tmp` of saves to any such file.
int removeStaleTemporariesIn(const std::filesystem::path& folder, const std::string& namePrefix);

// The folder of the running executable.
std::filesystem::path programDirectory();

}  // namespace tc::platform
