#pragma once
/// The vocabulary of the message class "PLAN" that the planner and the
/// environment speak: the names of the task orders, of their fields and of
/// the events that answer them, each named once. The messages themselves
/// (ids, field order, field types) are the dictionary's, conf/messages.xml.
///
/// Orders (planner to environment), with the fields each carries:
///   TOFF  ac_id                          take off
///   SCAN  ac_id, x1, y1, x2, y2, z       scan the rectangle of two corners
///   DROP  ac_id, x, y, z                 drop at a point
///   EIGHT ac_id, x, y, z                 fly a figure eight at a point
///   LAND  ac_id                          land
/// Coordinates are whole metres of the local frame (geo/Local_frame.h),
/// z the altitude in metres.
///
/// Answer (environment to planner): EVENT with ac_id and event, the event
/// being one of READY, FLYING, LANDED, SUCCESS, TIMEOUT.

namespace Plan_messages {

/// The message class.
inline constexpr const char* class_name = "PLAN";

/// Orders.
inline constexpr const char* toff = "TOFF";
inline constexpr const char* scan = "SCAN";
inline constexpr const char* drop = "DROP";
inline constexpr const char* eight = "EIGHT";
inline constexpr const char* land = "LAND";

/// The answer.
inline constexpr const char* event = "EVENT";

/// Fields.
inline constexpr const char* ac_id_field = "ac_id";
inline constexpr const char* x_field = "x";
inline constexpr const char* y_field = "y";
inline constexpr const char* z_field = "z";
inline constexpr const char* x1_field = "x1";
inline constexpr const char* y1_field = "y1";
inline constexpr const char* x2_field = "x2";
inline constexpr const char* y2_field = "y2";
inline constexpr const char* event_field = "event";

/// Events, the values of EVENT's "event" field.
inline constexpr const char* ready_event = "READY";      ///< on the ground, in its kill block after init
inline constexpr const char* flying_event = "FLYING";    ///< left its takeoff block
inline constexpr const char* landed_event = "LANDED";    ///< the landing was ordered
inline constexpr const char* success_event = "SUCCESS";  ///< the task succeeded
inline constexpr const char* timeout_event = "TIMEOUT";  ///< the task's outcome was a time-out

}  // namespace Plan_messages
