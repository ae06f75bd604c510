// One unit's record: what a unit went through from its first step to its last, as plain
// data. The cycle fills it through records::UnitRecorder; the stores, the forwarders and
// the reports read it. Nothing here knows the window, the toolkit or a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tc::records {

// The wall clock in the records' time base: UTC milliseconds since the epoch.
std::int64_t utcNowMs();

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

// One line's extremes beside the limits the range test held them to. A line where neither
// end was ever reached is short, one where only one end was reached is open; the limits are
// the controller's reference / 4 for the minimum and 3 / 4 of it for the maximum. "below
// minimum" is the range test's minimum fault (the line never came down to its minimum
// limit: its minimum stayed above it), "above maximum" its maximum fault (its maximum stayed
// below the maximum limit). A line with faults of several kinds carries the first of open,
// short, below minimum, above maximum.
struct LineRecord {
    Axis axis = Axis::Row;
    int index = 0;  // from 0, as the window and the range test name it ("Row 0")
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
    std::string unitId;   // a random 128-bit UUID (version 4), lower-case, 8-4-4-4-12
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
    std::string day;  // the line PC's local date at the start, YYYY-MM-DD (the production day)
    Origin origin = Origin::Station;
    Outcome outcome = Outcome::Aborted;
    std::string failingStep;           // "" when no step failed
    std::optional<int> errorCode;      // the station's error code of the failing step
    std::vector<LineRecord> lines;     // rows first, then columns, index order
    std::optional<SweepRecord> sweep;  // once a judgement ran
    std::optional<RomRecord> rom;      // once the controller answered a ROM write
    std::optional<std::string> labelAnswer;  // the label job's word, once it ran
    std::string labelText;  // the bar-code text the label printed ("" when none was printed)
    // 0 as the unit first ended; one more each time it is stored again with a step it took
    // after it ended (a label printed for it later). A store keeps the latest.
    int revision = 0;
    std::vector<CommandRecord> commands;
};

// What a unit counts as in the reports, one kind a unit: "" for a unit that passed; for one
// that did not, the first of its lines' faults ("open", "short", "below minimum", "above
// maximum"), else "rom" when the ROM write failed, "label" when the label did, "aborted"
// for an aborted unit, else "error" (no controller, a save that failed).
std::string faultKind(const UnitRecord& r);
inline constexpr const char* kFaultKinds[] = {"open",  "short",   "below minimum", "above maximum",
                                              "rom",   "label",   "aborted",       "error"};

// The step names a unit fails at: the station command that ran it, the same for the
// window's buttons.
inline constexpr const char* kStepAcquire = "ReadyToAcquire";
inline constexpr const char* kStepJudgement = "DrawFinished";
inline constexpr const char* kStepRomWrite = "WriteROM";
inline constexpr const char* kStepLabel = "WriteBarCode";

const char* originWord(Origin o);  // "station", "operator"
std::optional<Origin> originFromWord(const std::string& word);
const char* axisWord(Axis a);  // "row", "column"
std::optional<Axis> axisFromWord(const std::string& word);

}  // namespace tc::records
