/*
 * Derives each aircraft's phase from its reported blocks and tells planners about it with STATE
 * messages. When a peer joins, send_all sends the state of each aircraft already heard and marks
 * the others with state_owed. follow_first settles that debt once a report gives the aircraft a
 * first phase other than waiting. Both send through send_state, so the log line and the message
 * carry the same values.
 */
#include "environment/States.h"

#include "log/Logger.h"
#include "message/Order_values.h"
#include "mission/Plan_messages.h"

namespace States {

namespace plan = Plan_messages;
using Registry::phase;

const char* name_of(phase p) {
    switch (p) {
    case phase::unheard:
        return "";
    case phase::waiting:
        return plan::waiting_state;
    case phase::ready:
        return plan::ready_state;
    case phase::flying:
        return plan::flying_state;
    case phase::landing:
        return plan::landing_state;
    case phase::landed:
        return plan::landed_state;
    }
    return "";
}

phase phase_after(const Registry::aircraft_entry& e, long block) {
    if (block == e.init_block)
        return phase::waiting;
    if (block == e.kill_block)
        return phase::ready;
    if (block == e.land_block)
        return phase::landing;
    if (block == e.takeoff_block || block == e.scan_block || block == e.eight_block || block == e.drop_block ||
        block == e.nop_block)
        return phase::flying;
    // Reached only for a block that is none of the eight. With land_block 5, reports 5, 5, 9, 9
    // give landing, landing, landed, landed: the last falls through to the next test, which keeps
    // the phase.
    if (e.phase == phase::landing)
        return phase::landed;
    if (e.phase != phase::unheard)
        return e.phase;
    // Only an unheard aircraft gets this far, and altitude alone decides: 1.5 gives flying,
    // exactly 1.0 gives landed, and no altitude leaves it unheard for a later report to settle.
    if (!e.alt)
        return phase::unheard;
    return *e.alt > ground_altitude_m ? phase::flying : phase::landed;
}

void follow_first(Tasks::context& c, std::string_view id, Registry::aircraft_entry& e, long block, bool told) {
    e.phase = phase_after(e, block);
    if (e.phase == phase::unheard)
        return;
    // WAITING tells a planner nothing: READY comes as an event.
    if (!e.state_owed || e.phase == phase::waiting)
        return;
    // Cleared before the test of told, because an event that already announced the phase settles
    // the debt as well.
    e.state_owed = false;
    if (told)
        return;
    // Heard first in the air or back on the ground: under way before this
    // program started.
    if (e.phase != phase::ready)
        Logger::write(
            c.log, Tasks::log_tag,
            "found " + std::string(id) + ": " + name_of(e.phase) + " in block " + std::to_string(block) + "\n");
    send_state(c, id, e);
}

void send_state(Tasks::context& c, std::string_view id, const Registry::aircraft_entry& e) {
    const Order_values::reported_state s{std::string(id), name_of(e.phase), e.open_task};
    const std::string task = e.open_task ? Orders::name_of(*e.open_task) : plan::no_task;
    Logger::write(c.log, Tasks::log_tag, "sends STATE(" + s.ac_id + ", " + s.state + ", " + task + ")\n");
    c.outbox.send(Outbox::plan_class, plan::state, Order_values::values_of_state(s));
}

void send_all(Tasks::context& c) {
    for (const std::string& id : c.aircraft.ids()) {
        Registry::aircraft_entry* e = c.aircraft.find_opt(id);
        if (!e)
            continue;
        // One flag covers several joins: however many peers arrive before the aircraft is heard, a
        // single STATE is owed.
        if (e->phase == phase::unheard)
            e->state_owed = true;  // told as soon as it is heard
        else
            send_state(c, id, *e);
    }
}

}  // namespace States
