/*
 * Tests the simulated label printer at three levels: PrinterBehaviour turns fed bytes into command
 * lines and replies, VirtualLabelPrinter serves those replies through a serial device that
 * TCommDevice opens, either on its own thread or on a VirtualEventLoop, and VirtualPrinterPort
 * hands them out in-process on the loop's clock. Answers are checked byte for byte against the
 * label job's acceptance rule, which looks for "Ok" just past the echoed command and its two line
 * breaks. Slow answers are checked against virtual time and disconnects against the port's hang-up
 * state. The last test checks the pictures drawn for printed labels.
 */
#include <gtest/gtest.h>

#include "../support/Eventually.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "label/CommDevice.h"
#include "platform/VirtualEventLoop.h"
#include "sim/printer/PrinterBehaviour.h"
#include "sim/printer/VirtualLabelPrinter.h"
#include "sim/printer/VirtualPrinterPort.h"
#include "tests/support/LabelDecode.h"

using namespace tc::sim;
using namespace tc::platform;
using namespace std::chrono_literals;
using tc::label::TCommDevice;
using tc::testing::eventually;

namespace {

// Echoed command for the answer cases: with L = 20, an acknowledged answer has 'O' at index 24,
// 'k' at 25, and is at least 26 bytes long.
const std::string kBarType = "BARTYPE \"DATAMATRIX\"";  // 20 characters

// The label job's acceptance rule: "Ok" at offsets L + 4 and L + 5.
bool acknowledged(const std::string& command, const std::string& answer) {
    const std::size_t L = command.size();
    // Only the positions are checked, not the echo itself; an answer of L + 5 bytes fails the size
    // test before either index is read.
    return answer.size() >= L + 6 && answer[L + 4] == 'O' && answer[L + 5] == 'k';
}

// One row of the parameterised test: the answer kind, the exact bytes printerAnswer must produce
// for kBarType, and whether acknowledged() accepts them.
struct AnswerCase {
    PrinterAnswer kind;
    std::string expected;
    bool acknowledged;
};

}  // namespace

class PrinterAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PrinterAnswers, ByteForByte) {
    const auto& c = GetParam();
    // The bytes carry no delay, so Slow expects the same text as Ok; its delay is tested through
    // PrinterBehaviour and the event loop below.
    const std::string answer = printerAnswer(kBarType, c.kind);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(acknowledged(kBarType, answer), c.acknowledged);
}

// Silent and Disconnect both produce no bytes, which the acceptance rule rejects on its size test.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PrinterAnswers,
    ::testing::Values(AnswerCase{PrinterAnswer::Ok, "BARTYPE \"DATAMATRIX\"\r\n\r\nOk", true},
                      AnswerCase{PrinterAnswer::Slow, "BARTYPE \"DATAMATRIX\"\r\n\r\nOk", true},
                      AnswerCase{PrinterAnswer::Error, "BARTYPE \"DATAMATRIX\"\r\n\r\nError",
                                 false},
                      // L + 5 bytes ending in "O": the job's own example of a near miss.
                      AnswerCase{PrinterAnswer::Short, "BARTYPE \"DATAMATRIX\"\r\n\r\nO", false},
                      AnswerCase{PrinterAnswer::Silent, "", false},
                      AnswerCase{PrinterAnswer::Disconnect, "", false}));

TEST(PrinterBehaviour, SplitsLinesAcrossWritesAndRemembersEveryCommand) {
    PrinterBehaviour p;
    // Without a line feed no command is complete, so this write gets no reply and "PP 100" is kept
    // to be joined with the next write.
    EXPECT_TRUE(p.feed("PP 100").empty());
    // This write completes two commands and leaves "P" pending, which the later "F\n" completes as
    // "PF"; each reply echoes its command, then CR LF CR LF and the answer.
    auto replies = p.feed(",100\nBM 5\nP");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].bytes, "PP 100,100\r\n\r\nOk");
    EXPECT_EQ(replies[1].bytes, "BM 5\r\n\r\nOk");
    p.feed("F\n");
    // commands() lists every completed line in order, including PF, whose reply is not inspected.
    EXPECT_EQ(p.commands(), (std::vector<std::string>{"PP 100,100", "BM 5", "PF"}));
}

TEST(PrinterBehaviour, ScriptedAnswersComeFirstThenTheSetAnswer) {
    PrinterBehaviour p;
    // setAnswer sets the fallback, and the scripted answers are used one per command before it: A
    // gets Ok, B gets Slow and C gets the Error fallback.
    p.setAnswer(PrinterAnswer::Error);
    p.setSlowDelay(1500ms);
    p.scriptAnswers({PrinterAnswer::Ok, PrinterAnswer::Slow});
    const auto r = p.feed("A\nB\nC\n");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].bytes, "A\r\n\r\nOk");
    // Only the Slow reply carries a delay, and it is the one set by setSlowDelay.
    EXPECT_EQ(r[0].delay, 0ms);
    EXPECT_EQ(r[1].delay, 1500ms);
    EXPECT_EQ(r[2].bytes, "C\r\n\r\nError");
}

