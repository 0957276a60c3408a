#include "environment/Telemetry.h"

#include <array>
#include <string_view>
#include <variant>

#include "environment/States.h"
#include "log/Logger.h"
#include "mission/Plan_messages.h"

namespace Telemetry {

namespace {

/// DONE_ONCE reports that complete one turn of each pattern.
constexpr long scan_turn_reports = 1;
constexpr long eight_turn_reports = 2;

/// Position of the bit taken from each 32-bit output of the generator.
constexpr unsigned outcome_bit = 31;

/// The fields of NAV_STATUS that its handler reads, in the order it reads
/// them (lower case, as value_assoc compares names).
constexpr std::array<std::string_view, 3> nav_status_fields = {"ac_id", "cur_block", "block_time"};
/// The fields of FLIGHT_PARAM that its handler reads, in that order.
constexpr std::array<std::string_view, 4> flight_param_fields = {"ac_id", "long", "lat", "alt"};

/// `found`, or, when it is nullptr, value_assoc's error for the absent
/// field `name`.
const Vexo::Value& present(const Vexo::Value* found, std::string_view name, const Vexo::Values& values) {
    return found != nullptr ? *found : Vexo::value_assoc(name, values);
}

/// The aircraft id as string_assoc gives it, without a copy when the value
/// is a String (as read from a line); `spare` holds the text of any other
/// kind.
std::string_view id_text(const Vexo::Value& v, std::string& spare) {
    if (v.is<Vexo::String>())
        return v.as<Vexo::String>().value;
    spare = Vexo::string_of_value(v);
    return spare;
}

}  // namespace

bool draw_outcome(Tasks::context& c) { return ((c.outcomes() >> outcome_bit) & 1u) != 0; }

const char* outcome_name(bool timeout) {
    return timeout ? Plan_messages::timeout_event : Plan_messages::success_event;
}

void on_nav_status(Tasks::context& c, const std::string&, const Vexo::Values& values) {
    // The checks and their errors in the order of string_assoc("ac_id"),
    // int_assoc("cur_block"), int32_assoc("block_time"), then the lookup.
    const auto [ac_id, cur_block, block_time] = Vexo::first_values(nav_status_fields, values);
    std::string spare;
    const std::string_view id = id_text(present(ac_id, nav_status_fields[0], values), spare);
    const long block = Vexo::int_of_value(present(cur_block, nav_status_fields[1], values));
    if (!present(block_time, nav_status_fields[2], values).is<Vexo::Int32>())
        Vexo::int32_assoc(nav_status_fields[2], values);  // raises its error for the kind
    Registry::aircraft_entry& entry = c.aircraft.find(id);

    bool told = true;  // an event of this report says where the aircraft stands
    if (entry.last_block == entry.takeoff_block && block != entry.last_block)
        Tasks::send_event(c, Plan_messages::flying_event, id);
    else if (entry.last_block == entry.init_block && block == entry.kill_block)
        Tasks::send_event(c, Plan_messages::ready_event, id);
    else if (!(entry.reported && entry.last_block != entry.kill_block && block == entry.kill_block))
        told = false;
    else {
        // On the ground, motors off, straight from a block of its flight:
        // the aircraft's link started over (a new one reports the kill
        // block first). Whatever was ordered before is gone with it.
        entry.current_task = Registry::NoTask{};
        entry.open_task.reset();
        entry.done_count = 0;
        Tasks::send_event(c, Plan_messages::ready_event, id);
    }
    // A drop succeeds at every report in the nop block once the aircraft
    // has flown its drop block for this order: until then the nop block is
    // where the drop before ended, and its reports may still be coming.
    if (block == entry.drop_block) entry.drop_block_seen = true;
    if (block == entry.nop_block && entry.drop_block_seen &&
        std::holds_alternative<Registry::DropTask>(entry.current_task)) {
        entry.open_task.reset();
        Tasks::send_event(c, Plan_messages::success_event, id);
    }
    States::follow(c, id, entry, block, told);
    entry.last_block = block;
    entry.reported = true;
}

void on_flight_param(Tasks::context& c, const std::string&, const Vexo::Values& values) {
    // The checks and their errors in the order of string_assoc("ac_id"),
    // the lookup, then float_assoc of "long", "lat" and "alt".
    const auto found = Vexo::first_values(flight_param_fields, values);
    std::string spare;
    const std::string_view id = id_text(present(found[0], flight_param_fields[0], values), spare);
    Registry::aircraft_entry& entry = c.aircraft.find(id);
    for (std::size_t k = 1; k < found.size(); ++k)
        if (!present(found[k], flight_param_fields[k], values).is<Vexo::Float>())
            Vexo::float_assoc(flight_param_fields[k], values);  // raises its error for the kind
    entry.alt = present(found[3], flight_param_fields[3], values).as<Vexo::Float>().value;
    // An aircraft first heard in a block of no known kind: its altitude
    // tells whether it is in the air.
    if (entry.phase == Registry::phase::unheard && entry.reported)
        States::follow(c, id, entry, entry.last_block, false);
}

void on_done_once(Tasks::context& c, const std::string& sender, const Vexo::Values&) {
    Registry::aircraft_entry& entry = c.aircraft.find(sender);
    entry.done_count += 1;
    Logger::write(c.log, Tasks::log_tag, "recieves DONE_ONCE(" + sender + ")\n");
    bool scan_done = std::holds_alternative<Registry::ScanTask>(entry.current_task) &&
                     entry.done_count >= scan_turn_reports;
    bool eight_done = std::holds_alternative<Registry::EightTask>(entry.current_task) &&
                      entry.done_count >= eight_turn_reports;
    if (scan_done || eight_done) {
        entry.open_task.reset();
        Tasks::send_event(c, outcome_name(draw_outcome(c)), sender);
        entry.done_count = 0;
    }
}

}  // namespace Telemetry
