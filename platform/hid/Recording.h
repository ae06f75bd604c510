// The text format of HID recordings: the one the Linux HID tools' recorder writes (a
// descriptor and every input report of each hidraw node, one event a line), with a few
// prefixes of our own for what the host sends and what the device answers, which the
// public tools skip. docs/recording.md describes every line.
//
// The reader streams: it holds one line and a few numbers per device, whatever the
// length of the file. A broken line is a RecordingError naming the file and the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tc::platform::hid {

// What the header of a device says (R:, N:, P:, I:).
struct RecordedDevice {
    std::vector<std::uint8_t> descriptor;
    std::string name;
    std::string phys;
    std::uint16_t bus = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool numbered = false;  // its reports carry a report ID (from the descriptor)
};

struct RecordEntry {
    enum class Kind {
        Select,      // D: <index>
        Descriptor,  // R: <length> <bytes>
        Name,        // N: <text>
        Phys,        // P: <text>
        Ids,         // I: <bus> <vendor> <product>
        Input,       // E: <time> <length> <bytes>            an input report
        Output,      // O: <time> <length> <bytes>            ours: an output report sent
        Feature,     // F: <time> <length> <bytes>            ours: a feature report set
        Answer,      // A: <time> <errno>                     ours: the device's answer to it
        Unplug,      // U: <time>                             ours: the device went away
    };
    Kind kind = Kind::Select;
    int device = 0;            // the device the line is about
    std::uint64_t micros = 0;  // timed lines: microseconds from the first event
    // Input: the report as the program sees it, report ID first (0 on a device without
    // numbered reports, where the file leaves it out). Output and Feature: the report as
    // sent, report ID first. Descriptor: the descriptor.
    std::vector<std::uint8_t> bytes;
    std::string text;  // Name, Phys
    std::uint16_t bus = 0, vendor = 0, product = 0;
    int error = 0;         // Answer: 0 taken, else the errno that refused it
    std::size_t line = 0;  // where it is in the file, from 1
    bool timed() const {
        return kind == Kind::Input || kind == Kind::Output || kind == Kind::Feature ||
               kind == Kind::Answer || kind == Kind::Unplug;
    }
    bool request() const { return kind == Kind::Output || kind == Kind::Feature; }
};

// "FILE:LINE: what is wrong".
class RecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lines longer than this are refused (a descriptor of 4096 bytes is about 12 KiB of text).
inline constexpr std::size_t MaxRecordingLine = 64 * 1024;

class RecordingReader {
public:
    // `in` is read as the entries are asked for; `name` is what the messages call it.
    RecordingReader(std::istream& in, std::string name);
    // Opens a file; a file that cannot be opened is a RecordingError too.
    static std::unique_ptr<RecordingReader> open(const std::string& path);

    // The next entry, or false at the end. Throws RecordingError on a broken line, and at
    // the end for a device that was selected but never described.
    bool next(RecordEntry& entry);

    // The devices described so far, by index.
    const std::map<int, RecordedDevice>& devices() const { return devices_; }
    std::size_t line() const { return line_; }

private:
    bool readLine(std::string_view& out);
    [[noreturn]] void fail(const std::string& what) const;
    bool parse(std::string_view line, RecordEntry& e);
    void needDescribed(char prefix) const;

    std::unique_ptr<std::istream> owned_;
    std::istream& in_;
    std::string name_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    std::string carry_;
    std::size_t line_ = 0;
    int current_ = 0;
    bool selected_ = false;  // a D: line has been seen
    std::size_t selectedLine_ = 0;
    std::uint64_t lastMicros_ = 0;
    bool timedSeen_ = false;
    std::map<int, RecordedDevice> devices_;
    std::map<int, std::size_t> undescribed_;  // selected, no R: yet: the D: line
};

// What the writer side needs: one line each, with its line end.
std::string formatTime(std::uint64_t micros);  // "12.000345"
void appendHexBytes(std::string& out, std::span<const std::uint8_t> bytes);
// D:, R:, N:, P: (when known) and I: of a device.
std::string deviceHeaderLines(int index, const RecordedDevice& device);
// E: for a report as the program sees it (report ID first; left out when not numbered).
std::string inputLine(std::uint64_t micros, std::span<const std::uint8_t> report, bool numbered);
// O: or F: with the report as sent, and A: with the device's answer.
std::string requestLine(char prefix, std::uint64_t micros, std::span<const std::uint8_t> report);
std::string answerLine(std::uint64_t micros, int error);
std::string unplugLine(std::uint64_t micros);

}  // namespace tc::platform::hid
