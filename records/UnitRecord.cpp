#include "records/UnitRecord.h"

#include <chrono>
#include <cstring>

namespace tc::records {

std::int64_t utcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

template <typename E, std::size_t N>
std::optional<E> fromWord(const char* const (&words)[N], const std::string& word) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i]) return static_cast<E>(i);
    return std::nullopt;
}

constexpr const char* kOutcomeWords[] = {"PASS", "FAIL", "ERROR", "ABORTED"};
constexpr const char* kVerdictWords[] = {"good", "open", "short", "below minimum",
                                         "above maximum"};
constexpr const char* kOriginWords[] = {"station", "operator"};
constexpr const char* kAxisWords[] = {"row", "column"};

}  // namespace

const char* outcomeWord(Outcome o) {
    return kOutcomeWords[static_cast<int>(o)];
}
std::optional<Outcome> outcomeFromWord(const std::string& word) {
    return fromWord<Outcome>(kOutcomeWords, word);
}
const char* verdictWord(LineVerdict v) {
    return kVerdictWords[static_cast<int>(v)];
}
std::optional<LineVerdict> verdictFromWord(const std::string& word) {
    return fromWord<LineVerdict>(kVerdictWords, word);
}
const char* originWord(Origin o) {
    return kOriginWords[static_cast<int>(o)];
}
std::optional<Origin> originFromWord(const std::string& word) {
    return fromWord<Origin>(kOriginWords, word);
}
const char* axisWord(Axis a) {
    return kAxisWords[static_cast<int>(a)];
}
std::optional<Axis> axisFromWord(const std::string& word) {
    return fromWord<Axis>(kAxisWords, word);
}

std::string faultKind(const UnitRecord& r) {
    if (r.outcome == Outcome::Pass) return {};
    if (r.outcome == Outcome::Aborted) return "aborted";
    // The worst line fault, in the order the verdicts are listed.
    int worst = 0;
    for (const LineRecord& l : r.lines) {
        const int v = static_cast<int>(l.verdict);
        if (v != 0 && (worst == 0 || v < worst)) worst = v;
    }
    if (worst != 0) return kVerdictWords[worst];
    if (r.failingStep == kStepRomWrite) return "rom";
    if (r.failingStep == kStepLabel) return "label";
    return "error";
}

}  // namespace tc::records
