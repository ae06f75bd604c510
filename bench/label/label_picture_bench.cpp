// Drawing a unit's label: the DataMatrix of a 30 x 30 panel's bar-code text as PNG and as
// SVG, and the check the label job makes before it sends the text; beside them the floor,
// building the bar-code text itself.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "label/LabelPicture.h"
#include "label/ProductLabel.h"

using namespace tc::label;

namespace {

struct Unit {
    std::array<std::uint16_t, 30> rowMin{}, rowMax{}, colMin{}, colMax{};
    LabelValues values;
    Unit() {
        for (int i = 0; i < 30; ++i) {
            rowMin[std::size_t(i)] = std::uint16_t(0x0090 + 3 * i);
            rowMax[std::size_t(i)] = std::uint16_t(0x0B40 - 5 * i);
            colMin[std::size_t(i)] = std::uint16_t(0x0088 + 7 * i);
            colMax[std::size_t(i)] = std::uint16_t(0x0B30 - 2 * i);
        }
        values.date = "20261213";
        values.serialNumber = "0042";
        values.customerName = "Acme Touch";
        values.modelName = "TP-15";
        values.rowCount = 30;
        values.columnCount = 30;
        values.rowMin = rowMin;
        values.rowMax = rowMax;
        values.colMin = colMin;
        values.colMax = colMax;
    }
};

const Unit kUnit;

}  // namespace

static void BM_LabelText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ProductCode(kUnit.values));
}
BENCHMARK(BM_LabelText);

static void BM_LabelCheck(benchmark::State& state) {
    const std::string text = ProductCode(kUnit.values);
    for (auto _ : state) benchmark::DoNotOptimize(checkEncodes(text, "DATAMATRIX"));
}
BENCHMARK(BM_LabelCheck);

static void BM_LabelPng(benchmark::State& state) {
    const LabelPicture picture = labelPicture(kUnit.values);
    for (auto _ : state) benchmark::DoNotOptimize(labelPng(picture));
}
BENCHMARK(BM_LabelPng);

static void BM_LabelSvg(benchmark::State& state) {
    const LabelPicture picture = labelPicture(kUnit.values);
    for (auto _ : state) benchmark::DoNotOptimize(labelSvg(picture));
}
BENCHMARK(BM_LabelSvg);

BENCHMARK_MAIN();
