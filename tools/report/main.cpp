// touchcal-report: the yield per day, model and machine, or one unit's whole record, from
// records.db or the central store.
#include <filesystem>
#include <iostream>

#include "platform/Files.h"
#include "platform/StateDir.h"
#include "records/RecordJson.h"
#include "records/sqlite/RecordDb.h"
#include "tools/report/Report.h"

using namespace tc;

namespace {

const char* const kUsage =
    "usage: touchcal-report [--workdir DIR | --records-db URI] [--since DAY] [--until DAY]\n"
    "                       [--csv | --json]\n"
    "       touchcal-report [--workdir DIR | --records-db URI] --unit SERIAL\n"
    "  --workdir DIR     read DIR/records.db (default: the folder touchcal itself uses)\n"
    "  --records-db URI  read the central store (a libpq connection URI) instead\n"
    "  --since DAY, --until DAY\n"
    "                    only these days (YYYY-MM-DD, both included)\n"
    "  --csv, --json     the yield as CSV or JSON instead of a table\n"
    "  --unit SERIAL     that unit's whole record as JSON (a unit id also does)\n"
    "  --help            this text\n";

// The folder touchcal uses when started without --workdir: its own when it may write there,
// else the user's state folder.
std::filesystem::path defaultFolder() {
    const auto own = platform::programDirectory();
    if (platform::folderWritable(own)) return own;
    return platform::userStateFolder("touchcal");
}

int usage(const std::string& why) {
    std::cerr << "touchcal-report: " << why << '\n' << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string workdir, uri, since, until, unit;
    report::Format format = report::Format::Text;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc || !*argv[i + 1]) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--workdir") {
            if (!value(workdir)) return usage("--workdir needs a folder");
        } else if (a == "--records-db") {
            if (!value(uri)) return usage("--records-db needs a connection URI");
        } else if (a == "--since" || a == "--until") {
            std::string& day = a == "--since" ? since : until;
            if (!value(day) || !report::isDay(day))
                return usage(a + " needs a day as YYYY-MM-DD");
        } else if (a == "--unit") {
            if (!value(unit)) return usage("--unit needs a serial");
        } else if (a == "--csv") {
            format = report::Format::Csv;
        } else if (a == "--json") {
            format = report::Format::Json;
        } else {
            return usage("unknown option '" + a + "'");
        }
    }
    if (!workdir.empty() && !uri.empty()) return usage("--workdir and --records-db exclude each other");
    try {
        const std::string file =
            ((workdir.empty() ? defaultFolder() : std::filesystem::path(workdir)) /
             records::sqlite::kRecordsFileName)
                .string();
        const auto source = uri.empty() ? report::openSqlite(file) : report::openPostgres(uri);
        if (!unit.empty()) {
            const auto units = report::unitsOf(*source, unit);
            if (units.empty()) {
                std::cerr << "touchcal-report: no unit with serial " << unit << '\n';
                return 1;
            }
            // One unit as an object; a serial recorded more than once, every record of it.
            if (units.size() == 1) {
                std::cout << records::toJson(units[0]) << '\n';
            } else {
                std::cout << "[\n";
                for (std::size_t i = 0; i < units.size(); ++i)
                    std::cout << records::toJson(units[i]) << (i + 1 < units.size() ? ",\n" : "\n");
                std::cout << "]\n";
            }
            return 0;
        }
        std::cout << report::formatYield(report::yieldByDay(*source, since, until), format);
    } catch (const std::exception& e) {
        std::cerr << "touchcal-report: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
