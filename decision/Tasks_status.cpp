/*
 * Keeps the aircraft records and served marks of a mission, and converts them into solver input
 * and its goals into orders. A planning run takes the available aircraft and the unserved goals,
 * then derives the time matrices from that same pair, so node numbers refer to positions in those
 * two lists. Goal geometry is shared: the rectangle used to time a search is also the one written
 * into its SCAN order. Plans are read under the synchro's planning_lock, served marks under the
 * status's own mutex, and availability is atomic.
 */
#include "Tasks_status.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

#include "errors/Errors.h"

namespace Tasks_status {
namespace {

// The range check comes first because lround has no defined result for NaN or values beyond long;
// 1e9 fits even a 32-bit long. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
long metres_of(double v) {
    if (!std::isfinite(v) || std::fabs(v) > max_coordinate)
        throw errors::InvalidArgument("Tasks_status.action_of_goal: coordinate out of range");
    return std::lround(v);
}

struct Point {
    double x = 0.0, y = 0.0;
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Rectangle {
    Point min, max;
};

// Starting from corner a rather than from zero keeps the origin out of the box. The corners may
// come in any order, and a tilted search area grows to its axis-aligned bounds.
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

/// Where a goal is entered, where it is left, and the metres flown to serve it.
struct Footprint {
    Point entry, exit;
    double service_metres = 0.0;
};

// With width 200, height 100 and radius 30 the spacing is 60, so ceil(1.67) gives 2 lanes and 2 *
// 200 + 100 = 500 metres. The max keeps one lane for a rectangle of zero height.
double sweep_metres(const Rectangle& r, double radius) {
    double width = r.max.x - r.min.x, height = r.max.y - r.min.y;
    double spacing = 2.0 * radius;
    double lanes = spacing > 0.0 ? std::max(1.0, std::ceil(height / spacing)) : 1.0;
    return lanes * width + height;
}

Footprint footprint_of(const Mission::goal& g, double radius) {
    if (const auto* s = std::get_if<Mission::Search>(&g)) {
        Rectangle r = rectangle_of(*s);
        return {r.min, r.max, sweep_metres(r, radius)};
    }
    const Mission::waypoint& wp =
        std::holds_alternative<Mission::Identify>(g) ? std::get<Mission::Identify>(g).wp : std::get<Mission::Drop>(g).wp;
    Point p{wp.x, wp.y};
    return {p, p, 0.0};
}

// The generic lambda needs every goal alternative to have a score member of one same type.
long score_of(const Mission::goal& g) {
    return std::visit([](const auto& v) { return v.score; }, g);
}

// Clamping while still a long keeps the cast from overflowing; -3 balls becomes 0.
int count_of(long balls) { return static_cast<int>(std::clamp<long>(balls, 0, INT_MAX)); }

}  // namespace

std::string string_of_action(const action& a) {
    std::ostringstream line;
    line << a.name;
    if (a.name == "SCAN")
        line << " x1=" << a.x1 << " y1=" << a.y1 << " x2=" << a.x2 << " y2=" << a.y2;
    else
        line << " x=" << a.x << " y=" << a.y;
    line << " z=" << a.z;
    return line.str();
}

// Fields the order does not use stay 0, so the defaulted equality of two orders is well defined.
action action_of_goal(const Mission::goal& g, double alt) {
    action a;
    a.goal = g;
    a.z = metres_of(alt);
    if (const auto* s = std::get_if<Mission::Search>(&g)) {
        Rectangle r = rectangle_of(*s);
        a.name = "SCAN";
        a.x1 = metres_of(r.min.x);
        a.y1 = metres_of(r.min.y);
        a.x2 = metres_of(r.max.x);
        a.y2 = metres_of(r.max.y);
        return a;
    }
    const bool identify = std::holds_alternative<Mission::Identify>(g);
    const Mission::waypoint& wp = identify ? std::get<Mission::Identify>(g).wp : std::get<Mission::Drop>(g).wp;
    a.name = identify ? "EIGHT" : "DROP";
    a.x = metres_of(wp.x);
    a.y = metres_of(wp.y);
    return a;
}

Aircraft_state::Aircraft_state(const Mission::aircraft& a)
    : aircraft(a), solver_count(count_of(a.sensors.balls)), solver_flag(a.sensors.video) {}

// For 2 goals and 1 aircraft n is 4: nodes 0 and 1 are the goals, 2 the stop and 3 the start.
// Division by speed relies on the check made in the Status constructor.
Model::Planning_times planning_times_of(const Aircraft_list& acs, const Goal_list& goals) {
    const std::size_t g = goals.size(), n = g + 2 * acs.size();
    const Point home{Mission::default_waypoint().x, Mission::default_waypoint().y};
    Model::Planning_times times;
    for (const auto& goal : goals) times.scores.push_back(score_of(goal));
    for (const auto& ac : acs) {
        const double speed = ac->aircraft.air_speed;
        // Stop and start nodes keep the home footprint set here; only the first g entries are
        // overwritten. The footprints are rebuilt per aircraft because sweep length depends on its
        // radius.
        std::vector<Footprint> nodes(n, Footprint{home, home, 0.0});
        for (std::size_t k = 0; k < g; ++k) nodes[k] = footprint_of(goals[k], ac->aircraft.radius);
        std::vector<std::vector<double>> matrix(n, std::vector<double>(n, 0.0));
        // The matrix is not symmetric: a leg runs from the exit of i to the entry of j and
        // includes serving j. From home at (0,0) to a drop at (30,40) at speed 10 it is 50 / 10 =
        // 5 seconds. The diagonal stays 0.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (i != j)
                    matrix[i][j] = (distance(nodes[i].exit, nodes[j].entry) + nodes[j].service_metres) / speed;
        times.seconds.push_back(std::move(matrix));
    }
    return times;
}

Status::Status(const Mission::mission& m, Tasks_synchro::Synchro& synchro)
    : synchro_(synchro), goals_(m.goals), served_(m.goals.size(), false) {
    for (const auto& a : m.aircrafts) {
        // An infinite speed is refused too, since it would make every leg take no time.
        if (!(std::isfinite(a.air_speed) && a.air_speed > 0.0))
            throw errors::InvalidArgument("Tasks_status: air speed of aircraft " + a.id + " is not positive");
        acs_.push_back(std::make_shared<Aircraft_state>(a));
    }
}

std::shared_ptr<Aircraft_state> Status::find(const std::string& id) const {
    for (const auto& ac : acs_)
        if (ac->id() == id) return ac;
    throw errors::NotFound("Tasks_status: unknown aircraft " + id);
}

bool Status::set_available(const std::string& id, bool available) {
    bool known = false;
    for (const auto& ac : acs_)
        if (ac->id() == id) {
            ac->available = available;
            known = true;
        }
    return known;
}

std::vector<std::vector<action>> Status::plans() const {
    // One hold covers the whole copy, so the planning thread cannot replace a plan between two
    // aircraft.
    std::lock_guard held(synchro_.planning_lock);
    std::vector<std::vector<action>> result;
    for (const auto& ac : acs_) result.push_back(ac->plan);
    return result;
}

void Status::mark_served(const Mission::goal& g) {
    std::lock_guard guard(mutex_);
    // Equal goals are served one call at a time: with two identical drops, the second call marks
    // the second one and a third throws.
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (!served_[k] && goals_[k] == g) {
            served_[k] = true;
            return;
        }
    throw errors::NotFound("Tasks_status: no such goal to serve");
}

// The list shares the records instead of copying them, so a later availability change shows
// through it but does not shorten it.
Aircraft_list Status::get_available_acs() {
    Aircraft_list result;
    for (const auto& ac : acs_)
        if (ac->available) result.push_back(ac);
    return result;
}

// Positions shift once a goal is served: with goal 0 of three served, mission goal 1 becomes entry
// 0 here.
Goal_list Status::current_goals() {
    std::lock_guard guard(mutex_);
    Goal_list result;
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (!served_[k]) result.push_back(goals_[k]);
    return result;
}

Model::Planning_times Status::get_planning_times(const std::pair<Aircraft_list, Goal_list>& run) {
    return planning_times_of(run.first, run.second);
}

// The namespace qualifier is needed; an unqualified call would find this member and recurse
// without end.
action Status::action_of_goal(const Mission::goal& g, double alt) { return Tasks_status::action_of_goal(g, alt); }

}  // namespace Tasks_status
