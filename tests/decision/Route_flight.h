#pragma once
// Flies a walk of actions with the simulated aircraft's flight model
// (tools/acsim/Flight.h), as the environment turns each order into
// waypoint moves and block jumps and answers with its outcome: the flown
// time of a route, to compare with its planned time. Shared by the unit
// tests and bench/mission.

#include <vector>

#include "acsim/Flight.h"
#include "decision/fleet/Tasks_status.h"
#include "decision/solver/Model.h"
#include "mission/Mission.h"

namespace Route_flight {

/// Simulated seconds from TOFF to the touchdown, on the ground at the
/// plan's HOME at first, each order given as soon as the previous one's
/// outcome comes (SCAN: the first sweep's DONE_ONCE; EIGHT: the second;
/// DROP: the "nop" block; TOFF: the block after "takeoff"), no wind.
/// An empty walk flies nothing: 0.
double flown_seconds(const Flight::plan& plan, const Mission::aircraft& a,
                     const std::vector<Tasks_status::action>& walk);

/// The planned time of aircraft `ac`'s route through `goals` (indices of
/// the run's goals, in walk order): the legs of its matrix from its start
/// node to its stop node. 0 for no goals.
double planned_seconds(const Model::Planning_times& times, std::size_t ac, std::size_t acs,
                       const std::vector<std::size_t>& goals);

}  // namespace Route_flight
