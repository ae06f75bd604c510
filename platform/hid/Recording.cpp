/*
 * Reads and writes the recording format's text. RecordingReader pulls its stream in fixed chunks,
 * hands out one line at a time and turns each into a RecordEntry. Across calls it keeps the
 * selected device, the devices already described and the last time seen, so each line is checked
 * against the ones before it. Any malformed line throws RecordingError naming the file and line.
 * The free functions at the end build the same lines on the writing side, with times as
 * seconds.microseconds.
 */
#include "platform/hid/Recording.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/hid/ReportDescriptor.h"

namespace tc::platform::hid {

namespace {

// The read size: memory stays at one chunk plus, at most, the one line being carried across a
// chunk's end.
constexpr std::size_t ChunkSize = 64 * 1024;

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Trailing '\r' is stripped with the spaces, so files with CRLF line ends parse like LF ones.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (isSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

// The next word of `s`, which loses it.
std::string_view word(std::string_view& s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    // An empty word means only spaces were left; the callers loop on that as the end of the line.
    std::size_t n = 0;
    while (n < s.size() && !isSpace(s[n])) ++n;
    const std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    return w;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Nineteen digits at most, so v * 10 + digit cannot overflow 64 bits before the limit is checked.
// Leading zeros pass ("007" gives 7); a sign or an empty string does not.
bool decimal(std::string_view s, std::uint64_t limit, std::uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return v <= limit;
}

// Lowercase digits, so written bytes read as "0a", never "0A".
const char kHex[] = "0123456789abcdef";

}  // namespace

RecordingReader::RecordingReader(std::istream& in, std::string name)
    : in_(in), name_(std::move(name)), buffer_(ChunkSize) {}

// The reader only references its stream, so a reader opened by path owns the ifstream in owned_.
// The heap object keeps its address when the unique_ptr moves, so the reference stays valid.
std::unique_ptr<RecordingReader> RecordingReader::open(const std::string& path) {
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) throw RecordingError(path + ": cannot be opened: " + std::strerror(errno));
    auto r = std::make_unique<RecordingReader>(*file, path);
    r->owned_ = std::move(file);
    return r;
}

// line_ is the number of the line being parsed, so the message points at it.
void RecordingReader::fail(const std::string& what) const {
    throw RecordingError(name_ + ":" + std::to_string(line_) + ": " + what);
}

// The view handed out points into buffer_ or carry_ and is valid only until the next call.
bool RecordingReader::readLine(std::string_view& out) {
    // A line is handed out of the chunk when it is whole there; one that crosses the end
    // of a chunk is put together in `carry_`. Either way no more than one line is held.
    carry_.clear();
    bool carrying = false;
    for (;;) {
        // A chunk shorter than the buffer marks the end of input, so the next empty buffer ends
        // reading without another read.
        if (begin_ == end_) {
            if (eof_ || !in_) {
                if (!carrying) return false;
                out = carry_;  // a last line without a line end
                return true;
            }
            in_.read(buffer_.data(), std::streamsize(buffer_.size()));
            begin_ = 0;
            end_ = std::size_t(in_.gcount());
            if (end_ < buffer_.size()) eof_ = true;
            // Nothing came: loop back, where eof_ now returns the carried last line or false.
            if (end_ == 0) continue;
        }
        const char* start = buffer_.data() + begin_;
        const void* nl = std::memchr(start, '\n', end_ - begin_);
        const std::size_t n =
            nl ? std::size_t(static_cast<const char*>(nl) - start) : end_ - begin_;
        // The carried part counts too. line_ is bumped first because next() has not yet counted
        // this line, so the error names it.
        if (carry_.size() + n > MaxRecordingLine) {
            ++line_;
            fail("line longer than " + std::to_string(MaxRecordingLine) + " characters");
        }
        // Fast path: the whole line lies in this chunk, so it is returned without copying.
        if (nl && !carrying) {
            out = std::string_view(start, n);
            begin_ += n + 1;
            return true;
        }
        // The line runs past the chunk's end: keep what there is and read on.
        carry_.append(start, n);
        carrying = true;
        begin_ += n + (nl ? 1 : 0);
        if (nl) {
            out = carry_;
            return true;
        }
    }
}

// Lines parse() declines (blank lines, comments, unknown prefixes) are skipped. At the end, a
// device selected by D: but never given an R: line is an error, reported at the line of its first
// D:.
bool RecordingReader::next(RecordEntry& e) {
    std::string_view text;
    while (readLine(text)) {
        ++line_;
        if (parse(text, e)) return true;
    }
    if (!undescribed_.empty()) {
        const auto& [index, at] = *undescribed_.begin();
        throw RecordingError(name_ + ":" + std::to_string(at) + ": device " +
                             std::to_string(index) + " is never described (no R: line)");
    }
    return false;
}

// Two messages: a timed line with no device selected and none described yet, or one whose selected
// device has no R: line.
void RecordingReader::needDescribed(char prefix) const {
    if (devices_.count(current_)) return;
    if (devices_.empty() && !selected_)
        fail(std::string(1, prefix) + ": before any device is described (no R: line)");
    fail("device " + std::to_string(current_) + " is never described (no R: line)");
}

// True when the line yields an entry; false for lines to skip.
bool RecordingReader::parse(std::string_view line, RecordEntry& e) {
    using K = RecordEntry::Kind;
    line = trim(line);
    if (line.empty() || line.front() == '#') return false;
    std::string_view rest = line;
    const std::string_view prefix = word(rest);
    if (prefix.size() < 2 || prefix.back() != ':')
        fail("not a recording line (no \"X:\" prefix): \"" + std::string(line.substr(0, 40)) +
             "\"");
    // Prefixes the reader does not know are skipped, as every reader of the format does.
    if (prefix.size() != 2 || !std::strchr("DRNPIEOFAU", prefix[0])) return false;
    const char p = prefix[0];
    // Each entry starts clean and carries its line number and the device selected at that point.
    e = RecordEntry{};
    e.line = line_;
    e.device = current_;

    // Example: "1.5" gives s = 1 and frac "5", scaled to us = 500000, so micros = 1500000. The
    // seconds limit keeps s * 1'000'000 within 64 bits. The order check covers every timed line of
    // the file, whatever the device.
    auto time = [&] {
        const std::string_view t = word(rest);
        const std::size_t dot = t.find('.');
        std::uint64_t s = 0, us = 0;
        const std::string_view frac = dot == std::string_view::npos ? "" : t.substr(dot + 1);
        if (t.empty() || !decimal(t.substr(0, dot), 1'000'000'000'000ull, s) ||
            (dot != std::string_view::npos && (frac.empty() || frac.size() > 6)) ||
            (!frac.empty() && !decimal(frac, 999999, us)))
            fail("a time is seconds.microseconds (at most six digits after the point), not \"" +
                 std::string(t) + "\"");
        for (std::size_t i = frac.size(); i < 6; ++i) us *= 10;
        e.micros = s * 1'000'000 + us;
        if (timedSeen_ && e.micros < lastMicros_)
            fail("time goes backwards (" + formatTime(e.micros) + " after " +
                 formatTime(lastMicros_) + ")");
        timedSeen_ = true;
        lastMicros_ = e.micros;
    };
    // Hex may be grouped freely, so "0a0b" and "0a 0b" both give two bytes; the total must match
    // the stated count. Only an R: line may be empty.
    auto bytes = [&] {
        const std::string_view count = word(rest);
        std::uint64_t n = 0;
        if (!decimal(count, 1 << 20, n))
            fail("a length is a decimal number, not \"" + std::string(count) + "\"");
        // One more than the count, for the report ID an E: line may get in front.
        e.bytes.reserve(std::size_t(n) + 1);
        for (std::string_view w = word(rest); !w.empty(); w = word(rest)) {
            if (w.size() % 2 != 0) fail("odd number of hex digits in \"" + std::string(w) + "\"");
            for (std::size_t i = 0; i < w.size(); i += 2) {
                const int hi = hexDigit(w[i]), lo = hexDigit(w[i + 1]);
                if (hi < 0 || lo < 0) fail("not a hex byte: \"" + std::string(w) + "\"");
                e.bytes.push_back(std::uint8_t(hi * 16 + lo));
            }
        }
        if (e.bytes.size() != n)
            fail("the length says " + std::to_string(n) + " bytes, the line has " +
                 std::to_string(e.bytes.size()));
        if (n == 0 && p != 'R') fail("a report of no bytes");
    };
    auto nothingMore = [&] {
        if (!trim(rest).empty()) fail("unexpected \"" + std::string(trim(rest)) + "\" at the end");
    };

    switch (p) {
        // Selects a device for the lines that follow. The first line naming an undescribed index
        // is kept, for next()'s error at the end.
        case 'D': {
            std::uint64_t index = 0;
            const std::string_view w = word(rest);
            if (!decimal(w, 255, index))
                fail("a device index is 0..255, not \"" + std::string(w) + "\"");
            nothingMore();
            current_ = int(index);
            selected_ = true;
            if (!devices_.count(current_) && !undescribed_.count(current_))
                undescribed_[current_] = line_;
            e.kind = K::Select;
            e.device = current_;
            return true;
        }
        // The descriptor fixes whether the device numbers its reports, which decides how its E:
        // lines are read.
        case 'R': {
            bytes();
            if (devices_.count(current_))
                fail("device " + std::to_string(current_) + " is described twice");
            RecordedDevice d;
            d.descriptor = e.bytes;
            d.numbered = parseReportDescriptor(d.descriptor).numberedReports;
            devices_[current_] = std::move(d);
            undescribed_.erase(current_);
            e.kind = K::Descriptor;
            return true;
        }
        case 'N':
        // Taken as the rest of the line, spaces inside kept; it may be empty.
        case 'P': {
            if (!devices_.count(current_))
                fail(std::string(1, p) + ": before the device's R: line");
            e.kind = p == 'N' ? K::Name : K::Phys;
            e.text = std::string(trim(rest));
            (p == 'N' ? devices_[current_].name : devices_[current_].phys) = e.text;
            return true;
        }
        case 'I': {
            if (!devices_.count(current_)) fail("I: before the device's R: line");
            // Each of the three values may have up to eight hex digits with leading zeros, but
            // must fit 16 bits; "0003" is accepted.
            std::uint16_t v[3];
            for (auto& x : v) {
                const std::string_view w = word(rest);
                unsigned long n = 0;
                if (w.empty() || w.size() > 8) fail("I: needs bus, vendor and product in hex");
                for (char c : w) {
                    const int d = hexDigit(c);
                    if (d < 0) fail("not a hex number: \"" + std::string(w) + "\"");
                    n = n * 16 + unsigned(d);
                }
                if (n > 0xFFFF)
                    fail("\"" + std::string(w) + "\" is more than four hex digits' worth");
                x = std::uint16_t(n);
            }
            nothingMore();
            e.kind = K::Ids;
            e.bus = v[0], e.vendor = v[1], e.product = v[2];
            auto& d = devices_[current_];
            d.bus = v[0], d.vendor = v[1], d.product = v[2];
            return true;
        }
        case 'E':
        case 'O':
        case 'F': {
            e.kind = p == 'E' ? K::Input : p == 'O' ? K::Output : K::Feature;
            needDescribed(p);
            time();
            bytes();
            // The file leaves the report ID out where the device numbers no reports; the
            // program always has one in front.
            if (p == 'E' && !devices_[current_].numbered) e.bytes.insert(e.bytes.begin(), 0);
            return true;
        }
        // Accepts 0..4095. Any text after the number is ignored, and answerLine writes strerror
        // text there.
        case 'A': {
            e.kind = K::Answer;
            needDescribed(p);
            time();
            std::uint64_t err = 0;
            const std::string_view w = word(rest);
            if (!decimal(w, 4095, err))
                fail("an answer is 0 or an errno, not \"" + std::string(w) + "\"");
            e.error = int(err);
            return true;  // the errno's name may follow, for the reader of the file
        }
        case 'U':
            e.kind = K::Unplug;
            needDescribed(p);
            time();
            nothingMore();
            return true;
        default:
            return false;
    }
}

// Example: 1500000 gives "1.500000".
std::string formatTime(std::uint64_t micros) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    return buf;
}

void appendHexBytes(std::string& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

// Starts with the D: line, so the device stays selected after the header. An empty name is written
// as "unnamed", P: is left out when phys is empty, and vendor and product are padded to four hex
// digits.
std::string deviceHeaderLines(int index, const RecordedDevice& d) {
    std::string s = "D: " + std::to_string(index) + "\nR: " + std::to_string(d.descriptor.size());
    appendHexBytes(s, d.descriptor);
    s += "\nN: " + (d.name.empty() ? std::string("unnamed") : d.name) + "\n";
    if (!d.phys.empty()) s += "P: " + d.phys + "\n";
    char ids[40];
    std::snprintf(ids, sizeof ids, "I: %x %04x %04x\n", d.bus, d.vendor, d.product);
    return s + ids;
}

// The reverse of parse()'s E: handling: for an unnumbered device the leading report ID byte is
// dropped from the file.
std::string inputLine(std::uint64_t micros, std::span<const std::uint8_t> report, bool numbered) {
    if (!numbered && !report.empty()) report = report.subspan(1);
    std::string s = "E: " + formatTime(micros) + " " + std::to_string(report.size());
    appendHexBytes(s, report);
    s += '\n';
    return s;
}

std::string requestLine(char prefix, std::uint64_t micros, std::span<const std::uint8_t> report) {
    std::string s =
        std::string(1, prefix) + ": " + formatTime(micros) + " " + std::to_string(report.size());
    appendHexBytes(s, report);
    s += '\n';
    return s;
}

std::string answerLine(std::uint64_t micros, int error) {
    std::string s = "A: " + formatTime(micros) + " " + std::to_string(error);
    if (error != 0) s += std::string(" ") + std::strerror(error);
    s += '\n';
    return s;
}

std::string unplugLine(std::uint64_t micros) {
    return "U: " + formatTime(micros) + "\n";
}

}  // namespace tc::platform::hid
