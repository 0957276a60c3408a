#pragma once
/// What a map shows, as plain values: the mission's waypoints and goals,
/// each goal's state, the aircraft with their position, heading, track and
/// planned route, and the outcomes reported. Positions are in the mission's
/// local frame (metres east and north of its reference point, the origin);
/// turning bus positions into it is the caller's work (geo/Local_frame).
///
/// Pure values and functions; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/Mission.h"

namespace Draw {

/// A point of the local frame, metres.
struct point {
    double x = 0.0;  ///< metres east of the reference point
    double y = 0.0;  ///< metres north of the reference point
    bool operator==(const point&) const = default;
};

/// Where a goal stands in the mission.
enum class goal_state {
    waiting,       ///< no plan holds it
    planned,       ///< in the plan of the aircraft `goal_mark::aircraft`
    being_served,  ///< the aircraft `goal_mark::aircraft` flies its order now
    served,        ///< reported done
    timed_out,     ///< its last order timed out
};

/// "waiting", "planned", "being served", "served", "timed out".
const char* name_of(goal_state s);

struct goal_mark {
    Mission::goal goal;
    goal_state state = goal_state::waiting;
    /// Index into scene::aircraft of the aircraft that plans or serves it
    /// (planned, being_served); none otherwise.
    std::optional<std::size_t> aircraft;
};

struct aircraft_mark {
    std::string id;  ///< shown escaped
    /// Its last reported position, if any was.
    std::optional<point> at;
    double heading_deg = 0.0;  ///< course over ground, degrees clockwise from north
    /// Past positions, oldest first (the last one is usually `at`).
    std::vector<point> track;
    /// The route it is planned to fly, in flying order (the points of its
    /// orders); drawn from `at` (or the origin when it has no position).
    std::vector<point> route;
    /// Nothing heard of it for a while: its arrow is drawn hollow, where it
    /// was last heard.
    bool hollow = false;
};

/// An event reported at a place: SUCCESS, TIMEOUT, LANDED or another.
struct outcome_mark {
    std::string id;     ///< the aircraft's id, shown escaped
    std::string event;  ///< shown escaped
    point at;
    int count = 1;  ///< how many times it was reported there (" xN" when > 1)
};

struct scene {
    std::string title;         ///< shown escaped above a file's map; may be empty
    std::string origin_label;  ///< the reference point's label ("ref 43.4624N 1.2727E"); may be empty
    std::vector<Mission::waypoint> waypoints;
    std::vector<goal_mark> goals;
    std::vector<aircraft_mark> aircraft;
    std::vector<outcome_mark> outcomes;
};

/// A box of the local frame, metres; empty until a point is added.
struct bounds {
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    bool empty = true;
    void add(point p);
};

/// Everything the scene places (the origin included), so that a view
/// fitting it shows the whole mission and its flights.
bounds bounds_of(const scene& s);

/// The points that place a goal: its waypoint, or a search's four corners
/// in the order a, b, c, d.
std::vector<point> points_of(const Mission::goal& g);

}  // namespace Draw
