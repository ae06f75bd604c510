// Reads a label's picture back with libraries other than the ones that drew it: libpng
// for the PNG, libdmtx for the DataMatrix symbol, and the bar-code text's own CRC. Link
// tc_test_label_decode.
#pragma once

#include <dmtx.h>
#include <png.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tc::test {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // 8 bits a pixel, row by row
};

inline std::optional<GreyImage> readPng(const std::vector<std::uint8_t>& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    image.format = PNG_FORMAT_GRAY;
    GreyImage out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// The bytes of the one DataMatrix symbol in the picture; nothing when none is found.
inline std::optional<std::string> decodeDataMatrix(GreyImage image) {
    DmtxImage* img = dmtxImageCreate(image.pixels.data(), image.width, image.height,
                                     DmtxPack8bppK);
    if (!img) return std::nullopt;
    DmtxDecode* dec = dmtxDecodeCreate(img, 1);
    std::optional<std::string> text;
    if (dec) {
        if (DmtxRegion* reg = dmtxRegionFindNext(dec, nullptr)) {
            if (DmtxMessage* msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined)) {
                text = std::string(reinterpret_cast<const char*>(msg->output), msg->outputIdx);
                dmtxMessageDestroy(&msg);
            }
            dmtxRegionDestroy(&reg);
        }
        dmtxDecodeDestroy(&dec);
    }
    dmtxImageDestroy(&img);
    return text;
}

inline std::optional<std::string> decodeDataMatrixPng(const std::vector<std::uint8_t>& png) {
    auto image = readPng(png);
    if (!image) return std::nullopt;
    return decodeDataMatrix(std::move(*image));
}

// Whether the text's last word, four hexadecimal digits, is the CRC-16/ARC of the line
// ranges written before it (rows + columns lines, each "MMMM XXXX", read from the end so
// that names with spaces do not matter).
inline bool labelCrcHolds(const std::string& text, int rows, int columns) {
    std::vector<std::string> words;
    std::size_t end = text.size();
    const std::size_t wanted = 1 + 2 * std::size_t(rows + columns);
    while (words.size() < wanted) {
        const std::size_t space = text.rfind(' ', end - 1);
        if (space == std::string::npos || end == 0) return false;
        words.insert(words.begin(), text.substr(space + 1, end - space - 1));
        end = space;
    }
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const unsigned long v = std::stoul(words[i], nullptr, 16);
        for (const std::uint8_t b : {std::uint8_t(v >> 8), std::uint8_t(v & 0xFF)}) {
            crc ^= b;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
        }
    }
    return words.back().size() == 4 && std::stoul(words.back(), nullptr, 16) == crc;
}

}  // namespace tc::test
