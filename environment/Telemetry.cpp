#include "environment/Telemetry.h"

#include <variant>

#include "log/Logger.h"
#include "mission/Plan_messages.h"

namespace Telemetry {

namespace {

/// DONE_ONCE reports that complete one turn of each pattern.
constexpr long scan_turn_reports = 1;
constexpr long eight_turn_reports = 2;

/// Position of the bit taken from each 32-bit output of the generator.
constexpr unsigned outcome_bit = 31;

}  // namespace

bool draw_outcome(Tasks::context& c) { return ((c.outcomes() >> outcome_bit) & 1u) != 0; }

const char* outcome_name(bool timeout) {
    return timeout ? Plan_messages::timeout_event : Plan_messages::success_event;
}

void on_nav_status(Tasks::context& c, const std::string&, const Vexo::Values& values) {
    std::string id = Vexo::string_assoc("ac_id", values);
    long block = Vexo::int_assoc("cur_block", values);
    Vexo::int32_assoc("block_time", values);
    Registry::aircraft_entry& entry = c.aircraft.find(id);

    if (entry.last_block == entry.takeoff_block && block != entry.last_block)
        Tasks::send_event(c, Plan_messages::flying_event, id);
    else if (entry.last_block == entry.init_block && block == entry.kill_block)
        Tasks::send_event(c, Plan_messages::ready_event, id);
    else if (entry.reported && entry.last_block != entry.kill_block && block == entry.kill_block) {
        // On the ground, motors off, straight from a block of its flight:
        // the aircraft's link started over (a new one reports the kill
        // block first). Whatever was ordered before is gone with it.
        entry.current_task = Registry::NoTask{};
        entry.done_count = 0;
        Tasks::send_event(c, Plan_messages::ready_event, id);
    }
    if (block == entry.nop_block && std::holds_alternative<Registry::DropTask>(entry.current_task))
        Tasks::send_event(c, Plan_messages::success_event, id);
    entry.last_block = block;
    entry.reported = true;
}

void on_flight_param(Tasks::context& c, const std::string&, const Vexo::Values& values) {
    std::string id = Vexo::string_assoc("ac_id", values);
    c.aircraft.find(id);
    Vexo::float_assoc("long", values);
    Vexo::float_assoc("lat", values);
    Vexo::float_assoc("alt", values);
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
        Tasks::send_event(c, outcome_name(draw_outcome(c)), sender);
        entry.done_count = 0;
    }
}

}  // namespace Telemetry
