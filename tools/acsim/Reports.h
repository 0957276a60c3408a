#pragma once
/// What a simulated aircraft says on the bus, as values lists of the
/// dictionary's messages (class "ground"), sent under the aircraft's id:
///
///     NAV_STATUS    ac_id cur_block cur_stage block_time stage_time dist_to_wp
///     FLIGHT_PARAM  ac_id lat long alt course speed
///
/// Times are whole seconds (rounded down), positions degrees (WGS84) and
/// metres, the course degrees clockwise from north, speeds m/s. Pure.

#include <optional>
#include <string>

#include "acsim/Flight.h"
#include "message/Values.h"

namespace Reports {

/// NAV_STATUS of `a`. With `entered`, the report of a block the aircraft
/// went to during the last advance: that block, its time 0 unless it is the
/// current block. Raises errors::InvalidArgument "Reports: block number %d
/// does not fit NAV_STATUS" for a number outside 0..255 (the field is uint8).
Vexo::Values nav_status(const std::string& id, const Flight::aircraft& a, std::optional<int> entered = std::nullopt);

/// FLIGHT_PARAM of `a`. Raises Frame's errors for a position outside the
/// reference point's UTM zone.
Vexo::Values flight_param(const std::string& id, const Flight::aircraft& a);

}  // namespace Reports
