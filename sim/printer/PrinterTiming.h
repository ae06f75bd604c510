// The time a label printer's bytes take on its serial line: every byte of a command and of
// an answer costs its character time (a start bit, 8 data bits and a stop bit at the baud
// rate), and the printer works on each command for a while before it answers. An answer may
// come in pieces with pauses between them, and a printer may send more bytes right behind
// its "Ok". The virtual printers lay their answers out with it, so what the program waits
// for is what a printer on the line makes it wait for.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/printer/PrinterBehaviour.h"

namespace tc::sim {

using Micros = std::chrono::microseconds;

struct PrinterTiming {
    int baud = 0;                             // 0: the bytes take no time on the line
    std::chrono::milliseconds processing{0};  // per command, once its line feed is in
    int pieces = 1;                           // an answer comes in this many pieces ...
    std::chrono::milliseconds piecePause{0};  // ... this far apart
    std::string afterOk;                      // sent right behind an answer's "Ok"

    // One character's time on the line; 0 without a baud rate.
    Micros charTime() const;
    // How long the printer and its line take for one command of `commandBytes` bytes (its
    // line feed included) answered by `answerBytes` bytes: the floor of a label job's step.
    Micros commandTime(std::size_t commandBytes, std::size_t answerBytes) const;
};

// A run of bytes that reaches the host at `due`; a hang-up closes the line then.
struct LineChunk {
    Micros due{0};
    std::string bytes;
    bool disconnect = false;
};

// The chunks `reply` reaches the host in, for a command whose line feed the printer took at
// `taken` (its bytes went out at the line's pace before that), with the printer busy with
// the answer before until `busyUntil`: one chunk a byte when the bytes take time.
std::vector<LineChunk> timeReply(const PrinterTiming& timing, const PrinterReply& reply,
                                 Micros taken, Micros busyUntil);

}  // namespace tc::sim
