// The label job's answer waits, fixed and adaptive, against the in-process printer on the
// loop's clock: adaptive ends each wait once the answer is complete, and whatever the
// printer does, both give the same result, send the same commands and judge the same bytes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "label/ProductLabel.h"
#include "platform/VirtualEventLoop.h"
#include "sim/printer/VirtualPrinterPort.h"

namespace tc::label {
namespace {

using namespace std::chrono_literals;
using sim::PrinterAnswer;
using sim::PrinterTiming;

struct Unit {
    std::array<std::uint16_t, 2> rowMin{0x0100, 0x0110}, rowMax{0x0E00, 0x0E10};
    std::array<std::uint16_t, 2> colMin{0x0120, 0x0130}, colMax{0x0E20, 0x0E30};
    LabelValues values() const {
        LabelValues v;
        v.date = "20261213";
        v.serialNumber = "0007";
        v.rowCount = 2;
        v.columnCount = 2;
        v.rowMin = rowMin;
        v.rowMax = rowMax;
        v.colMin = colMin;
        v.colMax = colMax;
        return v;
    }
};

struct JobRun {
    int result = -1;
    std::vector<std::string> commands;  // what the printer got
    std::vector<std::string> verdicts;  // the job's log without the answers' bytes
    platform::Millis took{0};
};

JobRun print(platform::WaitMode mode, const PrinterTiming& timing,
             const std::vector<PrinterAnswer>& script) {
    platform::VirtualEventLoop loop;
    sim::VirtualPrinterPort port(loop);
    port.setTiming(timing);
    port.Printer().scriptAnswers(script);
    JobRun run;
    LoopLabelHooks hooks(loop, [&](const std::string& line) {
        // The commands, the empty line of each line feed and the time-out lines; the answer
        // itself is judged by the result.
        if (line.empty() || line.find('\r') == std::string::npos) run.verdicts.push_back(line);
    });
    LabelJob job;
    job.setAnswerWaits({mode == platform::WaitMode::Adaptive, quietGapFor(timing.baud)});
    const Unit unit;
    run.result = job.PrintProductLabel(port, unit.values(), hooks);
    run.took = loop.monotonic();
    run.commands = port.Printer().commands();
    return run;
}

TEST(AnswerWaits, QuietGapIsFourCharactersAndAtLeastFourMilliseconds) {
    EXPECT_EQ(quietGapFor(115200), 4ms);
    EXPECT_EQ(quietGapFor(9600), 5ms);
    EXPECT_EQ(quietGapFor(1200), 34ms);
    EXPECT_EQ(quietGapFor(0), 4ms);
}

// Every printer of the table gives the same result and the same log lines both ways; the
// adaptive job is never slower, and a printer that answers in full ends it early.
TEST(AnswerWaits, AdaptiveGivesTheFixedVerdictForEveryPrinter) {
    const PrinterTiming line{9600, 20ms, 1, 0ms, {}};
    PrinterTiming pieces = line;
    pieces.pieces = 3;
    pieces.piecePause = 40ms;
    PrinterTiming longPause = line;
    longPause.pieces = 2;
    longPause.piecePause = 600ms;  // the second half after the 500 ms wait
    PrinterTiming trailer = line;
    trailer.afterOk = "\r\nREADY\r\n";
    const auto ok = PrinterAnswer::Ok;
    struct Case {
        const char* what;
        PrinterTiming timing;
        std::vector<PrinterAnswer> script;
        int result;
        bool early;  // adaptive ends before the fixed waits
    };
    const Case cases[] = {
        {"every answer Ok", line, {}, 0, true},
        {"answers in pieces", pieces, {}, 0, true},
        {"bytes after the Ok", trailer, {}, 0, true},
        {"a pause longer than the wait", longPause, {}, 1, false},
        {"silent", line, {PrinterAnswer::Silent}, 1, false},
        {"an error at BM", line, {ok, ok, PrinterAnswer::Error}, 1, true},
        {"one byte short at PB", line, {ok, ok, ok, PrinterAnswer::Short}, 1, true},
        {"slow at PF", line, {ok, ok, ok, ok, PrinterAnswer::Slow}, 1, true},
        {"hung up at PP", line, {ok, PrinterAnswer::Disconnect}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const JobRun fixed = print(platform::WaitMode::Fixed, c.timing, c.script);
        const JobRun adaptive = print(platform::WaitMode::Adaptive, c.timing, c.script);
        EXPECT_EQ(fixed.result, c.result);
        EXPECT_EQ(adaptive.result, fixed.result);
        EXPECT_EQ(adaptive.commands, fixed.commands);
        EXPECT_EQ(adaptive.verdicts, fixed.verdicts);
        EXPECT_LE(adaptive.took, fixed.took);
        EXPECT_EQ(adaptive.took < fixed.took, c.early);
    }
}

// A printer that answers in full is waited for only as long as it takes, plus the quiet
// gap and a step a command, where the fixed waits take 3900 ms.
TEST(AnswerWaits, AFullAnswerEndsTheWaitWithinTheQuietGap) {
    const PrinterTiming line{115200, 10ms, 1, 0ms, {}};
    const JobRun fixed = print(platform::WaitMode::Fixed, line, {});
    const JobRun adaptive = print(platform::WaitMode::Adaptive, line, {});
    ASSERT_EQ(adaptive.result, 0);
    EXPECT_EQ(fixed.took, 3900ms);
    const Unit unit;
    std::chrono::microseconds floor{0};
    for (const LabelCommand& c : LabelCommands(unit.values()))
        floor += line.commandTime(c.text.size() + 1, c.text.size() + 6);
    const auto perCommand = quietGapFor(line.baud) + 2 * platform::kWaitStep;
    EXPECT_GE(adaptive.took, floor);
    EXPECT_LE(adaptive.took, floor + 5 * perCommand);
}

}  // namespace
}  // namespace tc::label
