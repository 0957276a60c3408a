#include "environment/Tasks.h"

#include "log/Logger.h"

namespace Tasks {

namespace {

using Latlong::angle_unit;

double degrees_of_radians(double radians) {
    return Latlong::convert_angle(angle_unit::radians, angle_unit::degrees, radians);
}

std::string pair_text(long x, long y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

void log_line(context& c, const std::string& text) { Logger::write(c.log, log_tag, text); }

/// The aircraft id, the altitude then the point of a DROP or EIGHT, read in
/// the order ac_id, z, y, x.
struct point_order {
    std::string id;
    local_point p;
};

point_order read_point_order(const Vexo::Values& values) {
    point_order order;
    order.id = Vexo::string_assoc("ac_id", values);
    order.p.z = Vexo::int_assoc("z", values);
    order.p.y = Vexo::int_assoc("y", values);
    order.p.x = Vexo::int_assoc("x", values);
    return order;
}

local_point east_of(const local_point& p, long metres) { return {p.x + metres, p.y, p.z}; }

void start_pattern(context& c, const std::string& id, const local_point& p1, const local_point& p2,
                   long Registry::aircraft_entry::*block, Registry::task task) {
    Registry::aircraft_entry& entry = c.aircraft.find(id);
    move_waypoint(c, id, first_waypoint, p1);
    move_waypoint(c, id, second_waypoint, p2);
    jump_to_block(c, id, entry.*block);
    entry.current_task = task;
}

}  // namespace

Latlong::utm reference_point() {
    Latlong::geographic origin{Latlong::convert_angle(angle_unit::degrees, angle_unit::radians, reference_lat_deg),
                               Latlong::convert_angle(angle_unit::degrees, angle_unit::radians, reference_long_deg)};
    return Latlong::utm_of(Latlong::geodesic_datum::WGS84)(origin);
}

Latlong::geographic geo_of_local(const Latlong::utm& reference, const local_point& p) {
    Latlong::offset moved{static_cast<double>(p.x), static_cast<double>(p.y)};
    return Latlong::of_utm(Latlong::geodesic_datum::WGS84)(Latlong::utm_add(reference, moved));
}

void jump_to_block(context& c, const std::string& id, long block) {
    c.outbox.send(Outbox::ground_class, "JUMP_TO_BLOCK",
                  {{"ac_id", Vexo::String{id}}, {"block_id", Vexo::Int{block}}});
}

void move_waypoint(context& c, const std::string& id, long wp, const local_point& p) {
    Latlong::geographic g = geo_of_local(c.reference_point, p);
    c.outbox.send(Outbox::ground_class, "MOVE_WAYPOINT",
                  {{"ac_id", Vexo::String{id}},
                   {"wp_id", Vexo::Int{wp}},
                   {"alt", Vexo::Float{static_cast<double>(p.z)}},
                   {"lat", Vexo::Float{degrees_of_radians(g.lat)}},
                   {"long", Vexo::Float{degrees_of_radians(g.long_)}}});
}

void send_event(context& c, const std::string& event, const std::string& id) {
    log_line(c, "sends " + event + "(" + id + ")\n");
    c.outbox.send(Outbox::plan_class, "EVENT", {{"ac_id", Vexo::String{id}}, {"event", Vexo::String{event}}});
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
    std::string id = Vexo::string_assoc("ac_id", values);
    const Registry::aircraft_entry& entry = c.aircraft.find(id);
    log_line(c, "recieves TOFF(" + id + ")\n");
    jump_to_block(c, id, entry.takeoff_block);
}

void on_land(context& c, const std::string&, const Vexo::Values& values) {
    std::string id = Vexo::string_assoc("ac_id", values);
    const Registry::aircraft_entry& entry = c.aircraft.find(id);
    jump_to_block(c, id, entry.land_block);
    send_event(c, "LANDED", Vexo::string_assoc("ac_id", values));
}

void on_scan(context& c, const std::string&, const Vexo::Values& values) {
    // Looked up by name in this order; the altitude once for each corner.
    std::string id = Vexo::string_assoc("ac_id", values);
    local_point p1;
    p1.z = Vexo::int_assoc("z", values);
    p1.y = Vexo::int_assoc("y1", values);
    p1.x = Vexo::int_assoc("x1", values);
    local_point p2;
    p2.z = Vexo::int_assoc("z", values);
    p2.y = Vexo::int_assoc("y2", values);
    p2.x = Vexo::int_assoc("x2", values);
    log_line(c, "recieves SCAN(" + id + ", " + pair_text(p1.x, p1.y) + ", " + pair_text(p2.x, p2.y) + ")\n");
    start_scan(c, id, p1, p2);
}

void on_drop(context& c, const std::string&, const Vexo::Values& values) {
    point_order order = read_point_order(values);
    log_line(c, "recieves DROP(" + order.id + ", " + pair_text(order.p.x, order.p.y) + ")\n");
    start_drop(c, order.id, order.p);
}

void on_eight(context& c, const std::string&, const Vexo::Values& values) {
    point_order order = read_point_order(values);
    log_line(c, "recieves EIGHT(" + order.id + ", " + pair_text(order.p.x, order.p.y) + ")\n");
    start_eight(c, order.id, order.p);
}

}  // namespace Tasks
