/*
 * Checks the pure parts of the product label (the CRC-16, the product code string, and the five
 * label commands with their answer waits and acknowledgement rule), then
 * LabelJob::PrintProductLabel. The job runs against a FakePort and FakeHooks that both append to
 * one shared Trace, so each test compares the whole ordered list of port calls and hook calls with
 * a list built from LabelCommands. FakePort answers each read for the last command written,
 * following its script and then Ok. FakeHooks records waits without passing any time and runs an
 * optional callback in each message pass. The last test runs the job on the virtual printer and
 * checks the loop's clock.
 */
#include "label/ProductLabel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <array>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/VirtualEventLoop.h"
#include "sim/printer/PrinterBehaviour.h"
#include "sim/printer/VirtualPrinterPort.h"

namespace tc::label {
namespace {

using namespace std::chrono_literals;
using sim::PrinterAnswer;

// Copies each character as one byte, so the CRC is taken over exactly the string's bytes.
std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// The unit of the worked example: one row line, one column line.
struct ExampleUnit {
    // LineRangeImage lays these out as row min, row max, column min, column max, high byte first:
    // 01 23 0D EF 00 45 0F 00.
    std::array<std::uint16_t, 1> rowMin{0x0123}, rowMax{0x0DEF}, colMin{0x0045}, colMax{0x0F00};
    LabelValues values() const {
        LabelValues v;
        v.date = "20091222";
        v.serialNumber = "0001";
        v.customerName = "CUST";
        v.modelName = "M1";
        v.rowCount = 1;
        v.columnCount = 1;
        v.rowMin = rowMin;
        v.rowMax = rowMax;
        v.colMin = colMin;
        v.colMax = colMax;
        return v;
    }
};

// The empty input gives 0. The third input is the example unit's line-range image, whose CRC E113
// closes its product code.
TEST(ComputeCrc16, CheckValues) {
    EXPECT_EQ(ComputeCrc16(bytesOf("123456789")), 0xBB3D);
    EXPECT_EQ(ComputeCrc16({}), 0);
    EXPECT_EQ(
        ComputeCrc16(std::vector<std::uint8_t>{0x01, 0x23, 0x0D, 0xEF, 0x00, 0x45, 0x0F, 0x00}),
        0xE113);
}

// The serial is "A", then the date, then the serial number. The code follows with customer, model,
// the two counts, each range as four hex digits, and the CRC of the range image.
TEST(ProductCode, WorkedExample) {
    const ExampleUnit unit;
    const LabelValues v = unit.values();
    EXPECT_EQ(LineRangeImage(v),
              (std::vector<std::uint8_t>{0x01, 0x23, 0x0D, 0xEF, 0x00, 0x45, 0x0F, 0x00}));
    EXPECT_EQ(ProductSerial(v), "A200912220001");
    EXPECT_EQ(ProductCode(v), "A200912220001 CUST M1 1 1 0123 0DEF 0045 0F00 E113");
}

TEST(ProductCode, FourUpperCaseDigitsAndAnEmptyCustomerKeepsItsSpaces) {
    const std::array<std::uint16_t, 2> min{0x0005, 0xABCD}, max{0x00AB, 0xFFFF};
    const ExampleUnit unit;  // the values point into its line ranges
    LabelValues v = unit.values();
    v.customerName = "";
    v.rowCount = 1;
    // With zero columns no column range is written, though colMin still holds one entry; the empty
    // customer leaves two spaces between the serial and M1.
    v.columnCount = 0;
    v.rowMin = min;
    v.rowMax = max;
    EXPECT_EQ(ProductCode(v), "A200912220001  M1 1 0 0005 00AB BE51");
    // Raising the count to 2 adds the second pair, ABCD FFFF, and the CRC changes with the longer
    // image.
    v.rowCount = 2;
    EXPECT_EQ(ProductCode(v), "A200912220001  M1 2 0 0005 00AB ABCD FFFF B3C0");
}

// A count above the number of ranges given, or below zero, throws invalid_argument from both
// ProductCode and LabelCommands.
TEST(ProductCode, CountsBeyondTheRangesGivenAreRefused) {
    const ExampleUnit unit;
    for (const auto& [rows, columns] : {std::pair{2, 1}, {1, 2}, {-1, 1}, {1, -1}}) {
        LabelValues v = unit.values();
        v.rowCount = rows;
        v.columnCount = columns;
        EXPECT_THROW(ProductCode(v), std::invalid_argument) << rows << " " << columns;
        EXPECT_THROW(LabelCommands(v), std::invalid_argument);
    }
}

// okAt is the place of "Ok" in the virtual printer's answer: always the command's length plus 4.
// For example, BARTYPE "DATAMATRIX" is 20 characters, so Ok sits at 24.
TEST(LabelCommands, DefaultsAndWhereEachAnswerHoldsItsOk) {
    const ExampleUnit unit;
    const LabelValues v = unit.values();
    const auto commands = LabelCommands(v);
    struct Expected {
        std::string text;
        std::chrono::milliseconds wait;
        std::size_t okAt;
    };
    const std::array<Expected, 5> expected{{
        {"BARTYPE \"DATAMATRIX\"", 500ms, 24},
        {"PP 100,100", 500ms, 14},
        {"BM 5", 500ms, 8},
        {"PB \"!`" + ProductCode(v) + "#\"", 1200ms, ProductCode(v).size() + 12},
        {"PF", 1200ms, 6},
    }};
    // Pins the 20 characters that the 24 above is derived from.
    EXPECT_EQ(commands[0].text.size(), 20u);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(commands[i].text, e.text);
        EXPECT_EQ(commands[i].answerWait, e.wait) << e.text;
        const std::string ok = sim::printerAnswer(e.text, PrinterAnswer::Ok);
        EXPECT_EQ(ok.rfind("Ok"), e.okAt) << e.text;
        // Trailing bytes after the Ok are accepted, while a leading space moves the Ok off L + 4
        // and is refused, as are the short, error and empty answers.
        EXPECT_TRUE(LabelAnswerAcknowledged(e.text, ok)) << e.text;
        EXPECT_TRUE(LabelAnswerAcknowledged(e.text, ok + "\r\n")) << e.text;
        for (const std::string& bad : {sim::printerAnswer(e.text, PrinterAnswer::Short),
                                       sim::printerAnswer(e.text, PrinterAnswer::Error),
                                       std::string(" ") + ok, std::string()})
            EXPECT_FALSE(LabelAnswerAcknowledged(e.text, bad)) << e.text << " / " << bad;
    }
}

// The PB and PF waits come from lastStepsWaitMs, and a negative value gives a 0 ms wait.
TEST(LabelCommands, TheLastStepsWaitComesFromTheValues) {
    const ExampleUnit unit;  // the values point into its line ranges
    LabelValues v = unit.values();
    v.printerType = "QR";
    v.ppX = "7";
    v.ppY = "8";
    v.bm = "2";
    v.lastStepsWaitMs = 300;
    const auto commands = LabelCommands(v);
    EXPECT_EQ(commands[0].text, "BARTYPE \"QR\"");
    EXPECT_EQ(commands[1].text, "PP 7,8");
    EXPECT_EQ(commands[2].text, "BM 2");
    EXPECT_EQ(commands[3].answerWait, 300ms);
    EXPECT_EQ(commands[4].answerWait, 300ms);
    v.lastStepsWaitMs = -5;
    EXPECT_EQ(LabelCommands(v)[4].answerWait, 0ms);
}

// One trace of everything the job does, port calls and hooks alike, in order.
using Trace = std::vector<std::string>;

// How the fake printer answers a command: as the virtual printer does, or with the echo
// and the gap alone (L + 4 bytes, the most that still counts as no answer).
enum class Reply { Ok, Silent, Error, Short, EchoOnly };

// EchoOnly is the command and "\r\n\r\n", L + 4 bytes; the return after the switch covers a value
// outside the enum.
std::string reply(const std::string& command, Reply r) {
    switch (r) {
        case Reply::Ok:
            return sim::printerAnswer(command, PrinterAnswer::Ok);
        case Reply::Silent:
            return "";
        case Reply::Error:
            return sim::printerAnswer(command, PrinterAnswer::Error);
        case Reply::Short:
            return sim::printerAnswer(command, PrinterAnswer::Short);
        case Reply::EchoOnly:
            return command + "\r\n\r\n";
    }
    return "";
}

// Answers the commands in order from `script`, then Ok.
struct FakePort final : platform::CommPort {
    explicit FakePort(Trace& t) : trace(t) {}
    Trace& trace;
    std::vector<Reply> script;
    std::size_t answered = 0;
    std::string lastCommand;

