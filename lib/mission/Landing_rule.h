#pragma once
/// When an aircraft counts as landed, read from its telemetry: the rule the
/// console's "landed" and the mapper's LANDED mark share.
///
/// The environment reports LANDED as soon as it passes the LAND order on,
/// while the aircraft is still in the air; the aircraft has landed only
/// once a report of its own (FLIGHT_PARAM) puts it at ground height
/// (altitude at most ground_height above the field) with no ground speed
/// (at most still_speed). A landing block may hold an aircraft circling
/// low over the field: that is not yet landed, whatever the block.

namespace Landing_rule {

/// Metres above the field that still count as on the ground (1).
inline constexpr double ground_height = 1.0;
/// Ground speed that still counts as standing still, m/s (0.5).
inline constexpr double still_speed = 0.5;

/// Whether a report of altitude `alt` (metres above the field) and ground
/// speed `speed` (m/s) puts the aircraft at rest on the ground.
inline bool at_rest(double alt, double speed) { return alt <= ground_height && speed <= still_speed; }

}  // namespace Landing_rule
