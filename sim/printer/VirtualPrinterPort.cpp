/*
 * Puts PrinterBehaviour behind the CommPort calls with no real I/O. Write feeds the printer and
 * queues the timed chunks from timeReply. Read and PurgeRead first move the chunks that are due on
 * the loop's clock into received_, which is capped at kReceiveCapacity. A disconnect chunk ends
 * the connection and drops every chunk queued after it.
 */
#include "sim/printer/VirtualPrinterPort.h"

#include <algorithm>
#include <cstring>

namespace tc::sim {

std::size_t VirtualPrinterPort::Write(const void* data, std::size_t count) {
    if (!connected_) return count;  // nobody at the far end: the bytes go nowhere
    const Micros now = loop_.monotonic();
    for (auto& reply : behaviour_.feed(std::string_view(static_cast<const char*>(data), count))) {
        // The last queued chunk's time counts as busy, so one answer never overtakes the one
        // before it.
        const Micros busy = later_.empty() ? now : later_.back().due;
        for (LineChunk& c : timeReply(timing_, reply, now, busy)) later_.push_back(std::move(c));
    }
    return count;
}

void VirtualPrinterPort::arrive() {
    const Micros now = loop_.monotonic();
    while (!later_.empty() && later_.front().due <= now) {
        const LineChunk& l = later_.front();
        const std::size_t room = kReceiveCapacity - received_.size();
        // Bytes beyond the room are lost, as in a full ring: with 8190 held, a 5-byte chunk adds
        // only 1.
        received_.append(l.bytes, 0, std::min(room, l.bytes.size()));
        const bool gone = l.disconnect;
        later_.pop_front();
        if (gone) {
            connected_ = false;
            later_.clear();
        }
    }
}

std::size_t VirtualPrinterPort::Read(void* buffer, std::size_t count) {
    arrive();
    const std::size_t n = std::min(count, received_.size());
    std::memcpy(buffer, received_.data(), n);
    received_.erase(0, n);
    return n;
}

void VirtualPrinterPort::PurgeRead(bool) {
    arrive();
    received_.clear();
}

void VirtualPrinterPort::PurgeWrite(bool) {
    behaviour_.dropPartialLine();
}

}  // namespace tc::sim