    std::size_t Write(const void* data, std::size_t count) override {
        const std::string bytes(static_cast<const char*>(data), count);
        trace.push_back("write " + bytes);
        // A lone line feed does not replace the remembered command, so the answer still belongs to
        // the last command text.
        if (bytes != "\n") lastCommand = bytes.substr(0, bytes.find('\n'));
        return count;
    }
    // Each read takes one script entry, whatever `count` is. Once the script runs out it answers
    // Ok, and string::copy trims the answer to `count` bytes.
    std::size_t Read(void* buffer, std::size_t count) override {
        trace.push_back("read " + std::to_string(count));
        const std::string a =
            reply(lastCommand, answered < script.size() ? script[answered] : Reply::Ok);
        ++answered;
        return a.copy(static_cast<char*>(buffer), count);
    }
    void PurgeRead(bool abort) override { trace.push_back(abort ? "PurgeRead 1" : "PurgeRead 0"); }
    void PurgeWrite(bool abort) override {
        trace.push_back(abort ? "PurgeWrite 1" : "PurgeWrite 0");
    }
};

// wait adds to `waited` and returns, so the job's waits cost no real time. onMessages lets a test
// act inside a step, between its log lines and its wait.
struct FakeHooks final : LabelJobHooks {
    explicit FakeHooks(Trace& t) : trace(t) {}
    Trace& trace;
    std::function<void()> onMessages;
    std::chrono::milliseconds waited{0};

