// The unit's record: where the cycle's steps end, the window tells the recorder what the
// step came to. Which reply ends a unit is decided here, next to the steps; the rules in
// measure/, station/ and label/ know nothing of the record.
#include <algorithm>
#include <ctime>

#include "app/Unit1.h"
#include "measure/RangeTest.h"

namespace tc::app {

namespace st = station;

namespace {

// Station commands that wait for their answer longer than one handler: at most this many
// are remembered at once, the oldest going first.
constexpr std::size_t kPendingCommandsLimit = 8;

std::string isoDate(const platform::LocalDateTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

records::LineVerdict verdictOf(bool minSeen, bool maxSeen, std::uint16_t min, std::uint16_t max,
                               std::uint32_t minLimit, std::uint32_t maxLimit) {
    // The range test's rules, in its order: open and short first, then the range.
    if (!minSeen && !maxSeen) return records::LineVerdict::Short;
    if (minSeen != maxSeen) return records::LineVerdict::Open;
    if (min > minLimit) return records::LineVerdict::BelowMinimum;
    if (max < maxLimit) return records::LineVerdict::AboveMaximum;
    return records::LineVerdict::Good;
}

}  // namespace

std::int64_t TForm1::utcNowMs() const {
    // The loop's clock is local time; the record keeps UTC.
    const platform::LocalDateTime t = loop_.now();
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return std::int64_t(std::mktime(&tm)) * 1000 + t.millisecond;
}

records::UnitIdentity TForm1::unitIdentity() const {
    records::UnitIdentity who;
    who.machine = Edit49.text();
    who.customer = CustomerName;
    who.model = ModelName;
    if (const device::HidDevice* d = Link.DataDevice()) {
        who.vendorId = d->VendorID();
        who.productId = d->ProductID();
    }
    who.rows = RowCount;
    who.columns = ColumnCount;
    return who;
}

void TForm1::openUnit(records::Origin origin) {
    unitEnd_.reset();
    Recorder.open(origin, unitIdentity(), utcNowMs(), isoDate(loop_.now()));
}

void TForm1::abortOpenUnit() {
    Recorder.abort(utcNowMs());
}

void TForm1::recordJudgement() {
    if (!Recorder.isOpen()) return;
    const auto& r = LineRanges;
    const std::uint32_t minLimit = r.AdcReference / 4u;
    const std::uint32_t maxLimit = (3u * r.AdcReference) / 4u;
    std::vector<records::LineRecord> lines;
    const auto add = [&](records::Axis axis, int count, const auto& mins, const auto& maxs,
                         const auto& minSeen, const auto& maxSeen) {
        for (int i = 0; i < measure::ClampLineCount(count); ++i) {
            const std::size_t k = std::size_t(i);
            records::LineRecord l;
            l.axis = axis;
            l.index = i;
            l.minimum = mins[k];
            l.maximum = maxs[k];
            l.minimumLimit = std::uint16_t(minLimit);
            l.maximumLimit = std::uint16_t(maxLimit);
            l.verdict = verdictOf(minSeen[k], maxSeen[k], mins[k], maxs[k], minLimit, maxLimit);
            lines.push_back(l);
        }
    };
    add(records::Axis::Row, RowCount, r.RowMin, r.RowMax, r.RowMinSeen, r.RowMaxSeen);
    add(records::Axis::Column, ColumnCount, r.ColMin, r.ColMax, r.ColMinSeen, r.ColMaxSeen);
    records::SweepRecord sweep;
    sweep.edgeWidthX = Sweep.EdgeWidthX;
    sweep.edgeWidthY = Sweep.EdgeWidthY;
    // Top left, top right, bottom left, bottom right; averaging a copy leaves the sweep's
    // own lists as they are.
    for (const measure::CornerSamples* c :
         {&Sweep.Corner11, &Sweep.Corner1M, &Sweep.CornerN1, &Sweep.CornerNM}) {
        measure::CornerSamples copy = *c;
        const auto [x, y] = measure::AverageCornerSamples(copy);
        sweep.corners.push_back({x, y});
    }
    Recorder.judged(std::move(lines), std::move(sweep));
}

void TForm1::unitEndsWith(records::Outcome outcome, const char* step,
                          std::optional<std::uint32_t> code) {
    if (!Recorder.isOpen()) return;
    unitEnd_ = UnitEnd{outcome, step, code ? std::optional<int>(int(*code)) : std::nullopt};
}

void TForm1::recordCommandStart(st::CommandId id) {
    // A command of the same kind that never got its answer is forgotten.
    std::erase_if(pendingCommands_, [&](const PendingCommand& p) { return p.id == id; });
    if (pendingCommands_.size() >= kPendingCommandsLimit)
        pendingCommands_.erase(pendingCommands_.begin());
    pendingCommands_.push_back({id, loop_.monotonic()});
}

void TForm1::recordReply(std::string_view word) {
    // The reply belongs to the latest command that answers with it (commands that answer
    // with a text of the program's take any).
    for (auto it = pendingCommands_.rbegin(); it != pendingCommands_.rend(); ++it) {
        const auto words = st::possibleReplies(it->id);
        if (!words.empty() && std::find(words.begin(), words.end(), word) == words.end())
            continue;
        Recorder.command({std::string(st::commandName(it->id)), std::string(word),
                          (loop_.monotonic() - it->start).count()});
        pendingCommands_.erase(std::next(it).base());
        break;
    }
    if (unitEnd_) {
        UnitEnd end = std::move(*unitEnd_);
        unitEnd_.reset();
        Recorder.close(unitIdentity(), end.outcome, std::move(end.step), end.code, utcNowMs());
    }
}

void TForm1::setRecordsWaiting(std::int64_t waiting, bool refused) {
    LabelRecords.setText(waiting > 0 ? "records: " + std::to_string(waiting) +
                                           (refused ? " refused" : " waiting")
                                     : std::string());
}

}  // namespace tc::app
