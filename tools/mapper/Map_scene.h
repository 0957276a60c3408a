#pragma once
/// The mapper's picture as a scene of the drawing module (draw/Painter.h),
/// which writes it as SVG or PNG.
///
/// - waypoints, goals, tracks and outcomes are carried over as they are;
/// - each aircraft is shown at the last point of its track, heading along
///   its last move (north when it has only one point);
/// - a goal's state comes from the outcomes reported near it: the last
///   SUCCESS or TIMEOUT within outcome_distance of its waypoint (of its
///   rectangle, for a search) makes it served or timed out; otherwise it is
///   waiting (the mapper does not hear plans).
///
/// Pure.

#include "draw/Scene.h"
#include "mapper/Map.h"

namespace Map {

/// How far from a goal an outcome is taken to be its own, metres (200):
/// an eight is flown around its waypoint, a drop reported along the run.
inline constexpr double outcome_distance = 200.0;

/// The reference point's label, "ref 43.4624N 1.2727E".
std::string origin_label();

Draw::scene scene_of(const picture& p);

}  // namespace Map
