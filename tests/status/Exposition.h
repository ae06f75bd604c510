// A strict reader of the Prometheus text exposition format (version 0.0.4): every line a
// HELP, a TYPE or a sample; names and label names by the format's grammar; label values
// with only \\, \" and \n escapes; one TYPE per family, before its samples, and a family's
// samples together; no series twice; counters named *_total; values that parse whole.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tc::testing {

struct Exposition {
    std::map<std::string, std::string> types;   // family -> counter, gauge, ...
    std::map<std::string, double> samples;       // "name{labels as written}" -> value
    double value(const std::string& series) const {
        const auto it = samples.find(series);
        if (it == samples.end()) throw std::runtime_error("no series " + series);
        return it->second;
    }
};

inline Exposition readExposition(const std::string& text) {
    static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
    static const std::regex type(
        R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    static const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{((?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*"(?:,(?!\}))?)*)\})? ([^ ]+))");
    Exposition e;
    std::set<std::string> closed;  // families whose samples have ended
    std::string current;
    if (!text.empty() && text.back() != '\n') throw std::runtime_error("no line feed at the end");
    std::istringstream in(text);
    std::string line;
    int n = 0;
    auto fail = [&](const std::string& why) {
        throw std::runtime_error("line " + std::to_string(n) + ": " + why + ": " + line);
    };
    while (std::getline(in, line)) {
        ++n;
        std::smatch m;
        if (line.rfind("# HELP ", 0) == 0) {
            if (!std::regex_match(line, m, help)) fail("bad HELP");
        } else if (line.rfind("# TYPE ", 0) == 0) {
            if (!std::regex_match(line, m, type)) fail("bad TYPE");
            const std::string family = m[1];
            if (e.types.count(family)) fail("second TYPE");
            if (m[2] == "counter" && !family.ends_with("_total")) fail("counter without _total");
            e.types[family] = m[2];
            if (!current.empty()) closed.insert(current);
            current = family;
        } else if (line.empty() || line[0] == '#') {
            fail("stray line");
        } else {
            if (!std::regex_match(line, m, sample)) fail("bad sample");
            const std::string name = m[1];
            if (name != current) fail("sample outside its family's block");
            if (closed.count(name)) fail("family split");
            const std::string v = m[4];
            char* end = nullptr;
            const double value = std::strtod(v.c_str(), &end);
            if (*end != '\0' || std::isnan(value)) fail("bad value");
            const std::string series = name + (m[2].matched ? std::string(m[2]) : "");
            if (!e.samples.emplace(series, value).second) fail("series twice");
        }
    }
    return e;
}

}  // namespace tc::testing
