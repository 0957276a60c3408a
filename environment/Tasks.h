#pragma once
/// The planner's task orders (class "PLAN": TOFF, SCAN, DROP, EIGHT, LAND)
/// turned into flight-plan commands for the aircraft (class "ground":
/// MOVE_WAYPOINT, JUMP_TO_BLOCK), and the three senders that the telemetry
/// handlers use too.
///
/// Orders give their positions in whole metres of the local frame
/// (geo/Local_frame.h: x east and y north of the reference point) with z
/// metres of altitude.
///
/// For one scan, drop or eight order the messages go out in the order
/// MOVE_WAYPOINT 1, MOVE_WAYPOINT 2, JUMP_TO_BLOCK, and only once every
/// point of the order has been converted: an order is carried out whole or
/// not at all. Log lines are written
/// with Logger::write under the tag "env" on the context's log stream; the
/// aircraft id an order gives is shown there escaped (log/Escape.h).
///
/// Handlers run one at a time on the main loop's thread. A failure ends the
/// handler; what it did before (log lines, messages sent, entry changes)
/// stays done.

#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "environment/Outbox.h"
#include "environment/Registry.h"
#include "message/Values.h"

namespace Tasks {

/// Tag of every log line of the program.
inline constexpr std::string_view log_tag = "env";

/// Easting offset of waypoint 2 from the order's point, metres.
inline constexpr int drop_second_offset_m = 300;
inline constexpr int eight_second_offset_m = 150;

/// Waypoints of the flight plan moved by the orders.
inline constexpr long first_waypoint = 1;
inline constexpr long second_waypoint = 2;

/// The pseudo-random generator of the task outcomes: a 32-bit Mersenne
/// twister started from `outcome_seed` and never re-seeded, so that every
/// run draws the same sequence.
using outcome_generator = std::mt19937;
inline constexpr outcome_generator::result_type outcome_seed = 5489u;

/// A position of an order: whole metres of the local frame, and altitude.
struct local_point {
    long x = 0;  ///< east of the reference point
    long y = 0;  ///< north of the reference point
    long z = 0;  ///< altitude
    bool operator==(const local_point&) const = default;
};

/// The state that every handler works on, owned by the program for its
/// whole run.
struct context {
    Registry::aircraft_table& aircraft;
    Outbox::outbox& outbox;
    std::ostream& log;
    outcome_generator outcomes{outcome_seed};
};

/// Sends JUMP_TO_BLOCK ("ground") with ac_id `id` (String) and block_id
/// `block` (Int).
void jump_to_block(context& c, const std::string& id, long block);

/// Sends MOVE_WAYPOINT ("ground") with ac_id `id` (String), wp_id `wp`
/// (Int), alt p.z (Float, metres), lat and long of (p.x, p.y) in degrees
/// (Float, Local_frame::degrees_of_local). Raises the conversion's error
/// ("Latlong.of_utm") before sending anything.
void move_waypoint(context& c, const std::string& id, long wp, const local_point& p);

/// Writes the log line "sends EVENT(ID)\n", then sends EVENT ("PLAN") with
/// ac_id `id` and event `event` (both String).
void send_event(context& c, const std::string& event, std::string_view id);

/// The work of a scan, drop or eight order once read: find the entry,
/// convert both points, move waypoint 1 to the order's point (the scan's
/// first corner) and waypoint 2 to the second corner of the scan, 300 m
/// east of the drop point or 150 m east of the eight's, jump to the task's
/// block, then record the task in the entry. A failure of the lookup or of
/// either conversion ("Latlong.of_utm") sends nothing and leaves the entry
/// as it was.
void start_scan(context& c, const std::string& id, const local_point& p1, const local_point& p2);
void start_drop(context& c, const std::string& id, const local_point& p);
void start_eight(context& c, const std::string& id, const local_point& p);

/// Handlers of the orders; the sender is not used. The order is read with
/// Order_values::order_of_values: "ac_id" as text, the coordinates as
/// integers (Int or Int32). A missing field or a coordinate of another
/// kind fails before the log line; an unregistered aircraft fails with
/// errors::NotFound (TOFF before its log line, the others after theirs).
///
/// TOFF: log "recieves TOFF(ID)\n", jump to the takeoff block.
/// LAND: jump to the land block, then send_event("LANDED", id); no log line
///   of its own.
/// SCAN: log "recieves SCAN(ID, (X1,Y1), (X2,Y2))\n", start_scan.
/// DROP: log "recieves DROP(ID, (X,Y))\n", start_drop.
/// EIGHT: log "recieves EIGHT(ID, (X,Y))\n", start_eight.
void on_toff(context& c, const std::string& sender, const Vexo::Values& values);
void on_land(context& c, const std::string& sender, const Vexo::Values& values);
void on_scan(context& c, const std::string& sender, const Vexo::Values& values);
void on_drop(context& c, const std::string& sender, const Vexo::Values& values);
void on_eight(context& c, const std::string& sender, const Vexo::Values& values);

}  // namespace Tasks
