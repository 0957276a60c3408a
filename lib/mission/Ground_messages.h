#pragma once
/// The vocabulary of the message class "ground", spoken between the ground
/// station and the aircraft it controls: the names of its messages and of
/// their fields, each named once. The messages themselves (ids, field
/// order, field types) are the dictionary's, conf/messages.xml.
///
/// Reports (ground station to everyone), with the fields each carries:
///   NAV_STATUS    ac_id, cur_block, cur_stage, block_time, stage_time,
///                 dist_to_wp          where the aircraft is in its flight
///                                     plan: block and stage numbers, the
///                                     seconds spent in each, the metres
///                                     to the target waypoint
///   FLIGHT_PARAM  ac_id, lat, long, alt, course, speed
///                                     where the aircraft is in space:
///                                     WGS84 degrees, metres, degrees
///                                     clockwise from north, m/s
/// Commands (environment to the aircraft, forwarded by the ground station):
///   JUMP_TO_BLOCK  ac_id, block_id                 go to a block of the
///                                                  flight plan
///   MOVE_WAYPOINT  ac_id, wp_id, lat, long, alt    move a waypoint of it

namespace Ground_messages {

/// The message class.
inline constexpr const char* class_name = "ground";

/// Reports.
inline constexpr const char* nav_status = "NAV_STATUS";
inline constexpr const char* flight_param = "FLIGHT_PARAM";

/// Commands.
inline constexpr const char* jump_to_block = "JUMP_TO_BLOCK";
inline constexpr const char* move_waypoint = "MOVE_WAYPOINT";

/// Fields.
inline constexpr const char* ac_id_field = "ac_id";  ///< the aircraft id, in every message
inline constexpr const char* cur_block_field = "cur_block";
inline constexpr const char* cur_stage_field = "cur_stage";
inline constexpr const char* block_time_field = "block_time";
inline constexpr const char* stage_time_field = "stage_time";
inline constexpr const char* dist_to_wp_field = "dist_to_wp";
inline constexpr const char* lat_field = "lat";
inline constexpr const char* long_field = "long";
inline constexpr const char* alt_field = "alt";
inline constexpr const char* course_field = "course";
inline constexpr const char* speed_field = "speed";
inline constexpr const char* block_id_field = "block_id";
inline constexpr const char* wp_id_field = "wp_id";

}  // namespace Ground_messages
