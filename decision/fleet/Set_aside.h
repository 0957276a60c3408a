#pragma once
/// Goals a run leaves out. A goal that no available aircraft can serve (no
/// video for a search or identify goal, no ball left for a drop) or reach
/// (its leg from every capable aircraft's start longer than
/// Model::max_leg_seconds) is set aside, and one line says so on the
/// diagnostics stream, once until the reason changes (Goal_book keeps the
/// reason told last):
///     "decision: goal <name>: no aircraft with video"
///     "decision: goal <name>: no aircraft with a ball left"
///     "decision: goal <name>: no aircraft with video can reach it within 100000 s"
///     "decision: goal <name>: no aircraft with a ball left can reach it within 100000 s"
/// where <name> is the goal's waypoint (a search: its first corner). Legs
/// between two goals longer than that are planned as that long.

#include <optional>
#include <string>
#include <vector>

#include "decision/fleet/Aircraft_state.h"
#include "decision/fleet/Planning_times.h"
#include "mission/Mission.h"

namespace Tasks_status {

/// Why goal g is left out of a run of the aircraft `acs` starting at
/// `starts` (one each), or nullopt when one of them can serve and reach
/// it: "no aircraft with video", "no aircraft with a ball left", or either
/// followed by " can reach it within 100000 s". Reads the records (under
/// the lock).
std::optional<std::string> reason_to_set_aside(const Mission::goal& g, const Aircraft_list& acs,
                                               const std::vector<Start>& starts);

/// The name of a goal in the lines that set it aside: its waypoint, or a
/// search's first corner.
std::string name_of_goal(const Mission::goal& g);

/// "decision: goal <name>: <reason>", without the end of line.
std::string set_aside_line(const Mission::goal& g, const std::string& reason);

}  // namespace Tasks_status