TEST(PrinterBehaviour, AnEndlessLineIsTakenAsACommandAtTheBound) {
    PrinterBehaviour p;
    // A line with no line feed, ten characters longer than kMaxLine, still yields one command, cut
    // to exactly kMaxLine characters.
    const auto r = p.feed(std::string(PrinterBehaviour::kMaxLine + 10, 'x'));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(p.commands()[0].size(), PrinterBehaviour::kMaxLine);
}

namespace {

std::string readAll(TCommDevice& port) {
    // Reads at most 2000 bytes in one call and shrinks the string to the count Read returned;
    // callers first wait until receivedFromLine shows the whole answer is there.
    std::string out(2000, '\0');
    out.resize(port.Read(out.data(), out.size()));
    return out;
}

// Opens the client side on the printer's slave device path at 9600 baud with RTS/CTS flow control.
void openOn(TCommDevice& port, const VirtualLabelPrinter& printer) {
    port.setBaudRate(9600);
    port.setRtsCtsFlowControl(true);
    port.setDevicePath(printer.slavePath());
    port.Open();
}

}  // namespace

TEST(VirtualLabelPrinter, OnItsOwnThreadAnswersThroughTheSerialPort) {
    VirtualLabelPrinter printer;
    // Start runs the printer on its own thread, so the test waits with eventually instead of
    // stepping a loop.
    printer.Start();
    TCommDevice port;
    openOn(port, printer);
    const std::string expected = kBarType + "\r\n\r\nOk";
    port.Write(kBarType);
    port.Write("\n");
    // Reads only once all 26 bytes (the 20-byte command, CR LF CR LF and "Ok") have reached the
    // device.
    ASSERT_TRUE(eventually([&] { return port.receivedFromLine() == expected.size(); }));
    EXPECT_EQ(readAll(port), expected);
    EXPECT_EQ(printer.Commands(), std::vector<std::string>{kBarType});
}

TEST(VirtualLabelPrinter, OnAnEventLoopASlowAnswerComesOnlyAfterItsDelay) {
    VirtualEventLoop loop;
    VirtualLabelPrinter printer;
    printer.setAnswer(PrinterAnswer::Slow);  // 2000 ms
    // attach puts the printer on the virtual loop instead of a thread, so its delay passes only as
    // loop.advance moves the clock.
    printer.attach(loop);
    TCommDevice port;
    openOn(port, printer);
    port.Write("PF\n");
    // Runs the loop without waiting until the printer has parsed PF, which schedules the slow
    // reply.
    ASSERT_TRUE(loop.runUntil([&] { return printer.Commands().size() == 1; }, 0ms));
    loop.advance(1200ms);  // the job's longest wait: nothing has been sent yet
    EXPECT_EQ(port.receivedFromLine(), 0u);
    // 1200 + 800 ms reaches the 2000 ms delay; 8 bytes is "PF", CR LF CR LF and "Ok", seen by the
    // test thread through eventually.
    loop.advance(800ms);
    ASSERT_TRUE(eventually([&] { return port.receivedFromLine() == 8u; }));
    EXPECT_EQ(readAll(port), "PF\r\n\r\nOk");
}

TEST(VirtualLabelPrinter, OnAnEventLoopLeavesNothingBehindWhenItGoesBeforeItsAnswer) {
    VirtualEventLoop loop;
    TCommDevice port;
    {
        // The printer is destroyed at the end of this block while its slow answer is still pending
        // on the loop, which outlives it.
        VirtualLabelPrinter printer;
        printer.setAnswer(PrinterAnswer::Slow);
        printer.attach(loop);
        openOn(port, printer);
        port.Write("PF\n");
        ASSERT_TRUE(loop.runUntil([&] { return printer.Commands().size() == 1; }, 0ms));
    }
    loop.advance(5000ms);  // the answer's timer and the watch went with the printer
    // Advancing well past the delay must deliver no bytes from the destroyed printer.
    EXPECT_EQ(port.receivedFromLine(), 0u);
}

TEST(VirtualLabelPrinter, ADisconnectHangsUpThePort) {
    // Both ways to hang up are checked: a scripted Disconnect answer set off by a command, and a
    // direct disconnect() call.
    for (const bool scripted : {false, true}) {
        VirtualLabelPrinter printer;
        printer.Start();
        TCommDevice port;
        openOn(port, printer);
        if (scripted) {
            printer.scriptAnswers({PrinterAnswer::Disconnect});
            port.Write("BM 5\n");
        } else {
            printer.disconnect();
        }
        EXPECT_TRUE(eventually([&] { return port.lineGone(); })) << "scripted " << scripted;
        EXPECT_FALSE(printer.connected());
        // A Disconnect answer sends no bytes, so nothing is readable after the hang-up.
        EXPECT_EQ(readAll(port), "");
    }
}

