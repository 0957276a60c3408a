#pragma once
/// What the environment tells a planner of each aircraft so that one that
/// joins late, or that meets a restarted environment, need not wait for
/// events sent before it was there: the message STATE (class "PLAN",
/// mission/Plan_messages.h) with the aircraft's phase and the task it was
/// ordered and has not ended.
///
/// The phase follows the block of each NAV_STATUS:
///
/// | block                                  | phase                         |
/// |----------------------------------------|-------------------------------|
/// | init                                   | waiting                       |
/// | kill                                   | ready                         |
/// | takeoff, scan, eight, drop, nop        | flying                        |
/// | land                                   | landing                       |
/// | another, after land                    | landed                        |
/// | another, first heard                   | flying above ground_altitude_m (FLIGHT_PARAM), landed at or below it,
/// unheard until an altitude has come | | another, otherwise                     | unchanged                     |
///
/// A restarted environment knows only what the reports tell: the phase and
/// the position, never the task ordered before it started.
///
/// Sent: the state of every aircraft heard, when any peer joins the bus
/// (send_all), and of each aircraft not heard then as soon as its phase is
/// known to be other than waiting (READY follows as an event). Each STATE
/// after its log line "sends STATE(ID, STATE, TASK)". An aircraft owed
/// whose first known phase is flying, landing or landed was under way
/// before the program started: its state taken over from the reports is
/// told first, in the log line "found ID: STATE in block N".

#include <string>
#include <string_view>

#include "environment/Registry.h"
#include "environment/Tasks.h"

namespace States {

/// Altitude (FLIGHT_PARAM "alt", metres) above which an aircraft first
/// heard in a block of no known kind is taken to be in the air.
inline constexpr double ground_altitude_m = 1.0;

/// "WAITING", "READY", "FLYING", "LANDING", "LANDED" ("" for unheard).
const char* name_of(Registry::phase p);

/// The phase after a report in `block` (table above).
Registry::phase phase_after(const Registry::aircraft_entry& e, long block);

/// follow for an aircraft whose phase is not known yet.
void follow_first(Tasks::context& c, std::string_view id, Registry::aircraft_entry& e, long block, bool told);

/// Follows a NAV_STATUS in `block` (before last_block is set to it) or,
/// with the last block, a FLIGHT_PARAM: sets the phase, and when it is
/// first known writes the "found" line and sends the STATE owed, unless
/// the report's own event (`told`: READY or FLYING) has said it.
inline void follow(Tasks::context& c, std::string_view id, Registry::aircraft_entry& e, long block, bool told) {
    // Once the phase is known only the phase moves: every report but the
    // first of each aircraft stops here.
    if (e.phase != Registry::phase::unheard) {
        e.phase = phase_after(e, block);
        return;
    }
    follow_first(c, id, e, block, told);
}

/// Sends STATE of the aircraft `id`.
void send_state(Tasks::context& c, std::string_view id, const Registry::aircraft_entry& e);

/// Sends STATE of every aircraft heard, in registry order; the others owe
/// theirs until they are heard.
void send_all(Tasks::context& c);

}  // namespace States
