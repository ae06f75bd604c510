// One unit's cycle: the state that one unit goes through from its acquisition to its label
// (the error code the station asks for, the ROM write's pending/seen/time-out state, the
// label latch, the raw read, the replies the unit still owes), and what happens to it, told
// once as typed events. The window, the unit's record, the status page, the metrics and the
// service status listen; none of them rebuilds a fact from a control's text or a reply word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/RangeTest.h"
#include "platform/EventLoop.h"
#include "records/UnitRecord.h"
#include "records/UnitRecorder.h"
#include "station/StationProtocol.h"

namespace tc::app {

// A reply that a station command is owed: whatever answers it (the handler itself, the
// acquisition's completion, the ROM result or its time-out, the label job) completes this
// one, so the reply always knows the command it answers.
struct OwedReply {
    station::CommandId command = station::CommandId::Unknown;
    platform::Millis start{};
    std::uint64_t connection = 0;  // the station connection the command came on (0: none)
};

struct UnitBegan {
    records::Origin origin = records::Origin::Station;
    records::UnitIdentity identity;
    std::int64_t utcMs = 0;
    std::string day;  // YYYY-MM-DD, the production day
};

// A reply left. `command` is empty for a reply that answers no station command (the
// window's "BarCode Print" and "Update" buttons reply too).
struct CommandAnswered {
    std::optional<station::CommandId> command;
    std::string word;
    std::int64_t durationMs = 0;
    std::uint64_t connection = 0;
    // A word of the protocol ("DATA_OK"), not a text of the program's ("GetVender").
    bool outcomeWord = true;
};

// The name of the command a reply answers: "?" for a text that is no command, "" for a
// reply that answers none.
std::string commandLabel(const CommandAnswered& a);
// "Command: WORD", or the bare word of a reply that answers no command: how a result reads
// in a status line.
std::string resultText(const CommandAnswered& a);

struct LinesJudged {
    const measure::RangeTestOutcome& test;
    records::SweepRecord sweep;
};

struct RomAnswered {
    std::uint8_t flags = 0;
    bool epromPresent = false;
    bool checksumFailed = false;
};

struct LabelAnswered {
    bool printed = false;
    std::string word;         // "BARCODE_OK", "BARCODE_NG"
    std::string serial;       // the product serial the label carries
    std::string barcodeText;  // the bar-code text (empty when nothing was printed)
    records::LabelLayout layout;  // how the printed label was laid out
};

struct UnitEnded {
    records::Outcome outcome = records::Outcome::Pass;
    std::string step;              // "" for a unit that passed
    std::optional<int> errorCode;  // the station's code of the failing step
    records::UnitIdentity identity;
    std::int64_t utcMs = 0;
};

// Listeners hear the events in the order they happen; a unit's end is told before the
// reply that ends it leaves, so a station that heard the word can count on the record.
// Threads: main thread only.
class UnitListener {
public:
    virtual ~UnitListener() = default;
    virtual void unitBegan(const UnitBegan&) {}
    // The unit that ended last takes one more step (a label printed after it ended): it is
    // open again until the reply of that step, and ends as it did.
    virtual void unitReopened() {}
    virtual void commandAnswered(const CommandAnswered&) {}
    virtual void linesJudged(const LinesJudged&) {}
    virtual void romAnswered(const RomAnswered&) {}
    virtual void labelAnswered(const LabelAnswered&) {}
    virtual void unitEnded(const UnitEnded&) {}
};

// Threads: main thread only (plain object).
class UnitCycle {
public:
    explicit UnitCycle(platform::EventLoop& loop) : loop_(loop) {}

    void addListener(UnitListener* l);
    void removeListener(UnitListener* l);

