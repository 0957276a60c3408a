#pragma once
/// How long the aircraft take to fly the environment's orders, as the
/// simulated aircraft (tools/acsim) fly them: the model behind the
/// planning times. Pure geometry; no wind (the ground speed is the air
/// speed).
///
/// The flight, order by order (positions in metres of the local frame,
/// speeds in m/s, times in seconds):
/// - TOFF: straight ahead on the aircraft's course (north for a first
///   take-off), climbing at climb_rate to the flight altitude: alt /
///   climb_rate seconds, alt * speed / climb_rate metres along the course.
/// - SCAN x1 y1 x2 y2: to the first point of the sweep (the corner x1, y1),
///   then one sweep (Task_paths::scan_path, the one the aircraft fly):
///   parallel legs along the longer side, two radii apart, at least two. The outcome
///   comes at the end of the sweep, where the task ends.
/// - EIGHT x y: to the point, then one figure eight through it (two loops
///   of Task_paths::eight_path), whose tip the environment places
///   eight_half_length east of it. The task ends back at the point.
/// - DROP x y: straight to the point; the task ends there.
/// - LAND: to the touchdown point, descending at most at climb_rate:
///   max(distance / speed, alt / climb_rate) seconds.
/// The time between an outcome and the next order is not counted.

#include <vector>

#include "decision/fleet/Action.h"
#include "geo/Local_frame.h"

namespace Flight_times {

using Local_frame::point;

/// Climb and descent rate, metres per second (4).
inline constexpr double climb_rate = 4.0;
/// Turn radius flown when the mission gives none (0 or less), metres (50).
inline constexpr double default_radius = 50.0;
/// Distance from the point of an EIGHT to the tip of its eight, metres
/// (150, east of the point: the environment's second waypoint).
inline constexpr double eight_half_length = 150.0;

/// The points an order makes the aircraft pass once it has reached the
/// first, in order: the sweep of a SCAN, the eight of an EIGHT (back to
/// its point), the one point of a DROP.
std::vector<point> path_of(const Tasks_status::action& a, double radius);

/// Length of the polyline, metres.
double length_of(const std::vector<point>& path);

/// The figure eight an EIGHT at `at` makes the aircraft fly: the points of
/// Task_paths::eight_path with its tip eight_half_length east of `at`, then
/// `at` again, where the task ends (2 * Task_paths::eight_points_per_loop + 1
/// points).
std::vector<point> eight_at(point at);

/// Seconds to take off to `alt`, and where the climb ends.
double takeoff_seconds(double alt);
point takeoff_end(point ground, double course_deg, double speed, double alt);

/// Seconds to land at `touchdown` from `from` at altitude `alt`.
double landing_seconds(point from, point touchdown, double speed, double alt);

/// Metres left to fly of a task whose path is `path`, for an aircraft at
/// `at`: along the path from the nearest point of it when the aircraft is
/// within on_path_metres of it, else to the first point and the whole path.
double remaining_metres(const std::vector<point>& path, point at);

/// How close to its path an aircraft counts as flying it, metres (5).
inline constexpr double on_path_metres = 5.0;

}  // namespace Flight_times
