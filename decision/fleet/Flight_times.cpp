/*
 * Turns orders into polylines and measures them, and gives take-off and landing by closed
 * formulas. path_of yields the points of an order; length_of and remaining_metres then work on
 * that list, whole or from the aircraft's position. Nothing is kept between calls. Speeds must be
 * positive, as landing_seconds divides by them.
 */
#include "decision/fleet/Flight_times.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "mission/Orders.h"
#include "mission/Task_paths.h"

namespace Flight_times {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double degrees_per_radian = 180.0 / pi;

double distance(point a, point b) { return std::hypot(b.x - a.x, b.y - a.y); }

double radius_flown(double radius) { return radius > 0.0 ? radius : default_radius; }

/// The nearest point of segment [a, b] to p, as the fraction along it.
double fraction_nearest(point a, point b, point p) {
    const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    // A segment of zero length would divide by zero below; its start stands for it.
    if (length2 == 0.0)
        return 0.0;
    // The clamp keeps the point on the segment: for a (0, 0), b (10, 0) and p (15, 3) the
    // projection gives 1.5, held to 1.
    return std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
}

}  // namespace

std::vector<point> eight_at(point at) {
    std::vector<point> path = Task_paths::eight_path(at, {at.x + eight_half_length, at.y});
    path.push_back(path.front());
    return path;
}

std::vector<point> path_of(const Tasks_status::action& a, double radius) {
    if (const auto* s = std::get_if<Orders::Scan>(&a.order))
        return Task_paths::scan_path({double(s->x1), double(s->y1)}, {double(s->x2), double(s->y2)},
                                     2 * radius_flown(radius));
    if (const auto* e = std::get_if<Orders::Eight>(&a.order))
        return eight_at({double(e->x), double(e->y)});
    // An order that is none of the three kinds makes std::get throw std::bad_variant_access.
    const Orders::Drop& d = std::get<Orders::Drop>(a.order);
    return {{double(d.x), double(d.y)}};
}

double length_of(const std::vector<point>& path) {
    double metres = 0.0;
    for (std::size_t i = 1; i < path.size(); ++i)
        metres += distance(path[i - 1], path[i]);
    return metres;
}

double takeoff_seconds(double alt) { return std::max(alt, 0.0) / climb_rate; }

point takeoff_end(point ground, double course_deg, double speed, double alt) {
    const double metres = speed * takeoff_seconds(alt), course = course_deg / degrees_per_radian;
    // Course runs clockwise from north, so sine goes to x (east) and cosine to y. With alt 100,
    // speed 15 and course 90 the climb takes 25 s and ends 375 m east.
    return {ground.x + metres * std::sin(course), ground.y + metres * std::cos(course)};
}

double landing_seconds(point from, point touchdown, double speed, double alt) {
    // The slower of flight and descent counts: 300 m at 15 m/s takes 20 s, but 100 m of altitude
    // takes 25 s, so 25.
    return std::max(distance(from, touchdown) / speed, std::max(alt, 0.0) / climb_rate);
}

double remaining_metres(const std::vector<point>& path, point at) {
    if (path.empty())
        return 0.0;
    double nearest = distance(at, path[0]), behind = 0.0;  // distance to the path, and path flown before that point
    double along = 0.0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const double f = fraction_nearest(path[i - 1], path[i], at);
        const point p{path[i - 1].x + f * (path[i].x - path[i - 1].x), path[i - 1].y + f * (path[i].y - path[i - 1].y)};
        const double leg = distance(path[i - 1], path[i]);
        // The first stretch of the path that the aircraft is on: the earlier
        // one when the path crosses itself.
        if (distance(at, p) + 1e-9 < nearest) {
            nearest = distance(at, p);
            // `along` does not yet include this leg here, so it must be advanced only after this
            // test.
            behind = along + f * leg;
        }
        along += leg;
    }
    // For the path (0, 0), (100, 0), (100, 50), an aircraft at (40, 3) has 150 - 40 = 110 m left;
    // at (40, 20) it is off the path and gets about 44.7 + 150 m.
    if (nearest <= on_path_metres)
        return along - behind;
    return distance(at, path[0]) + along;
}

}  // namespace Flight_times
