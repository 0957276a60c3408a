// lib/serial's packet parser with the message layer's framing over arbitrary
// bytes, every good payload read with values_of_payload. The first input
// byte splits the rest in two reads, as a reader would hand them over.
// Only the system's errors may escape parse (a payload that ends inside a
// field reaches the caller); the parser consumes at most what it is given
// and delivers only payloads whose packet the framing writes back the same.
// The framing's one-pass find_packet must answer as its five operations do,
// and its run of good packets as find_packet does in turn, on every tail of
// the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "message/Binary.h"
#include "message/Dictionary.h"
#include "message/Framing.h"
#include "serial/Serial.h"
#include "xml/XmlNode.h"

namespace {

const Vexo::class_tables& tables() {
    static const Vexo::class_tables loaded = Vexo::load_class(xml::read_file(BINARY_DICTIONARY), "binary");
    return loaded;
}

const Vexo::Transport framing;

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::size_t parse_or_error(Serial::Transport& transport, const Serial::payload_user& use, std::string_view bytes) {
    try {
        const std::size_t used = transport.parse(use, bytes);
        check(used <= bytes.size());
        return used;
    } catch (const errors::Error&) {
        return bytes.size();  // a caller drops what it could not read
    }
}

bool same(const Serial::packet_found& a, const Serial::packet_found& b) {
    using state = Serial::packet_found::state;
    if (a.what != b.what)
        return false;
    if (a.what == state::none)
        return true;
    if (a.start != b.start)
        return false;
    return a.what == state::incomplete || (a.length == b.length && a.payload == b.payload);
}

/// Tails from the first bytes on (bounded, so that a long input stays quick).
constexpr std::size_t tails_checked = 300;

/// The framing's run of good packets against find_packet's answers in turn.
void check_run(std::string_view bytes) {
    constexpr std::size_t room = 8;
    std::string_view fast[room], composed[room];
    std::size_t fast_used = 0, composed_used = 0;
    const std::size_t count = framing.good_run(bytes, fast, room, fast_used);
    check(count == framing.Serial::Framing::good_run(bytes, composed, room, composed_used));
    check(fast_used == composed_used && fast_used <= bytes.size());
    for (std::size_t k = 0; k < count; ++k)
        check(fast[k].data() == composed[k].data() && fast[k].size() == composed[k].size());
}

void check_one_pass(std::string_view bytes) {
    for (std::size_t from = 0; from < bytes.size() && from < tails_checked; ++from) {
        const std::string_view tail = bytes.substr(from);
        check(same(framing.find_packet(tail), framing.Serial::Framing::find_packet(tail)));
        check_run(tail);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = data[0] % (all.size() + 1);
    check_one_pass(all);

    Serial::Transport transport(framing);
    const Serial::payload_user use = [](std::string_view payload) {
        check(payload.size() <= Vexo::max_packet_payload);
        const std::string packet = framing.packet(payload);
        check(framing.checksum(packet) && framing.payload(packet) == payload);
        Vexo::values_of_payload(tables(), payload);
    };

    std::string pending(all.substr(0, split));
    pending.erase(0, parse_or_error(transport, use, pending));
    pending.append(all.substr(split));
    parse_or_error(transport, use, pending);

    check(transport.error_count() >= 0);
    check(transport.skipped_count() >= 0 && std::size_t(transport.skipped_count()) <= all.size());
    return 0;
}
