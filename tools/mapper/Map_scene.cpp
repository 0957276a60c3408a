/*
 * Turns a recorded picture into a scene that can be drawn, keeping nothing between calls. scene_of
 * copies the title and waypoints, then derives what the picture lacks: a state for each goal, by
 * scanning the outcomes, and a place and heading for each aircraft, from the end of its track.
 * Outcomes are thus used twice, for goal states and as markers.
 */
#include "mapper/Map_scene.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <variant>

namespace Map {

namespace {

Draw::point point_of(Local_frame::point p) { return {p.x, p.y}; }

/// Distance from p to the box around the goal's points (0 inside).
double distance_to(const Mission::goal& g, Draw::point p) {
    Draw::bounds b;
    for (const Draw::point& q : Draw::points_of(g))
        b.add(q);
    // Between the edges both differences are negative or zero and 0 wins. A box from x 0 to 100
    // and p.x = 130 give max(-130, 0, 30) = 30.
    const double dx = std::max({b.x_min - p.x, 0.0, p.x - b.x_max});
    const double dy = std::max({b.y_min - p.y, 0.0, p.y - b.y_max});
    return std::hypot(dx, dy);
}

Draw::goal_state state_of(const Mission::goal& g, const std::vector<outcome>& outcomes) {
    Draw::goal_state state = Draw::goal_state::waiting;
    for (const outcome& o : outcomes) {
        // An outcome names no goal, so one lying near two goals sets the state of both.
        if (distance_to(g, point_of(o.at)) > outcome_distance)
            continue;
        if (o.event == "SUCCESS")
            state = Draw::goal_state::served;
        if (o.event == "TIMEOUT")
            state = Draw::goal_state::timed_out;
    }
    return state;
}

double heading_of(const std::vector<Local_frame::point>& points) {
    if (points.size() < 2)
        return 0.0;
    // A move due east gives 90, one due west -90: the range is -180 to 180, not 0 to 360.
    const Local_frame::point &a = points[points.size() - 2], &b = points.back();
    // Clockwise from north: atan2 of east over north.
    return std::atan2(b.x - a.x, b.y - a.y) * 180.0 / M_PI;
}

}  // namespace

std::string origin_label() {
    std::ostringstream text;
    text << "ref " << Local_frame::reference_lat_deg << "N " << Local_frame::reference_long_deg << "E";
    return text.str();
}

Draw::scene scene_of(const picture& p) {
    Draw::scene s;
    s.title = p.title;
    s.origin_label = origin_label();
    s.waypoints = p.waypoints;
    for (const Mission::goal& g : p.goals)
        s.goals.push_back({g, state_of(g, p.outcomes), std::nullopt});
    for (const track& t : p.tracks) {
        Draw::aircraft_mark a;
        a.id = t.id;
        for (const Local_frame::point& q : t.points)
            a.track.push_back(point_of(q));
        if (!t.points.empty())
            a.at = point_of(t.points.back());
        a.heading_deg = heading_of(t.points);
        s.aircraft.push_back(std::move(a));
    }
    for (const outcome& o : p.outcomes)
        s.outcomes.push_back({o.id, o.event, point_of(o.at), o.count});
    return s;
}

}  // namespace Map
