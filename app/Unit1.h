// The main window: its controls, the state the subsystems share, its lifecycle and the
// handlers that the window, the timers and the devices call.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/Settings.h"
#include "app/UnitCycle.h"
#include "app/VerdictPanel.h"
#include "device/ControllerLink.h"
#include "device/HidCtrl.h"
#include "drawtest/Unit2.h"
#include "label/CommDevice.h"
#include "label/ProductLabel.h"
#include "measure/Display.h"
#include "measure/EdgeSweep.h"
#include "measure/LineRanges.h"
#include "measure/MeasurementFile.h"
#include "platform/EventLoop.h"
#include "platform/Waits.h"
#include "platform/hid/HidBackend.h"
#include "platform/serial/SerialSettings.h"
#include "records/UnitRecorder.h"
#include "station/PeerLog.h"
#include "station/ServerSocket.h"
#include "station/StationProtocol.h"
#include "ui/Form.h"

namespace tc::app {

constexpr int kMaxLines = measure::MaxLines;

// A received text longer than this is shown cut, with its full size: a log line stays
// short (at most four times this once its control bytes are written out).
constexpr std::size_t kShownTextLimit = 128;
// What Memo1 shows of a text a station sent: the text itself, or its first
// kShownTextLimit bytes (never half a character) followed by "… (N bytes)".
std::string shownStationText(const std::string& text);

// The start count after `opened` starts. It never wraps: at the largest value it stays
// there and `counted` is false.
struct OpenTimesStep {
    std::string text;
    bool counted;
};
OpenTimesStep nextOpenTimes(int opened);

// The production day of a local time, YYYY-MM-DD.
std::string isoDate(const platform::LocalDateTime& t);

// Where the program reads and writes its files.
struct AppPaths {
    std::filesystem::path currentDir;  // Start_Up.ini is read here
    std::filesystem::path programDir;  // ... and written here
};

// What the desktop tells the window about itself (nothing, without a display).
struct HostInfo {
    int screenWidth = 0;
    int screenHeight = 0;
    int outerWidth = 0;
    int outerHeight = 0;
};

// How this run reaches its devices, from the command line.
struct DeviceOptions {
    int stationPort = 10000;
    std::string serialDevice;      // the printer's port by path instead of by number
    bool forceCommPortOn = false;  // open the printer's port whatever the settings say
};

// Threads: main thread only. Every entry point (the window's events, the timers, the
// station server's events, the controller link's view) is called by the loop; the devices'
// own threads reach the window only through their hand-overs to the loop.
class TForm1 {
public:
    // `hid` is where the controller is looked for: the hidraw nodes, or the virtual
    // controller. It outlives the window.
    TForm1(platform::EventLoop& loop, platform::hid::HidBackend& hid, AppPaths paths,
           HostInfo host = {}, DeviceOptions devices = {});
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Window events.
    void FormCreate();
    // Starts the station server; a port that cannot be opened is said once (port, cause,
    // what to do), shown in the window until it listens, and tried again every 5 s.
    void FormShow();
    // Told when the station port listens after it could not at first (the service status).
    std::function<void()> onStationListening;
    // What keeps the program from working as it should, said in the window until it is
    // over: each kind has one text at a time (empty: none).
    enum class Problem { StationPort, WorkFolder, Count };
    void setProblem(Problem kind, const std::string& text);
    // Every problem's text, "; " between them; empty when all is well.
    std::string problems() const;
    void FormClose();
    void FormKeyPress(char key);
    void CoolTrayIcon1DblClick();
    void Timer1Timer();

    // Measurement.
    void suitempButton4Click();  // "Read"
    void Timer3Timer();          // decode of the raw blocks
    void suitempButton1Click();  // "Clear"
    void suiButton8Click();      // "Default"
    void Timer7Timer();          // the wait of "Default"
    void suiButton1Click();      // "set ADC Max"
    void suiButton3Click();      // "save data"
    void suiButton4Click();      // "Draw"
    void Memo5MouseUp();
    // The idle handler: every test sample received since the last pass into the line
    // ranges, in order; then the picture and the texts.
    void ProcessTestSample();
    // Samples the idle pass has run through the sweep, and samples a Clear or Read threw
    // away before their pass; with the link's received and dropped counts they add up.
    std::uint64_t samplesJudged() const { return samplesJudged_; }
    std::uint64_t samplesDiscarded() const { return samplesDiscarded_; }
    // Whether a raw read waits for its blocks (from its first request to its decode).
    bool rawReadOpen() const { return Unit.rawReadOpen; }
    // The first and last lines from the corner samples, then the picture and the texts.
    void RefineCornerLines();
    // RefineCornerLines, then the range test with its verdict in the memos and told to the
    // unit; the verdict.
    const measure::RangeTestOutcome& judgeLines();
    // The ROM write ("Update"), its result and the station's time-out.
    void BtWriteROMClick();
    bool RomResult(const device::RomWriteResult& result);
    void Timer6Timer();

