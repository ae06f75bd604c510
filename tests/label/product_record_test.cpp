/*
 * Tests the product-record helpers: advancing a decimal serial, building a unit stamp and a record
 * line, appending lines to the record file, comparing serials, and finding the last serial
 * recorded for a machine and day. The file tests use a fixture that gives each test its own
 * directory, emptied before the test and removed after it. The expected values pin down padding,
 * sign handling and refusal cases.
 */
#include "label/ProductRecord.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Convert.h"

namespace tc::label {
namespace {

namespace fs = std::filesystem;

// The serial grows by one and is zero-padded to at least four digits but never cut: "00012" gives
// "0013". The twenty nines still carry, so the count is not held in a 64-bit integer.
TEST(AdvanceSerialNumber, OneMoreWithAtLeastFourDigits) {
    for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
             {"0000", "0001"},
             {"0009", "0010"},
             {"0099", "0100"},
             {"0999", "1000"},
             {"9999", "10000"},
             {"7", "0008"},
             {"00012", "0013"},
             {"2147483647", "2147483648"},
             {"99999999999999999999", "100000000000000000000"},
         })
        EXPECT_EQ(AdvanceSerialNumber(from), to) << from;
}

TEST(AdvanceSerialNumber, ATextThatIsNoDecimalNumberIsRefused) {
    // The empty text, signs, spaces, hex prefixes and decimal points must all throw ConvertError,
    // and its message quotes the input.
    for (const char* text : {"", "abc", "12a", "-5", "+5", " 12", "12 ", "$10", "0x10", "1.5"}) {
        try {
            AdvanceSerialNumber(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const platform::ConvertError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

TEST(UnitStamp, MachineThenDayHourMinuteSecond) {
    // Only the day, hour, minute and second appear, two digits each, after the machine name. Year,
    // month and the last field are dropped.
    EXPECT_EQ(UnitStamp("A", {2009, 12, 22, 14, 30, 5, 999}), "A22143005");
    EXPECT_EQ(UnitStamp("B", {2026, 1, 2, 3, 4, 5, 0}), "B02030405");
}

TEST(ProductRecordLine, StampMarkCodeHash) {
    EXPECT_EQ(ProductRecordLine("A22143005", "A200912220001 CUST M1 1 1 0123 0DEF 0045 0F00 E113"),
              "A22143005$!`A200912220001 CUST M1 1 1 0123 0DEF 0045 0F00 E113#");
    // The record line is the stamp, then "$!`", then the mark text, then "#".
    EXPECT_EQ(ProductRecordLine("Label6", "X"), "Label6$!`X#");
}

// The pid and the test name keep parallel runs and separate tests from sharing files. Removing the
// directory first clears anything left by a crashed run.
struct ProductRecordFile : ::testing::Test {
    fs::path dir = fs::temp_directory_path() /
                   ("touchcal-record-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path file = dir / ProductRecordFileName;
    ProductRecordFile() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ProductRecordFile() override { fs::remove_all(dir); }
    static std::string read(const fs::path& p) {
        std::ostringstream s;
        // Binary mode keeps the "\r\n" pairs, so the tests can compare line ends exactly.
        s << std::ifstream(p, std::ios::binary).rdbuf();
        return s.str();
    }
};

TEST_F(ProductRecordFile, CreatedWhenMissingThenAppendedTo) {
    ASSERT_TRUE(WriteProductRecord(file, "A22143005$!`one#"));
    ASSERT_TRUE(WriteProductRecord(file, "A22143010$!`two#"));
    EXPECT_EQ(read(file), "A22143005$!`one#\r\nA22143010$!`two#\r\n");
}

TEST_F(ProductRecordFile, ExistingContentIsKept) {
    // A missing line end in existing content is not repaired: the new record follows it directly.
    std::ofstream(file, std::ios::binary) << "old record\r\nno line end";
    ASSERT_TRUE(WriteProductRecord(file, "new"));
    EXPECT_EQ(read(file), "old record\r\nno line endnew\r\n");
}

TEST_F(ProductRecordFile, WhatCannotBeOpenedAsAFileGetsNothing) {
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A missing parent directory, a directory and a FIFO each give false. The check after the loop
    // shows the missing parent is not created.
    for (const fs::path& p : {dir / "missing" / ProductRecordFileName, folder, fifo})
        EXPECT_FALSE(WriteProductRecord(p, "line")) << p;
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ProductRecordFile, ALineBreakInTheRecordWritesNothing) {
    ASSERT_TRUE(WriteProductRecord(file, "first"));
    // A CR or LF anywhere in the record refuses the write and leaves the file unchanged.
    for (const char* line : {"a\r\nb", "a\nb", "a\rb"})
        EXPECT_FALSE(WriteProductRecord(file, line));
    EXPECT_EQ(read(file), "first\r\n");
}

TEST(SerialNumbers, CompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"0009", "0010", -1}, {"0010", "10", 0},
                 {"10000", "9999", 1}, {"0", "0000", 0},
                 {"7", "0006", 1},     {"99999999999999999999", "100000000000000000000", -1}};
    for (const Case& c : cases) {
        const int r = compareSerialNumbers(c.a, c.b);
        // Only the sign of the result is specified. Leading zeros do not count, and values beyond
        // 64 bits still compare.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    EXPECT_TRUE(isSerialNumber("0042"));
    for (const char* no : {"", "0042 ", "-1", "12a", "1.0"}) EXPECT_FALSE(isSerialNumber(no)) << no;
}

// A record line goes in whole or not at all: the disk that fills in the middle of a line
// must not leave half of it to merge with the next unit's record.
TEST_F(ProductRecordFile, AWriteThatComesUpShortLeavesNothingOfItsLine) {
    ASSERT_TRUE(WriteProductRecord(file, "A22143005$!`one#"));
    const auto before = fs::file_size(file);
    // A file size limit stands in for the full disk: the write stops part way.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing RLIMIT_FSIZE raises SIGXFSZ, which would end the process. Ignoring it makes the
    // write fail with an error instead. The signal and the limit are restored after the write.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = old;
    // The limit is ten bytes past the current size, so the 200-byte record stops part way.
    cut.rlim_cur = before + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    const bool written = WriteProductRecord(file, "A22143010$!`" + std::string(200, 'x') + "#");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    // No partial bytes may stay, so the next record starts on a clean line.
    EXPECT_EQ(fs::file_size(file), before);
    ASSERT_TRUE(WriteProductRecord(file, "A22143015$!`three#"));
    EXPECT_EQ(read(file), "A22143005$!`one#\r\nA22143015$!`three#\r\n");
}

// Start-up reads the file's end only; the highest serial of this machine's day counts.
TEST_F(ProductRecordFile, TheLastRecordedSerialComesFromTheWholeLinesAtTheEnd) {
    std::string text;
    // The 2000 lines with serial 0900 put the newer lines far from the start of the file.
    for (int i = 0; i < 2000; ++i) text += "A10093000$!`A202612100900 C M 1 1 0000 0000 ABCD#\r\n";
    const std::size_t older = text.size();
    text += "A10093000$!`A202612100012 C M#\r\n";
    text += "A10093000$!`A202612100011 C M#\r\n";  // an older serial after a newer one
    text += "A10093000$!`B202612100077 C M#\r\n";  // another machine
    text += "A10093000$!`A202612090099 C M#\r\n";  // another day
    text += "A10093000$!`A20261210 C M#\r\n";      // no serial at all
    std::ofstream(file, std::ios::binary) << text;
    // A tail that starts inside the last of the older lines leaves that line out.
    EXPECT_EQ(lastRecordedSerial(file, "A20261210", text.size() - older + 10), "0012");
    // With no byte limit, the 0900 lines are reached and 0900 is the highest serial.
    EXPECT_EQ(lastRecordedSerial(file, "A20261210"), "0900");
    EXPECT_EQ(lastRecordedSerial(file, "C20261210"), std::nullopt);
    EXPECT_EQ(lastRecordedSerial(dir / "missing.txt", "A20261210"), std::nullopt);
}

}  // namespace
}  // namespace tc::label
