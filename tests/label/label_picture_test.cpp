/*
 * Turns a unit's label values into a bar-code picture and checks it both ways. The picture's text
 * must equal ProductCode. Its PNG must decode back to that text, with the check field agreeing
 * with the row and column counts. Its SVG must rasterise to exactly the PNG's pixels. Further
 * tests cover checkEncodes for each bar-code type, the errors from pictures that cannot be drawn,
 * writing a file chosen by its extension, and LabelCommandReader replaying the label commands into
 * the same picture.
 */
#include "label/LabelPicture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "label/ProductLabel.h"
#include "tests/support/LabelDecode.h"

namespace tc::label {
namespace {

// A unit's label values with `rows` x `columns` lines of made-up ranges.
struct Unit {
    // Filled in the constructor before values takes them; each holds `rows` or `columns` entries.
    std::vector<std::uint16_t> rowMin, rowMax, colMin, colMax;
    LabelValues values;
    Unit(int rows, int columns, std::string customer, std::string model) {
        // Row i runs from 0x0100 + 7i to 0x0E00 - 11i, so row 2 is 0x010E to 0x0DEA; the ranges
        // differ per line, so a swapped or dropped line changes the code.
        for (int i = 0; i < rows; ++i) {
            rowMin.push_back(std::uint16_t(0x0100 + 7 * i));
            rowMax.push_back(std::uint16_t(0x0E00 - 11 * i));
        }
        // Column j runs from 0x0045 + 5j to 0x0F00 - 3j, so column 1 is 0x004A to 0x0EFD.
        for (int j = 0; j < columns; ++j) {
            colMin.push_back(std::uint16_t(0x0045 + 5 * j));
            colMax.push_back(std::uint16_t(0x0F00 - 3 * j));
        }
        values.date = "20261213";
        values.serialNumber = "0042";
        values.customerName = std::move(customer);
        values.modelName = std::move(model);
        values.rowCount = rows;
        values.columnCount = columns;
        values.rowMin = rowMin;
        values.rowMax = rowMax;
        values.colMin = colMin;
        values.colMax = colMax;
    }
};

// Every dark pixel of the SVG's path, drawn on a white picture of its size.
test::GreyImage rasterise(const std::string& svg) {
    // The size comes from the first width and height attributes found; the picture starts all
    // white (255).
    std::smatch size;
    EXPECT_TRUE(std::regex_search(svg, size, std::regex("width=\"(\\d+)\" height=\"(\\d+)\"")));
    test::GreyImage image{std::stoi(size[1]), std::stoi(size[2]), {}};
    image.pixels.assign(std::size_t(image.width) * std::size_t(image.height), 255);
    // Each subpath is read as a filled rectangle. The closing h- width is matched but not used:
    // "M10 4h6v6h-6z" darkens columns 10 to 15 of rows 4 to 9.
    const std::regex run("M(\\d+) (\\d+)h(\\d+)v(\\d+)h-(\\d+)z");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator();
         ++it) {
        const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]);
        const int w = std::stoi((*it)[3]), h = std::stoi((*it)[4]);
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c) image.pixels[std::size_t(r * image.width + c)] = 0;
    }
    return image;
}

