// The central store as the program holds it. libpq comes with a module of its own
// (touchcal-central.so), loaded only by a run that names a central store, so that a run
// without one maps none of its libraries.
#pragma once

#include <optional>
#include <string>

#include "records/Destination.h"

namespace tc::records::pg {

// What the module gives the program.
struct CentralModule {
    // Why a URI does not parse (libpq's words), or nothing.
    std::optional<std::string> (*uriProblem)(const std::string& uri);
    // The URI as the log may show it: without its password.
    std::string (*uriForLog)(const std::string& uri);
    // The outbox's destination for the store at `uri` (the caller owns it).
    Destination* (*store)(const std::string& uri);
};

inline constexpr const char* kCentralModuleFile = "touchcal-central.so";

}  // namespace tc::records::pg
