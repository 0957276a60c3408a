#pragma once
/// The planning times of a run, from the present, in the flight model of
/// decision/fleet/Flight_times.h.
///
/// Where a route begins (start_of): an aircraft serving a goal keeps it and
/// starts its new route where that task ends, after the time left of it;
/// an aircraft in its climb starts where the climb ends; one in the air
/// with nothing under way starts where it was last reported; one on the
/// ground starts with a take-off from where it stands (its field's HOME
/// before any report). These starts are the start-node rows of the
/// planning times; the stop-node columns are the landing at the
/// aircraft's touchdown point.
///
/// A build takes time (of the order of a second at 10,000 goals:
/// bench/planning/build_bench): it looks at the clock once per row and
/// gives up at its limit's deadline, so that a planning budget covers the
/// build as well as the search.
/// Legs between goals depend only on the aircraft's speed and turn radius:
/// a fleet whose aircraft all share both gets one matrix for all of them
/// (Model::Planning_times), and in a mixed fleet those legs are worked out
/// once for the aircraft that share both and copied.

#include <chrono>
#include <functional>
#include <vector>

#include "decision/fleet/Aircraft_state.h"
#include "decision/solver/Model.h"
#include "errors/Errors.h"
#include "mission/Mission.h"

namespace Tasks_status {

/// Where a route begins: the point, and the seconds before the aircraft
/// can leave it (the rest of its task, or its take-off).
struct Start {
    Local_frame::point at;
    double seconds = 0.0;
};

/// The start of an aircraft whose record is `ac` (read under the lock).
Start start_of(const Aircraft_state& ac);

/// The seconds from `start` to the end of goal g's service for the
/// aircraft `ac`: its start's seconds, then the flight to the goal's entry
/// and its service at the air speed (not capped).
double first_leg_seconds(const Aircraft_state& ac, const Start& start, const Mission::goal& g);

/// How long a build may go on. Before each row of each matrix it looks at
/// the clock and raises Out_of_time once `deadline` has come; then it calls
/// `check` (when set), which may raise to end the build for a reason of
/// its caller's (a stop signal, a restart request). Either way the
/// exception leaves the build: nothing of it is kept or handed on.
struct Build_limit {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::function<void()> check;
};

/// A build that reached its deadline: "out of time building the planning
/// times of <G> goals and <A> aircraft".
class Out_of_time : public errors::Failure {
public:
    using Failure::Failure;
};

/// How many matrices planning_times_of gives these aircraft: 1 when there
/// are several and all have one air speed and one turn radius, else one
/// per aircraft.
std::size_t matrices_of(const Aircraft_list& acs);

/// The planning times of a run (pure but for the limit): seconds[a][i][j]
/// over the nodes of Model.h for the aircraft and goals given (one matrix
/// for all when matrices_of says so: Model::matrix_of reads either), each
/// aircraft's start-node row from starts[a], its stop-node column the
/// landing at its touchdown point, each leg at most Model::max_leg_seconds;
/// scores from the goals. Raises Out_of_time, or what limit.check raises.
Model::Planning_times planning_times_of(const Aircraft_list& acs, const std::vector<Start>& starts,
                                        const Goal_list& goals, const Build_limit& limit = {});

/// The same, every aircraft starting as its record says now (read without
/// the lock: for records that no other thread changes, as in a benchmark).
Model::Planning_times planning_times_of(const Aircraft_list& acs, const Goal_list& goals,
                                        const Build_limit& limit = {});

}  // namespace Tasks_status
