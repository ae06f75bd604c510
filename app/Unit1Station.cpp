// The test station's commands. Which command a text is, the reply words and the rules of the
// setting commands live in station/; these handlers gather the window's state, run the
// operations and send the replies.
#include <algorithm>
#include <utility>

#include "app/Unit1.h"
#include "measure/Display.h"
#include "measure/MeasurementFile.h"

namespace tc::app {

using namespace std::chrono_literals;
namespace st = station;

namespace {

constexpr auto AcquireSettle = 1000ms;

}  // namespace

void TForm1::normalModeIfPresent() {
    if (Link.DataDevice()) Link.SendFeatureCommand(device::Command::NormalMode, 0);
}

void TForm1::runStationCommand(const std::string& text, std::uint64_t connection) {
    const st::CommandId id = st::matchCommand(text);
    // The reply this command is owed, whoever sends it.
    const OwedReply owed = Unit.owe(id, connection);
    switch (id) {
        case st::CommandId::ReadyToAcquire:
            stationReadyToAcquire(owed);
            break;
        case st::CommandId::Ping:
            normalModeIfPresent();
            answer(&owed, st::ReplyOk);
            break;
        case st::CommandId::DrawFinished:
            stationDrawFinished(owed);
            break;
        case st::CommandId::WriteBarCode:
            stationWriteBarCode(owed);
            break;
        case st::CommandId::HIDUnplug:
            stationHidUnplug(owed);
            break;
        case st::CommandId::WriteROM:
            stationWriteRom(owed);
            break;
        case st::CommandId::ReportError:
            normalModeIfPresent();
            // A code without a word gets no reply at all.
            if (const auto word = st::errorWord(Unit.LastErrorCode)) answer(&owed, *word);
            break;
        case st::CommandId::AppName:
        case st::CommandId::AppVersion:
            answer(&owed, *st::fixedReply(id));
            break;
        case st::CommandId::SetVender:
        case st::CommandId::SetModel:
        case st::CommandId::SetSerialNo:
        case st::CommandId::SetPrinterType:
            stationSetting(owed, text);
            break;
        case st::CommandId::GetVender:
            answer(&owed, CustomerName);
            break;
        case st::CommandId::GetModel:
            answer(&owed, ModelName);
            break;
        case st::CommandId::GetSerialNo:
            answer(&owed, ProductSerial());
            break;
        case st::CommandId::GetPrinterType:
            answer(&owed, PrinterType);
            break;
        case st::CommandId::OpenShortData:
            answer(&owed, Memo5.joinedText());
            break;
        case st::CommandId::ADCValueData:
            answer(&owed, Memo6.joinedText());
            break;
        case st::CommandId::Unknown:
            answer(&owed, st::ReplyUnknownCommand);
            break;
    }
}

void TForm1::stationReadyToAcquire(const OwedReply& owed) {
    Unit.LastErrorCode = st::ErrorNone;
    // A unit still open never reached its end: it is recorded as aborted, and this one
    // begins.
    beginUnit(records::Origin::Station);
    HidCtrl.Enumerate();
    LabelDevice.setText("Device: PlugIn");
    if (!Link.DataDevice()) {
        unitEndsWith(records::Outcome::Error, records::kStepAcquire, st::ErrorNoDevice);
        answer(&owed, st::ReplyNoDevice);
        Unit.LastErrorCode = st::ErrorNoDevice;
        return;
    }
    // Test mode through the data interface itself as well.
    device::ControllerLink::sendFeatureReport(Link.DataDevice(),
                                              device::featureReport(device::Command::TestMode, 0));
    Unit.ReportsBlocked = false;
    Unit.acquireReply = owed;
    requestRawBlocks();
    Memo1.add(std::string(st::LogAcquiring));
    loop_.sleep(AcquireSettle);
    Timer5.setEnabled(true);
}

void TForm1::Timer5Timer() {
    Timer5.setEnabled(false);
    // The read ends here at the latest. What the controller has answered by now is this
    // read's, also a block still waiting in a read thread's hand-over; a first block that
    // only came during the settle would decode a second from now, over the new unit's
    // sweep: it is decoded now, before Clear, and nothing of the read reaches the ranges
    // after READY.
    loop_.runQueuedWork();
    if (Timer3.enabled()) Timer3Timer();
    Unit.rawReadOpen = false;
    suitempButton1Click();
    Label6.setText(unitStamp());
    const std::optional<OwedReply> owed = std::exchange(Unit.acquireReply, std::nullopt);
    answer(owed ? &*owed : nullptr, st::ReplyReady);
    Unit.BarcodePrinted = false;
}

void TForm1::stationDrawFinished(const OwedReply& owed) {
    normalModeIfPresent();
    Memo1.add(std::string(st::LogCalculating));
    const st::ReplyOutcome outcome = st::judgementOutcome(judgeLines().result);
    if (outcome.errorCode) {
        Unit.LastErrorCode = *outcome.errorCode;
        unitEndsWith(records::Outcome::Fail, records::kStepJudgement, *outcome.errorCode);
    }
    answer(&owed, outcome.reply);
    redrawLineRanges();
}

void TForm1::stationWriteBarCode(const OwedReply& owed) {
    if (Unit.BarcodePrinted) {
        Memo1.add(std::string(st::LogBarCodePrinted));
        return;
    }
    Unit.BarcodePrinted = true;
    Memo1.add(std::string(st::LogWriteBarCode));
    normalModeIfPresent();
    if (LabelRequiresPass && !Unit.passing()) {
        Memo1.add("---WriteBarCode : the unit has not passed, no label printed---");
        answer(&owed, st::ReplyBarcodeNg);
        Unit.LastErrorCode = st::ErrorPrint;
        return;
    }
    if (const auto notKept = labelSerialKept()) {
        // A serial on disk nowhere would go out again after a restart: nothing prints. No
        // label is printed, so a unit that ended before stays as it was stored.
        if (Unit.unitOpen()) {
            Unit.labelAnswered({false, std::string(st::ReplyBarcodeNg), ProductSerial(), {}, {}});
            Unit.labelEnds(int(*notKept));
        }
        answer(&owed, st::ReplyBarcodeNg);
        Unit.LastErrorCode = *notKept;
        return;
    }
    if (!printLabel(&owed)) return;
    // The measurement is the one of the label just printed, under its serial; it is written
    // once the counter has moved on and is safe in the settings file.
    const measure::MeasurementRecord measurement = measurementRecord();
    std::optional<st::ErrorCode> failed = advanceAndKeepSerial(st::ErrorPrint, /*record=*/false);
    try {
        saveMeasurement(measurement);
    } catch (const std::exception& e) {
        showError(e.what());
        if (!failed) failed = st::ErrorPrint;
    }
    if (failed) {
        Unit.labelEnds(int(*failed));
        answer(&owed, st::ReplyBarcodeNg);
        Unit.LastErrorCode = *failed;
        return;
    }
    Unit.labelEnds(std::nullopt);
    answer(&owed, st::ReplyBarcodeOk);
}

void TForm1::stationHidUnplug(const OwedReply& owed) {
    if (device::HidDevice* data = Link.DataDevice()) {
        Link.SendFeatureCommand(device::Command::NormalMode, 0);
        Link.HidCtrlDeviceUnplug(data);
        LabelDevice.setText("Device: PlugOut");
        LabelEPROM.setText("EPROM: None");
        LabelChecksum.setText("Checksum: Fail");
    }
    answer(&owed, st::ReplyHidUnplugged);
}

void TForm1::stationWriteRom(const OwedReply& owed) {
    if (!Link.DataDevice()) {
        unitEndsWith(records::Outcome::Error, records::kStepRomWrite, st::ErrorNoDevice);
        answer(&owed, st::ReplyRomNg);
        Unit.LastErrorCode = st::ErrorNoDevice;
        return;
    }
    Unit.RomWritePending = true;
    Unit.romReply = owed;
    Memo1.add(std::string(st::LogWriteRom));
    const RomWriteStart start = romWriteSequence(&owed);
    if (start == RomWriteStart::NoDevice || start == RomWriteStart::NotSent) {
        // A table that never reached the controller has no result to wait for.
        Unit.RomWritePending = false;
        Unit.romReply.reset();
        Memo1.add(start == RomWriteStart::NoDevice
                      ? "---WriteROM : no command interface to send the table to---"
                      : "---WriteROM : the command interface refused the table---");
        unitEndsWith(records::Outcome::Error, records::kStepRomWrite, st::ErrorNoDevice);
        answer(&owed, st::ReplyRomNg);
        Unit.LastErrorCode = st::ErrorNoDevice;
        return;
    }
    Link.SendFeatureCommand(device::Command::NormalMode, 0);
    Timer6.setEnabled(true);
}

void TForm1::stationSetting(const OwedReply& owed, const std::string& text) {
    const auto rule = st::settingCommand(owed.command);
    if (!rule) return;
    const st::CommandParts parts = st::splitCommand(text);
    const st::SettingOutcome outcome = st::settingOutcome(*rule, parts.CommandArgument);
    if (!outcome.refusal.empty()) Memo1.add(outcome.refusal);
    answer(&owed, outcome.reply);
    if (!outcome.accepted) {
        Unit.LastErrorCode = outcome.errorCode;
        return;
    }
    const std::string& value = parts.CommandArgument;
    switch (rule->target) {
        case st::ProductText::CustomerName:
            CustomerName = value;
            SettingValues[Slot::Customer] = value;
            break;
        case st::ProductText::ModelName:
            ModelName = value;
            SettingValues[Slot::Model] = value;
            break;
        case st::ProductText::SerialNumber:
            SerialNumber = value;
            SettingValues[Slot::SerialNumber] = value;
            break;
        case st::ProductText::PrinterType:
            PrinterType = value;
            SettingValues[Slot::PrinterType] = value;
            break;
    }
}

}  // namespace tc::app
