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
///
/// State (environment to planner): STATE with ac_id, state, task and the
/// task's x1, y1, x2, y2, z. The environment sends it for every aircraft it
/// has heard whenever a peer joins the bus, and for one aircraft when its
/// first report comes, so that a planner that joins late, or one that
/// meets a restarted environment, knows each aircraft without waiting for
/// events sent before it was there. state: WAITING (on the ground, not yet
/// ready), READY, FLYING, LANDING, LANDED; task: the SCAN, DROP or EIGHT
/// last ordered and not yet ended by an outcome, or NONE (for DROP and
/// EIGHT, x1, y1 is the point and x2, y2 the same point).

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
/// The state of one aircraft.
inline constexpr const char* state = "STATE";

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
inline constexpr const char* state_field = "state";
inline constexpr const char* task_field = "task";

/// Events, the values of EVENT's "event" field.
inline constexpr const char* ready_event = "READY";      ///< on the ground, in its kill block after init
inline constexpr const char* flying_event = "FLYING";    ///< left its takeoff block
inline constexpr const char* landed_event = "LANDED";    ///< the landing was ordered
inline constexpr const char* success_event = "SUCCESS";  ///< the task succeeded
inline constexpr const char* timeout_event = "TIMEOUT";  ///< the task's outcome was a time-out

/// States, the values of STATE's "state" field.
inline constexpr const char* waiting_state = "WAITING";  ///< heard, on the ground, not ready yet
inline constexpr const char* ready_state = "READY";      ///< on the ground in its kill block
inline constexpr const char* flying_state = "FLYING";    ///< in the air (taking off, on a task, waiting for one)
inline constexpr const char* landing_state = "LANDING";  ///< in its land block
inline constexpr const char* landed_state = "LANDED";    ///< on the ground after its land block
/// STATE's "task" when no task is under way.
inline constexpr const char* no_task = "NONE";

}  // namespace Plan_messages
