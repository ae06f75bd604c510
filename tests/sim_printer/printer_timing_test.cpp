// The virtual printers take a printer's time: each byte its character time at the line's
// baud rate, a processing time per command, answers in pieces and bytes behind the "Ok".
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/Eventually.h"
#include "label/CommDevice.h"
#include "platform/VirtualEventLoop.h"
#include "sim/printer/PrinterTiming.h"
#include "sim/printer/VirtualLabelPrinter.h"
#include "sim/printer/VirtualPrinterPort.h"

using namespace tc::sim;
using namespace std::chrono_literals;
using tc::testing::eventually;

namespace {

const std::string kPf = "PF";
const std::string kPfOk = "PF\r\n\r\nOk";

PrinterReply replyTo(const std::string& command, PrinterAnswer kind) {
    PrinterBehaviour b;
    b.setAnswer(kind);
    return b.feed(command + "\n").front();
}

std::string joined(const std::vector<LineChunk>& chunks) {
    std::string s;
    for (const LineChunk& c : chunks) s += c.bytes;
    return s;
}

}  // namespace

TEST(PrinterTiming, EachByteTakesItsCharacterTimeAfterTheCommandAndItsProcessing) {
    struct Case {
        const char* what;
        PrinterTiming timing;
        PrinterAnswer kind;
        std::string bytes;   // all that comes
        Micros first, last;  // when the first and the last byte come
    };
    // 9600 baud: 1041 us a character. PF and its line feed take 3 characters to arrive.
    const Micros ct{1041};
    const Case cases[] = {
        {"no line time", {}, PrinterAnswer::Ok, kPfOk, 0us, 0us},
        {"9600 baud, 20 ms work",
         {9600, 20ms, 1, 0ms, {}},
         PrinterAnswer::Ok,
         kPfOk,
         3 * ct + 20ms + ct,
         3 * ct + 20ms + 8 * ct},
        {"in two pieces 50 ms apart",
         {9600, 0ms, 2, 50ms, {}},
         PrinterAnswer::Ok,
         kPfOk,
         4 * ct,
         11 * ct + 50ms},
        {"bytes behind the Ok",
         {9600, 0ms, 1, 0ms, "\r\n"},
         PrinterAnswer::Ok,
         kPfOk + "\r\n",
         4 * ct,
         13 * ct},
        {"none behind an error",
         {9600, 0ms, 1, 0ms, "\r\n"},
         PrinterAnswer::Error,
         "PF\r\n\r\nError",
         4 * ct,
         14 * ct},
        {"slow: after its delay",
         {9600, 0ms, 1, 0ms, {}},
         PrinterAnswer::Slow,
         kPfOk,
         3 * ct + 2000ms + ct,
         3 * ct + 2000ms + 8 * ct},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chunks = timeReply(c.timing, replyTo(kPf, c.kind), 0us, 0us);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(joined(chunks), c.bytes);
        EXPECT_EQ(chunks.front().due, c.first);
        EXPECT_EQ(chunks.back().due, c.last);
    }
    // An answer never overtakes the one before it; a hang-up comes at its moment, alone.
    const PrinterTiming t{9600, 0ms, 1, 0ms, {}};
    EXPECT_EQ(timeReply(t, replyTo(kPf, PrinterAnswer::Ok), 0us, 500ms).front().due, 500ms + ct);
    const auto gone = timeReply(t, replyTo(kPf, PrinterAnswer::Disconnect), 0us, 0us);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_TRUE(gone.front().disconnect);
    EXPECT_EQ(t.commandTime(3, 8), 11 * ct);
}

TEST(PrinterTiming, TheInProcessPortHandsOutWhatTheClockHasReached) {
    tc::platform::VirtualEventLoop loop;
    VirtualPrinterPort port(loop);
    port.setTiming({9600, 10ms, 1, 0ms, {}});
    port.Write("PF\n", 3);
    char buf[64];
    loop.sleep(13ms);  // 3 characters in, 10 ms of work: nothing out yet
    EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
    loop.sleep(3ms);  // two characters of the answer
    EXPECT_EQ(std::string(buf, port.Read(buf, sizeof buf)), "PF");
    loop.sleep(10ms);
    EXPECT_EQ(std::string(buf, port.Read(buf, sizeof buf)), "\r\n\r\nOk");
}

// On its own thread, on real time, through the serial port: the answer is not there before
// the line and the printer could have sent it.
TEST(PrinterTiming, TheThreadedPrinterAnswersAtTheLinesPace) {
    VirtualLabelPrinter printer;
    const PrinterTiming timing{9600, 20ms, 1, 0ms, {}};
    printer.setTiming(timing);
    printer.Start();
    tc::label::TCommDevice port;
    port.setBaudRate(9600);
    port.setDevicePath(printer.slavePath());
    port.Open();
    const auto start = std::chrono::steady_clock::now();
    port.Write("PF\n", 3);
    ASSERT_TRUE(eventually([&] { return port.receivedFromLine() == kPfOk.size(); }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, timing.commandTime(3, kPfOk.size()) - 2ms);  // sent a millisecond ahead at most
    EXPECT_LT(took, timing.commandTime(3, kPfOk.size()) + 500ms);
}
