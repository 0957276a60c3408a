/*
 * Turns the state of a Flight::aircraft into values lists for the caller to send. Both functions
 * only read the aircraft, so a report shows it as the last advance or order left it.
 */
#include "acsim/Reports.h"

#include <algorithm>
#include <cmath>

#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "mission/Ground_messages.h"

namespace Reports {

namespace {

namespace ground = Ground_messages;

/// The largest value of a uint8 field.
constexpr int uint8_max = 255;

std::int32_t whole_seconds(double seconds) { return static_cast<std::int32_t>(std::floor(seconds)); }

}  // namespace

Vexo::Values nav_status(const std::string& id, const Flight::aircraft& a, std::optional<int> entered) {
    const int block = entered.value_or(a.block_no());
    // A block out of range raises, since a clamped number would name another block; a stage is
    // merely capped, so 300 goes out as 255.
    if (block < 0 || block > uint8_max)
        throw errors::InvalidArgument("Reports: block number " + std::to_string(block) + " does not fit NAV_STATUS");
    // One advance can pass through several blocks, so `entered` may already be behind the
    // aircraft. Entered 3 while now in 4 reports block 3 with stage and times 0, but the distance
    // is still that of block 4.
    const bool current = block == a.block_no();
    const int stage = current ? std::min(a.stage(), uint8_max) : 0;
    return {
        {ground::ac_id_field, Vexo::String{id}},
        {ground::cur_block_field, Vexo::Int{block}},
        {ground::cur_stage_field, Vexo::Int{stage}},
        {ground::block_time_field, Vexo::Int32{current ? whole_seconds(a.block_time()) : 0}},
        {ground::stage_time_field, Vexo::Int32{current ? whole_seconds(a.stage_time()) : 0}},
        {ground::dist_to_wp_field, Vexo::Float{a.distance_to_target()}},
    };
}

Vexo::Values flight_param(const std::string& id, const Flight::aircraft& a) {
    const Local_frame::degrees at = Local_frame::degrees_of_local({a.position().x, a.position().y});
    return {
        {ground::ac_id_field, Vexo::String{id}},         {ground::lat_field, Vexo::Float{at.lat}},
        {ground::long_field, Vexo::Float{at.long_}},     {ground::alt_field, Vexo::Float{a.alt()}},
        {ground::course_field, Vexo::Float{a.course()}}, {ground::speed_field, Vexo::Float{a.speed()}},
    };
}

}  // namespace Reports
