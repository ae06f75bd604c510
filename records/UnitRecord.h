// One unit's record: what a unit went through from its first step to its last, as plain
// data. The cycle fills it through records::UnitRecorder; the stores, the forwarders and
// the reports read it. Nothing here knows the window, the toolkit or a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tc::records {

enum class Outcome { Pass, Fail, Error, Aborted };
// "PASS", "FAIL", "ERROR", "ABORTED": the words the stores and reports use.
const char* outcomeWord(Outcome o);
std::optional<Outcome> outcomeFromWord(const std::string& word);

// Who drove the unit: a station over TCP, or the operator at the window's buttons.
enum class Origin { Station, Operator };

enum class Axis { Row, Column };
enum class LineVerdict { Good, Open, Short, BelowMinimum, AboveMaximum };
// "good", "open", "short", "below minimum", "above maximum".
const char* verdictWord(LineVerdict v);
std::optional<LineVerdict> verdictFromWord(const std::string& word);

// One line's extremes beside the limits the range test held them to. A line whose minimum
// was never obtained is open, one whose maximum was never obtained is short; the limits
// are the controller's reference / 4 for the minimum and 3 / 4 of it for the maximum.
struct LineRecord {
    Axis axis = Axis::Row;
    int index = 0;  // 1-based, as the window shows it
    std::uint16_t minimum = 0;
    std::uint16_t maximum = 0;
    std::uint16_t minimumLimit = 0;  // the minimum must not be above it
    std::uint16_t maximumLimit = 0;  // the maximum must not be below it
    LineVerdict verdict = LineVerdict::Good;
};

struct CornerAverage {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// What the edge sweep found beside the line ranges.
struct SweepRecord {
    int edgeWidthX = 0;
    int edgeWidthY = 0;
    // Top left, top right, bottom left, bottom right.
    std::vector<CornerAverage> corners;
};

struct RomRecord {
    std::uint8_t flags = 0;          // the controller's result flags as they came
    bool epromPresent = false;
    bool checksumFailed = false;
};

// One station command of the unit with the word it was answered with ("" for none) and
// how long it ran.
struct CommandRecord {
    std::string command;
    std::string reply;
    std::int64_t durationMs = 0;
};

struct UnitRecord {
    std::string unitId;   // a random 128-bit UUID, lower-case, 8-4-4-4-12
    std::string machine;  // the machine name of the settings
    std::string customer;
    std::string model;
    std::string serial;  // the product serial as the label printed it ("" before)
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int rows = 0;
    int columns = 0;
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;
    Origin origin = Origin::Station;
    Outcome outcome = Outcome::Aborted;
    std::string failingStep;           // "" when no step failed
    std::optional<int> errorCode;      // the station's error code of the failing step
    std::vector<LineRecord> lines;     // rows first, then columns, index order
    std::optional<SweepRecord> sweep;  // once a judgement ran
    std::optional<RomRecord> rom;      // once the controller answered a ROM write
    std::optional<std::string> labelAnswer;  // the label job's word, once it ran
    std::vector<CommandRecord> commands;
};

}  // namespace tc::records
