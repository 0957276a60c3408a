/*
 * Gives goal states their names and works out how much ground a scene covers. bounds_of gathers
 * the origin, waypoints, goals, aircraft and outcomes into one box, asking points_of where a goal
 * lies and bounds::add to widen the box. Nothing is kept between calls.
 */
#include "draw/Scene.h"

#include <algorithm>
#include <array>
#include <variant>

namespace Draw {

const char* name_of(goal_state s) {
    switch (s) {
    case goal_state::waiting:
        return "waiting";
    case goal_state::planned:
        return "planned";
    case goal_state::being_served:
        return "being served";
    case goal_state::served:
        return "served";
    case goal_state::timed_out:
        return "timed out";
    }
    return "?";
}

void bounds::add(point p) {
    // The first point sets both corners; widening the zeroed defaults instead would pull (0, 0)
    // into a box that may not hold it.
    if (empty) {
        x_min = x_max = p.x;
        y_min = y_max = p.y;
        empty = false;
        return;
    }
    x_min = std::min(x_min, p.x);
    x_max = std::max(x_max, p.x);
    y_min = std::min(y_min, p.y);
    y_max = std::max(y_max, p.y);
}

std::vector<point> points_of(const Mission::goal& g) {
    if (const auto* s = std::get_if<Mission::Search>(&g))
        return {{s->a.x, s->a.y}, {s->b.x, s->b.y}, {s->c.x, s->c.y}, {s->d.x, s->d.y}};
    if (const auto* i = std::get_if<Mission::Identify>(&g))
        return {{i->wp.x, i->wp.y}};
    const auto& d = std::get<Mission::Drop>(g);
    return {{d.wp.x, d.wp.y}};
}

bounds bounds_of(const scene& s) {
    bounds b;
    // Adding the origin first means the result is never empty, even for a blank scene.
    b.add({0, 0});
    for (const Mission::waypoint& w : s.waypoints)
        b.add({w.x, w.y});
    for (const goal_mark& g : s.goals)
        for (const point& p : points_of(g.goal))
            b.add(p);
    for (const aircraft_mark& a : s.aircraft) {
        if (a.at)
            b.add(*a.at);
        for (const point& p : a.track)
            b.add(p);
        for (const point& p : a.route)
            b.add(p);
    }
    for (const outcome_mark& o : s.outcomes)
        b.add(o.at);
    return b;
}

}  // namespace Draw
