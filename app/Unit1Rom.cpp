// The ROM write and its result, the label job and the unit's serial number and record.
#include <utility>

#include "app/Unit1.h"
#include "label/ProductRecord.h"
#include "measure/MeasurementFile.h"
#include "measure/RangeTest.h"
#include "platform/Convert.h"
#include "station/RomWrite.h"

#include "platform/Files.h"

namespace tc::app {

namespace st = station;

void TForm1::BtWriteROMClick() {
    if (romWriteSequence(nullptr) == RomWriteStart::NotSent)
        Memo1.add("---ROM table not sent : the controller's command interface refused it---");
}

TForm1::RomWriteStart TForm1::romWriteSequence(const OwedReply* owed) {
    device::HidDevice* command = Link.FeatureDevice();
    if (!command) return RomWriteStart::NoDevice;
    Link.SendFeatureCommand(device::Command::TestMode, 0);
    Unit.RomWritePending = true;
    Unit.romWriteTimedOut = false;
    // This write's own result is the one to take: a latch left over from the last write
    // would swallow it, and the station would hear "ROM_NG" for a table that was stored.
    Unit.RomResultSeen = false;
    const measure::RangeTestResult judged = judgeLines().result;
    if (judged != measure::RangeTestPassed) {
        const st::ReplyOutcome outcome = st::judgementOutcome(judged);
        if (outcome.errorCode) Unit.LastErrorCode = *outcome.errorCode;
        unitEndsWith(records::Outcome::Fail, records::kStepRomWrite,
                     outcome.errorCode.value_or(st::ErrorNotComplete));
        answer(owed, outcome.reply);
        return RomWriteStart::Judged;
    }
    const auto table = st::BuildRomTable(LineRanges, RowCount, ColumnCount);
    // The conversions show the reference they worked with.
    if (!table.empty()) suiEdit9.setText(platform::intToStr(LineRanges.AdcReference));
    bool sent = true;
    for (const auto& entry : table)
        sent = device::ControllerLink::sendFeatureReport(command, entry) && sent;
    sent = Link.SendFeatureCommand(device::Command::TableCommit, 0) && sent;
    return sent ? RomWriteStart::Sent : RomWriteStart::NotSent;
}

std::optional<st::ErrorCode> TForm1::advanceAndKeepSerial(st::ErrorCode saveFailure,
                                                          bool record) {
    try {
        AdvanceSerialNumber();
    } catch (const platform::ConvertError& e) {
        showError(e.what());
        return st::ErrorSerialNo;
    }
    // The counter reaches the file before anything carries the new serial out (the record
    // line, the reply), so a kill at any moment costs at most an unused serial, never one
    // issued twice.
    bool saved = true;
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        showError(e.what());
        saved = false;
    }
    // Written even when the settings could not be saved: start-up then finds the serial in
    // the record and never issues it again. A record that cannot be appended fails the
    // step as a failed save does: the unit would go out without its line.
    if (record && !WriteProductRecord()) return saveFailure;
    if (!saved) return saveFailure;
    return std::nullopt;
}

bool TForm1::RomResult(const device::RomWriteResult& result) {
    if (!Unit.RomWritePending && Unit.romWriteTimedOut) {
        // The station has had its "ROM_NG": the write is over, and a result this late
        // must not advance, record or save behind the station's back.
        Memo1.add("---ROM result after the time-out : not taken---");
        Unit.romWriteTimedOut = false;
        return false;
    }
    if (suiRadioGroup1.itemIndex() != 1 || Unit.ReportsBlocked || !Unit.RomWritePending)
        return false;
    if (Unit.RomResultSeen) {
        Unit.RomResultSeen = false;
        return true;
    }
    Timer6.setEnabled(false);
    Memo1.add(std::string(st::LogUpdateSuccess));
    // The write is over whatever happens below.
    struct Finish {
        TForm1& f;
        ~Finish() {
            f.Unit.RomResultSeen = true;
            f.Unit.ReportsBlocked = true;
            f.Unit.RomWritePending = false;
            f.Link.SendFeatureCommand(device::Command::NormalMode, 0);
        }
    } finish{*this};
    const std::optional<OwedReply> owed = std::exchange(Unit.romReply, std::nullopt);
    st::RomResultOutcome outcome = st::evaluateRomResult(result);
    Unit.romAnswered({result.flags, result.epromPresent(), result.checksumFailed()});
    // The controller's own verdict is the unit's; a count or save that failed after it is
    // the program's.
    if (!outcome.stored && outcome.errorCode)
        unitEndsWith(records::Outcome::Fail, records::kStepRomWrite, *outcome.errorCode);
    if (outcome.stored) {
        if (const auto failed = advanceAndKeepSerial(st::ErrorRomChecksum, /*record=*/true)) {
            outcome.reply = st::ReplyRomNg;
            outcome.errorCode = *failed;
            unitEndsWith(records::Outcome::Error, records::kStepRomWrite, *failed);
        }
    }
    if (outcome.errorCode) Unit.LastErrorCode = *outcome.errorCode;
    answer(owed ? &*owed : nullptr, outcome.reply);
    return false;
}

