#pragma once
/// The paths that the flight plan's patterns fly in the local frame
/// (geo/Local_frame.h): the sweep of a scan and the figure eight. The
/// simulated aircraft flies them, and planning estimates the time a task
/// takes from them. Pure functions; safe from any thread.

#include <vector>

#include "geo/Local_frame.h"

namespace Task_paths {

using point = Local_frame::point;

/// The smallest side of a scanned rectangle, metres (10): a narrower
/// rectangle is flown this wide, around its centre.
inline constexpr double min_scan_extent = 10.0;
/// The smallest distance between two scan legs, metres (20).
inline constexpr double min_leg_spacing = 20.0;
/// The smallest half-length of a figure eight, metres (10): waypoints 1 and
/// 2 closer than this give an eight of this size, pointing east.
inline constexpr double min_eight_half_length = 10.0;
/// Points per loop of a figure eight (24).
inline constexpr int eight_points_per_loop = 24;

/// The legs of a scan of the rectangle with opposite corners a and b,
/// `spacing` metres apart (at least min_leg_spacing), as the list of leg
/// ends in flying order: legs run parallel to the longer side of the
/// rectangle (along x when the sides are equal), the first starts at the
/// corner of a, and there are at least two (one on each far side); each
/// side shorter than min_scan_extent is first widened to it around the
/// centre.
std::vector<point> scan_path(point a, point b, double spacing);

/// The figure eight (a lemniscate) whose crossing is `centre` and one of
/// whose tips is `tip` (the other tip opposite), as eight_points_per_loop
/// points per loop, 2 * eight_points_per_loop in all: point 0 and point
/// eight_points_per_loop are the crossing, the loop through `tip` comes
/// second; the eight closes on point 0. A tip closer than
/// min_eight_half_length is replaced by a point that far east of the
/// centre.
std::vector<point> eight_path(point centre, point tip);

}  // namespace Task_paths
