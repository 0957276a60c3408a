#include "message/Framing.h"

#include <algorithm>
#include <bit>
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

/// Bytes summed at once: one 64-bit word.
constexpr std::size_t sum_word = 8;

/// A and B over the 8 bytes of `word` (byte 0 in the low bits): a block
/// x0..x7 adds sum(x) to A and 8 A + sum((8 - k) x_k) to B, so the byte to
/// byte chain A -> B is cut. The bytes are spread into 16-bit lanes, even
/// and odd apart; a product with a word of lane weights gathers their
/// weighted sum into the top lane (every lane of the product stays below
/// 2^16, so nothing carries into the top one).
[[gnu::always_inline]] inline void add_word(std::uint64_t word, std::uint32_t& a, std::uint32_t& b) {
    constexpr std::uint64_t lanes = 0x00ff00ff00ff00ff;
    const std::uint64_t even = word & lanes;        // x0, x2, x4, x6
    const std::uint64_t odd = (word >> 8) & lanes;  // x1, x3, x5, x7
    const auto top = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 48); };
    const std::uint32_t plain = top((even + odd) * 0x0001000100010001);
    const std::uint32_t weighted = top(even * 0x0008000600040002) + top(odd * 0x0007000500030001);
    b += sum_word * a + weighted;
    a += plain;
}

/// A and B advanced over n bytes from `p`: a word at a time, then byte by
/// byte. Plain unsigned arithmetic, reduced once at the end: A and B stay
/// exact modulo 2^32, and 2^32 is a multiple of 256.
[[gnu::always_inline]] inline sums checksum_words(const unsigned char* p, std::size_t n, std::uint32_t a = 0,
                                                  std::uint32_t b = 0) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= sum_word; n -= sum_word, p += sum_word) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sum_word);
            add_word(word, a, b);
        }
    }
    for (; n > 0; --n, ++p) {
        a += *p;
        b += a;
    }
    return {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
}

/// A and B over `bytes`: A = (A + x) mod 256, B = (B + A) mod 256.
sums checksum_of(std::string_view bytes, sums start = {}) {
    return checksum_words(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), start.a, start.b);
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

/// The answer for a whole packet of `length` bytes at `start` of `bytes`,
/// written field by field into `found` (a copy of an answer made apart
/// costs more than making it: its parts are stored at one size and loaded
/// at another), its start counted from `base` bytes before `bytes`.
[[gnu::always_inline]] inline void judged(std::string_view bytes, std::size_t base, std::size_t start,
                                          std::size_t length, std::size_t claimed, sums computed,
                                          Serial::packet_found& found) {
    found.start = base + start;
    found.length = length;
    const std::size_t end = start + length - checksum_size;
    const bool sums_right = computed.a == static_cast<unsigned char>(bytes[end]) &&
                            computed.b == static_cast<unsigned char>(bytes[end + 1]);
    // payload() refuses a packet whose length byte is not its length.
    if (sums_right && claimed == length) [[likely]] {
        found.what = state::good;
        // The length was checked against the bytes: no second check.
        found.payload = std::string_view(bytes.data() + start + offset_payload, length - packet_overhead);
    } else {
        found.what = state::refused;
        found.payload = {};
    }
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
    judged(bytes, 0, found.start, found.length, claimed, computed, found);
    return found;
}

/// find_packet of `bytes` into `found`, its start counted from `base` bytes
/// before `bytes`: the common case in a few instructions and no call, a
/// short whole packet right at the front (the parser asks right after the
/// last one). Every other case, the trace switch's too, is the one call at
/// the end: the switch is looked at with the first byte, not before.
[[gnu::always_inline]] inline void find_one(const Transport& framing, std::string_view bytes, std::size_t base,
                                            Serial::packet_found& found) {
    if (!tracing_on && bytes.size() >= offset_payload && static_cast<unsigned char>(bytes.front()) == stx) {
        const std::size_t claimed = static_cast<unsigned char>(bytes[offset_length]);
        const std::size_t length = std::max(claimed, packet_overhead);
        const std::size_t summed = length - offset_length - checksum_size;
        if (length <= bytes.size()) [[likely]] {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset_length;
            const sums computed = checksum_words(p, summed);
            judged(bytes, base, 0, length, claimed, computed, found);
            return;
        }
    }
    found = find_packet_other(framing, bytes);
    found.start += base;
}

}  // namespace

Serial::packet_found Transport::find_packet(std::string_view bytes) const {
    Serial::packet_found found;
    find_one(*this, bytes, 0, found);
    return found;
}

std::size_t Transport::good_run(std::string_view bytes, std::string_view* payloads, std::size_t room,
                                std::size_t& used) const {
    if (tracing_on)
        return Serial::Framing::good_run(bytes, payloads, room, used);
    // find_one's first case, and only it, packet after packet.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < room && size - at >= offset_payload && p[at] == stx) {
        const std::size_t claimed = p[at + offset_length];
        const std::size_t length = std::max(claimed, packet_overhead);
        if (length > size - at || claimed != length)
            break;
        const sums computed = checksum_words(p + at + offset_length, length - offset_length - checksum_size);
        const std::size_t end = at + length - checksum_size;
        if (computed.a != p[end] || computed.b != p[end + 1])
            break;
        payloads[count++] = std::string_view(bytes.data() + at + offset_payload, length - packet_overhead);
        at += length;
    }
    used = at;
    return count;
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
