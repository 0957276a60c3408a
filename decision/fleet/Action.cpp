/*
 * Turns a mission goal into the order that serves it, in whole metres. The goal's kind picks the
 * order, and a search area is first reduced to its bounding box. Each number then passes one range
 * check and rounding.
 */
#include "decision/fleet/Action.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "errors/Errors.h"

namespace Tasks_status {
namespace {

long metres_of(double v) {
    // NaN compares false with the limit, so it needs its own test; the limit also keeps the result
    // within a 32-bit long.
    if (!std::isfinite(v) || std::fabs(v) > max_coordinate)
        throw errors::InvalidArgument("Tasks_status.action_of_goal: coordinate out of range");
    return std::lround(v);
}

struct Point {
    double x = 0.0, y = 0.0;
};

struct Rectangle {
    Point min, max;
};

Rectangle rectangle_of(const Mission::Search& s) {
    // Corners may come in any order: (0,50), (100,0), (200,50), (100,100) give 0,0 to 200,100.
    const Mission::waypoint* corners[] = {&s.a, &s.b, &s.c, &s.d};
    Rectangle r{{s.a.x, s.a.y}, {s.a.x, s.a.y}};
    for (const auto* c : corners) {
        r.min.x = std::min(r.min.x, c->x);
        r.min.y = std::min(r.min.y, c->y);
        r.max.x = std::max(r.max.x, c->x);
        r.max.y = std::max(r.max.y, c->y);
    }
    return r;
}

}  // namespace

std::string string_of_action(const action& a) { return Orders::text_of(a.order); }

action action_of_goal(const Mission::goal& g, double alt) {
    const long z = metres_of(alt);
    if (const auto* s = std::get_if<Mission::Search>(&g)) {
        Rectangle r = rectangle_of(*s);
        return {Orders::Scan{metres_of(r.min.x), metres_of(r.min.y), metres_of(r.max.x), metres_of(r.max.y), z}, g};
    }
    if (const auto* i = std::get_if<Mission::Identify>(&g))
        return {Orders::Eight{metres_of(i->wp.x), metres_of(i->wp.y), z}, g};
    // std::get throws if the goal is none of the three kinds.
    const Mission::waypoint& wp = std::get<Mission::Drop>(g).wp;
    return {Orders::Drop{metres_of(wp.x), metres_of(wp.y), z}, g};
}

}  // namespace Tasks_status