TEST(VirtualLabelPrinter, ThePortCanCloseAndOpenAgainWithoutAHangUp) {
    VirtualLabelPrinter printer;
    printer.Start();
    TCommDevice port;
    openOn(port, printer);
    // Closing and reopening the client side must keep the printer's line up; the 10-byte answer to
    // "BM 5" shows it still reads and replies.
    port.Close();
    port.Open();
    port.Write("BM 5\n");
    ASSERT_TRUE(eventually([&] { return port.receivedFromLine() == 10u; }));
    EXPECT_FALSE(port.lineGone());
    EXPECT_EQ(readAll(port), "BM 5\r\n\r\nOk");
}

TEST(VirtualPrinterPort, AnswersOnTheLoopsClock) {
    VirtualEventLoop loop;
    // VirtualPrinterPort has no device: writes go to its PrinterBehaviour, and replies become
    // readable once loop.sleep reaches their time.
    VirtualPrinterPort port(loop);
    port.Printer().scriptAnswers({PrinterAnswer::Ok, PrinterAnswer::Slow});
    char buf[64];
    port.Write("BM 5", 4);
    port.Write("\n", 1);
    // The two writes "BM 5" and "\n" form one command, and its Ok reply has no delay, so 500 ms is
    // enough.
    loop.sleep(500ms);
    ASSERT_EQ(port.Read(buf, sizeof buf), 10u);
    EXPECT_EQ(std::string(buf, 10), "BM 5\r\n\r\nOk");
    port.Write("PF\n", 3);
    loop.sleep(1200ms);
    EXPECT_EQ(port.Read(buf, sizeof buf), 0u);  // slow: past the job's wait
    port.PurgeRead(true);                       // arrivals still to come are not purged
    loop.sleep(800ms);
    // The slow reply arrives after 1200 + 800 ms, and the earlier PurgeRead did not drop it.
    EXPECT_EQ(port.Read(buf, sizeof buf), 8u);
    EXPECT_EQ(port.Printer().commands(), (std::vector<std::string>{"BM 5", "PF"}));
}

// The printer draws each label it prints, as the commands laid it out; a label it cannot
// draw says why in a file of its own; one it did not print is not drawn.
TEST(PrinterBehaviour, DrawsEveryLabelItPrints) {
    // A per-process folder under the temp directory, removed first so files from earlier runs
    // cannot change the numbering.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("printer-pictures-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    PrinterBehaviour printer;
    auto print = [&](const std::string& type, const std::string& text) {
        // One whole label: bar-code type, position 20,30, BM 4, the bar-code text in PB, then PF
        // to print it.
        printer.feed("BARTYPE \"" + type + "\"\nPP 20,30\nBM 4\nPB \"!`" + text + "#\"\nPF\n");
    };
    const std::string text = "A202612130007 Caf\xE9 M1 1 1 0100 0F00 0100 0F00 1234";
    print("DATAMATRIX", text);
    // Before setPictureFolder nothing is drawn and pictures() stays empty.
    EXPECT_TRUE(printer.pictures().empty()) << "no folder, nothing drawn";

    printer.setPictureFolder(dir / "printer");
    print("DATAMATRIX", text);
    // A second print of the same text gets a "-2" suffix instead of overwriting, and the HOLOGRAM
    // print that follows gets "-3.txt", so the number counts every print of that text.
    print("DATAMATRIX", text);
    print("HOLOGRAM", text);
    // The five scripted answers go to BARTYPE, PP, BM, PB and PF in that order; PF gets Error, so
    // this label is not printed and no file for its text appears.
    printer.scriptAnswers({PrinterAnswer::Ok, PrinterAnswer::Ok, PrinterAnswer::Ok,
                           PrinterAnswer::Ok, PrinterAnswer::Error});
    print("DATAMATRIX", "B202612130008 C M1 1 1 0100 0F00 0100 0F00 1234");
    const std::vector<std::filesystem::path> expected = {
        dir / "printer" / "A202612130007.png", dir / "printer" / "A202612130007-2.png",
        dir / "printer" / "A202612130007-3.txt"};
    EXPECT_EQ(printer.pictures(), expected);
    for (const auto& png : {expected[0], expected[1]}) {
        std::ifstream in(png, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(tc::test::decodeDataMatrixPng(bytes), text);
        const auto image = tc::test::readPng(bytes);
        ASSERT_TRUE(image);
        // Pixels are stored row by row, so index 30 * width + 20 is x 20, y 30, the point PP set;
        // 0 there shows part of the symbol.
        EXPECT_EQ(image->pixels[std::size_t(30 * image->width + 20)], 0) << "the symbol at PP";
    }
    std::ifstream why(expected[2]);
    std::string line;
    std::getline(why, line);
    // The first line of the .txt file names the type that could not be drawn.
    EXPECT_EQ(line, "not drawn: bar-code type \"HOLOGRAM\" is not one this program knows");
    std::filesystem::remove_all(dir);
}
