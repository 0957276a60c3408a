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

namespace {

/// Where each goal is entered and left, and the metres of its service, for
/// one turn radius: one array per coordinate, read row after row.
struct Goal_points {
    std::vector<double> entry_x, entry_y, exit_x, exit_y, service;
};

Goal_points goal_points_of(const Goal_list& goals, double radius) {
    Goal_points p;
    for (const auto& goal : goals) {
        const Footprint f = footprint_of(goal, radius);
        p.entry_x.push_back(f.entry.x);
        p.entry_y.push_back(f.entry.y);
        p.exit_x.push_back(f.exit.x);
        p.exit_y.push_back(f.exit.y);
        p.service.push_back(f.service_metres);
    }
    return p;
}

/// Seconds from (x, y) to each goal's entry and through its service, from
/// `before` on: row[0 .. G-1]. The loop the build spends its time in.
void legs_to_goals(const Goal_points& p, double x, double y, double speed, double before, double* row) {
    const std::size_t g = p.service.size();
    for (std::size_t j = 0; j < g; ++j) {
        const double dx = x - p.entry_x[j], dy = y - p.entry_y[j];
        row[j] = leg_or_longest(before + (std::sqrt(dx * dx + dy * dy) + p.service[j]) / speed);
    }
}

/// Looks at the limit before each row (Build_limit).
class Row_watch {
public:
    Row_watch(const Build_limit& limit, std::size_t goals, std::size_t acs) : limit_(limit), goals_(goals), acs_(acs) {}
    void next_row() const {
        if (std::chrono::steady_clock::now() >= limit_.deadline)
            throw Out_of_time("out of time building the planning times of " + std::to_string(goals_) + " goals and " +
                              std::to_string(acs_) + " aircraft");
        if (limit_.check)
            limit_.check();
    }

private:
    const Build_limit& limit_;
    std::size_t goals_, acs_;
};

/// The matrix of aircraft `a`. Its rows of goals take their legs between
/// goals from `alike` (the matrix of an earlier aircraft of the same speed
/// and radius) when there is one.
std::vector<std::vector<double>> own_matrix_of(const Aircraft_state& ac, const Start& start, const Goal_points& p,
                                               std::size_t acs, const std::vector<std::vector<double>>* alike,
                                               const Row_watch& watch) {
    const std::size_t g = p.service.size(), n = g + 2 * acs;
    const double speed = ac.aircraft.air_speed, alt = ac.aircraft.alt;
    const Local_frame::point touchdown = ac.field.touchdown;
    std::vector<std::vector<double>> matrix;
    matrix.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        watch.next_row();
        std::vector<double> row(n, 0.0);
        // Stop and start nodes stand where the route starts; only the
        // start row carries the seconds before the aircraft can leave.
        const bool from_goal = i < g;
        const double x = from_goal ? p.exit_x[i] : start.at.x, y = from_goal ? p.exit_y[i] : start.at.y;
        const double before = i >= g + acs ? start.seconds : 0.0;
        if (from_goal && alike)
            std::copy_n((*alike)[i].begin(), g, row.begin());
        else
            legs_to_goals(p, x, y, speed, before, row.data());
        const double landing = leg_or_longest(before + Flight_times::landing_seconds({x, y}, touchdown, speed, alt));
        const double to_start = leg_or_longest(before + std::hypot(x - start.at.x, y - start.at.y) / speed);
        for (std::size_t j = g; j < n; ++j)
            row[j] = j < g + acs ? landing : to_start;
        row[i] = 0.0;
        matrix.push_back(std::move(row));
    }
    return matrix;
}

/// The one matrix of a fleet that flies alike: the legs at their speed,
/// each aircraft's start row from its own start and its stop column the
/// landing at its own touchdown point from its own altitude (the only
/// legs of those nodes that aircraft flies).
std::vector<std::vector<double>> matrix_for_all(const Aircraft_list& acs, const std::vector<Start>& starts,
                                                const Goal_points& p, const Row_watch& watch) {
    const std::size_t g = p.service.size(), a_count = acs.size(), n = g + 2 * a_count;
    const double speed = acs.front()->aircraft.air_speed;
    std::vector<std::vector<double>> matrix;
    matrix.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        watch.next_row();
        std::vector<double> row(n, 0.0);
        const bool from_goal = i < g;
        const std::size_t own = from_goal ? 0 : (i - g) % a_count;  // whose stop or start node i is
        const double x = from_goal ? p.exit_x[i] : starts[own].at.x, y = from_goal ? p.exit_y[i] : starts[own].at.y;
        const double before = i >= g + a_count ? starts[own].seconds : 0.0;
        legs_to_goals(p, x, y, speed, before, row.data());
        for (std::size_t b = 0; b < a_count; ++b) {
            const Local_frame::point start = starts[b].at;
            row[g + b] = leg_or_longest(
                before + Flight_times::landing_seconds({x, y}, acs[b]->field.touchdown, speed, acs[b]->aircraft.alt));
            row[g + a_count + b] = leg_or_longest(before + std::hypot(x - start.x, y - start.y) / speed);
        }
        row[i] = 0.0;
        matrix.push_back(std::move(row));
    }
    return matrix;
}

bool flies_alike(const Aircraft_list& acs) {
    return std::all_of(acs.begin(), acs.end(), [&](const auto& ac) {
        return ac->aircraft.air_speed == acs.front()->aircraft.air_speed &&
               ac->aircraft.radius == acs.front()->aircraft.radius;
    });
}

}  // namespace

std::size_t matrices_of(const Aircraft_list& acs) { return acs.size() > 1 && flies_alike(acs) ? 1 : acs.size(); }

Model::Planning_times planning_times_of(const Aircraft_list& acs, const std::vector<Start>& starts,
                                        const Goal_list& goals, const Build_limit& limit) {
    const Row_watch watch(limit, goals.size(), acs.size());
    Model::Planning_times times;
    for (const auto& goal : goals)
        times.scores.push_back(score_of(goal));
    if (matrices_of(acs) == 1 && acs.size() > 1) {
        times.seconds.push_back(
            matrix_for_all(acs, starts, goal_points_of(goals, acs.front()->aircraft.radius), watch));
        return times;
    }
    std::vector<double> radii;
    std::vector<Goal_points> points;  // of each radius in radii
    for (std::size_t a = 0; a < acs.size(); ++a) {
        const Mission::aircraft& ac = acs[a]->aircraft;
        const std::vector<std::vector<double>>* alike = nullptr;
        for (std::size_t b = 0; b < a && !alike; ++b)
            if (acs[b]->aircraft.air_speed == ac.air_speed && acs[b]->aircraft.radius == ac.radius)
                alike = &times.seconds[b];
        const std::size_t r = std::find(radii.begin(), radii.end(), ac.radius) - radii.begin();
        if (r == radii.size()) {
            radii.push_back(ac.radius);
            points.push_back(goal_points_of(goals, ac.radius));
        }
        times.seconds.push_back(own_matrix_of(*acs[a], starts[a], points[r], acs.size(), alike, watch));
    }
    return times;
}

Model::Planning_times planning_times_of(const Aircraft_list& acs, const Goal_list& goals, const Build_limit& limit) {
    std::vector<Start> starts;
    for (const auto& ac : acs)
        starts.push_back(start_of(*ac));
    return planning_times_of(acs, starts, goals, limit);
}

}  // namespace Tasks_status
