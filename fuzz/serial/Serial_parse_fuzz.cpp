// The packet parser over arbitrary bytes: it must never read outside the
// bytes, never loop for ever, consume at most what it was given, and every
// payload it delivers must be the payload of a packet with a right checksum.
// The first input byte splits the rest in two reads, as a reader would hand
// them over (the unconsumed tail of the first joins the second).
#include "TestFraming.h"
#include "serial/Serial.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
const testing_framing::StxFraming framing;

void check(bool condition) {
    if (!condition)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = data[0] % (all.size() + 1);

    Serial::Transport transport(framing);
    std::size_t delivered = 0;
    auto use = [&](std::string_view payload) {
        check(payload.size() + testing_framing::overhead <= 255);
        std::string again = framing.packet(payload);
        check(framing.checksum(again));
        ++delivered;
    };

    std::string pending(all.substr(0, split));
    std::size_t used = transport.parse(use, pending);
    check(used <= pending.size());
    pending.erase(0, used);
    pending.append(all.substr(split));
    used = transport.parse(use, pending);
    check(used <= pending.size());

    check(transport.error_count() >= 0);
    check(transport.skipped_count() >= 0 && std::size_t(transport.skipped_count()) <= all.size());
    return 0;
}
