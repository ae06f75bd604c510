// This run's unit records: records.db in the program's folder as the window's sink, the
// central store's forwarder when one is named, and how many units wait, for the window's
// Status box and the service manager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Unit1.h"
#include "app/run/LineConfig.h"
#include "platform/EventLoop.h"
#include "platform/net/PeerAddress.h"
#include "records/sqlite/Forwarder.h"
#include "records/sqlite/RecordStore.h"

namespace tc::run {

// Threads: main thread; the forwarder's hooks come back to it through posts.
class RunRecords {
public:
    // `centralUri` empty: no central store. Messages and error boxes go through `loop`.
    RunRecords(platform::EventLoop& loop, app::TForm1& form, const std::filesystem::path& folder,
               const std::string& centralUri, records::sqlite::ForwarderTiming timing = {},
               std::function<void(int from, int to)> migrating = {});
    ~RunRecords();
    RunRecords(const RunRecords&) = delete;
    RunRecords& operator=(const RunRecords&) = delete;

    // Another destination of the outbox (a message broker), with a forwarder of its own
    // that marks its own units.
    void addDestination(std::unique_ptr<records::Destination> destination);

    // Units that wait: held in memory for the store, or stored but not yet at every
    // destination (the most any destination has waiting).
    std::int64_t waiting() const;
    // Told whenever waiting() changes.
    std::function<void(std::int64_t)> onWaiting;
    const std::filesystem::path& file() const { return file_; }
    // Whether units held in memory are being tried again (a timer runs only then).
    bool retrying() const { return bool(retry_); }
    // Told of each unit that has ended, once the store has it (the status page).
    std::function<void(const records::UnitRecord&)> onUnit;
    // Told, at the end, when units held in memory could be kept nowhere: how many, and
    // their serials (for the service status; the log has it too).
    std::function<void(const std::string&)> onNotKept;
    // Told how many units wait for one destination (by its outbox name), whenever that
    // changes.
    std::function<void(const std::string&, std::int64_t)> onDestinationWaiting;
    // Told what one destination (by its outbox name) is now, and why in its own words,
    // whenever that changes.
    std::function<void(const std::string&, records::DestinationState, const std::string&)>
        onDestinationState;
    // Which destination refuses the units that wait, and its words ("the CFX broker …
    // refuses them: …"); empty when none does. What the service manager shows.
    const std::string& refusal() const { return refusal_; }
    // Told whenever refusal() changes.
    std::function<void(const std::string&)> onRefusal;

private:
    // Loads the central store's module and forwards to the store at `uri`.
    void startCentral(const std::string& uri);
    void update();
    // Units held in memory are tried again every few seconds; with none held nothing wakes.
    void retryWhileHeld();
    // The recorder's sink: the store, then onUnit.
    class Tee final : public records::RecordSink {
    public:
        explicit Tee(RunRecords& r) : r_(r) {}
        void unitFinished(const records::UnitRecord& record) override;

    private:
        RunRecords& r_;
    };

    platform::EventLoop& loop_;
    app::TForm1& form_;
    std::filesystem::path file_;
    platform::PostScope scope_;
    records::sqlite::ForwarderTiming timing_;
    records::sqlite::RecordStore store_;
    platform::TimerHandle retry_;
    std::vector<std::int64_t> forwarderWaiting_;
    // Per forwarder: what its destination is called in the log, and its refusal (empty when
    // it does not refuse).
    std::vector<std::string> forwarderName_;
    std::vector<std::string> forwarderRefusal_;
    std::string refusal_;
    std::int64_t shown_ = -1;
    std::vector<std::unique_ptr<records::sqlite::Forwarder>> forwarders_;
    Tee tee_{*this};
};

// The central store's URI for this run: the command line's, else touchcal.conf's
// "records-db" line; empty for none.
std::string centralStoreUri(const std::string& fromCommandLine, const LineConfig& conf);

}  // namespace tc::run
