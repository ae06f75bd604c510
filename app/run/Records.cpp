#include "app/run/Records.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/run/Modules.h"
#include "platform/StateDir.h"
#include "records/pg/CentralModule.h"

namespace tc::run {

using namespace std::chrono_literals;

namespace {

// While units wait in memory, the store is tried again this often.
constexpr auto kStoreRetry = 10s;
// A conf file is a few lines; anything longer is not read further.
constexpr std::size_t kConfLimit = 64 * 1024;

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

ConfFile parseConf(const std::string& text) {
    ConfFile conf;
    std::istringstream in(text.substr(0, kConfLimit));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        const auto split = line.find_first_of(" \t=");
        if (split == std::string::npos) {
            conf.problems.push_back("line " + std::to_string(number) + ": '" + line +
                                    "' has no value");
            continue;
        }
        std::string key = trim(line.substr(0, split));
        std::string value = trim(line.substr(split));
        if (!value.empty() && value.front() == '=') value = trim(value.substr(1));
        conf.lists[key].push_back(value);
        conf.values[key] = value;
    }
    return conf;
}

ConfFile readConf() {
    const char* named = std::getenv(kConfFileVariable);
    const std::filesystem::path file = named && *named ? named : kSystemConfFile;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(kConfLimit, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad() || (!in && !in.eof())) {
        ConfFile c;
        c.problems.push_back(file.string() + " cannot be read");
        return c;
    }
    text.resize(std::size_t(in.gcount()));
    ConfFile c = parseConf(text);
    for (auto& p : c.problems) p = file.string() + " " + p;
    return c;
}

std::string centralStoreUri(const std::string& fromCommandLine, const ConfFile& conf) {
    if (!fromCommandLine.empty()) return fromCommandLine;
    const auto it = conf.values.find("records-db");
    return it == conf.values.end() ? std::string() : it->second;
}

StationAllow stationAllow(const ConfFile& conf) {
    StationAllow allow;
    const auto it = conf.lists.find("station-allow");
    if (it == conf.lists.end()) return allow;
    allow.ranges.emplace();
    for (const std::string& line : it->second) {
        std::string value;
        std::istringstream words(line);
        while (std::getline(words, value, ',')) {
            std::istringstream parts(value);
            std::string part;
            while (parts >> part) {
                if (const auto r = platform::net::AddressRange::parse(part))
                    allow.ranges->push_back(*r);
                else
                    allow.problems.push_back("touchcal.conf: station-allow '" + part +
                                             "' is neither an address nor a network; it allows "
                                             "nothing");
            }
        }
    }
    return allow;
}

std::unique_ptr<RunRecords> startRecords(platform::EventLoop& loop, app::TForm1& form,
                                         const std::filesystem::path& folder,
                                         const std::string& recordsDbOption) {
    const ConfFile conf = readConf();
    for (const auto& p : conf.problems) form.Memo1.add("---" + p + "---");
    // The station port's peers come from the same file; the port opens after this.
    const StationAllow allow = stationAllow(conf);
    for (const auto& p : allow.problems) form.Memo1.add("---" + p + "---");
    if (allow.ranges) {
        std::string list;
        for (const auto& r : *allow.ranges) list += (list.empty() ? "" : ", ") + r.text();
        form.Memo1.add("---station port: only " + (list.empty() ? std::string("no peer") : list) +
                       " kept (station-allow)---");
    }
    form.ServerSocket1.setAllowedPeers(allow.ranges);
    return std::make_unique<RunRecords>(loop, form, folder, centralStoreUri(recordsDbOption, conf));
}

RunRecords::RunRecords(platform::EventLoop& loop, app::TForm1& form,
                       const std::filesystem::path& folder, const std::string& centralUri,
                       records::sqlite::ForwarderTiming timing)
    : loop_(loop),
      form_(form),
      file_(folder / records::sqlite::kRecordsFileName),
      scope_(loop),
      timing_(timing),
      store_(file_, {[this](const std::string& l) { form_.Memo1.add("---" + l + "---"); },
                     [this](const std::string& e) { loop_.reportError(e); },
                     [this] {
                         for (auto& f : forwarders_) f->wake();
                         update();
                     },
                     [] { return records::utcNowMs(); }}) {
    // Units held in memory at the end go beside records.db, else to the user's state
    // folder (another disk, as a rule, when the work folder's is full). The folder as the
    // environment names it only: the user database is not read at every start for it.
    std::vector<std::filesystem::path> spillFolders{folder.empty() ? "." : folder};
    const char* xdgState = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if ((xdgState && *xdgState == '/') || (home && *home)) {
        const auto state = platform::userStateFolder("touchcal", xdgState, home);
        std::error_code ec;
        if (!std::filesystem::equivalent(state, spillFolders[0], ec))
            spillFolders.push_back(state);
    }
    store_.setSpillFolders(std::move(spillFolders));
    store_.open();
    // Today's serials in records.db count as the record's and the measurement files' do.
    form_.moveSerialPast(store_.highestSerialNumber(form_.serialPrefix()),
                         records::sqlite::kRecordsFileName);
    form_.Recorder.setSink(&tee_);
    if (!centralUri.empty()) startCentral(centralUri);
    update();
}

void RunRecords::startCentral(const std::string& uri) {
    // Without a central store that works, the units stay in records.db, waiting for one.
    auto keptHere = [this](const std::string& why) {
        const std::string text =
            "records: " + why + "; units are kept in " + file_.string() + " only";
        form_.Memo1.add("---" + text + "---");
        loop_.reportError(text);
    };
    const records::pg::CentralModule* central = nullptr;
    try {
        central = &runModule<records::pg::CentralModule>(records::pg::kCentralModuleFile);
    } catch (const platform::ModuleError& e) {
        return keptHere("no central store (" + std::string(e.what()) + ")");
    }
    if (const auto why = central->uriProblem(uri))
        return keptHere("the central store's URI does not parse (" + *why + ")");
    form_.Memo1.add("---records: forwarding to the central store " + central->uriForLog(uri) +
                    "---");
    addDestination(std::unique_ptr<records::Destination>(central->store(uri)));
}

void RunRecords::Tee::unitFinished(const records::UnitRecord& record) {
    r_.store_.unitFinished(record);  // a unit held in memory arms the retry through update()
    if (r_.onUnit) r_.onUnit(record);
}

void RunRecords::addDestination(std::unique_ptr<records::Destination> destination) {
    const std::size_t index = forwarders_.size();
    const std::string name = destination->name();
    forwarderWaiting_.push_back(0);
    records::sqlite::Forwarder::Hooks hooks;
    hooks.log = [this](const std::string& line) {
        scope_.post([this, line] { form_.Memo1.add("---" + line + "---"); });
    };
    hooks.waiting = [this, index, name](std::int64_t n) {
        scope_.post([this, index, name, n] {
            forwarderWaiting_[index] = n;
            if (onDestinationWaiting) onDestinationWaiting(name, n);
            update();
        });
    };
    forwarders_.push_back(std::make_unique<records::sqlite::Forwarder>(
        file_, std::move(destination), std::move(hooks), timing_));
}

RunRecords::~RunRecords() {
    // A unit still open is the store's last one.
    form_.abortOpenUnit();
    form_.Recorder.setSink(nullptr);
    forwarders_.clear();
    scope_.close();
    // Nothing held in memory ends with the program.
    const records::sqlite::SpillOutcome spilled = store_.spill();
    if (!spilled.lost.empty() && onNotKept) {
        std::string text = "records: " + std::to_string(spilled.lost.size()) +
                           " unit(s) not kept:";
        for (std::size_t i = 0; i < spilled.lost.size() && i < 20; ++i)
            text += " " + spilled.lost[i];
        if (spilled.lost.size() > 20) text += " ...";
        onNotKept(text);
    }
}

std::int64_t RunRecords::waiting() const {
    std::int64_t most = 0;
    for (const std::int64_t n : forwarderWaiting_) most = std::max(most, n);
    return std::int64_t(store_.held()) + most;
}

void RunRecords::retryWhileHeld() {
    if (store_.held() == 0) {
        retry_.reset();
    } else if (!retry_) {
        retry_ = loop_.every(kStoreRetry, [this] {
            store_.retry();
            update();
        });
    }
}

void RunRecords::update() {
    retryWhileHeld();
    const std::int64_t n = waiting();
    if (n == shown_) return;
    shown_ = n;
    form_.setRecordsWaiting(n);
    if (onWaiting) onWaiting(n);
}

}  // namespace tc::run
