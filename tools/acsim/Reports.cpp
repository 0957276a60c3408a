/*
 * Turns the state of a simulated aircraft into the values lists of its two bus messages, reading
 * the aircraft without changing it.
 */
#include "acsim/Reports.h"

#include <algorithm>
#include <cmath>

#include "geo/Local_frame.h"
#include "errors/Errors.h"

namespace Reports {

namespace {

/// The largest value of a uint8 field.
constexpr int uint8_max = 255;

std::int32_t whole_seconds(double seconds) { return static_cast<std::int32_t>(std::floor(seconds)); }

}  // namespace

Vexo::Values nav_status(const std::string& id, const Flight::aircraft& a, std::optional<int> entered) {
    const int block = entered.value_or(a.block_no());
    // A block number out of range is refused, because a clipped one would name another block; the
    // stage below is merely capped at 255.
    if (block < 0 || block > uint8_max)
        throw errors::InvalidArgument("Reports: block number " + std::to_string(block) + " does not fit NAV_STATUS");
    // One advance can pass through several blocks. For one already left, the timers and stage
    // belong to its successor, so zeros are sent; the distance is still the present one.
    const bool current = block == a.block_no();
    const int stage = current ? std::min(a.stage(), uint8_max) : 0;
    return {
        {"ac_id", Vexo::String{id}},
        {"cur_block", Vexo::Int{block}},
        {"cur_stage", Vexo::Int{stage}},
        {"block_time", Vexo::Int32{current ? whole_seconds(a.block_time()) : 0}},
        {"stage_time", Vexo::Int32{current ? whole_seconds(a.stage_time()) : 0}},
        {"dist_to_wp", Vexo::Float{a.distance_to_target()}},
    };
}

Vexo::Values flight_param(const std::string& id, const Flight::aircraft& a) {
    const Local_frame::degrees at = Local_frame::degrees_of_local({a.position().x, a.position().y});
    return {
        {"ac_id", Vexo::String{id}},
        {"lat", Vexo::Float{at.lat}},
        {"long", Vexo::Float{at.long_}},
        {"alt", Vexo::Float{a.alt()}},
        {"course", Vexo::Float{a.course()}},
        {"speed", Vexo::Float{a.speed()}},
    };
}

}  // namespace Reports