    // The label and the unit's identity.
    void suiButton5Click();  // "BarCode Print"
    int PrintProductLabel();
    label::LabelValues labelValues() const;
    std::string ProductSerial() const;
    void AdvanceSerialNumber();
    // Appends the unit's record line; false (the error shown) when it could not.
    bool WriteProductRecord();
    // The machine letter and the day: what today's serials begin with.
    std::string serialPrefix() const;
    // A serial of today found on disk (`where`): the counter moves past it when it is not
    // past it already, with a line in the log.
    void moveSerialPast(const std::optional<std::string>& recorded, const std::string& where);
    // Before a label prints: its serial must be on disk, in the record or as a counter
    // past it in the settings file. The error code when neither could be made so (a
    // serial that cannot be counted, a save that failed; the error shown).
    std::optional<station::ErrorCode> labelSerialKept();

    // The station's commands; Timer5 completes "ReadyToAcquire".
    void Timer5Timer();

    // Station server events.
    void ServerSocket1Listen();
    void ServerSocket1GetSocket(int socket);
    void ServerSocket1ClientConnect(station::StationConnection& c);
    void ServerSocket1Accept(station::StationConnection& c);
    void ServerSocket1ClientRead(station::StationConnection& c);
    void ServerSocket1ClientWrite(station::StationConnection& c);
    void ServerSocket1ClientDisconnect(station::StationConnection& c);
    void ServerSocket1ClientError(station::StationConnection& c, station::ErrorEvent e,
                                  int& errorCode);
    void serverSocket1ClientRefused(const platform::net::PeerAddress& peer,
                                    station::TServerSocket::Refusal why);
    // The one way a reply leaves: logged, then sent to the connection whose command it
    // answers, or the oldest open one when that has gone (station::replyConnection).
    void SendStationReply(const std::string& text, std::uint64_t connection = 0);

    // "DeBug Mode".
    void suiRadioGroup1Click() { Link.suiRadioGroup1Click(); }

    // The controller as the link knows it, and who hears of each change (the window's own
    // labels are set before).
    const device::ControllerState& controllerState() const { return Link.state(); }
    std::function<void(const device::ControllerState&)> onControllerState;

    // Settings file.
    void LoadSettings();
    void SaveSettings();

    void showError(const std::string& text) const { loop_.reportError(text); }

    // "WriteBarCode" for a unit that did not pass prints nothing and answers "BARCODE_NG"
    // (`label-requires-pass yes` in touchcal.conf); off, the station decides, as always.
    bool LabelRequiresPass = false;
    // How the cycle's waits end (--waits, the waits line of touchcal.conf): each whole, as
    // the station has always had them, or adaptive, each ending once its answer is in and
    // at the latest at its fixed time. The verdicts are the same either way.
    platform::WaitMode Waits = platform::WaitMode::Fixed;
    // The unit being tested: its cycle's state and what happens to it, as events that the
    // record, the status page and the service status hear.
    UnitCycle Unit;
    // The unit's record, filled from the cycle's events; its sink is the store. Units
    // waiting for the store or a destination show in the Status box ("refused" when a
    // destination answers and refuses them).
    records::UnitRecorder Recorder;
    void setRecordsWaiting(std::int64_t waiting, bool refused = false);
    // The program ends: a unit still open is recorded as aborted.
    void abortOpenUnit();
    bool terminating() const { return terminating_; }

