// The steps a unit went through, each with its verdict, as the status page and the CFX
// message show them: the line range test, the edge sweep, the ROM write and the label.
// Derived from the record alone; a step that did not run is not listed.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "records/UnitRecord.h"

namespace tc::records {

enum class StepKind { LineRangeTest, EdgeSweep, RomWrite, Label };
// A step that ran ends passed, failed or in an error; an aborted unit's steps are those it
// finished (its overall result says it was aborted).
enum class StepResult { Passed, Failed, Error, Aborted };

struct UnitStep {
    StepKind kind;
    StepResult result;
};

inline const char* stepName(StepKind k) {
    switch (k) {
        case StepKind::LineRangeTest: return "line range test";
        case StepKind::EdgeSweep: return "edge sweep";
        case StepKind::RomWrite: return "ROM write";
        case StepKind::Label: return "label";
    }
    return "?";
}

// The words of the CFX TestResult enumeration.
inline const char* stepResultWord(StepResult r) {
    switch (r) {
        case StepResult::Passed: return "Passed";
        case StepResult::Failed: return "Failed";
        case StepResult::Error: return "Error";
        case StepResult::Aborted: return "Aborted";
    }
    return "Error";
}

// Whether the unit failed at this step (the records name a failing step by the station
// command that runs it, the same for the window's buttons). The range test is judged when
// the acquisition or the drawing ends.
inline bool failedAt(const UnitRecord& u, StepKind k) {
    switch (k) {
        case StepKind::LineRangeTest:
            return u.failingStep == kStepAcquire || u.failingStep == kStepJudgement;
        case StepKind::EdgeSweep: return false;
        case StepKind::RomWrite: return u.failingStep == kStepRomWrite;
        case StepKind::Label: return u.failingStep == kStepLabel;
    }
    return false;
}

inline std::vector<UnitStep> unitSteps(const UnitRecord& u) {
    std::vector<UnitStep> steps;
    auto failure = [&](StepKind k) {
        return u.outcome == Outcome::Error && failedAt(u, k) ? StepResult::Error
                                                             : StepResult::Failed;
    };
    const bool linesBad = std::any_of(u.lines.begin(), u.lines.end(), [](const LineRecord& l) {
        return !l.allFaults().empty();
    });
    if (!u.lines.empty() || failedAt(u, StepKind::LineRangeTest))
        steps.push_back({StepKind::LineRangeTest,
                         linesBad || failedAt(u, StepKind::LineRangeTest)
                             ? failure(StepKind::LineRangeTest)
                             : StepResult::Passed});
    if (u.sweep || failedAt(u, StepKind::EdgeSweep))
        steps.push_back({StepKind::EdgeSweep, failedAt(u, StepKind::EdgeSweep)
                                                  ? failure(StepKind::EdgeSweep)
                                                  : StepResult::Passed});
    if (u.rom || failedAt(u, StepKind::RomWrite)) {
        const bool bad = failedAt(u, StepKind::RomWrite) ||
                         (u.rom && (!u.rom->epromPresent || u.rom->checksumFailed));
        steps.push_back({StepKind::RomWrite, bad ? failure(StepKind::RomWrite) : StepResult::Passed});
    }
    if (u.labelAnswer || failedAt(u, StepKind::Label))
        steps.push_back({StepKind::Label, failedAt(u, StepKind::Label) ? failure(StepKind::Label)
                                                                       : StepResult::Passed});
    return steps;
}

}  // namespace tc::records
