#include "status/StatusModel.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tc::status {

const char* lampWord(Lamp lamp) {
    switch (lamp) {
        case Lamp::Red: return "red";
        case Lamp::Green: return "green";
        case Lamp::Grey: break;
    }
    return "grey";
}

const char* outcomeLabel(records::Outcome o) {
    switch (o) {
        case records::Outcome::Pass: return "pass";
        case records::Outcome::Fail: return "fail";
        case records::Outcome::Error: return "error";
        case records::Outcome::Aborted: break;
    }
    return "aborted";
}

std::string localDate(std::int64_t utcMs) {
    const std::time_t t = std::time_t(utcMs / 1000);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return {};
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

namespace {

bool mentions(const std::string& text, const char* word) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

}  // namespace

std::vector<std::string> faultKinds(const records::UnitRecord& unit) {
    bool found[std::size(kFaultKinds)] = {};
    for (const auto& line : unit.lines) {
        switch (line.verdict) {
            case records::LineVerdict::Open: found[0] = true; break;
            case records::LineVerdict::Short: found[1] = true; break;
            case records::LineVerdict::BelowMinimum: found[2] = true; break;
            case records::LineVerdict::AboveMaximum: found[3] = true; break;
            case records::LineVerdict::Good: break;
        }
    }
    // The ROM and the label are faults of their step: a controller that answered with a
    // missing EPROM or a failed checksum, or a failing step named after them.
    if (unit.rom && (!unit.rom->epromPresent || unit.rom->checksumFailed)) found[4] = true;
    if (!unit.failingStep.empty()) {
        if (mentions(unit.failingStep, "rom")) found[4] = true;
        if (mentions(unit.failingStep, "label") || mentions(unit.failingStep, "barcode"))
            found[5] = true;
    }
    if (unit.outcome == records::Outcome::Aborted) found[6] = true;
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < std::size(kFaultKinds); ++i)
        if (found[i]) kinds.emplace_back(kFaultKinds[i]);
    return kinds;
}

StatusModel::StatusModel(double processStartSeconds)
    : recent_(std::make_shared<const std::vector<UnitSummary>>()),
      counters_(std::make_shared<Counters>()),
      processStart_(processStartSeconds) {}

Counters& StatusModel::counters() {
    // Published snapshots share the counters; the first change after a publication works
    // on a copy, so a reader never sees them move.
    if (counters_.use_count() > 1) counters_ = std::make_shared<Counters>(*counters_);
    return *counters_;
}

void StatusModel::stationCommand(const std::string& command, const std::string& reply) {
    lastCommand_ = command;
    lastReply_ = reply;
    ++counters().commandsByReply[{command, reply}];
}

void StatusModel::unitFinished(const records::UnitRecord& unit) {
    lastUnit_ = std::make_shared<const records::UnitRecord>(unit);
    auto recent = std::make_shared<std::vector<UnitSummary>>();
    recent->reserve(kRecentUnits);
    recent->push_back({unit.unitId, unit.serial, unit.customer, unit.model, unit.outcome,
                       unit.failingStep, unit.endUtcMs});
    for (const auto& u : *recent_) {
        if (recent->size() == kRecentUnits) break;
        recent->push_back(u);
    }
    recent_ = std::move(recent);

    const std::string date = localDate(unit.endUtcMs);
    if (date != day_.date) day_ = DayYield{date, 0, 0};
    if (unit.outcome == records::Outcome::Pass)
        ++day_.passed;
    else
        ++day_.failed;

    Counters& c = counters();
    ++c.unitsByOutcome[outcomeLabel(unit.outcome)];
    for (const auto& kind : faultKinds(unit)) ++c.unitsByFault[kind];
}

bool StatusModel::setReports(std::uint64_t received, std::uint64_t lost) {
    if (counters_->reportsReceived == received && counters_->reportsLost == lost) return false;
    Counters& c = counters();
    c.reportsReceived = received;
    c.reportsLost = lost;
    return true;
}

bool StatusModel::setOutboxWaiting(const std::string& destination, std::uint64_t waiting) {
    const auto it = counters_->outboxWaiting.find(destination);
    if (it != counters_->outboxWaiting.end() && it->second == waiting) return false;
    counters().outboxWaiting[destination] = waiting;
    return true;
}

Snapshot StatusModel::snapshot() {
    Snapshot s;
    s.sequence = ++sequence_;
    s.lamp = lamp_;
    s.plugState = plugState_;
    s.eprom = eprom_;
    s.checksum = checksum_;
    s.lastCommand = lastCommand_;
    s.lastReply = lastReply_;
    s.lastUnit = lastUnit_;
    s.recent = recent_;
    s.day = day_;
    s.counters = counters_;
    s.processStartSeconds = processStart_;
    return s;
}

}  // namespace tc::status
