#pragma once
/// One aircraft's state record in the decision program: what the operator
/// said of it, what it is doing, where it was last reported, the action it
/// is serving and the goals it has served. The records are made and kept
/// by Tasks_status::Status, shared by reference with the planning thread;
/// everything that changes is guarded by Tasks_synchro's planning_lock.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decision/fleet/Action.h"
#include "decision/fleet/Airfield.h"
#include "geo/Local_frame.h"
#include "mission/Mission.h"

namespace Tasks_status {

/// The operator's word on an aircraft: only available ones are planned.
enum class Verdict { available, failed, lost };
/// What the aircraft is doing, as the executive knows it.
enum class Flight_state { on_ground, flying, landing, landed };

/// "available", "failed", "lost"; "on ground", "flying", "landing",
/// "landed".
const char* name_of(Verdict v);
const char* name_of(Flight_state f);

/// One report of the aircraft's telemetry (FLIGHT_PARAM).
struct Report {
    Local_frame::point at;  ///< local frame, metres
    double course = 0.0;    ///< degrees clockwise from north
    double alt = 0.0;       ///< metres above the field
    double speed = 0.0;     ///< ground speed, m/s
    bool operator==(const Report&) const = default;
};

/// One aircraft of the mission, shared by reference.
struct Aircraft_state {
    Aircraft_state(const Mission::aircraft& a, Airfield::field field = {});
    const Mission::aircraft aircraft;
    /// Where it took off from and where it lands.
    const Airfield::field field;
    const std::string& id() const { return aircraft.id; }
    /// Balls it carried at the start: sensors.balls (clamped to 0 .. INT_MAX).
    const int balls;
    /// Balls left to plan with: `balls` less the drops it has served and
    /// the drop it is serving, if any (a ball given to an order is not
    /// planned again; it comes back if that drop is not served).
    std::atomic<int> solver_count;
    /// Carries video (sensors.video).
    const bool solver_flag;

    // Guarded by Tasks_synchro planning_lock.
    /// The aircraft's plan, replaced by the planning thread: the walk's
    /// actions last-first (the goal reached last comes first).
    std::vector<action> plan;
    Verdict verdict = Verdict::available;
    Flight_state flight = Flight_state::on_ground;
    /// Last reported position and course (degrees clockwise from north).
    std::optional<Local_frame::point> position;
    double course = 0.0;
    /// The last report, and when it came (wall_seconds).
    std::optional<Report> report;
    double heard_at = 0.0;
    /// No report for silent_seconds: set and cleared by watch_silence only,
    /// so that the window, the log and the map tell one story.
    bool silent = false;
    /// The action under way.
    std::optional<action> serving;
    /// Where its take-off began while it climbs (TOFF ordered, FLYING not
    /// yet come): its route starts where the climb ends.
    std::optional<Local_frame::point> climb_from;
    /// The goals it has served, in order.
    std::vector<Mission::goal> served;
};

using Aircraft_list = std::vector<std::shared_ptr<Aircraft_state>>;
using Goal_list = std::vector<Mission::goal>;

}  // namespace Tasks_status