    // --- the cycle's state ---
    std::uint32_t LastErrorCode = station::ErrorNone;
    bool ReportsBlocked = false;    // input reports ignored until the next acquisition
    bool RomWritePending = false;   // a ROM write waits for its result
    bool RomResultSeen = false;     // the ROM-result latch
    bool romWriteTimedOut = false;  // the station's time-out ended the last write
    bool BarcodePrinted = false;    // the label latch of the station's cycle
    bool rawReadOpen = false;       // a raw read waits for its blocks
    // The replies owed later: READY, owed by the acquisition's completion, and the ROM
    // write's answer, owed by its result or its time-out.
    std::optional<OwedReply> acquireReply;
    std::optional<OwedReply> romReply;

    // A station command starts: the reply it is owed.
    OwedReply owe(station::CommandId command, std::uint64_t connection) const;

    // --- what happens to the unit ---
    // A new unit begins. What the unit before still owed ends with it: its ROM write and
    // the reply its time-out would have sent belong to that unit, never to this one.
    void begin(const UnitBegan& began);
    bool unitOpen() const { return open_; }
    // The unit's last judgement.
    void judged(const LinesJudged& judged);
    void romAnswered(const RomAnswered& rom);
    void labelAnswered(const LabelAnswered& label);
    // A label job is about to print. Every label is on record: with the unit open, it is
    // that unit's; with the unit ended, it describes the unit that ended last, which is
    // opened again for it; with no unit at all, the label is a unit of its own, begun
    // with `began`. Returns whether the label reopened or began a unit.
    void labelStarts(const UnitBegan& began);
    // The label's end of the unit: `failure` is the station's code when the label or what
    // follows it failed. A unit that was judged good passes with its label; one that ended
    // before its label ends as it did; one never judged is no pass, however the label went.
    void labelEnds(std::optional<int> failure);
    // The unit ends with the next reply (the reply is told first, then the end).
    void endsWith(records::Outcome outcome, std::string step, std::optional<int> code);
    // A unit that has been judged good in its last judgement and has not ended otherwise.
    bool passing() const {
        return judgedGood_ && (!outcome_ || *outcome_ == records::Outcome::Pass);
    }
    // What the unit came to, once it ended; nothing while it runs.
    std::optional<records::Outcome> outcome() const { return outcome_; }
    // A reply leaves: for `owed` (or none), with its word. Ends the unit when endsWith said
    // so; `identity` and `utcMs` are the unit's as it ends.
    void answered(const OwedReply* owed, std::string_view word,
                  const records::UnitIdentity& identity, std::int64_t utcMs);
    // The program ends, or a unit is given up: one still open ends aborted.
    void abort(const records::UnitIdentity& identity, std::int64_t utcMs);

private:
    template <typename F>
    void tell(F&& f) {
        // A listener may go while it is told (the run ends): a copy of the list is walked.
        const auto listeners = listeners_;
        for (UnitListener* l : listeners) f(*l);
    }

    platform::EventLoop& loop_;
    std::vector<UnitListener*> listeners_;
    bool open_ = false;
    bool judged_ = false;
    bool judgedGood_ = false;
    bool reopened_ = false;    // open again for a label after it ended
    bool labelsOnly_ = false;  // begun by a label: nothing was measured
    std::optional<UnitEnded> lastEnd_;  // how the unit that ended last ended
    std::optional<records::Outcome> outcome_;
    std::optional<UnitEnded> end_;  // the end the next reply brings
};

// The unit's record, filled from the cycle's events: the one way a record is made.
class UnitRecordFeed final : public UnitListener {
public:
    explicit UnitRecordFeed(records::UnitRecorder& recorder) : recorder_(recorder) {}
    void unitBegan(const UnitBegan& e) override;
    void unitReopened() override;
    void commandAnswered(const CommandAnswered& e) override;
    void linesJudged(const LinesJudged& e) override;
    void romAnswered(const RomAnswered& e) override;
    void labelAnswered(const LabelAnswered& e) override;
    void unitEnded(const UnitEnded& e) override;

private:
    records::UnitRecorder& recorder_;
};

// The record's lines of a judgement: every line with its limits and its faults.
std::vector<records::LineRecord> lineRecords(const measure::RangeTestOutcome& test);

}  // namespace tc::app