    void log(const std::string& line) override { trace.push_back("log " + line); }
    void processMessages() override {
        trace.push_back("messages");
        if (onMessages) onMessages();
    }
    void wait(std::chrono::milliseconds d) override {
        trace.push_back("wait " + std::to_string(d.count()));
        waited += d;
    }
};

// The purge sequence the job runs before its first command and after each acknowledged one: abort
// read, abort write, then both again without abort.
const Trace kPurge{"PurgeRead 1", "PurgeWrite 1", "PurgeRead 0", "PurgeWrite 0"};

// What one command does up to its read.
Trace sent(const LabelCommand& c) {
    return {"write " + c.text + "\n", "log " + c.text, "log ",
            "messages",        "wait " + std::to_string(c.answerWait.count()),
            "read 2000"};
}

void append(Trace& to, const Trace& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// port and hooks share `trace`, so their calls interleave in the order the job makes them.
struct LabelJobRun : ::testing::Test {
    ExampleUnit unit;
    LabelValues values = unit.values();
    Trace trace;
    FakePort port{trace};
    FakeHooks hooks{trace};
    LabelJob job;
};

TEST_F(LabelJobRun, AllAcknowledged) {
    EXPECT_EQ(job.PrintProductLabel(port, values, hooks), 0);

    Trace expected = kPurge;
    for (const LabelCommand& c : LabelCommands(values)) {
        append(expected, sent(c));
        expected.push_back("log " + sim::printerAnswer(c.text, PrinterAnswer::Ok));
        append(expected, kPurge);
    }
    EXPECT_EQ(trace, expected);
    // 3 x 500 ms + 2 x 1200 ms = 3900 ms, the sum of the five answer waits.
    EXPECT_EQ(hooks.waited, 3 * 500ms + 2 * 1200ms);
    EXPECT_FALSE(job.running());
}

// The mark is there from before the first byte to the end of the job; a job that finds
// one a kill left ends the printer's half command with a line feed first and drops the
// answer to it.
TEST_F(LabelJobRun, AJobAfterOneCutOffStartsOnAFreshLine) {
    // Removed first, so a mark left by an earlier run cannot trigger the line feed in the first
    // job.
    const auto mark = std::filesystem::temp_directory_path() /
                      ("touchcal-label-mark-" + std::to_string(::getpid()));
    std::filesystem::remove(mark);
    job.setUnfinishedMark(mark);
    bool markedWhileSending = true;
    // Checked in every message pass; one pass without the mark turns the flag false for good.
    hooks.onMessages = [&] { markedWhileSending = markedWhileSending && std::filesystem::exists(mark); };
    ASSERT_EQ(job.PrintProductLabel(port, values, hooks), 0);
    EXPECT_TRUE(markedWhileSending);
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(trace.front(), kPurge.front());

    // Recreating the file stands for a job that was killed. The next job then logs the cut-off,
    // sends a lone line feed and waits 500 ms before its usual purges and first command.
    std::ofstream(mark.string()).put('x');  // what a kill leaves
    trace.clear();
    ASSERT_EQ(job.PrintProductLabel(port, values, hooks), 0);
    Trace expected = {"log ---the last label job was cut off : a line feed ends what it left---",
                      "write \n", "wait 500"};
    append(expected, kPurge);
    expected.push_back("write " + LabelCommands(values)[0].text + "\n");
    EXPECT_EQ(Trace(trace.begin(), trace.begin() + expected.size()), expected);
    EXPECT_FALSE(std::filesystem::exists(mark));

    // Not acknowledged is not cut off: the next job sends no extra line feed.
    port.script = {Reply::Silent};
    port.answered = 0;
    EXPECT_EQ(job.PrintProductLabel(port, values, hooks), 1);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

// After the first unacknowledged answer the job logs that answer and returns 1, with no purge or
// command after it. The time-out lines are expected only for the first three commands, and only
// when the answer holds L + 4 bytes or fewer.
TEST_F(LabelJobRun, TheFirstCommandNotAcknowledgedEndsTheJobThere) {
    struct Case {
        const char* what;
        std::vector<Reply> script;  // the answers up to the failing command
        bool timeOutLines;
    };
    for (const Case& c : {
             Case{"L + 5 bytes ending in O", {Reply::Short}, false},
             Case{"L + 4 bytes", {Reply::EchoOnly}, true},
             Case{"no answer", {Reply::Silent}, true},
             Case{"printer error text", {Reply::Ok, Reply::Error}, false},
             Case{"no answer to BM", {Reply::Ok, Reply::Ok, Reply::Silent}, true},
             Case{"L + 4 bytes to PB", {Reply::Ok, Reply::Ok, Reply::Ok, Reply::EchoOnly}, false},
             Case{"no answer to PF",
                  {Reply::Ok, Reply::Ok, Reply::Ok, Reply::Ok, Reply::Silent},
                  false},
         }) {
        trace.clear();
        port.script = c.script;
        port.answered = 0;
        EXPECT_EQ(job.PrintProductLabel(port, values, hooks), 1) << c.what;

        const auto commands = LabelCommands(values);
        // The script ends at the failing command, so its last index is the step that fails.
        const std::size_t failing = c.script.size() - 1;
        Trace expected = kPurge;
        for (std::size_t i = 0; i <= failing; ++i) {
            append(expected, sent(commands[i]));
            if (i == failing && c.timeOutLines) {
                expected.push_back("log Comm Port Waiting");
                expected.push_back("log Comm Port Time Out");
            }
            expected.push_back("log " + reply(commands[i].text, c.script[i]));
            if (i != failing) append(expected, kPurge);
        }
        EXPECT_EQ(trace, expected) << c.what;
        EXPECT_FALSE(job.running());
    }
}

// The nested start returns 1 and adds only its log line, which lands just after the first step's
// message pass, so it touched no port call.
TEST_F(LabelJobRun, AStartFromInsideARunningJobLeavesThePortAlone) {
    int nested = -1;
    bool started = false;
    hooks.onMessages = [&] {
        if (started) return;  // one nested start only
        started = true;
        nested = job.PrintProductLabel(port, values, hooks);
    };
    EXPECT_EQ(job.PrintProductLabel(port, values, hooks), 0);
    EXPECT_EQ(nested, 1);

    // The nested start adds its one line inside the first message pass, and nothing else.
    Trace expected = kPurge;
    bool first = true;
    for (const LabelCommand& c : LabelCommands(values)) {
        Trace step = sent(c);
        if (first) step.insert(step.begin() + 4, "log Label job already running");
        first = false;
        append(expected, step);
        expected.push_back("log " + sim::printerAnswer(c.text, PrinterAnswer::Ok));
        append(expected, kPurge);
    }
    EXPECT_EQ(trace, expected);

    // Once it has ended, the next job runs.
    hooks.onMessages = nullptr;
    trace.clear();
    EXPECT_EQ(job.PrintProductLabel(port, values, hooks), 0);
    // The same run without the nested start's line.
    EXPECT_EQ(trace.size(), expected.size() - 1);
}

// A CR or LF in any of these five fields ends the job with one log line and no port call.
TEST_F(LabelJobRun, ALineBreakInAnyTextSendsNothing) {
    for (std::string LabelValues::*field :
         {&LabelValues::customerName, &LabelValues::modelName, &LabelValues::printerType,
          &LabelValues::serialNumber, &LabelValues::bm}) {
        for (const char* brk : {"\n", "\r"}) {
            trace.clear();
            LabelValues v = values;
            v.*field += brk;
            EXPECT_EQ(job.PrintProductLabel(port, v, hooks), 1);
            EXPECT_EQ(trace, Trace{"log Label text holds a line break: not printed"});
        }
    }
}

// What runs in a step's message pass (a ROM result advancing the serial) shows in the
// steps after it: each command is built when its step starts.
TEST_F(LabelJobRun, EachCommandIsBuiltWhenItsStepStarts) {
    // The job takes a function returning these values, so it reads them again at each step.
    LabelValues live = values;
    int passes = 0;
    hooks.onMessages = [&] {
        if (++passes == 1) live.serialNumber = "0002";  // during the BARTYPE step
    };
    // After the job has started, the first message pass changes the serial to 0002. The PB command
    // built afterwards must carry it.
    live.serialNumber = "0001";
    EXPECT_EQ(job.PrintProductLabel(
                  port, [&] { return live; }, hooks),
              0);
    const std::string pb = LabelCommands(live)[3].text;
    EXPECT_NE(pb.find(ProductSerial(live)), std::string::npos);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "log " + pb), trace.end());
}

// A bar-code text that is not one symbol of its type never reaches the printer: refused
// before anything is sent, or, when it grew in the job's message passes, before the
// command that carries it.
TEST_F(LabelJobRun, ATextThatIsNoOneSymbolIsNotSent) {
    // The byte count in the message is the code's length with "CUST" (4 bytes) replaced by 200:
    // ProductCode(values).size() + 196.
    const std::string tooLong = std::string(200, 'C');  // CODE128 holds 160 characters
    const std::string says =
        "log Bar code not printed: the bar-code text (" +
        std::to_string(ProductCode(values).size() + tooLong.size() - 4) +
        " bytes) is not one symbol of bar-code type \"CODE128\": Input too long (160 character "
        "maximum)";
    LabelValues v = values;
    v.printerType = "CODE128";
    EXPECT_EQ(job.PrintProductLabel(port, v, hooks), 0) << "a short text prints";

    // Too long from the start: the job is refused before any port call, leaving only the log line.
    v.customerName = tooLong;
    trace.clear();
    EXPECT_EQ(job.PrintProductLabel(port, v, hooks), 1);
    EXPECT_EQ(trace, Trace{says});

    LabelValues live = values;
    live.printerType = "CODE128";
    // The name grows in the BARTYPE step's message pass. The first three steps go through, and the
    // refusal replaces the PB step.
    hooks.onMessages = [&] { live.customerName = tooLong; };  // during the BARTYPE step
    trace.clear();
    EXPECT_EQ(job.PrintProductLabel(port, [&] { return live; }, hooks), 1);
    Trace expected = kPurge;
    for (std::size_t step = 0; step < 3; ++step) {
        const LabelCommand c = LabelCommands(live)[step];
        append(expected, sent(c));
        expected.push_back("log " + sim::printerAnswer(c.text, PrinterAnswer::Ok));
        append(expected, kPurge);
    }
    expected.push_back(says);
    EXPECT_EQ(trace, expected);

    // A type this program does not know is the printer's to judge.
    v.printerType = "HOLOGRAM";
    hooks.onMessages = nullptr;
    EXPECT_EQ(job.PrintProductLabel(port, v, hooks), 0);
}

TEST(LabelJobOnTheVirtualPrinter, PrintsOnTheLoopsClock) {
    platform::VirtualEventLoop loop;
    sim::VirtualPrinterPort port(loop);
    std::vector<std::string> log;
    LoopLabelHooks hooks(loop, [&](const std::string& line) { log.push_back(line); });
    const ExampleUnit unit;
    const LabelValues values = unit.values();
    LabelJob job;

    // A second start arrives while the first command's answer is awaited.
    int nested = -1;
    // Posted to the loop, it runs while the job waits for the first command's answer, and it is
    // refused.
    loop.post([&] { nested = job.PrintProductLabel(port, values, hooks); });
    EXPECT_EQ(job.PrintProductLabel(port, values, hooks), 0);
    EXPECT_EQ(nested, 1);
    // The loop's clock has moved by the sum of the five waits, 3900 ms.
    EXPECT_EQ(loop.monotonic(), 3 * 500ms + 2 * 1200ms);
    std::vector<std::string> commands;
    for (const LabelCommand& c : LabelCommands(values)) commands.push_back(c.text);
    EXPECT_EQ(port.Printer().commands(), commands);

    // A printer slower than the first wait: the job ends at the first command.
    port.Printer().clearCommands();
    // A slow answer misses the 500 ms wait. The log shows the command, its empty line, the two
    // time-out lines and an empty answer.
    port.Printer().setAnswer(PrinterAnswer::Slow);
    log.clear();
    EXPECT_EQ(job.PrintProductLabel(port, values, hooks), 1);
    EXPECT_EQ(port.Printer().commands(), std::vector<std::string>{commands[0]});
    EXPECT_EQ(log, (std::vector<std::string>{commands[0], "", "Comm Port Waiting",
                                             "Comm Port Time Out", ""}));
}

}  // namespace
}  // namespace tc::label
