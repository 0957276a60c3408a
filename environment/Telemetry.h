#pragma once
/// The aircraft's reports (NAV_STATUS and FLIGHT_PARAM of class "ground",
/// DONE_ONCE of class "telemetry") followed for every registered aircraft,
/// and the events they give to the planner (EVENT, sent with
/// Tasks::send_event, each after its log line "sends EVENT(ID)\n").
///
/// Per aircraft (c the block of a NAV_STATUS, L the last block before it,
/// 0 before the first report):
///
/// | report     | condition                                   | event          | then            |
/// |------------|---------------------------------------------|----------------|-----------------|
/// | NAV_STATUS | L = takeoff and c != L                      | FLYING         |                 |
/// | NAV_STATUS | otherwise, L = init and c = kill            | READY          |                 |
/// | NAV_STATUS | otherwise, L reported, L != kill, c = kill  | READY          | task := none, done_count := 0 |
/// | NAV_STATUS | also: c = nop with a DropTask               | SUCCESS        |                 |
/// | NAV_STATUS | always, after its events                    |                | last_block := c |
/// | DONE_ONCE  | ScanTask (count after increment >= 1)       | drawn outcome  | done_count := 0 |
/// | DONE_ONCE  | EightTask and count after increment >= 2    | drawn outcome  | done_count := 0 |
/// | DONE_ONCE  | otherwise                                   |                | count kept      |
///
/// The kill block comes after init when an aircraft starts, and straight
/// after a block of its flight when its link started over in flight (a
/// restarted simulator or ground station reports the kill block first):
/// READY both times, and the second time the task ordered before is
/// forgotten.
///
/// An outcome never changes the task. Handlers run on the main loop's
/// thread; a failure (unregistered aircraft, missing field, field of the
/// wrong kind) changes nothing and sends nothing.

#include <string>

#include "environment/Tasks.h"
#include "message/Values.h"

namespace Telemetry {

/// One fair bit from the context's outcome generator (the top bit of one
/// 32-bit output): true gives "TIMEOUT", false "SUCCESS". Nothing else
/// draws from that generator.
bool draw_outcome(Tasks::context& c);

/// "TIMEOUT" for true, "SUCCESS" for false.
const char* outcome_name(bool timeout);

/// Reads the report (Report_values::nav_status_of_values: "ac_id" as text,
/// "cur_block" Int or Int32, "block_time" Int32; the time is not kept),
/// finds the entry, sends FLYING or READY, then
/// SUCCESS, as the table says, and records the block. The sender is not
/// used.
void on_nav_status(Tasks::context& c, const std::string& sender, const Vexo::Values& values);

/// Reads "ac_id", finds the entry, then reads the position
/// (Report_values::position_of_values: "long", "lat" and "alt", each a
/// Float). Keeps the altitude, which tells an aircraft first heard in a
/// block of no known kind in the air or on the ground (States::follow).
void on_flight_param(Tasks::context& c, const std::string& sender, const Vexo::Values& values);

/// The sender is the aircraft id; the values are not used. Counts the
/// report, logs "recieves DONE_ONCE(ID)\n", and sends an outcome as the
/// table says.
void on_done_once(Tasks::context& c, const std::string& sender, const Vexo::Values& values);

}  // namespace Telemetry
