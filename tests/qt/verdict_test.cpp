// The verdict as the operator sees it in the real window: a unit that passes, one of each
// fault kind, a ROM write and a label that fail, and a unit given up, each driven by a test
// station over TCP on virtual time. A screenshot of each is kept to look at.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <cstdlib>
#include <filesystem>

#include "../app/AppFixture.h"
#include "platform/net/Socket.h"
#include "qt/FormWindow.h"
#include "sim/hid/Scenario.h"
#include "sim/printer/VirtualPrinterPort.h"
#include "tests/qt/QtSupport.h"

using namespace tc;
using namespace std::chrono_literals;

namespace {

struct Verdict : tc::testing::AppFixture {
    sim::VirtualPrinterPort printer{loop};
    std::unique_ptr<sim::hid::VirtualController> own;
    std::unique_ptr<qt::FormWindow> window;
    platform::UniqueFd link;

    ~Verdict() override {
        window.reset();
        form.reset();
    }
    void open(const std::string& scenario, sim::PrinterAnswer answer) {
        tc::testing::application();
        printer.Printer().setAnswer(answer);
        own =
            std::make_unique<sim::hid::VirtualController>(loop, sim::hid::parseScenario(scenario));
        controller = own.get();
        loop.setRealWaitSlice(1ms);
        makeForm();
        form->useLabelPort(printer);
        form->FormCreate();
        window = std::make_unique<qt::FormWindow>(form->Form1, loop, /*allowTray=*/false);
        window->show();
        form->FormShow();
        loop.runPending();
        link = platform::net::connectLoopback(form->ServerSocket1.localPort());
        ASSERT_TRUE(loop.runUntil([&] { return form->Memo1.lines().size() > 0; }));
    }
    std::string ask(const std::string& command) {
        EXPECT_EQ(::send(link.get(), command.data(), command.size(), MSG_NOSIGNAL),
                  ssize_t(command.size()));
        std::string got;
        loop.runUntil(
            [&] {
                char buf[256];
                const ssize_t n = ::recv(link.get(), buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) got.append(buf, std::size_t(n));
                return !got.empty();
            },
            10000ms);
        return got;
    }
    void save(const std::string& name) {
        QApplication::processEvents();
        const char* artefacts = std::getenv("TOUCHCAL_ARTEFACTS");
        const std::filesystem::path folder = artefacts ? artefacts : ".";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(window->grab().save(
            QString::fromStdString((folder / ("verdict-" + name + ".png")).string())));
    }
    QColor background(const char* name) {
        auto* w = window->widgetFor(name);
        return w->grab().toImage().pixelColor(2, 2);
    }
};

}  // namespace

TEST_F(Verdict, EachWayAUnitEndsShowsInTheWindow) {
    struct Case {
        const char* name;  // of the screenshot
        const char* scenario;
        sim::PrinterAnswer printer;
        const char* lastStep;  // the last command the station sends
        const char* state;
        const char* failing;  // a failing line's box, or nullptr
    } cases[] = {
        {"pass", "", sim::PrinterAnswer::Ok, "WriteBarCode", "PASS", nullptr},
        {"short", "row 4 short", sim::PrinterAnswer::Ok, "DrawFinished", "FAIL", "RowRangeEdit3"},
        {"open", "column 3 open", sim::PrinterAnswer::Ok, "DrawFinished", "FAIL",
         "ColumnRangeEdit2"},
        {"min-too-high", "row 9 min 900", sim::PrinterAnswer::Ok, "DrawFinished", "FAIL",
         "RowRangeEdit8"},
        {"max-too-low", "column 5 max 1500", sim::PrinterAnswer::Ok, "DrawFinished", "FAIL",
         "ColumnRangeEdit4"},
        {"rom", "checksum fail", sim::PrinterAnswer::Ok, "WriteROM", "FAIL", nullptr},
        {"label", "", sim::PrinterAnswer::Error, "WriteBarCode", "FAIL", nullptr},
        {"measuring", "", sim::PrinterAnswer::Ok, "", "measuring", nullptr},
        {"aborted", "", sim::PrinterAnswer::Ok, "", "ABORTED", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        form.reset();
        own.reset();
        open(c.scenario, c.printer);
        ASSERT_EQ(ask("ReadyToAcquire"), "READY");
        loop.advance(controller->scenario().roundTime + 100ms);
        for (const char* step : {"DrawFinished", "WriteROM", "WriteBarCode"}) {
            if (!*c.lastStep) break;
            ask(step);
            if (step == std::string(c.lastStep)) break;
        }
        if (std::string(c.state) == "ABORTED") form->abortOpenUnit();
        QApplication::processEvents();
        auto* state = qobject_cast<QLabel*>(window->widgetFor("LabelVerdict"));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->text().toStdString(), c.state);
        EXPECT_GE(state->font().pixelSize(), 24);
        const QColor back = background("LabelVerdict");
        const std::string s = c.state;
        if (s == "PASS") {
            EXPECT_GT(back.green(), 2 * back.red());
        }
        if (s == "FAIL") {
            EXPECT_GT(back.red(), 2 * back.green());
        }
        if (c.failing) {
            auto* box = qobject_cast<QLineEdit*>(window->widgetFor(c.failing));
            ASSERT_NE(box, nullptr);
            const QColor b = box->palette().color(QPalette::Base);
            EXPECT_EQ(
                b, QColor(app::kFailingLineBox.r, app::kFailingLineBox.g, app::kFailingLineBox.b));
        }
        save(c.name);
    }
}
