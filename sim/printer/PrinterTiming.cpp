/*
 * Works out when each byte of a virtual printer's reply reaches the host. charTime gives one
 * byte's time on the line and commandTime the least time one command and its answer can take.
 * timeReply lays a reply out as timed chunks: they start once the command's bytes have crossed the
 * line and the processing time and the reply's own delay have passed, and never before the printer
 * is free.
 */
#include "sim/printer/PrinterTiming.h"

#include <algorithm>

namespace tc::sim {

Micros PrinterTiming::charTime() const {
    // Ten bits a character: at 9600 baud, 10'000'000 / 9600 gives 1041 µs after integer division,
    // and a baud of 0 or less gives 0.
    return baud > 0 ? Micros(10'000'000 / baud) : Micros(0);
}

Micros PrinterTiming::commandTime(std::size_t commandBytes, std::size_t answerBytes) const {
    return charTime() * std::int64_t(commandBytes + answerBytes) + processing;
}

std::vector<LineChunk> timeReply(const PrinterTiming& timing, const PrinterReply& reply,
                                 Micros taken, Micros busyUntil) {
    const Micros ct = timing.charTime();
    // The command reached the printer at the line's pace, then the printer worked on it.
    Micros at = std::max(
        busyUntil, taken + ct * std::int64_t(reply.commandBytes) + timing.processing + reply.delay);
    std::vector<LineChunk> chunks;
    if (reply.disconnect) {
        // A hang-up is one chunk with no bytes, due when the answer would have started.
        chunks.push_back({at, {}, true});
        return chunks;
    }
    std::string bytes = reply.bytes;
    // Only an answer ending in "Ok" gets afterOk behind it, so Error and Short answers never do.
    const bool ok = bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "Ok") == 0;
    const std::size_t answerEnd = bytes.size();
    if (ok) bytes += timing.afterOk;
    const std::size_t pieces = std::size_t(std::max(timing.pieces, 1));
    // Ceiling division: 10 answer bytes in 3 pieces gives a piece length of 4, so pauses come
    // before bytes 4 and 8, and none inside the afterOk bytes.
    const std::size_t pieceLength = (answerEnd + pieces - 1) / pieces;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A pause before each piece of the answer after the first.
        if (i > 0 && i < answerEnd && pieceLength > 0 && i % pieceLength == 0)
            at += timing.piecePause;
        at += ct;
        // Without a baud rate every byte has the same due time, so the bytes merge into one chunk.
        if (ct == Micros(0) && !chunks.empty() && chunks.back().due == at)
            chunks.back().bytes += bytes[i];
        else
            chunks.push_back({at, std::string(1, bytes[i]), false});
    }
    return chunks;
}

}  // namespace tc::sim
