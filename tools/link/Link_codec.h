#pragma once
/// The messages of a radio link as payloads, both ways, with the checks
/// that keep a damaged packet off the bus and a message that does not fit
/// off the air. The mapping of aircraft, classes and ids is Link_map's.
///
/// A payload is taken only when it decodes whole and every value in it is
/// one the bus line of its message can carry:
///
/// - its sender id is one of the link's aircraft (else unknown_sender);
/// - its message id names a message of "ground" or "telemetry" (else
///   unknown_id) that travels towards this end (else wrong_way);
/// - its fields read (else short_payload), and written back they give the
///   same bytes, no more, no fewer (else not_whole: bytes after the last
///   field; out_of_range: a value that does not read back the same);
/// - every value is in range: a float is finite, a "lat" within -90..90 and
///   a "long" within -180..180 degrees; a "uint32" below 2^31 (above, it
///   would read back negative and say so on the bus); a text is one word of
///   printable characters; the "ac_id" field, when the message has one, is
///   the aircraft of the sender id (else out_of_range).
///
/// A message is written only when each field fits its type: an integer
/// within its type's range (no bits dropped), a float that single precision
/// holds (finite, at most FLT_MAX), a text of at most 255 bytes, and the
/// whole payload within a packet (251 bytes). The error names the field.
///
/// Pure; one codec may be used from one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/Link_map.h"
#include "message/Dictionary.h"
#include "message/Values.h"

namespace Link_codec {

/// The value of the first pair of `values` named exactly `name`, or
/// nullptr: how a payload picks each field.
const Vexo::Value* value_of(std::string_view name, const Vexo::Values& values);

/// Which way a payload travels.
enum class direction {
    down,  ///< from the aircraft to the ground
    up,    ///< from the ground to the aircraft
};

/// The way message `m` of class `c` travels: up for the forwarded messages
/// of "ground", down for every other one.
direction way_of(Link_map::link_class c, const Vexo::message_record& m);

/// Why a payload is refused.
enum class refusal { unknown_sender, unknown_id, wrong_way, short_payload, not_whole, out_of_range };
inline constexpr int refusal_kinds = 6;

/// "unknown sender", "unknown id", "wrong way", "short payload",
/// "not whole", "out of range".
std::string_view name_of(refusal r);

/// One message of the link, read or to write.
struct message {
    Link_map::link_class of = Link_map::link_class::ground;
    long id = 0;                                   ///< its id in its class
    const Vexo::message_record* record = nullptr;  ///< in the codec's tables
    const Link_map::aircraft* aircraft = nullptr;  ///< in the codec's map
    Vexo::Values values;
};

/// What decode makes of a payload: a message, or why not and the detail
/// (the bytes that broke it, escaped, or the reader's error text).
struct decoded {
    std::optional<message> good;
    refusal why = refusal::unknown_id;
    std::string detail;
};

/// A payload written, or the error that stopped it ("field block_id:
/// Value too large to fit in a uint8: 300").
struct encoded {
    std::optional<std::string> payload;
    std::string error;
};

class codec {
public:
    codec(Vexo::class_tables ground, Vexo::class_tables telemetry, Link_map::map aircraft);

    /// Reads a payload that arrived at the end that takes `towards`.
    decoded decode(std::string_view payload, direction towards) const;

    /// The payload of message `id` of class `c`, from or for aircraft `a`,
    /// with `values` (fields missing from it at their type's default).
    encoded encode(Link_map::link_class c, long id, const Link_map::aircraft& a, const Vexo::Values& values) const;

    /// What the ground end does with a bus message of class "ground", id
    /// `id`: only a forwarded message whose "ac_id" is one of the link's
    /// aircraft goes down the link (sent, with its payload); a forwarded
    /// message that does not fit a payload is refused (the error names the
    /// field); anything else is ignored.
    struct forwarding {
        enum class verdict { ignored, sent, refused } what = verdict::ignored;
        const Link_map::aircraft* aircraft = nullptr;
        std::string payload;  ///< sent
        std::string error;    ///< refused
    };
    forwarding forward(long id, const Vexo::Values& values) const;

    const Vexo::class_tables& tables(Link_map::link_class c) const;
    const Link_map::map& aircraft() const { return aircraft_; }

private:
    Vexo::class_tables ground_;
    Vexo::class_tables telemetry_;
    Link_map::map aircraft_;
};

}  // namespace Link_codec
