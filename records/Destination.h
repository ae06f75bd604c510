// Where the outbox sends finished units: the central store, and any later kind (a message
// broker). Each destination has its own name, under which the outbox marks what it has.
#pragma once

#include <stdexcept>
#include <string>

#include "records/UnitRecord.h"

namespace tc::records {

// The destination cannot take the unit now (it is away, refuses, or the connection broke):
// the unit stays waiting and is sent again later.
class DestinationError : public std::runtime_error {
public:
    explicit DestinationError(const std::string& what, bool refused = false)
        : std::runtime_error(what), refused_(refused) {}
    // The destination answered and refused the unit (as opposed to being away): said as
    // such, and still tried again, as someone may put right what it refused.
    bool refused() const { return refused_; }

private:
    bool refused_;
};

// What a destination's forwarder last found it to be.
enum class DestinationState {
    Taking,   // it took the last unit (or nothing has been sent to it yet)
    Away,     // it could not be reached, or did not answer
    Refused,  // it answered and refused the unit
};

// Threads: used only by its forwarder's thread.
class Destination {
public:
    virtual ~Destination() = default;
    // The outbox's name for it ("central"); fixed for its life.
    virtual std::string name() const = 0;
    // What the log calls it ("the central store").
    virtual std::string describe() const = 0;
    // Returns once the destination has the unit for good; sending a unit it has already is
    // harmless (it keeps one). Throws DestinationError when it cannot.
    virtual void send(const UnitRecord& r) = 0;
    // After a failure: drop whatever connection there is, so the next send starts anew.
    virtual void reset() {}
};

}  // namespace tc::records
