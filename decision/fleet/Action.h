#pragma once
/// The orders of the environment program that serve the mission's goals,
/// as the fleet's records and the executive hold them.

#include <string>

#include "mission/Mission.h"
#include "mission/Orders.h"

namespace Tasks_status {

/// One order of the environment program that serves a goal: the SCAN,
/// DROP or EIGHT (mission/Orders.h) and the goal it serves.
struct action {
    Orders::task order;
    Mission::goal goal;
    bool operator==(const action&) const = default;
};

/// One line: "EIGHT x=10 y=20 z=50", "DROP x=10 y=20 z=50",
/// "SCAN x1=0 y1=0 x2=200 y2=100 z=50" (Orders::text_of).
std::string string_of_action(const action& a);

/// The order that serves g at altitude alt (metres): Identify -> EIGHT at
/// its waypoint, Search -> SCAN of the rectangle that holds its four
/// corners (the minimum corner first), Drop -> DROP at its waypoint. Coordinates are rounded to the
/// nearest metre.
/// Raises errors::InvalidArgument "Tasks_status.action_of_goal: coordinate
/// out of range" for a coordinate that is not finite or beyond
/// max_coordinate.
action action_of_goal(const Mission::goal& g, double alt = 0.0);

/// Largest coordinate accepted in an order (1e9 m).
inline constexpr double max_coordinate = 1.0e9;

}  // namespace Tasks_status
