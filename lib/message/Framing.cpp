#include "message/Framing.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "log/Debug.h"

namespace Vexo {

namespace {

constexpr char transport_switch = 'T';
constexpr std::size_t offset_length = 1;
constexpr std::size_t offset_payload = 2;
constexpr std::size_t checksum_size = 2;
constexpr std::size_t smallest_checked = offset_length + checksum_size;  // length byte and A, B

// The switches are fixed for the run: look once, not per packet
// (switch_text is safe to call during static initialisation).
const bool tracing_on = Debug::enabled(transport_switch);

struct sums {
    unsigned char a = 0;
    unsigned char b = 0;
};

/// Bytes summed per block in checksum_of.
constexpr std::size_t sum_block = 16;
/// Below this many bytes the plain loop is the faster one.
constexpr std::size_t short_sum = 4 * sum_block;

/// checksum_of over many bytes: blocks of sum_block, then the rest.
/// Kept out of line so that the short packets' path stays small.
[[gnu::noinline]] sums checksum_of_long(const unsigned char* p, std::size_t n, std::uint32_t a, std::uint32_t b) {
    // A block x0..x15 adds sum(x) to A and 16 A + sum((16 - k) x_k) to B:
    // the byte-by-byte chain A -> B is cut into independent sums the
    // compiler vectorises.
    while (n >= sum_block) {
        std::uint32_t plain = 0;
        std::uint32_t weighted = 0;
        for (std::size_t k = 0; k < sum_block; ++k) {
            plain += p[k];
            weighted += static_cast<std::uint32_t>(sum_block - k) * p[k];
        }
        b += static_cast<std::uint32_t>(sum_block) * a + weighted;
        a += plain;
        p += sum_block;
        n -= sum_block;
    }
    for (; n > 0; --n, ++p) {
        a += *p;
        b += a;
    }
    return {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
}

/// A and B over `bytes`: A = (A + x) mod 256, B = (B + A) mod 256.
sums checksum_of(std::string_view bytes, sums start = {}) {
    // Plain unsigned arithmetic, reduced once at the end: A and B stay exact
    // modulo 2^32, and 2^32 is a multiple of 256.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::uint32_t a = start.a;
    std::uint32_t b = start.b;
    if (bytes.size() >= short_sum)
        return checksum_of_long(p, bytes.size(), a, b);
#pragma GCC unroll 8
    for (std::size_t n = bytes.size(); n > 0; --n, ++p) {
        a += *p;
        b += a;
    }
    return {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
}

/// checksum_of in one unrolled loop, for the short packets the parser
/// finds at the front.
[[gnu::always_inline]] inline sums checksum_unrolled(const unsigned char* p, std::size_t n) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
#pragma GCC unroll 8
    for (std::size_t k = 0; k < n; ++k) {
        a += p[k];
        b += a;
    }
    return {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
}

}  // namespace

std::size_t Transport::index_start(std::string_view bytes) const {
    // The parser calls this right after a packet, where the next one
    // usually starts.
    if (!bytes.empty() && static_cast<unsigned char>(bytes.front()) == stx)
        return 0;
    const void* found = std::memchr(bytes.data(), stx, bytes.size());
    if (!found)
        throw errors::NotFound("Vexo.Transport.index_start");
    return static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

std::size_t Transport::length(std::string_view bytes, std::size_t start) const {
    if (start >= bytes.size() || bytes.size() - start < offset_payload)
        throw Serial::Not_enough();
    const std::size_t claimed = static_cast<unsigned char>(bytes[start + offset_length]);
    if (tracing_on)
        Debug::debug_call(transport_switch, [&](std::ostream& out) { out << "Vexo len=" << claimed << '\n'; });
    return std::max(claimed, packet_overhead);
}

bool Transport::checksum(std::string_view packet) const {
    if (packet.size() < smallest_checked)
        return false;
    const std::size_t end = packet.size() - checksum_size;
    const sums computed = checksum_of(packet.substr(offset_length, end - offset_length));
    const auto received_a = static_cast<unsigned char>(packet[end]);
    const auto received_b = static_cast<unsigned char>(packet[end + 1]);
    if (tracing_on)
        Debug::debug_call(transport_switch, [&](std::ostream& out) {
            out << "Vexo cs: " << static_cast<int>(computed.a) << ' ' << static_cast<int>(received_a) << '\n';
        });
    return computed.a == received_a && computed.b == received_b;
}

std::string_view Transport::payload(std::string_view packet) const {
    const long claimed = packet.size() > offset_length ? static_cast<unsigned char>(packet[offset_length]) : -1;
    if (packet.size() < packet_overhead || claimed != static_cast<long>(packet.size()))
        throw errors::AssertionFailure("Vexo.Transport.payload: length byte " + std::to_string(claimed) +
                                       " in a packet of " + std::to_string(packet.size()) + " bytes");
    return packet.substr(offset_payload, packet.size() - packet_overhead);
}

namespace {

using state = Serial::packet_found::state;

/// The answer for a whole packet of `length` bytes at `start`.
Serial::packet_found judged(std::string_view bytes, std::size_t start, std::size_t length, std::size_t claimed,
                            sums computed) {
    Serial::packet_found found;
    found.start = start;
    found.length = length;
    const std::size_t end = start + length - checksum_size;
    const bool sums_right = computed.a == static_cast<unsigned char>(bytes[end]) &&
                            computed.b == static_cast<unsigned char>(bytes[end + 1]);
    // payload() refuses a packet whose length byte is not its length.
    if (sums_right && claimed == length) {
        found.what = state::good;
        // The length was checked against the bytes: no second check.
        found.payload = std::string_view(bytes.data() + start + offset_payload, length - packet_overhead);
    } else {
        found.what = state::refused;
    }
    return found;
}

/// find_packet for every case: a start byte to search for, an incomplete
/// packet, a long one; under the 'T' switch it is Framing::find_packet, so
/// that every operation traces.
[[gnu::noinline]] Serial::packet_found find_packet_other(const Transport& framing, std::string_view bytes) {
    if (tracing_on)
        return framing.Serial::Framing::find_packet(bytes);
    Serial::packet_found found;
    if (bytes.empty() || static_cast<unsigned char>(bytes.front()) != stx) {
        const void* at = std::memchr(bytes.data(), stx, bytes.size());
        if (at == nullptr)
            return found;  // none
        found.start = static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data());
    }
    found.what = state::incomplete;
    const std::size_t available = bytes.size() - found.start;
    if (available < offset_payload)
        return found;
    const std::size_t claimed = static_cast<unsigned char>(bytes[found.start + offset_length]);
    found.length = std::max(claimed, packet_overhead);
    if (found.length > available)
        return found;
    const sums computed =
        checksum_of(bytes.substr(found.start + offset_length, found.length - offset_length - checksum_size));
    return judged(bytes, found.start, found.length, claimed, computed);
}

}  // namespace

Serial::packet_found Transport::find_packet(std::string_view bytes) const {
    // The common case in a few instructions and no call: a short whole
    // packet right at the front (the parser asks right after the last one).
    // Every other case, the trace switch's too, is the one call at the end:
    // the switch is looked at with the first byte, not before.
    if (!tracing_on && bytes.size() >= offset_payload && static_cast<unsigned char>(bytes.front()) == stx) {
        const std::size_t claimed = static_cast<unsigned char>(bytes[offset_length]);
        const std::size_t length = std::max(claimed, packet_overhead);
        const std::size_t summed = length - offset_length - checksum_size;
        if (length <= bytes.size() && summed < short_sum) [[likely]] {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset_length;
            return judged(bytes, 0, length, claimed, checksum_unrolled(p, summed));
        }
    }
    return find_packet_other(*this, bytes);
}

std::string Transport::packet(std::string_view payload) const {
    if (payload.size() > max_packet_payload)
        throw errors::InvalidArgument("Vexo.Transport.packet");
    const std::size_t total = payload.size() + packet_overhead;
    std::string bytes;
    bytes.reserve(total);
    bytes.push_back(static_cast<char>(stx));
    bytes.push_back(static_cast<char>(total));
    bytes.append(payload);
    const sums computed = checksum_of(payload, checksum_of(std::string_view(bytes).substr(offset_length, 1)));
    bytes.push_back(static_cast<char>(computed.a));
    bytes.push_back(static_cast<char>(computed.b));
    return bytes;
}

}  // namespace Vexo
