// What one test sample costs the main thread at 4, 16, 28 and 30 lines a side: the report
// handler filing it, then the idle pass that runs the sweep and shows what it moved. Once
// on the models alone (headless), once with the Qt window behind them; beside them the
// floor, decoding the sample and updating the two lines it touches and nothing else; and
// one repaint of the picture on screen. The pen goes round the edges again and again, as on
// the line: after the first round a sample moves a value only now and then.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/Settings.h"
#include "app/Unit1.h"
#include "measure/EdgeSweep.h"
#include "platform/VirtualEventLoop.h"
#include "qt/FormWindow.h"
#include "sim/hid/VirtualController.h"

using namespace tc;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// A pen going round the edges of an n x n panel; every sample touches an edge.
std::vector<std::vector<std::uint8_t>> penRound(int n) {
    std::vector<std::vector<std::uint8_t>> out;
    const int cells = 4 * n - 4;
    for (int k = 0; k < cells; ++k) {
        int p = 1, q = 1;
        if (k < n)
            p = 1, q = k + 1;
        else if (k < 2 * n - 1)
            p = k - n + 2, q = n;
        else if (k < 3 * n - 2)
            p = n, q = 3 * n - 2 - k;
        else
            p = 4 * n - 3 - k, q = 1;
        const auto x = std::uint16_t(150 + 2700 * (p - 1) / std::max(1, n - 1) + k % 7);
        const auto y = std::uint16_t(2850 - 2700 * (q - 1) / std::max(1, n - 1) + k % 5);
        out.push_back({0x22, 1, std::uint8_t(p), std::uint8_t(q), std::uint8_t(x & 0xFF),
                       std::uint8_t(x >> 8), std::uint8_t(y & 0xFF), std::uint8_t(y >> 8)});
    }
    return out;
}

struct Rig {
    platform::VirtualEventLoop loop;
    sim::hid::VirtualController hid{loop, sim::hid::defaultScenario()};
    std::filesystem::path dir;
    std::unique_ptr<app::TForm1> form;
    std::unique_ptr<qt::FormWindow> window;
    std::vector<std::vector<std::uint8_t>> samples;

    explicit Rig(bool withWindow, int lines = 30) {
        dir = std::filesystem::temp_directory_path() /
              ("touchcal-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto settings = app::defaultFileLines("20261210");
        settings[app::linePosition(app::Slot::RowNumber) - 1] =
            "Row Number : " + std::to_string(lines);
        settings[app::linePosition(app::Slot::ColumnNumber) - 1] =
            "Column Number : " + std::to_string(lines);
        std::ofstream(dir / app::kSettingsFileName, std::ios::binary) << app::joinLines(settings);
        loop.setErrorSink([](const std::string&) {});
        form = std::make_unique<app::TForm1>(loop, hid, app::AppPaths{dir, dir}, app::HostInfo{},
                                             app::DeviceOptions{0, "", false});
        form->FormCreate();
        loop.runPending();
        if (withWindow) {
            application();
            window = std::make_unique<qt::FormWindow>(form->Form1, loop, false);
            window->show();
            QApplication::processEvents();
        }
        samples = penRound(lines);
    }
    ~Rig() {
        window.reset();
        form.reset();
        std::filesystem::remove_all(dir);
    }
    void sample(std::size_t k) {
        const auto& s = samples[k % samples.size()];
        form->Link.HidCtrlDeviceData(*form->Link.DataDevice(), 0, s);
        form->ProcessTestSample();
    }
};

void BM_SampleHeadless(benchmark::State& state) {
    Rig rig(false, int(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) rig.sample(k++);
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_SampleHeadless)->Arg(4)->Arg(16)->Arg(28)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_SampleWithWindow(benchmark::State& state) {
    Rig rig(true, int(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) {
        rig.sample(k++);
        // The window's share: what the toolkit does with the changes it was told of.
        QApplication::processEvents();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_SampleWithWindow)->Arg(4)->Arg(16)->Arg(28)->Arg(30)->Unit(benchmark::kMicrosecond);

// The floor: decode the sample and update the two lines it touches, nothing else.
void BM_SampleFloor(benchmark::State& state) {
    const auto samples = penRound(int(state.range(0)));
    measure::LineRanges r;
    measure::ResetLineRanges(r, measure::MaxLines, measure::MaxLines);
    std::size_t k = 0;
    for (auto _ : state) {
        const auto s = measure::decodeTestSample(samples[k++ % samples.size()]);
        const auto p = std::size_t(s->p - 1), q = std::size_t(s->q - 1);
        r.RowMin[p] = std::min(r.RowMin[p], s->Y);
        r.RowMax[p] = std::max(r.RowMax[p], s->Y);
        r.ColMin[q] = std::min(r.ColMin[q], s->X);
        r.ColMax[q] = std::max(r.ColMax[q], s->X);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_SampleFloor)->Arg(4)->Arg(16)->Arg(28)->Arg(30)->Unit(benchmark::kMicrosecond);

// A log line in the window with its box nearly empty, and full (5000 lines, the log's bound): the
// model, and what the toolkit does with it once the loop comes round.
void BM_LogLineWithWindow(benchmark::State& state) {
    Rig rig(true);
    for (int i = 0; i < state.range(0); ++i)
        rig.form->Memo1.add("a line of the log " + std::to_string(i));
    QApplication::processEvents();
    std::size_t k = 0;
    for (auto _ : state) {
        rig.form->Memo1.add("Ping " + std::to_string(k++));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_LogLineWithWindow)->Arg(10)->Arg(1000)->Arg(6000)->Unit(benchmark::kMicrosecond);

// The picture put on screen: what the window does when it gets round to painting.
void BM_ImageRepaint(benchmark::State& state) {
    Rig rig(true);
    rig.sample(0);
    QWidget* image = rig.window->widgetFor("Image1");
    for (auto _ : state) {
        image->repaint();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ImageRepaint)->Unit(benchmark::kMicrosecond);

// A frame after a sample: the rebuilt picture drawn onto the bitmap and put on screen.
void BM_SampleAndRepaint(benchmark::State& state) {
    Rig rig(true);
    QWidget* image = rig.window->widgetFor("Image1");
    std::size_t k = 0;
    for (auto _ : state) {
        rig.sample(k++);
        image->repaint();
    }
}
BENCHMARK(BM_SampleAndRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
