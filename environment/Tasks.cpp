#include "environment/Tasks.h"

#include "environment/States.h"

#include "geo/Local_frame.h"
#include "log/Escape.h"
#include "log/Logger.h"
#include "message/Order_values.h"
#include "mission/Ground_messages.h"
#include "mission/Plan_messages.h"

namespace Tasks {

namespace {

namespace plan = Plan_messages;
namespace ground = Ground_messages;

std::string pair_text(long x, long y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

void log_line(context& c, const std::string& text) { Logger::write(c.log, log_tag, text); }

/// The log line of a received order: "recieves ORDER(ARGUMENTS)\n". The
/// aircraft id is what the planner sent, and some orders log it before it
/// is looked up: it is shown escaped, cut to a line.
std::string shown_id(const std::string& id) { return Escape::shown(id); }

/// The log line of a received order: "recieves ORDER(ARGUMENTS)\n".
void log_received(context& c, const char* order, const std::string& arguments) {
    log_line(c, std::string("recieves ") + order + "(" + arguments + ")\n");
}

// Northing and altitude are kept, so both waypoints lie level on an east-west line: (100,50,80)
// moved by 300 gives (400,50,80).
local_point east_of(const local_point& p, long metres) { return {p.x + metres, p.y, p.z}; }

/// MOVE_WAYPOINT's values for waypoint `wp` at `p`; raises the conversion's
/// error.
Vexo::Values waypoint_values(const std::string& id, long wp, const local_point& p) {
    const Local_frame::degrees g = Local_frame::degrees_of_local({static_cast<double>(p.x), static_cast<double>(p.y)});
    return {{ground::ac_id_field, Vexo::String{id}},
            {ground::wp_id_field, Vexo::Int{wp}},
            {ground::alt_field, Vexo::Float{static_cast<double>(p.z)}},
            {ground::lat_field, Vexo::Float{g.lat}},
            {ground::long_field, Vexo::Float{g.long_}}};
}

void start_pattern(context& c, const std::string& id, const local_point& p1, const local_point& p2,
                   long Registry::aircraft_entry::*block, Registry::task task, const Orders::task& order) {
    Registry::aircraft_entry& entry = c.aircraft.find(id);
    // Both points are converted before anything is sent: a point that the
    // projection refuses leaves the aircraft's flight plan as it was.
    const Vexo::Values first = waypoint_values(id, first_waypoint, p1);
    const Vexo::Values second = waypoint_values(id, second_waypoint, p2);
    c.outbox.send(Outbox::ground_class, ground::move_waypoint, first);
    c.outbox.send(Outbox::ground_class, ground::move_waypoint, second);
    jump_to_block(c, id, entry.*block);
    entry.current_task = task;
    entry.open_task = order;
    entry.drop_block_seen = false;
    // The planner's receipt: what this program sent before it read the
    // order (a drop's SUCCESS repeated from the nop block, an eight's last
    // outcomes) reaches the planner before this, what it sends after
    // belongs to the order. An aircraft not heard has no state to tell
    // (and no planner tasks it).
    if (entry.phase != Registry::phase::unheard)
        States::send_state(c, id, entry);
}

}  // namespace

void jump_to_block(context& c, const std::string& id, long block) {
    c.outbox.send(Outbox::ground_class, ground::jump_to_block,
                  {{ground::ac_id_field, Vexo::String{id}}, {ground::block_id_field, Vexo::Int{block}}});
}

void move_waypoint(context& c, const std::string& id, long wp, const local_point& p) {
    c.outbox.send(Outbox::ground_class, ground::move_waypoint, waypoint_values(id, wp, p));
}

void send_event(context& c, const std::string& event, std::string_view id) {
    const std::string ac_id(id);
    // Logged ahead of the send, so the line is present even when the send raises.
    log_line(c, "sends " + event + "(" + ac_id + ")\n");
    c.outbox.send(Outbox::plan_class, plan::event,
                  {{plan::ac_id_field, Vexo::String{ac_id}}, {plan::event_field, Vexo::String{event}}});
}

void start_scan(context& c, const std::string& id, const local_point& p1, const local_point& p2) {
    start_pattern(c, id, p1, p2, &Registry::aircraft_entry::scan_block, Registry::ScanTask{},
                  Orders::Scan{p1.x, p1.y, p2.x, p2.y, p1.z});
}

void start_drop(context& c, const std::string& id, const local_point& p) {
    start_pattern(c, id, p, east_of(p, drop_second_offset_m), &Registry::aircraft_entry::drop_block,
                  Registry::DropTask{}, Orders::Drop{p.x, p.y, p.z});
}

void start_eight(context& c, const std::string& id, const local_point& p) {
    start_pattern(c, id, p, east_of(p, eight_second_offset_m), &Registry::aircraft_entry::eight_block,
                  Registry::EightTask{}, Orders::Eight{p.x, p.y, p.z});
}

void on_toff(context& c, const std::string&, const Vexo::Values& values) {
    const std::string id = Order_values::order_of_values(plan::toff, values).ac_id;
    const Registry::aircraft_entry& entry = c.aircraft.find(id);
    log_received(c, plan::toff, shown_id(id));
    jump_to_block(c, id, entry.takeoff_block);
}

void on_land(context& c, const std::string&, const Vexo::Values& values) {
    const std::string id = Order_values::order_of_values(plan::land, values).ac_id;
    const Registry::aircraft_entry& entry = c.aircraft.find(id);
    jump_to_block(c, id, entry.land_block);
    send_event(c, plan::landed_event, id);
}

void on_scan(context& c, const std::string&, const Vexo::Values& values) {
    const Order_values::addressed order = Order_values::order_of_values(plan::scan, values);
    const Orders::Scan& s = std::get<Orders::Scan>(order.order);
    log_received(c, plan::scan, shown_id(order.ac_id) + ", " + pair_text(s.x1, s.y1) + ", " + pair_text(s.x2, s.y2));
    start_scan(c, order.ac_id, {s.x1, s.y1, s.z}, {s.x2, s.y2, s.z});
}

void on_drop(context& c, const std::string&, const Vexo::Values& values) {
    const Order_values::addressed order = Order_values::order_of_values(plan::drop, values);
    const Orders::Drop& d = std::get<Orders::Drop>(order.order);
    log_received(c, plan::drop, shown_id(order.ac_id) + ", " + pair_text(d.x, d.y));
    start_drop(c, order.ac_id, {d.x, d.y, d.z});
}

void on_eight(context& c, const std::string&, const Vexo::Values& values) {
    const Order_values::addressed order = Order_values::order_of_values(plan::eight, values);
    const Orders::Eight& e = std::get<Orders::Eight>(order.order);
    log_received(c, plan::eight, shown_id(order.ac_id) + ", " + pair_text(e.x, e.y));
    start_eight(c, order.ac_id, {e.x, e.y, e.z});
}

}  // namespace Tasks
