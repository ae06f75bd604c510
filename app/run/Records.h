// This run's unit records: records.db in the program's folder as the window's sink, the
// central store's forwarder when one is named, and how many units wait, for the window's
// Status box and the service manager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/Unit1.h"
#include "platform/EventLoop.h"
#include "platform/net/PeerAddress.h"
#include "records/sqlite/Forwarder.h"
#include "records/sqlite/RecordStore.h"

namespace tc::run {

inline constexpr const char* kSystemConfFile = "/etc/touchcal/touchcal.conf";
// The environment variable that names another file in its place (tests, a second copy).
inline constexpr const char* kConfFileVariable = "TOUCHCAL_CONF";

// touchcal.conf: "key value" or "key = value" lines; '#' starts a comment, blank lines and
// keys this program does not know are left alone. A later line of the same key wins.
struct ConfFile {
    std::map<std::string, std::string> values;
    // Every value of each key in file order, for the keys that may be given more than once
    // (station-allow).
    std::map<std::string, std::vector<std::string>> lists;
    std::vector<std::string> problems;  // lines that say nothing usable, for the log
};
ConfFile parseConf(const std::string& text);
// The file named by TOUCHCAL_CONF, else the system's; nothing when it is not there. A
// file that cannot be read is a problem, not an end: the program runs without it.
ConfFile readConf();

// Threads: main thread; the forwarder's hooks come back to it through posts.
class RunRecords {
public:
    // `centralUri` empty: no central store. Messages and error boxes go through `loop`.
    RunRecords(platform::EventLoop& loop, app::TForm1& form, const std::filesystem::path& folder,
               const std::string& centralUri, records::sqlite::ForwarderTiming timing = {});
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
    std::int64_t shown_ = -1;
    std::vector<std::unique_ptr<records::sqlite::Forwarder>> forwarders_;
    Tee tee_{*this};
};

// The records of a run with these options: touchcal.conf read (what it says wrong goes to
// the log), records.db in `folder`, the central store when one is named.
std::unique_ptr<RunRecords> startRecords(platform::EventLoop& loop, app::TForm1& form,
                                         const std::filesystem::path& folder,
                                         const std::string& recordsDbOption);

// The "station-allow" lines: the only peers the station port keeps (addresses or
// networks, several per line separated by blanks or commas, any number of lines). A value
// that is neither is a problem for the log and allows nothing, so a typing error never
// opens the port wider than meant; no line at all: nothing, every peer is kept.
struct StationAllow {
    std::optional<std::vector<platform::net::AddressRange>> ranges;
    std::vector<std::string> problems;
};
StationAllow stationAllow(const ConfFile& conf);

// The central store's URI for this run: the command line's, else touchcal.conf's
// "records-db" line; empty for none.
std::string centralStoreUri(const std::string& fromCommandLine, const ConfFile& conf);

}  // namespace tc::run
