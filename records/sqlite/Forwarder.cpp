/*
 * Runs one thread per destination. It reads records.db's pending units for that destination 64 at
 * a time, past the last sequence sent, then sends each one, marks it sent and moves on. The main
 * thread only sets the wake and stop flags under the mutex. A failure resets the destination,
 * keeps the place and starts a doubling back-off. State carries the connection, the place and the
 * last reported condition between passes, so the hooks hear only of changes.
 */
#include "records/sqlite/Forwarder.h"

#include <algorithm>

#include "records/sqlite/RecordDb.h"

namespace tc::records::sqlite {

namespace {

// The connection and the place in the store survive between passes.
struct State {
    Db db;
    // The seq of the last unit sent; it survives failures, so a retry resumes past it.
    std::int64_t after = 0;
    DestinationState dest = DestinationState::Taking;  // what it was last time
    std::string lastError;                             // what it said then
    bool told = false;  // whether the state hook has heard of it yet
};

}  // namespace

Forwarder::Forwarder(std::filesystem::path recordsDb, std::unique_ptr<Destination> destination,
                     Hooks hooks, ForwarderTiming timing)
    : file_(std::move(recordsDb)),
      dest_(std::move(destination)),
      hooks_(std::move(hooks)),
      timing_(timing),
      thread_([this] { run(); }) {}

Forwarder::~Forwarder() {
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Forwarder::wake() {
    {
        std::lock_guard<std::mutex> l(m_);
        woken_ = true;
    }
    cv_.notify_all();
}

void Forwarder::setWaiting(std::int64_t n) {
    if (waiting_.exchange(n) != n && hooks_.waiting) hooks_.waiting(n);
}

void Forwarder::run() {
    State s;
    std::chrono::milliseconds backOff{0};
    const std::string what = dest_->describe();
    for (;;) {
        {
            std::unique_lock<std::mutex> l(m_);
            const auto wait = backOff.count() ? backOff : timing_.idlePoll;
            // A retry waits its whole back-off; an idle wait ends with a wake.
            cv_.wait_for(l, wait, [&] { return stop_ || (backOff.count() == 0 && woken_); });
            if (stop_) return;
            woken_ = false;
        }
        bool progress = true;
        bool refused = false;
        std::string failure;
        try {
            if (!s.db) s.db = openRecordDb(file_);
            for (;;) {
                setWaiting(countWaiting(s.db, dest_->name()));
                const auto batch = pendingUnits(s.db, dest_->name(), s.after, 64);
                if (batch.empty()) break;
                for (const Pending& p : batch) {
                    {
                        // Stop is checked between units, so the destructor waits for at most one
                        // send.
                        std::lock_guard<std::mutex> l(m_);
                        if (stop_) return;
                    }
                    const auto unit = loadUnit(s.db, p.unitId);
                    // A unit that loadUnit finds nothing for is marked sent all the same, so the
                    // queue moves past it.
                    if (unit) dest_->send(*unit);
                    markSent(s.db, p.unitId, dest_->name(), utcNowMs());
                    s.after = p.seq;
                    ++sent_;
                    // The recovery is logged only when the last state was Away or Refused.
                    if (s.dest != DestinationState::Taking && hooks_.log)
                        hooks_.log("records: " + what +
                                   (s.dest == DestinationState::Refused
                                        ? " takes the units again; sending the units that wait"
                                        : " is back; sending the units that wait"));
                    // The state hook hears of the first unit taken, then of each return to Taking.
                    if (s.dest != DestinationState::Taking || !s.told) {
                        s.dest = DestinationState::Taking;
                        s.lastError.clear();
                        s.told = true;
                        if (hooks_.state) hooks_.state(s.dest, {});
                    }
                }
            }
        } catch (const DestinationError& e) {
            progress = false;
            refused = e.refused();
            failure = e.what();
            // Reset lets the next pass start from a fresh connection.
            dest_->reset();
        } catch (const std::exception& e) {
            // The local store itself: open it again next time.
            progress = false;
            failure = std::string("records.db: ") + e.what();
            s.db = Db();
        }
        if (progress) {
            backOff = std::chrono::milliseconds{0};
            continue;
        }
        // With the default timing the waits run 1000, 2000, 4000 ms and so on, up to 32000 ms and
        // then 60000 ms at most.
        backOff = backOff.count() == 0 ? timing_.firstRetry
                                       : std::min(backOff * 2, timing_.maxRetry);
        const DestinationState now = refused ? DestinationState::Refused : DestinationState::Away;
        // The same failure with the same words on every retry is logged and reported only once.
        if (now != s.dest || failure != s.lastError) {
            // A refusal is said with the destination's own words: someone has to put it right
            // (the broker's setup, this program's settings); it is tried again all the same.
            if (hooks_.log)
                hooks_.log("records: " + what + (refused ? " refuses the units (" : " is away (") +
                           failure + "); units wait, next try in " +
                           std::to_string(backOff.count()) + " ms, at most every " +
                           std::to_string(timing_.maxRetry.count()) + " ms");
            s.dest = now;
            s.lastError = failure;
            s.told = true;
            if (hooks_.state) hooks_.state(now, failure);
        }
        try {
            // Refreshes the waiting count after a failure; an error here changes nothing.
            if (s.db) setWaiting(countWaiting(s.db, dest_->name()));
        } catch (const std::exception&) {
        }
    }
}

}  // namespace tc::records::sqlite
