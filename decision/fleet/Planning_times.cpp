#include "decision/fleet/Planning_times.h"

#include <algorithm>
#include <cmath>

#include "decision/fleet/Flight_times.h"

namespace Tasks_status {
namespace {

struct Point {
    double x = 0.0, y = 0.0;
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

long score_of(const Mission::goal& g) {
    return std::visit([](const auto& v) { return v.score; }, g);
}

/// A goal's entry point, exit point and the metres of its service, for an
/// aircraft of this radius (the path of its order).
struct Footprint {
    Point entry, exit;
    double service_metres = 0.0;
};

Footprint footprint_of(const Mission::goal& g, double radius) {
    const std::vector<Local_frame::point> path = Flight_times::path_of(action_of_goal(g), radius);
    return {{path.front().x, path.front().y}, {path.back().x, path.back().y}, Flight_times::length_of(path)};
}

double leg_or_longest(double seconds) { return std::min(seconds, Model::max_leg_seconds); }

}  // namespace

Start start_of(const Aircraft_state& ac) {
    const double speed = ac.aircraft.air_speed, alt = ac.aircraft.alt;
    const bool airborne = ac.flight == Flight_state::flying;
    if (airborne && ac.serving) {
        const std::vector<Local_frame::point> path = Flight_times::path_of(*ac.serving, ac.aircraft.radius);
        const double left =
            ac.position ? Flight_times::remaining_metres(path, *ac.position) : Flight_times::length_of(path);
        return {path.back(), left / speed};
    }
    if (airborne && ac.climb_from) {
        // Still climbing: the route starts where the climb ends, after
        // what is left of it (along the course, at the air speed).
        const Local_frame::point end = Flight_times::takeoff_end(*ac.climb_from, ac.course, speed, alt);
        const double whole = Flight_times::takeoff_seconds(alt);
        const Local_frame::point at = ac.position.value_or(*ac.climb_from);
        const double left = std::hypot(end.x - at.x, end.y - at.y) / speed;
        return {end, std::min(left, whole)};
    }
    if (airborne)
        return {ac.position.value_or(ac.field.home), 0.0};
    // On the ground, landed or coming down: a take-off from where it is.
    const Local_frame::point ground = ac.position.value_or(ac.field.home);
    return {Flight_times::takeoff_end(ground, ac.course, speed, alt), Flight_times::takeoff_seconds(alt)};
}

double first_leg_seconds(const Aircraft_state& ac, const Start& start, const Mission::goal& g) {
    const Footprint f = footprint_of(g, ac.aircraft.radius);
    return start.seconds + (distance({start.at.x, start.at.y}, f.entry) + f.service_metres) / ac.aircraft.air_speed;
}

Model::Planning_times planning_times_of(const Aircraft_list& acs, const std::vector<Start>& starts,
                                        const Goal_list& goals) {
    const std::size_t g = goals.size(), a_count = acs.size(), n = g + 2 * a_count;
    Model::Planning_times times;
    for (const auto& goal : goals)
        times.scores.push_back(score_of(goal));
    for (std::size_t a = 0; a < a_count; ++a) {
        const Mission::aircraft& ac = acs[a]->aircraft;
        const double speed = ac.air_speed;
        const Point touchdown{acs[a]->field.touchdown.x, acs[a]->field.touchdown.y};
        const Point start{starts[a].at.x, starts[a].at.y};
        std::vector<Footprint> nodes(n, Footprint{start, start, 0.0});
        for (std::size_t k = 0; k < g; ++k)
            nodes[k] = footprint_of(goals[k], ac.radius);
        std::vector<std::vector<double>> matrix(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            const bool from_start = i >= g + a_count;
            const double before = from_start ? starts[a].seconds : 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (i == j)
                    continue;
                const bool to_stop = g <= j && j < g + a_count;
                const double seconds =
                    to_stop ? Flight_times::landing_seconds({nodes[i].exit.x, nodes[i].exit.y},
                                                            {touchdown.x, touchdown.y}, speed, ac.alt)
                            : (distance(nodes[i].exit, nodes[j].entry) + nodes[j].service_metres) / speed;
                matrix[i][j] = leg_or_longest(before + seconds);
            }
        }
        times.seconds.push_back(std::move(matrix));
    }
    return times;
}

Model::Planning_times planning_times_of(const Aircraft_list& acs, const Goal_list& goals) {
    std::vector<Start> starts;
    for (const auto& ac : acs)
        starts.push_back(start_of(*ac));
    return planning_times_of(acs, starts, goals);
}

}  // namespace Tasks_status
