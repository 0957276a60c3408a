#pragma once
/// How the aircraft and the message classes of the bus are carried in the
/// binary payloads of a radio link.
///
/// A payload has room for two numbers only, a sender id and a message id,
/// each one byte (lib/message/Binary.h). The link gives them this meaning:
///
/// - Sender id: the aircraft the packet is from (down the link) or for (up
///   the link). An aircraft id of the bus is a text ("3" and "03" are two
///   aircraft), so the link is told which number each of its aircraft
///   wears: "-a 3" gives aircraft "3" the sender id 3 (an id that is a
///   plain decimal number 0..255 without leading zero wears its own value),
///   "-a SCOUT:7" or "-a 03:7" gives it 7. Two aircraft of one link may not
///   share a number. Both ends of a link must be given the same pairs.
///
/// - Message id: one number space for the two classes that cross the link.
///   A message of class "ground" travels under its dictionary id; a message
///   of class "telemetry" under 128 plus its dictionary id (DONE_ONCE, id 1
///   of "telemetry", is 129 on the link; NAV_STATUS, id 1 of "ground", is
///   1). Ids of 128 and more in "ground", and of 128 and more in
///   "telemetry", cannot cross the link.
///
/// - Direction: the messages of class "ground" whose link mode is
///   "forwarded" (JUMP_TO_BLOCK, MOVE_WAYPOINT) go up, from the ground to
///   the aircraft; every other message of the two classes (NAV_STATUS,
///   FLIGHT_PARAM, DONE_ONCE) comes down, from the aircraft. Each end takes
///   only what travels towards it.
///
/// On the bus, a message from an aircraft is sent under the aircraft's id
/// as the sender, as the aircraft say it when they are on the bus
/// themselves. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Link_map {

/// The two classes that cross a link.
enum class link_class { ground, telemetry };

/// The class name in the dictionary ("ground", "telemetry").
std::string_view class_name(link_class c);

/// The offset of "telemetry" ids on the link (128).
inline constexpr long telemetry_base = 128;

/// The link id of the message `id` of class `c`; std::nullopt when that
/// message cannot cross (its id outside 0..127).
std::optional<std::uint8_t> link_id_of(link_class c, long id);

/// The class and dictionary id of a link id.
struct class_id {
    link_class of;
    long id;
    bool operator==(const class_id&) const = default;
};
class_id class_id_of(std::uint8_t link_id);

/// One aircraft of a link.
struct aircraft {
    std::string ac_id;       ///< its id on the bus
    std::uint8_t sender_id;  ///< its number in the payloads
    bool operator==(const aircraft&) const = default;
};

/// Reads "ID" or "ID:NUMBER" (the text of one -a option). Errors
/// (errors::InvalidArgument):
/// - "aircraft 'TEXT': an empty id" when ID is empty;
/// - "aircraft 'ID' needs a sender id: write ID:NUMBER with NUMBER 0..255"
///   when ID alone is not a plain number 0..255;
/// - "aircraft 'TEXT': sender id 'NUMBER' is not a number 0..255".
/// An id may not hold blanks or control characters (it is one word on the
/// bus): "aircraft 'TEXT': an id is one word".
aircraft aircraft_of_string(std::string_view text);

/// The aircraft of one link.
class map {
public:
    /// Refuses (errors::InvalidArgument) an empty list ("a link serves at
    /// least one aircraft (-a)"), an aircraft named twice ("aircraft 'ID'
    /// named twice") and a number worn twice ("aircraft 'A' and 'B' both
    /// have sender id N").
    explicit map(std::vector<aircraft> served);

    const std::vector<aircraft>& served() const { return served_; }
    /// The aircraft of that number, or nullptr.
    const aircraft* by_sender(std::uint8_t sender_id) const;
    /// The aircraft of that bus id, or nullptr.
    const aircraft* by_ac_id(std::string_view ac_id) const;

private:
    std::vector<aircraft> served_;
};

}  // namespace Link_map
