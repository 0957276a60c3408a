#include "environment/Telemetry.h"

#include <variant>

#include "environment/States.h"
#include "log/Logger.h"
#include "message/Report_values.h"
#include "mission/Plan_messages.h"
#include "mission/Telemetry_messages.h"

namespace Telemetry {

namespace {

/// DONE_ONCE reports that complete one turn of each pattern.
constexpr long scan_turn_reports = 1;
constexpr long eight_turn_reports = 2;

/// Position of the bit taken from each 32-bit output of the generator.
constexpr unsigned outcome_bit = 31;

}  // namespace

bool draw_outcome(Tasks::context& c) { return ((c.outcomes() >> outcome_bit) & 1u) != 0; }

const char* outcome_name(bool timeout) { return timeout ? Plan_messages::timeout_event : Plan_messages::success_event; }

void on_nav_status(Tasks::context& c, const std::string&, const Vexo::Values& values) {
    // Every field's error before the lookup's.
    std::string spare;
    const Report_values::nav_status report = Report_values::nav_status_of_values(values, spare);
    // Read where the reader left them: a copy of the id would load at once
    // what the reader has just stored in two halves, and wait for them.
    const std::string_view& id = report.ac_id;
    const long block = report.cur_block;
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
    if (block == entry.drop_block)
        entry.drop_block_seen = true;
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
    // The lookup's error before the position's.
    std::string spare;
    const std::string_view id = Report_values::ac_id_of_values(values, spare);
    Registry::aircraft_entry& entry = c.aircraft.find(id);
    entry.alt = Report_values::position_of_values(values).alt;
    // An aircraft first heard in a block of no known kind: its altitude
    // tells whether it is in the air.
    if (entry.phase == Registry::phase::unheard && entry.reported)
        States::follow(c, id, entry, entry.last_block, false);
}

void on_done_once(Tasks::context& c, const std::string& sender, const Vexo::Values&) {
    const Report_values::done_once report = Report_values::done_once_of(sender);
    const std::string& id = report.ac_id;
    Registry::aircraft_entry& entry = c.aircraft.find(id);
    entry.done_count += 1;
    Logger::write(c.log, Tasks::log_tag, std::string("recieves ") + Telemetry_messages::done_once + "(" + id + ")\n");
    bool scan_done =
        std::holds_alternative<Registry::ScanTask>(entry.current_task) && entry.done_count >= scan_turn_reports;
    bool eight_done =
        std::holds_alternative<Registry::EightTask>(entry.current_task) && entry.done_count >= eight_turn_reports;
    if (scan_done || eight_done) {
        entry.open_task.reset();
        Tasks::send_event(c, outcome_name(draw_outcome(c)), id);
        entry.done_count = 0;
    }
}

}  // namespace Telemetry