void TForm1::Timer6Timer() {
    if (!Unit.RomResultSeen) {
        const std::optional<OwedReply> owed = std::exchange(Unit.romReply, std::nullopt);
        unitEndsWith(records::Outcome::Error, records::kStepRomWrite, st::ErrorRomChecksum);
        answer(owed ? &*owed : nullptr, st::ReplyRomNg);
        Unit.LastErrorCode = st::ErrorRomChecksum;
        // The station has its answer: the write ends here, and a result that still comes
        // is only logged.
        if (Unit.RomWritePending) {
            Unit.RomWritePending = false;
            Unit.romWriteTimedOut = true;
        }
    }
    Timer6.setEnabled(false);
}

label::LabelValues TForm1::labelValues() const {
    label::LabelValues v;
    v.machineName = Edit49.text();
    v.date = SettingValues[Slot::Date];
    v.serialNumber = SerialNumber;
    v.customerName = CustomerName;
    v.modelName = ModelName;
    v.printerType = PrinterType;
    v.ppX = SettingValues[Slot::PpX];
    v.ppY = SettingValues[Slot::PpY];
    v.bm = SettingValues[Slot::Bm];
    v.lastStepsWaitMs = platform::strToInt(Edit48.text());
    v.rowCount = measure::ClampLineCount(RowCount);
    v.columnCount = measure::ClampLineCount(ColumnCount);
    v.rowMin = LineRanges.RowMin;
    v.rowMax = LineRanges.RowMax;
    v.colMin = LineRanges.ColMin;
    v.colMax = LineRanges.ColMax;
    return v;
}

std::string TForm1::ProductSerial() const {
    return label::ProductSerial(labelValues());
}

int TForm1::PrintProductLabel() {
    reopenPrinterPortIfGone();
    label::LoopLabelHooks hooks(loop_, [this](const std::string& line) { Memo1.add(line); });
    // Each command is built from the window as it is when that command's turn comes: a
    // ROM result taken in the job's waits advances the serial the label then carries.
    return labelJob_.PrintProductLabel(*labelPort_, [this] { return labelValues(); }, hooks);
}

void TForm1::reopenPrinterPortIfGone() {
    if (labelPort_ != &CommDevice1 || !CommPortOn) return;
    if (CommDevice1.Active() && !CommDevice1.lineGone()) return;
    const std::string path = CommDevice1.devicePath();
    Memo1.add(CommDevice1.Active() ? "---Comm Port " + path + " hung up : opening it again---"
                                   : "---Comm Port " + path + " closed : opening it again---");
    try {
        CommDevice1.Close();
    } catch (const label::ECommError&) {
        // Closed all the same; a reader thread that stopped late is no reason not to reopen.
    }
    try {
        CommDevice1.Open();
        Memo1.add("---Comm Port " + path + " open---");
    } catch (const label::ECommError& e) {
        // The job goes on and finds no printer: the station hears BARCODE_NG.
        Memo1.add("---Comm Port " + path + " not opened : " + e.what() + "---");
    }
}

bool TForm1::printLabel(const OwedReply* owed) {
    // Every label goes on record, with the unit it describes or as a unit of its own.
    Unit.labelStarts({owed ? records::Origin::Station : records::Origin::Operator,
                      unitIdentity(), utcNowMs(), isoDate(loop_.now())});
    const bool printed = PrintProductLabel() == 0;
    // The serial the label carries: the counter moves on only after this.
    const label::LabelValues values = labelValues();
    Unit.labelAnswered({printed,
                        std::string(printed ? st::ReplyBarcodeOk : st::ReplyBarcodeNg),
                        label::ProductSerial(values),
                        printed ? label::ProductCode(values) : std::string(),
                        printed ? records::LabelLayout{values.printerType, values.ppX, values.ppY,
                                                       values.bm}
                                : records::LabelLayout{}});
    if (printed) return true;
    Unit.labelEnds(st::ErrorPrint);
    answer(owed, st::ReplyBarcodeNg);
    // The button sets no code; the station's command does.
    if (owed) Unit.LastErrorCode = st::ErrorPrint;
    return false;
}