// The cases span the smallest and largest panels, spaces, multi-byte and single high bytes in the
// names, and a symbol near the corner with 2-dot modules.
TEST(LabelPicture, TheSymbolDecodesToTheBarCodeTextByteForByte) {
    const struct {
        const char* what;
        int rows, columns;
        std::string customer, model;
        std::string x, y, module;
    } cases[] = {
        {"1 x 1 panel", 1, 1, "CUST", "M1", "100", "100", "5"},
        {"30 x 30 panel", 30, 30, "CUST", "M1", "100", "100", "5"},
        {"names with spaces", 4, 3, "Acme Touch Co", "TP 10 inch", "100", "100", "5"},
        {"8-bit names (UTF-8 bytes)", 4, 3, "M\xC3\xBCller", "\xC3\x89tude 7\xE2\x80\xB3", "100", "100",
         "5"},
        {"8-bit names (single bytes)", 4, 3, "Caf\xE9", "\xA9\xFF\x80", "100", "100", "5"},
        {"near the label's corner, small modules", 8, 6, "CUST", "M1", "10", "4", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Unit unit(c.rows, c.columns, c.customer, c.model);
        unit.values.ppX = c.x;
        unit.values.ppY = c.y;
        unit.values.bm = c.module;
        const std::string code = ProductCode(unit.values);
        const LabelPicture picture = labelPicture(unit.values);
        EXPECT_EQ(picture.text, code);

        // The PNG is decoded as an image, so the symbol has to be readable and not merely hold the
        // right text.
        const auto png = labelPng(picture);
        const auto image = test::readPng(png);
        ASSERT_TRUE(image);
        const auto decoded = test::decodeDataMatrix(*image);
        ASSERT_TRUE(decoded) << "no symbol found";
        EXPECT_EQ(*decoded, code);
        EXPECT_TRUE(test::labelCrcHolds(*decoded, c.rows, c.columns)) << *decoded;

        // The SVG is the same picture, dot for dot.
        const test::GreyImage fromSvg = rasterise(labelSvg(picture));
        EXPECT_EQ(fromSvg.width, image->width);
        EXPECT_EQ(fromSvg.height, image->height);
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing every pixel of both
        // pictures.
        EXPECT_TRUE(fromSvg.pixels == image->pixels);

        // The symbol's top left module is where PP puts it, at BM dots a module: a DataMatrix
        // has its dark L finder along the left and the bottom.
        const int x = std::stoi(c.x), y = std::stoi(c.y), m = std::stoi(c.module);
        // The pixel at (x, y) is index y * width + x. For the corner case, (10, 4) must be dark,
        // (9, 4) and (10, 3) light, and (12, 4), one module to the right, light.
        EXPECT_EQ(image->pixels[std::size_t(y * image->width + x)], 0);
        if (x > 0) {
            EXPECT_EQ(image->pixels[std::size_t(y * image->width + x - 1)], 255);
        }
        if (y > 0) {
            EXPECT_EQ(image->pixels[std::size_t((y - 1) * image->width + x)], 255);
        }
        // The first row of a DataMatrix alternates: its second module is light.
        EXPECT_EQ(image->pixels[std::size_t(y * image->width + x + m)], 255);
    }
}

// A text either fits one symbol of its type, does not fit, or names an unknown type; the
// lower-case "datamatrix" case shows the type is matched without regard to case.
TEST(LabelPicture, SaysWhetherTheTextIsOneSymbolOfTheType) {
    using R = EncodeCheck::Result;
    const std::string small = ProductCode(Unit(1, 1, "CUST", "M1").values);
    const std::string large = ProductCode(Unit(30, 30, "CUST", "M1").values);
    const struct {
        std::string text, type;
        R result;
        const char* says;
    } cases[] = {
        {small, "DATAMATRIX", R::Fits, ""},
        {large, "DATAMATRIX", R::Fits, ""},
        {large, "datamatrix", R::Fits, ""},
        {large, "QRCODE", R::Fits, ""},
        {small, "CODE128", R::Fits, ""},
        {large, "CODE128", R::DoesNotFit, "is not one symbol of bar-code type \"CODE128\""},
        {small, "MICROQR", R::DoesNotFit, "too long"},
        {std::string(3000, 'x'), "DATAMATRIX", R::DoesNotFit, "(3000 bytes)"},
        {"", "DATAMATRIX", R::DoesNotFit, "the bar-code text is empty"},
        {small, "HOLOGRAM", R::UnknownType, "bar-code type \"HOLOGRAM\" is not one this program knows"},
    };
    // The trace shows type and text length, since the long cases share their text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.text.size()));
        const EncodeCheck check = checkEncodes(c.text, c.type);
        EXPECT_EQ(check.result, c.result);
        EXPECT_EQ(check.fits(), c.result == R::Fits);
        EXPECT_NE(check.why.find(c.says), std::string::npos) << check.why;
        if (c.result == R::Fits) {
            EXPECT_EQ(check.why, "");
        }
    }
}

