#include "environment/Tasks.h"

#include "geo/Local_frame.h"
#include "log/Logger.h"
#include "mission/Plan_messages.h"

namespace Tasks {

namespace {

namespace plan = Plan_messages;

std::string pair_text(long x, long y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

void log_line(context& c, const std::string& text) { Logger::write(c.log, log_tag, text); }

/// The log line of a received order: "recieves ORDER(ARGUMENTS)\n".
void log_received(context& c, const char* order, const std::string& arguments) {
    log_line(c, std::string("recieves ") + order + "(" + arguments + ")\n");
}

/// The aircraft id, the altitude then the point of a DROP or EIGHT, read in
/// the order ac_id, z, y, x.
struct point_order {
    std::string id;
    local_point p;
};

point_order read_point_order(const Vexo::Values& values) {
    point_order order;
    order.id = Vexo::string_assoc(plan::ac_id_field, values);
    order.p.z = Vexo::int_assoc(plan::z_field, values);
    order.p.y = Vexo::int_assoc(plan::y_field, values);
    order.p.x = Vexo::int_assoc(plan::x_field, values);
    return order;
}

local_point east_of(const local_point& p, long metres) { return {p.x + metres, p.y, p.z}; }

/// MOVE_WAYPOINT's values for waypoint `wp` at `p`; raises the conversion's
/// error.
Vexo::Values waypoint_values(const std::string& id, long wp, const local_point& p) {
    const Local_frame::degrees g = Local_frame::degrees_of_local({static_cast<double>(p.x), static_cast<double>(p.y)});
    return {{"ac_id", Vexo::String{id}},
            {"wp_id", Vexo::Int{wp}},
            {"alt", Vexo::Float{static_cast<double>(p.z)}},
            {"lat", Vexo::Float{g.lat}},
            {"long", Vexo::Float{g.long_}}};
}

void start_pattern(context& c, const std::string& id, const local_point& p1, const local_point& p2,
                   long Registry::aircraft_entry::*block, Registry::task task) {
    Registry::aircraft_entry& entry = c.aircraft.find(id);
    // Both points are converted before anything is sent: a point that the
    // projection refuses leaves the aircraft's flight plan as it was.
    const Vexo::Values first = waypoint_values(id, first_waypoint, p1);
    const Vexo::Values second = waypoint_values(id, second_waypoint, p2);
    c.outbox.send(Outbox::ground_class, "MOVE_WAYPOINT", first);
    c.outbox.send(Outbox::ground_class, "MOVE_WAYPOINT", second);
    jump_to_block(c, id, entry.*block);
    entry.current_task = task;
    entry.drop_block_seen = false;
}

}  // namespace

void jump_to_block(context& c, const std::string& id, long block) {
    c.outbox.send(Outbox::ground_class, "JUMP_TO_BLOCK",
                  {{"ac_id", Vexo::String{id}}, {"block_id", Vexo::Int{block}}});
}

void move_waypoint(context& c, const std::string& id, long wp, const local_point& p) {
    c.outbox.send(Outbox::ground_class, "MOVE_WAYPOINT", waypoint_values(id, wp, p));
}

void send_event(context& c, const std::string& event, std::string_view id) {
    const std::string ac_id(id);
    log_line(c, "sends " + event + "(" + ac_id + ")\n");
    c.outbox.send(Outbox::plan_class, plan::event,
                  {{plan::ac_id_field, Vexo::String{ac_id}}, {plan::event_field, Vexo::String{event}}});
}

void start_scan(context& c, const std::string& id, const local_point& p1, const local_point& p2) {
    start_pattern(c, id, p1, p2, &Registry::aircraft_entry::scan_block, Registry::ScanTask{});
}

void start_drop(context& c, const std::string& id, const local_point& p) {
    start_pattern(c, id, p, east_of(p, drop_second_offset_m), &Registry::aircraft_entry::drop_block,
                  Registry::DropTask{});
}

void start_eight(context& c, const std::string& id, const local_point& p) {
    start_pattern(c, id, p, east_of(p, eight_second_offset_m), &Registry::aircraft_entry::eight_block,
                  Registry::EightTask{});
}

void on_toff(context& c, const std::string&, const Vexo::Values& values) {
    std::string id = Vexo::string_assoc(plan::ac_id_field, values);
    const Registry::aircraft_entry& entry = c.aircraft.find(id);
    log_received(c, plan::toff, id);
    jump_to_block(c, id, entry.takeoff_block);
}

void on_land(context& c, const std::string&, const Vexo::Values& values) {
    std::string id = Vexo::string_assoc(plan::ac_id_field, values);
    const Registry::aircraft_entry& entry = c.aircraft.find(id);
    jump_to_block(c, id, entry.land_block);
    send_event(c, plan::landed_event, Vexo::string_assoc(plan::ac_id_field, values));
}

void on_scan(context& c, const std::string&, const Vexo::Values& values) {
    // Looked up by name in this order; the altitude once for each corner.
    std::string id = Vexo::string_assoc(plan::ac_id_field, values);
    local_point p1;
    p1.z = Vexo::int_assoc(plan::z_field, values);
    p1.y = Vexo::int_assoc(plan::y1_field, values);
    p1.x = Vexo::int_assoc(plan::x1_field, values);
    local_point p2;
    p2.z = Vexo::int_assoc(plan::z_field, values);
    p2.y = Vexo::int_assoc(plan::y2_field, values);
    p2.x = Vexo::int_assoc(plan::x2_field, values);
    log_received(c, plan::scan, id + ", " + pair_text(p1.x, p1.y) + ", " + pair_text(p2.x, p2.y));
    start_scan(c, id, p1, p2);
}

void on_drop(context& c, const std::string&, const Vexo::Values& values) {
    point_order order = read_point_order(values);
    log_received(c, plan::drop, order.id + ", " + pair_text(order.p.x, order.p.y));
    start_drop(c, order.id, order.p);
}

void on_eight(context& c, const std::string&, const Vexo::Values& values) {
    point_order order = read_point_order(values);
    log_received(c, plan::eight, order.id + ", " + pair_text(order.p.x, order.p.y));
    start_eight(c, order.id, order.p);
}

}  // namespace Tasks
