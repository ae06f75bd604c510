// A HID recording (--replay FILE): a broken one is refused with a line-naming error,
// never anything worse, and the reader holds no more than a line of it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/hid/Recording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    tc::platform::hid::RecordingReader reader(in, "fuzz.hid");
    try {
        tc::platform::hid::RecordEntry e;
        while (reader.next(e)) {
        }
    } catch (const tc::platform::hid::RecordingError&) {
    }
    return 0;
}
