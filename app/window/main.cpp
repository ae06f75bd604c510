// The window program: the same program as touchcal, shown in its window on the toolkit's
// loop. touchcal runs it when a window is to be shown; headless runs stay in touchcal,
// which loads no toolkit.
#include <QApplication>
#include <QScreen>

#include <iostream>

#include "app/HeadlessLog.h"
#include "app/MainWindowLayout.h"
#include "app/Unit1.h"
#include "app/run/Program.h"
#include "app/run/CfxForwarding.h"
#include "app/run/Records.h"
#include "platform/Version.h"
#include "qt/FormWindow.h"
#include "qt/QtEventLoop.h"

namespace {

using namespace tc;
using run::RunContext;

int runWindow(int argc, char** argv, const app::Options& o, const sim::hid::Scenario& scenario,
              RunContext& run) {
    using namespace run;
    QApplication application(argc, argv);
    application.setApplicationName("touchcal");
    try {
        qt::QtEventLoop loop;
        const platform::TimerHandle watchdog = run.notifier.startWatchdog(loop);
        app::HostInfo host;
        if (auto* screen = QGuiApplication::primaryScreen()) {
            host.screenWidth = screen->geometry().width();
            host.screenHeight = screen->geometry().height();
        }
        // The form reports its outer size before its window exists, so the platform is
        // asked what frame such a window gets.
        const QSize outer =
            qt::FormWindow::outerSizeFor(QSize(app::kClientWidth, app::kClientHeight));
        host.outerWidth = outer.width();
        host.outerHeight = outer.height();
        RunDevices devices = makeDevices(loop, o, scenario);
        const RunPaths paths = resolvePaths(o);
        if (!paths.note.empty())
            app::writeProgramLine(std::cerr, run.style, app::LogPriority::Info, paths.note);
        app::TForm1 form(loop, *devices.hid, paths.paths, host, devices.options);
        if (o.listen) form.ServerSocket1.setListenAddress(*o.listen);
        const DeviceLog deviceLog(devices, form, run.style);
        ServiceStatus status(run.notifier, form);
        std::unique_ptr<StatusPage> page;
        if (o.statusListen)
            page = startStatusPage(
                loop, form, *o.statusListen,
                [&](const std::string& l) {
                    app::writeProgramLine(std::cerr, run.style, app::LogPriority::Info, l);
                },
                [&](const std::string& e) {
                    app::writeProgramLine(std::cerr, run.style, app::LogPriority::Error, e);
                });
        connectStationResults(form, status, page.get());
        // The station port starts listening when the window is first shown.
        form.Form1.onShow = [&, shown = form.Form1.onShow] {
            if (shown) shown();
            status.startUpFinished();
        };

        qt::FormWindow window(form.Form1, loop);
        // The draw-test canvas: hidden until "Draw", never the end of the program.
        qt::FormWindow canvas(form.Form2.Form2, loop);
        loop.setMessageSink([&](const std::string& m) { window.showMessage(m); });
        // A signal can come while an error box of FormCreate waits, before the loop runs:
        // the box goes, the window closes (FormClose runs) and the start ends there. Errors
        // after that are written out, as nobody is left to close a box.
        bool ending = false;
        loop.setErrorSink([&](const std::string& e) {
            if (ending)
                app::writeProgramLine(std::cerr, run.style, app::LogPriority::Error, e);
            else
                window.showError(e);
        });
        const platform::WatchHandle signals = closeOnSignals(loop, [&] {
            if (ending) return;
            ending = true;
            run.notifier.stopping();
            if (auto* box = QApplication::activeModalWidget()) box->close();
            window.close();
        });
        form.FormCreate();
        const auto records = startRecords(loop, form, paths.paths.programDir, o.recordsDb);
        records->onWaiting = [&status](std::int64_t n) { status.recordsWaiting(n); };
        records->onNotKept = [&run](const std::string& t) { run.notifier.status(t); };
        status.recordsWaiting(records->waiting());
        connectRecordExtras(*records, o, page.get(),
                            [&](const std::string& l) { form.Memo1.add("---" + l + "---"); });
        if (ending) return 0;
        window.show();
        platform::debugOutput("touchcal: ready");
        loop.run();
        run.notifier.stopping();
    } catch (...) {
        // Start-up failed: the operator sees why in the error box (a signal closes it too).
        const std::string text = failureText();
        app::writeProgramLine(std::cerr, run.style, app::LogPriority::Error, text);
        qt::showErrorBox(nullptr, text, signalReadEnd());
    }
    return 0;
}


}  // namespace

int main(int argc, char** argv) {
    return tc::run::programMain(argc, argv, runWindow);
}
