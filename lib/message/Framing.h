#pragma once
/// The message layer's packet framing, `Transport`, for lib/serial's packet
/// parser (Serial::Transport takes it as its Serial::Framing).
///
/// A packet of L bytes (L = payload length + 4, at most 255):
///
///     offset 0       start byte 0x99 (stx)
///     offset 1       L, the length of the whole packet
///     offset 2       the payload, L - 4 bytes
///     offset L - 2   checksum byte A
///     offset L - 1   checksum byte B
///
/// A and B start at 0; for each byte x from offset 1 to offset L - 3 in turn,
/// A = (A + x) mod 256, then B = (B + A) mod 256. The payload 01 02 travels
/// as 99 06 01 02 09 16.
///
/// The framing keeps no state; its operations never look outside the bytes
/// they are given and may be called from any thread. Traces go to the debug
/// stream under 'T'.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "serial/Serial.h"

namespace Vexo {

/// The start byte of a packet (0x99).
inline constexpr std::uint8_t stx = 0x99;
/// Bytes a packet adds to its payload: start, length, two checksum bytes (4).
inline constexpr std::size_t packet_overhead = 4;
/// The largest packet, in bytes (255: the length byte holds it).
inline constexpr std::size_t max_packet_size = 255;
/// The largest payload a packet carries (251 bytes).
inline constexpr std::size_t max_packet_payload = max_packet_size - packet_overhead;

class Transport final : public Serial::Framing {
public:
    /// Position of the first byte 0x99 of `bytes`; errors::NotFound
    /// "Vexo.Transport.index_start" when there is none.
    std::size_t index_start(std::string_view bytes) const override;

    /// The length of the packet beginning at `start`: the byte at start + 1,
    /// taken as 4 when below 4 (so that the parser always moves past it).
    /// Traces "Vexo len=%d" (the length byte). Raises Serial::Not_enough when
    /// `bytes` holds fewer than 2 bytes from start on.
    std::size_t length(std::string_view bytes, std::size_t start) const override;

    /// True when the last two bytes of `packet` are the checksum of its bytes
    /// from offset 1 to its fourth byte from the end (the length taken is the
    /// size of `packet`, not its length byte). Traces "Vexo cs: %d %d" (the
    /// computed A, the received byte A). A packet of fewer than 3 bytes has
    /// no checksum bytes: false, nothing traced.
    bool checksum(std::string_view packet) const override;

    /// The L - 4 bytes from offset 2, L being the size of `packet`, as a view
    /// into `packet`. Its
    /// length byte must equal L and L must be at least 4; otherwise
    /// errors::AssertionFailure "Vexo.Transport.payload: length byte %d in a
    /// packet of %d bytes" (a missing length byte counts as -1). Serial's
    /// parser counts such a packet as an error and skips it, as it does a
    /// bad checksum: a packet whose length byte is below 4 but whose
    /// checksum happens to match (99 00 00 00) is skipped, not delivered.
    std::string_view payload(std::string_view packet) const override;

    /// Framing::find_packet in one pass: the same answers, without errors
    /// raised on the way. Under the 'T' switch it is Framing::find_packet,
    /// so that every operation traces as above.
    Serial::packet_found find_packet(std::string_view bytes) const override;

    /// Framing::good_run in one loop, no call per packet. Under the 'T'
    /// switch it is Framing::good_run.
    std::size_t good_run(std::string_view bytes, std::string_view* payloads, std::size_t room,
                         std::size_t& used) const override;

    /// The packet [0x99, L, payload, A, B]. A payload longer than 251 bytes:
    /// invalid-argument "Vexo.Transport.packet".
    std::string packet(std::string_view payload) const override;
};

}  // namespace Vexo
