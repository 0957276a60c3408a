/*
 * Turns planned actions into flat paths of points and derives distances and durations from them.
 * path_of chooses the shape by the action's name: parallel scan legs, a figure eight or a single
 * point. length_of measures such a path, and remaining_metres tells how much is still to fly from
 * a given position. Takeoff and landing are computed apart, from speed, altitude and climb rate.
 * Nothing is kept between calls.
 */
#include "Flight_times.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mission/Plan_messages.h"

namespace Flight_times {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double degrees_per_radian = 180.0 / pi;

double distance(point a, point b) { return std::hypot(b.x - a.x, b.y - a.y); }

/// [lo, hi] widened to at least `extent` around its middle.
std::pair<double, double> widened(double lo, double hi, double extent) {
    if (hi - lo >= extent) return {lo, hi};
    const double middle = (lo + hi) / 2;
    return {middle - extent / 2, middle + extent / 2};
}

double radius_flown(double radius) { return radius > 0.0 ? radius : default_radius; }

/// The nearest point of segment [a, b] to p, as the fraction along it.
double fraction_nearest(point a, point b, point p) {
    const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    // A segment whose ends coincide would give 0 / 0 below; its start is the nearest point.
    if (length2 == 0.0) return 0.0;
    return std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
}

}  // namespace

// Sweeps the rectangle spanned by a and b in legs along its longer side, from the corner on a's
// side to the one across, reversing direction on every other leg.
std::vector<point> scan_path(point a, point b, double spacing) {
    spacing = std::max(spacing, min_leg_spacing);
    auto [x_lo, x_hi] = widened(std::min(a.x, b.x), std::max(a.x, b.x), min_scan_extent);
    auto [y_lo, y_hi] = widened(std::min(a.y, b.y), std::max(a.y, b.y), min_scan_extent);
    const double x_from = a.x <= b.x ? x_lo : x_hi, x_to = a.x <= b.x ? x_hi : x_lo;
    const double y_from = a.y <= b.y ? y_lo : y_hi, y_to = a.y <= b.y ? y_hi : y_lo;
    const bool legs_along_x = (x_hi - x_lo) >= (y_hi - y_lo);
    const double across = legs_along_x ? y_hi - y_lo : x_hi - x_lo;
    // The gap between legs never exceeds spacing, and both edges are flown: 100 across with
    // spacing 40 gives ceil(2.5) + 1 = 4 legs, 33.3 apart. The minimum of two keeps legs - 1 above
    // zero.
    const int legs = std::max(2, static_cast<int>(std::ceil(across / spacing)) + 1);
    std::vector<point> path;
    for (int i = 0; i < legs; ++i) {
        const double f = static_cast<double>(i) / (legs - 1);
        const bool forward = i % 2 == 0;
        if (legs_along_x) {
            const double y = y_from + (y_to - y_from) * f;
            path.push_back({forward ? x_from : x_to, y});
            path.push_back({forward ? x_to : x_from, y});
        } else {
            const double x = x_from + (x_to - x_from) * f;
            path.push_back({x, forward ? y_from : y_to});
            path.push_back({x, forward ? y_to : y_from});
        }
    }
    return path;
}

std::vector<point> eight_path(point centre, point tip) {
    const double half = distance(centre, tip);
    // Unit vector towards the tip. When tip and centre coincide, the x axis avoids dividing by
    // zero.
    const double ux = half > 0.0 ? (tip.x - centre.x) / half : 1.0, uy = half > 0.0 ? (tip.y - centre.y) / half : 0.0;
    // Lemniscate of Bernoulli, (cos t, sin t cos t) * half / (1 + sin^2 t),
    // from the crossing at t = pi/2 round both loops back to it.
    const int count = 2 * eight_points_per_loop;
    std::vector<point> path;
    for (int j = 0; j <= count; ++j) {
        // The cosine is negative first, so the loop away from the tip is flown before the one
        // reaching the tip at t = 2 pi.
        const double t = pi / 2 + pi * j / eight_points_per_loop;
        const double s = std::sin(t), c = std::cos(t);
        const double along = half * c / (1 + s * s), side = half * s * c / (1 + s * s);
        path.push_back({centre.x + along * ux - side * uy, centre.y + along * uy + side * ux});
    }
    return path;
}

std::vector<point> path_of(const Tasks_status::action& a, double radius) {
    if (a.name == Plan_messages::scan)
        return scan_path({double(a.x1), double(a.y1)}, {double(a.x2), double(a.y2)}, 2 * radius_flown(radius));
    const point at{double(a.x), double(a.y)};
    if (a.name == Plan_messages::eight) return eight_path(at, {at.x + eight_half_length, at.y});
    return {at};
}

double length_of(const std::vector<point>& path) {
    double metres = 0.0;
    for (std::size_t i = 1; i < path.size(); ++i) metres += distance(path[i - 1], path[i]);
    return metres;
}

double takeoff_seconds(double alt) { return std::max(alt, 0.0) / climb_rate; }

point takeoff_end(point ground, double course_deg, double speed, double alt) {
    // Course 0 heads along +y and 90 along +x, hence sine for x and cosine for y.
    const double metres = speed * takeoff_seconds(alt), course = course_deg / degrees_per_radian;
    return {ground.x + metres * std::sin(course), ground.y + metres * std::cos(course)};
}

double landing_seconds(point from, point touchdown, double speed, double alt) {
    // Approach and descent happen together, so the slower one decides; speed must be above zero.
    return std::max(distance(from, touchdown) / speed, std::max(alt, 0.0) / climb_rate);
}

double remaining_metres(const std::vector<point>& path, point at) {
    if (path.empty()) return 0.0;
    // On the path (0,0), (100,0), (100,100), an aircraft at (50,0) has 50 behind it and 150 left.
    // One farther off than on_path_metres flies to the first point and then the whole path.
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
            behind = along + f * leg;
        }
        along += leg;
    }
    if (nearest <= on_path_metres) return along - behind;
    return distance(at, path[0]) + along;
}

}  // namespace Flight_times
