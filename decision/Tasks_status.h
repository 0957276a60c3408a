#pragma once
/// Aircraft and goal state of the decision program: one state record per
/// mission aircraft (shared by reference with the planning thread), the
/// goals not yet served, the planning times handed to the solver, and the
/// order of the environment program that serves a goal.
///
/// Planning times: every aircraft starts at default_waypoint (HOME, 0,0)
/// and its stop node is a return to HOME, so a route's time is the time to
/// fly it and come back. Times are straight-line distances divided by the
/// aircraft's air speed (wind is not taken into account). A search goal is
/// entered at the min corner of its rectangle and left at the max corner;
/// serving it costs the sweep: lanes along x spaced by twice the aircraft's
/// radius (one lane when the radius is not positive or the rectangle is
/// lower than one spacing), i.e. lanes * width + height metres. Identify
/// and drop goals cost nothing beyond reaching their waypoint.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Model.h"
#include "Tasks_synchro.h"
#include "mission/Mission.h"

namespace Tasks_status {

/// One order of the environment program (message class "PLAN") that serves
/// a goal. Positions are whole metres of the local frame; z is the flight
/// altitude. Only the fields of the message are meaningful: EIGHT and DROP
/// use x, y, z; SCAN uses x1, y1, x2, y2, z (min and max corners).
struct action {
    std::string name;  ///< "EIGHT", "SCAN" or "DROP"
    Mission::goal goal;
    long x = 0, y = 0, z = 0;
    long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const action&) const = default;
};

/// One line: "EIGHT x=10 y=20 z=50", "DROP x=10 y=20 z=50",
/// "SCAN x1=0 y1=0 x2=200 y2=100 z=50".
std::string string_of_action(const action& a);

/// The order that serves g at altitude alt (metres): Identify -> EIGHT at
/// its waypoint, Search -> SCAN of the rectangle that holds its four
/// corners, Drop -> DROP at its waypoint. Coordinates are rounded to the
/// nearest metre.
/// Raises errors::InvalidArgument "Tasks_status.action_of_goal: coordinate
/// out of range" for a coordinate that is not finite or beyond
/// max_coordinate.
action action_of_goal(const Mission::goal& g, double alt = 0.0);

/// Largest coordinate accepted in an order (1e9 m).
inline constexpr double max_coordinate = 1.0e9;

/// One aircraft of the mission, shared by reference.
struct Aircraft_state {
    explicit Aircraft_state(const Mission::aircraft& a);
    const Mission::aircraft aircraft;
    const std::string& id() const { return aircraft.id; }
    /// Balls carried (sensors.balls, clamped to 0 .. INT_MAX).
    const int solver_count;
    /// Carries video (sensors.video).
    const bool solver_flag;
    /// The aircraft's plan, replaced by the planning thread. Read and write
    /// it only with Tasks_synchro planning_lock held.
    std::vector<action> plan;
    /// Available for planning; written by the main thread, read by any.
    std::atomic<bool> available{true};
};

using Aircraft_list = std::vector<std::shared_ptr<Aircraft_state>>;
using Goal_list = std::vector<Mission::goal>;

/// The planning times of a run (pure): seconds[a][i][j] over the nodes of
/// Model.h for the aircraft and goals given, scores from the goals.
Model::Planning_times planning_times_of(const Aircraft_list& acs, const Goal_list& goals);

/// What the planning thread needs of the status; tests put their own in.
class Source {
public:
    virtual ~Source() = default;
    virtual Aircraft_list get_available_acs() = 0;
    virtual Goal_list current_goals() = 0;
    virtual Model::Planning_times get_planning_times(const std::pair<Aircraft_list, Goal_list>& run) = 0;
    virtual action action_of_goal(const Mission::goal& g, double alt) = 0;
};

/// The status of one mission. All operations may be called from any
/// thread; availability and served goals are guarded inside.
class Status : public Source {
public:
    /// Raises errors::InvalidArgument "Tasks_status: air speed of aircraft
    /// <id> is not positive" (speed zero, negative or not finite). synchro
    /// (whose planning_lock guards the plans) must outlive the status.
    explicit Status(const Mission::mission& m, Tasks_synchro::Synchro& synchro = Tasks_synchro::shared());

    /// Every aircraft of the mission, in mission order.
    const Aircraft_list& aircraft() const { return acs_; }
    /// The record of the aircraft with this id (the first if ids repeat).
    /// Raises errors::NotFound "Tasks_status: unknown aircraft <id>".
    std::shared_ptr<Aircraft_state> find(const std::string& id) const;
    /// Sets the availability of every record of this id (a mission may
    /// list one id twice; the console's rows of it send the same id).
    /// Returns false, changing nothing, when no record has this id.
    bool set_available(const std::string& id, bool available);

    /// The plan of every aircraft, in mission order, read together under
    /// planning_lock.
    std::vector<std::vector<action>> plans() const;

    /// Marks the first not yet served mission goal equal to g as served.
    /// Raises errors::NotFound "Tasks_status: no such goal to serve".
    void mark_served(const Mission::goal& g);

    /// The available aircraft, in mission order.
    Aircraft_list get_available_acs() override;
    /// The mission's goals not yet served, in mission order.
    Goal_list current_goals() override;
    Model::Planning_times get_planning_times(const std::pair<Aircraft_list, Goal_list>& run) override;
    action action_of_goal(const Mission::goal& g, double alt) override;

private:
    Tasks_synchro::Synchro& synchro_;
    Aircraft_list acs_;
    Goal_list goals_;
    mutable std::mutex mutex_;  // guards served_
    std::vector<bool> served_;
};

}  // namespace Tasks_status
