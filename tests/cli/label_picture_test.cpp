// The label as the virtual printer drew it, through the real program on real time: a whole
// unit driven over TCP, then the PNG in the printer's folder read back with libpng and
// libdmtx against the bar-code text and layout records.db kept for the unit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "ProgramTest.h"
#include "tests/status/HttpClient.h"
#include "tests/support/LabelDecode.h"

using tc::testing::Process;
using tc::testing::readFile;
using tc::testing::waitForListening;
using namespace std::chrono_literals;

namespace {

struct LabelPicture : tc::testing::ProgramTest {
    std::filesystem::path work = dir / "work";
    tc::platform::UniqueFd link;
    std::string ask(const std::string& command, const std::string& reply) {
        tc::testing::sendAll(link.get(), command);
        return tc::testing::readFor(link.get(), 15s, reply);
    }
};

// The record's texts of the unit that printed a label.
std::vector<std::string> labelledUnit(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::vector<std::string> row;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return row;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT serial, label_text, label_type, label_x, label_y, label_module,"
                           " line_rows, line_columns"
                           " FROM units WHERE label_text <> ''",
                           -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        for (int i = 0; i < 8; ++i)
            row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_blob(s, i)),
                             std::size_t(sqlite3_column_bytes(s, i)));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return row;
}

}  // namespace

TEST_F(LabelPicture, TheVirtualPrintersPngIsTheUnitsLabelOnRecord) {
    Process p({TOUCHCAL_BINARY, "--simulate", "--headless", "--port", port, "--workdir",
               work.string()},
              env());
    ASSERT_TRUE(waitForListening(p, port, 20s)) << p.output();
    link = tc::testing::connectLoopback(std::uint16_t(std::stoi(port)));
    ASSERT_TRUE(link);
    // A customer name with a space and 8-bit bytes (UTF-8), as a station may set it.
    ASSERT_EQ(ask("SetVender Caf\xC3\xA9 Touch", "VENDER_NAME_OK"), "VENDER_NAME_OK");
    ASSERT_EQ(ask("ReadyToAcquire", "READY"), "READY") << p.output();
    std::this_thread::sleep_for(2500ms);  // the pen round
    ASSERT_EQ(ask("DrawFinished", "DATA_OK"), "DATA_OK") << p.output();
    ASSERT_EQ(ask("WriteROM", "ROM_OK"), "ROM_OK") << p.output();
    ASSERT_EQ(ask("WriteBarCode", "BARCODE_OK"), "BARCODE_OK") << p.output();
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait(10s), 0) << p.output();

    const auto record = labelledUnit(work / "records.db");
    ASSERT_EQ(record.size(), 8u);
    EXPECT_EQ(record[1].find(" Caf\xC3\xA9 Touch "), record[0].size()) << record[1];
    EXPECT_EQ(std::vector<std::string>(record.begin() + 2, record.begin() + 6),
              (std::vector<std::string>{"DATAMATRIX", "100", "100", "5"}));
    const auto png = work / "printer" / (record[0] + ".png");
    ASSERT_TRUE(std::filesystem::exists(png)) << p.output();
    const std::string bytes = readFile(png);
    const auto image = tc::test::readPng({bytes.begin(), bytes.end()});
    ASSERT_TRUE(image);
    EXPECT_EQ(tc::test::decodeDataMatrix(*image), record[1]);
    // The CRC over the panel's line ranges.
    EXPECT_TRUE(tc::test::labelCrcHolds(record[1], std::stoi(record[6]), std::stoi(record[7])))
        << record[1];
    EXPECT_EQ(image->pixels[std::size_t(100 * image->width + 100)], 0) << "the symbol at PP";
    if (const char* artefacts = std::getenv("TOUCHCAL_ARTEFACTS")) {
        std::filesystem::create_directories(artefacts);
        std::filesystem::copy_file(png, std::filesystem::path(artefacts) / "printed-label.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}