    // --- controls ---
    ui::Form Form1;
    ui::Label& suiForm1;
    ui::Image& Image1;
    ui::Memo& Memo1;
    ui::Memo& Memo2;
    ui::Memo& Memo5;
    ui::Memo& Memo6;
    ui::Label& Label6;
    ui::RadioGroup& suiRadioGroup1;
    ui::Label& LabelDevice;
    ui::Label& LabelEPROM;
    ui::Label& LabelChecksum;
    ui::Label& LabelRecords;
    ui::Label& LabelVerdict;
    ui::Label& LabelVerdictDetail;
    ui::Label& LabelProblem;
    ui::Edit& suiEdit9;
    ui::CheckBox& CheckBox1;
    ui::Label& Label9;
    ui::Label& Label10;
    ui::Edit& Edit49;
    ui::Edit& Edit52;
    ui::Edit& Edit48;
    ui::TrayLamp& CoolTrayIcon1;
    std::array<ui::Edit*, kMaxLines> RowRangeEdits{};
    std::array<ui::Edit*, kMaxLines> ColumnRangeEdits{};
    // The unit's verdict where the operator cannot miss it, and its failing lines marked.
    VerdictPanel Verdict{LabelVerdict, LabelVerdictDetail, Image1, RowRangeEdits, ColumnRangeEdits};

    // --- shared state ---
    Slots SettingValues;
    std::string SerialNumber;
    std::string CustomerName;
    std::string ModelName;
    std::string PrinterType;
    int RowCount = 0;
    int ColumnCount = 0;
    std::uint16_t AdcFullScale = measure::InitialAdcFullScale;

    // --- measurement ---
    measure::LineRanges LineRanges;
    measure::EdgeSweep Sweep;  // the four runs and the four corner lists
    int DefaultRetryCount = 0;

    // The label printer's line as the settings give it, and whether to open it.
    platform::SerialLineSettings CommSettings;
    bool CommPortOn = false;

    // --- components ---
    station::TServerSocket ServerSocket1;
    label::TCommDevice CommDevice1;
    // Where the label job talks to the printer: CommDevice1, unless another port is put in
    // its place (a printer simulated in-process on the loop's clock).
    void useLabelPort(platform::CommPort& port) { labelPort_ = &port; }

    // --- timers ---
    platform::Timer Timer1;  // lamp watchdog
    platform::Timer Timer3;  // raw-block decode
    platform::Timer Timer5;  // completion of the station's acquire command
    platform::Timer Timer6;  // ROM-result time-out
    platform::Timer Timer7;  // wait of the "Default" table

private:
    // The controller link's view of the window: what the link tells, turned into the
    // labels, the lamp and the log; and the sample marker's index from the hidden Edit52,
    // handed to the link whenever its text changes.
    class LinkView final : public device::ControllerView, public ui::Observer {
    public:
        explicit LinkView(TForm1& f);
        ~LinkView() override;
        void controllerPlugged(std::uint16_t vendorId, std::uint16_t productId) override;
        void controllerUnplugged() override;
        void controllerFlags(bool epromPresent, bool checksumOk) override;
        void controllerStateChanged(const device::ControllerState& state) override;
        void reportArrived() override;
        void rawBlockFiled() override;
        void rawBlockOutsideRead(unsigned block) override;
        void controllerInaccessible(std::uint16_t vendorId, std::uint16_t productId,
                                    const std::string& path, int error) override;
        void noControllerFound(const std::vector<std::string>& interfaces) override;
        bool rawReadOpen() const override { return f_.Unit.rawReadOpen; }
        bool calibrationModeChosen() const override { return f_.suiRadioGroup1.itemIndex() != 0; }
        bool terminating() const override { return f_.terminating_; }
        bool reportsBlocked() const override { return f_.Unit.ReportsBlocked; }
        // Edit52's text as the link's sample marker index.
        void handOverMarkerIndex();
        void changed(ui::Control& control, ui::Change what) override;

    private:
        TForm1& f_;
    };
    LinkView linkView_{*this};

public:
    // --- the controller link ---
    device::HidCtrl HidCtrl;
    device::ControllerLink Link;

