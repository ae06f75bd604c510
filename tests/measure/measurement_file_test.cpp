/*
 * Tests for turning a measurement record into a file name and CRLF-ended content, and for saving
 * it under "save" in a program folder. A helper builds a record with 30 row and 30 column texts.
 * The tests cover naming, content, count limits, unsafe or long names, replacing an existing file
 * and a blocked folder. A fixture removes its directory before and after each test, so saving must
 * create it.
 */
#include "measure/MeasurementFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Files.h"

namespace tc::measure {
namespace {

namespace fs = std::filesystem;

// There are always 30 texts per side, so counts up to 30 are valid. Row texts differ by index
// through 0x100+i, and column texts differ only in the index.
MeasurementRecord record(int rows, int columns) {
    MeasurementRecord r{"A", "20261210", "0001", "CUST", "MDL", rows, columns, {}, {}};
    for (int i = 0; i < 30; ++i) {
        char text[32];
        // "%2d" pads the index to two places, giving "Rol  0".
        std::snprintf(text, sizeof text, "Rol %2d:0x%04X-0x0F00", i, 0x100 + i);
        r.rowTexts.emplace_back(text);
        std::snprintf(text, sizeof text, "Col %2d:0x0FFF-0x0000", i);
        r.columnTexts.emplace_back(text);
    }
    return r;
}

TEST(MeasurementFile, NameFollowsTheSettingsAndCounts) {
    EXPECT_EQ(buildMeasurementFile(record(16, 12)).fileName, "AAA202612100001_CUST_MDL_16_12.txt");
}

TEST(MeasurementFile, ContentIsRowsThenColumnsEndedByCrLf) {
    struct Case {
        int rows, columns;
        std::string content;
    };
    for (const Case& c : {
             // The content is the first `rows` row texts, then the first `columns` column texts,
             // each ended by "\r\n". With 0 and 0 the content is empty.
             Case{2, 1, "Rol  0:0x0100-0x0F00\r\nRol  1:0x0101-0x0F00\r\nCol  0:0x0FFF-0x0000\r\n"},
             Case{0, 2, "Col  0:0x0FFF-0x0000\r\nCol  1:0x0FFF-0x0000\r\n"},
             Case{0, 0, ""},
         })
        EXPECT_EQ(buildMeasurementFile(record(c.rows, c.columns)).content, c.content)
            << c.rows << "x" << c.columns;
}

TEST(MeasurementFile, CountsBeyondTheTextsAreRefused) {
    // Counts above the 30 texts, or negative counts, throw invalid_argument.
    for (auto [rows, columns] : {std::pair{31, 1}, std::pair{1, 31}, std::pair{-1, 0}})
        EXPECT_THROW(buildMeasurementFile(record(rows, columns)), std::invalid_argument);
}

TEST(MeasurementFile, UnsafeNamesAreMadeSafe) {
    struct Case {
        std::string customer, model, expected;
    };
    for (const Case& c : {
             // The expected names show that '/', '\\', NUL, CR and LF become '_'. An empty
             // customer leaves an empty field, and the dot in "V1.2" is kept.
             Case{"../..", "MDL", "AAA202612100001_.__.__MDL_16_12.txt"},
             Case{"a/b\\c", "x", "AAA202612100001_a_b_c_x_16_12.txt"},
             Case{std::string("a\0b", 3), "t\r\n", "AAA202612100001_a_b_t___16_12.txt"},
             Case{"", "V1.2", "AAA202612100001__V1.2_16_12.txt"},
         }) {
        auto r = record(16, 12);
        r.customerName = c.customer;
        r.modelName = c.model;
        EXPECT_EQ(buildMeasurementFile(r).fileName, c.expected) << c.expected;
    }
}

struct MeasurementFileSave : ::testing::Test {
    fs::path dir = fs::temp_directory_path() /
                   ("touchcal-measure-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    MeasurementFileSave() { fs::remove_all(dir); }
    ~MeasurementFileSave() override { fs::remove_all(dir); }
    static std::string read(const fs::path& p) {
        std::ostringstream s;
        s << std::ifstream(p, std::ios::binary).rdbuf();
        return s.str();
    }
    // Counting entries shows that no second file or leftover temporary remains.
    static int entries(const fs::path& p) {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(p)) ++n;
        return n;
    }
};

TEST_F(MeasurementFileSave, CreatesTheFolderAndReplacesTheSameName) {
    // Two directory levels are missing, and both must be created.
    const fs::path program = dir / "bin";  // missing parents too
    auto r = record(2, 1);
    const fs::path first = saveMeasurementFile(program, r);
    EXPECT_EQ(first, program / "save" / "AAA202612100001_CUST_MDL_2_1.txt");
    r.rowTexts[0] = "Row  0:0x0FFF-0x0000";
    // Saving the same name again returns the same path and replaces the content rather than adding
    // a file.
    EXPECT_EQ(saveMeasurementFile(program, r), first);
    EXPECT_EQ(read(first), buildMeasurementFile(r).content);
    EXPECT_EQ(entries(program / "save"), 1);
}

TEST_F(MeasurementFileSave, UnsafeNamesStayInsideSave) {
    auto r = record(1, 1);
    r.customerName = "../../x";
    r.modelName = "/tmp/y";
    // Even with ".." and an absolute-looking model name, the file lands directly in dir/save and
    // nothing is made beside it.
    const fs::path path = saveMeasurementFile(dir, r);
    EXPECT_EQ(path.parent_path(), dir / "save");
    EXPECT_EQ(entries(dir), 1);
    EXPECT_EQ(entries(dir / "save"), 1);
    EXPECT_EQ(read(path), "Rol  0:0x0100-0x0F00\r\nCol  0:0x0FFF-0x0000\r\n");
}

// Names of any length from the settings file: the file (and its temporary on the way) is
// still written, its name cut to fit.
TEST_F(MeasurementFileSave, NamesOfAnyLengthStillGiveAFile) {
    struct Case {
        std::size_t machine, serial, customer, model;
    } cases[] = {{1, 4, 215, 3}, {1, 4, 300, 300}, {200, 300, 1, 1}, {1, 4, 120, 119}};
    for (const Case c : cases) {
        auto r = record(30, 30);
        r.machineName = std::string(c.machine, 'A');
        r.serialNumber = std::string(c.serial, '1');
        r.customerName = std::string(c.customer, 'C');
        r.modelName = std::string(c.model, 'M');
        const fs::path path = saveMeasurementFile(dir, r);
        const std::string name = path.filename().string();
        EXPECT_LE(name.size(), MeasurementFileNameLimit);
        EXPECT_EQ(name.substr(name.size() - 10), "_30_30.txt");
        EXPECT_EQ(read(path), buildMeasurementFile(r).content);
        fs::remove(path);
    }
    // A UTF-8 name is never cut inside a character.
    auto r = record(1, 1);
    std::string umlauts;
    // Each "\xC3\xBC" is one two-byte UTF-8 character. The substr drops "_1_1.txt" (8 bytes), and
    // an even length of what is left shows the cut fell between characters.
    for (int i = 0; i < 150; ++i) umlauts += "\xC3\xBC";
    r.modelName = umlauts;
    const std::string name = buildMeasurementFile(r).fileName;
    const std::size_t start = name.find("CUST_") + 5;
    const std::string kept = name.substr(start, name.size() - start - 8);
    EXPECT_EQ(kept.size() % 2, 0u) << kept.size();
}

TEST_F(MeasurementFileSave, AFolderThatCannotBeMadeIsReportedAndNothingWritten) {
    fs::create_directories(dir);
    // A regular file named "save" blocks the folder. The call must throw a FileError saying so and
    // leave that file's text untouched.
    std::ofstream(dir / "save") << "in the way";
    try {
        saveMeasurementFile(dir, record(1, 1));
        FAIL() << "no error";
    } catch (const platform::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create folder"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(read(dir / "save"), "in the way");
}

}  // namespace
}  // namespace tc::measure
