// The texts a station or a controller gives (names, serial, labels, command words) through
// everything the status server renders: the JSON stays valid JSON with no < > & left raw,
// the page keeps exactly its two script blocks, the pages built from the records (a unit's,
// the unit list, a line's chart) keep only their own, and a metrics label value never
// breaks its line. Fields are separated by NUL bytes in the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "status/Charts.h"
#include "status/RecordPages.h"
#include "status/Render.h"
#include "status/StatusModel.h"

namespace {

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tc;
    std::vector<std::string> f(7);
    std::size_t i = 0;
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] == 0 && i + 1 < f.size())
            ++i;
        else
            f[i] += char(data[k]);
    }
    records::UnitRecord u;
    u.unitId = "0b6f1c2e-6d7a-4e3b-9a51-2f4c8d9e0a17";
    u.model = f[0];
    u.customer = f[1];
    u.serial = f[2];
    u.failingStep = f[6];
    u.rows = int(size % 31);
    u.columns = int((size / 31) % 31);
    u.machine = f[3];
    for (int r = 0; r < u.rows; ++r) {
        records::LineRecord l;
        l.axis = records::Axis::Row;
        l.index = r + 1;
        l.minimum = std::uint16_t(size * 7 + r);
        l.maximum = 100;
        l.minimumLimit = 1000;
        l.maximumLimit = 3000;
        l.setFaults(records::LineFaults{records::LineVerdict(r % 5), records::LineVerdict(r % 3)});
        u.lines.push_back(l);
    }
    status::StatusModel m;
    m.unitFinished(u);
    m.setController(size % 2 == 0, size % 3 == 0 ? std::nullopt : std::optional<bool>(size % 5 == 0),
                    size % 7 == 0 ? std::nullopt : std::optional<bool>(size % 11 == 0));
    m.stationCommand(f[4], f[5]);
    const auto s = m.snapshot();
    const std::string json = status::renderStatusJson(s);
    if (!nlohmann::json::accept(json)) __builtin_trap();
    if (json.find_first_of("<>&") != std::string::npos) __builtin_trap();
    if (!nlohmann::json::accept(status::renderUnitsJson(s))) __builtin_trap();
    const std::string page = status::renderPage(json);
    if (count(page, "<script") != 2 || count(page, "</script") != 2) __builtin_trap();
    if (count(status::renderUnitPage(u), "<script") != 0) __builtin_trap();
    status::UnitSearch q{f[3], f[4], f[0], f[5], f[2]};
    records::UnitEntry e;
    e.unitId = u.unitId;
    e.model = f[0];
    e.serial = f[2];
    e.machine = f[3];
    e.failingStep = f[6];
    e.faults = {{f[1], {{records::Axis::Row, 1}}}};
    const std::string units = status::renderUnitsPage(q, {{e}, 1}, f[5]);
    if (count(units, "<script") != 1 || count(units, "</script") != 1) __builtin_trap();
    status::LineTrend t;
    t.model = f[0];
    t.values = {double(size), 3, 9};
    t.limits = {1000, 1000, 1000};
    if (count(status::trendChart(t), "<script") != 0) __builtin_trap();
    records::LineCapability c;
    c.model = f[0];
    c.minimum.cpk = 1.5;
    const std::string metrics = status::renderMetrics(s, {c});
    for (std::size_t p = 0, q; p < metrics.size(); p = q + 1) {
        q = metrics.find('\n', p);
        if (q == std::string::npos) __builtin_trap();  // every line ends
        const std::string line = metrics.substr(p, q - p);
        if (line.empty() || (line[0] != '#' && line.find(' ') == std::string::npos)) __builtin_trap();
    }
    return 0;
}