    // The draw-test canvas, created with the window and kept until the end.
    drawtest::TForm2 Form2;

private:
    // Runs one start-up step; an error in it is shown and the next steps still run, so the
    // window never comes up half built.
    void Step(const platform::Task& step);
    // A count setting that must be a whole number from 1 to 30; anything else is shown
    // and gives 30, written back into its slot.
    int lineCountSetting(Slot slot, const char* key);
    void createRangeEdits();
    void applyRangeTest(const measure::RangeTestOutcome& outcome);
    void showLineTexts(const measure::LineTexts& texts);
    void showLineBoxes(const measure::LineBoxes& boxes, bool visibility);
    void resetLineRanges();
    // The picture rebuilt from the record, noted as such.
    void redrawLineRanges();
    // The sweep's trackers empty and the samples not yet taken thrown away.
    void clearSweep();
    void applyDefaultValues();
    // The raw read's requests: the four blocks 100 ms apart with one message pass each,
    // then test mode.
    void requestRawBlocks();
    void takeLateRawBlocks();
    std::string unitStamp() const;
    // What the ROM write's sequence came to: no command interface, judged not good (the
    // reply has gone), the table sent, or the table refused by the interface.
    enum class RomWriteStart { NoDevice, Judged, Sent, NotSent };
    RomWriteStart romWriteSequence(const OwedReply* owed);
    // Advances the serial number and saves it (and records the unit, for a ROM result).
    // Nothing when all went well; otherwise the station's code for the failure: the serial
    // could not be counted, or `saveFailure` when the settings could not be saved. The
    // counter in memory has moved on either way, so this run issues no serial twice.
    std::optional<station::ErrorCode> advanceAndKeepSerial(station::ErrorCode saveFailure,
                                                           bool record);
    // The printer's port, opened again when its line hung up or it could not be opened.
    void reopenPrinterPortIfGone();
    // "save data" in two steps: the record as the window shows it now, and the file.
    measure::MeasurementRecord measurementRecord() const;
    void saveMeasurement(const measure::MeasurementRecord& record) const;
    // At start: a serial number the counter can advance, and past every serial recorded
    // today, whatever was killed or damaged before.
    void checkSerialNumber();
    // Station commands.
    void runStationCommand(const std::string& text, std::uint64_t connection);
    void stationReadyToAcquire(const OwedReply& owed);
    void stationDrawFinished(const OwedReply& owed);
    void stationWriteBarCode(const OwedReply& owed);
    void stationHidUnplug(const OwedReply& owed);
    void stationWriteRom(const OwedReply& owed);
    void stationSetting(const OwedReply& owed, const std::string& text);
    // NormalMode, when the data interface is held.
    void normalModeIfPresent();
    // A reply leaves: the unit hears it first (and ends, when the reply ends it), then the
    // station. `owed` is the command it answers; none for a button's reply.
    void answer(const OwedReply* owed, std::string_view word);
    // The label job, its record and its reply word; `owed` as for answer.
    bool printLabel(const OwedReply* owed);

    // The unit's events (app/Unit1Record.cpp).
    records::UnitIdentity unitIdentity() const;
    std::int64_t utcNowMs() const;
    // A new unit begins; the one before, and what it still waited for, ends.
    void beginUnit(records::Origin origin);
    // The judgement just shown, with the sweep's widths and corners, to the unit.
    void tellJudgement(const measure::RangeTestOutcome& test);
    // The reply about to be sent ends the unit.
    void unitEndsWith(records::Outcome outcome, const char* step,
                      std::optional<std::uint32_t> code);
    UnitRecordFeed recordFeed_{Recorder};
    // The last judgement, as the memos show it.
    measure::RangeTestOutcome lastJudgement_;

    label::LabelJob labelJob_;
    platform::TimerHandle decodeNow_;  // adaptive: the decode of a read whose table is in
    platform::CommPort* labelPort_ = &CommDevice1;

    platform::EventLoop& loop_;
    AppPaths paths_;
    HostInfo host_;
    DeviceOptions devices_;
    // The lines a station's peer causes, bounded in rate per peer.
    station::PeerLog stationLog_{loop_, [this](const std::string& line) { Memo1.add(line); }};
    void stationLine(const station::StationConnection* c, const std::string& text);

    bool settingsFromFile_ = false;
    std::uint64_t samplesJudged_ = 0;
    std::uint64_t samplesDiscarded_ = 0;
    std::uint64_t samplesDroppedShown_ = 0;
    // The picture as redrawLineRanges left it (Image1's revision then), and whether the line
    // boxes show the sweep's texts of the current values.
    std::uint64_t pictureRevision_ = ~std::uint64_t(0);
    bool sweepTextsShown_ = false;
    bool terminating_ = false;
    void listenForStations();
    // The work folder's files can be written; what cannot is said once and shown until it
    // can, looked at again every 10 s.
    void checkWorkFolder();
    platform::TimerHandle workFolderRetry_;
    std::string workFolderProblem_;
    platform::TimerHandle listenRetry_;
    bool listenFailed_ = false;
    std::array<std::string, std::size_t(Problem::Count)> problems_;
};

}  // namespace tc::app