// Each bad picture must throw LabelPictureError from both labelPng and labelSvg, with the reason
// in its message; a call that returns is a failure.
TEST(LabelPicture, APictureThatCannotBeDrawnSaysWhy) {
    const LabelPicture good{ProductCode(Unit(1, 1, "CUST", "M1").values)};
    const struct {
        LabelPicture picture;
        const char* says;
    } cases[] = {
        {{good.text, "HOLOGRAM"}, "is not one this program knows"},
        {{"", "DATAMATRIX"}, "the bar-code text is empty"},
        {{good.text, "MICROQR"}, "too long"},
        {{good.text, "DATAMATRIX", "abc"}, "position x \"abc\" is not a whole number"},
        {{good.text, "DATAMATRIX", "100", "-1"}, "position y -1 is outside 0 to 8192"},
        {{good.text, "DATAMATRIX", "100", "100", "0"}, "module size 0 is outside 1 to 255"},
        {{good.text, "DATAMATRIX", "8000", "100", "5"}, "more than 8192 a side"},
    };
    for (const auto& c : cases) {
        for (const bool svg : {false, true}) {
            try {
                if (svg) labelSvg(c.picture);
                else labelPng(c.picture);
                ADD_FAILURE() << c.says << " drawn";
            } catch (const LabelPictureError& e) {
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            }
        }
    }
}

// The folder name carries the process id, so runs side by side do not share files.
TEST(LabelPicture, WrittenAsPngOrSvgByTheFilesExtension) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("label-picture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const LabelPicture picture = labelPicture(Unit(2, 2, "CUST", "M1").values);
    // The upper-case ".PNG" still gets PNG bytes, so the extension is matched without regard to
    // case.
    writeLabelPicture(picture, dir / "label.PNG");
    writeLabelPicture(picture, dir / "label.svg");
    auto read = [](const std::filesystem::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto png = labelPng(picture);
    EXPECT_EQ(read(dir / "label.PNG"), std::string(png.begin(), png.end()));
    EXPECT_EQ(read(dir / "label.svg"), labelSvg(picture));
    // An unknown extension and a missing folder both throw, and the refused .jpg leaves no file
    // behind.
    EXPECT_THROW(writeLabelPicture(picture, dir / "label.jpg"), LabelPictureError);
    EXPECT_THROW(writeLabelPicture(picture, dir / "no-folder" / "label.png"), LabelPictureError);
    EXPECT_FALSE(std::filesystem::exists(dir / "label.jpg"));
    // Kept for a look.
    if (const char* artefacts = std::getenv("TOUCHCAL_ARTEFACTS")) {
        std::filesystem::create_directories(artefacts);
        writeLabelPicture(labelPicture(Unit(30, 30, "Acme Touch Co", "M\xC3\xBCller 7").values),
                          std::filesystem::path(artefacts) / "label-30x30.png");
        writeLabelPicture(picture, std::filesystem::path(artefacts) / "label-2x2.svg");
    }
    std::filesystem::remove_all(dir);
}

// The reader keeps the settings each command sets up and returns a picture only at PF; a PF before
// any settings returns null.
TEST(LabelCommandReader, PrintsWhatTheCommandsSetUp) {
    Unit unit(2, 3, "CUST", "M1");
    unit.values.printerType = "QRCODE";
    unit.values.ppX = "40";
    unit.values.ppY = "60";
    unit.values.bm = "3";
    LabelCommandReader reader;
    EXPECT_EQ(reader.feed("PF"), nullptr) << "nothing to print yet";
    const LabelPicture* printed = nullptr;
    for (const LabelCommand& c : LabelCommands(unit.values)) {
        EXPECT_EQ(printed, nullptr) << "printed before PF";
        printed = reader.feed(c.text);
    }
    ASSERT_NE(printed, nullptr);
    EXPECT_EQ(*printed, labelPicture(unit.values));
    // Settings stay for the next label; a command it does not know changes nothing.
    EXPECT_EQ(reader.feed("CLS"), nullptr);
    ASSERT_NE(reader.feed("PF"), nullptr);
    EXPECT_EQ(*reader.feed("PF"), labelPicture(unit.values));
}

}  // namespace
}  // namespace tc::label