void TForm1::suiButton5Click() {
    Memo1.add(std::string(st::LogWriteBarCode));
    normalModeIfPresent();
    if (!printLabel(nullptr)) return;
    Unit.labelEnds(std::nullopt);
    answer(nullptr, st::ReplyBarcodeOk);
}

void TForm1::AdvanceSerialNumber() {
    SerialNumber = label::AdvanceSerialNumber(SerialNumber);
    SettingValues[Slot::SerialNumber] = SerialNumber;
}

bool TForm1::WriteProductRecord() {
    const std::string line =
        label::ProductRecordLine(Label6.text(), label::ProductCode(labelValues()));
    const std::filesystem::path file = paths_.currentDir / label::ProductRecordFileName;
    if (const auto why = label::AppendProductRecord(file, line)) {
        Memo1.add("file error");
        showError(file.string() + ": the unit's record could not be appended (" + *why + ")");
        return false;
    }
    return true;
}

std::string TForm1::serialPrefix() const {
    return Edit49.text() + SettingValues[Slot::Date];
}

void TForm1::moveSerialPast(const std::optional<std::string>& recorded, const std::string& where) {
    if (!recorded || label::compareSerialNumbers(SerialNumber, *recorded) > 0) return;
    const std::string next = label::AdvanceSerialNumber(*recorded);
    Memo1.add("---Serial Number " + SerialNumber + " behind " + where + " (" + *recorded +
              " recorded today) : " + next + " used---");
    SerialNumber = next;
    SettingValues[Slot::SerialNumber] = SerialNumber;
}

std::optional<st::ErrorCode> TForm1::labelSerialKept() {
    // As a rule the ROM result has put the serial in the record.
    try {
        const auto recorded = label::lastRecordedSerial(
            paths_.currentDir / label::ProductRecordFileName, serialPrefix());
        if (recorded && label::isSerialNumber(SerialNumber) &&
            label::compareSerialNumbers(*recorded, SerialNumber) >= 0)
            return std::nullopt;
    } catch (const platform::FileError&) {
        // Not readable: the settings file must say it then.
    }
    // Otherwise the counter goes past it in the settings file first; memory keeps the
    // label's serial until the label has printed.
    const std::string serial = SerialNumber;
    std::optional<st::ErrorCode> failed;
    try {
        SettingValues[Slot::SerialNumber] = label::AdvanceSerialNumber(serial);
        SaveSettings();
    } catch (const platform::ConvertError& e) {
        showError(e.what());
        failed = st::ErrorSerialNo;
    } catch (const std::exception& e) {
        showError(e.what());
        failed = st::ErrorPrint;
    }
    SettingValues[Slot::SerialNumber] = serial;
    if (failed)
        Memo1.add("---Serial " + serialPrefix() + serial +
                  " is on disk nowhere : the label is not printed---");
    return failed;
}

void TForm1::checkSerialNumber() {
    if (!label::isSerialNumber(SerialNumber)) {
        // A hand edit ("0042 ") would make every advance fail and every label carry it.
        showError("'" + SerialNumber + "' is not a valid integer value");
        Memo1.add("---Serial Number Set Default : 0001---");
        SerialNumber = "0001";
        SettingValues[Slot::SerialNumber] = SerialNumber;
    }
    // A settings file that was lost, damaged, or not saved before a kill is behind the
    // serials already out there; the record and the measurement files say which went out
    // today (records.db is asked once it is open, run::RunRecords).
    const std::filesystem::path records = paths_.currentDir / label::ProductRecordFileName;
    try {
        moveSerialPast(label::lastRecordedSerial(records, serialPrefix()),
                       label::ProductRecordFileName);
    } catch (const platform::FileError& e) {
        Memo1.add(std::string("---") + e.what() + " : today's serials not checked---");
    }
    moveSerialPast(label::highestSerialInNames(paths_.programDir / "save",
                                               measure::MeasurementFilePrefix + serialPrefix()),
                   "save/");
}

}  // namespace tc::app
