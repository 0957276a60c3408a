#include "decision/fleet/Action.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <variant>

#include "errors/Errors.h"
#include "mission/Plan_messages.h"

namespace Tasks_status {
namespace {

long metres_of(double v) {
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

std::string string_of_action(const action& a) {
    std::ostringstream line;
    line << a.name;
    if (a.name == Plan_messages::scan)
        line << " x1=" << a.x1 << " y1=" << a.y1 << " x2=" << a.x2 << " y2=" << a.y2;
    else
        line << " x=" << a.x << " y=" << a.y;
    line << " z=" << a.z;
    return line.str();
}

action action_of_goal(const Mission::goal& g, double alt) {
    action a;
    a.goal = g;
    a.z = metres_of(alt);
    if (const auto* s = std::get_if<Mission::Search>(&g)) {
        Rectangle r = rectangle_of(*s);
        a.name = Plan_messages::scan;
        a.x1 = metres_of(r.min.x);
        a.y1 = metres_of(r.min.y);
        a.x2 = metres_of(r.max.x);
        a.y2 = metres_of(r.max.y);
        return a;
    }
    const bool identify = std::holds_alternative<Mission::Identify>(g);
    const Mission::waypoint& wp = identify ? std::get<Mission::Identify>(g).wp : std::get<Mission::Drop>(g).wp;
    a.name = identify ? Plan_messages::eight : Plan_messages::drop;
    a.x = metres_of(wp.x);
    a.y = metres_of(wp.y);
    return a;
}

}  // namespace Tasks_status
