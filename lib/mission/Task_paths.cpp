#include "mission/Task_paths.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Task_paths {

namespace {

constexpr double pi = 3.141592653589793;

double distance(point a, point b) { return std::hypot(b.x - a.x, b.y - a.y); }

/// [lo, hi] widened to at least `extent` around its middle.
std::pair<double, double> widened(double lo, double hi, double extent) {
    if (hi - lo >= extent)
        return {lo, hi};
    const double middle = (lo + hi) / 2;
    return {middle - extent / 2, middle + extent / 2};
}

}  // namespace

std::vector<point> scan_path(point a, point b, double spacing) {
    spacing = std::max(spacing, min_leg_spacing);
    auto [x_lo, x_hi] = widened(std::min(a.x, b.x), std::max(a.x, b.x), min_scan_extent);
    auto [y_lo, y_hi] = widened(std::min(a.y, b.y), std::max(a.y, b.y), min_scan_extent);
    // Start on a's side of each axis.
    const double x_from = a.x <= b.x ? x_lo : x_hi, x_to = a.x <= b.x ? x_hi : x_lo;
    const double y_from = a.y <= b.y ? y_lo : y_hi, y_to = a.y <= b.y ? y_hi : y_lo;
    const bool legs_along_x = (x_hi - x_lo) >= (y_hi - y_lo);
    const double across = legs_along_x ? y_hi - y_lo : x_hi - x_lo;
    const int legs = std::max(2, static_cast<int>(std::ceil(across / spacing)) + 1);

    std::vector<point> path;
    path.reserve(2 * static_cast<std::size_t>(legs));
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
    double half = distance(centre, tip);
    double ux = 1.0, uy = 0.0;
    if (half >= min_eight_half_length) {
        ux = (tip.x - centre.x) / half;
        uy = (tip.y - centre.y) / half;
    } else {
        half = min_eight_half_length;
    }
    // Lemniscate of Bernoulli: (cos t, sin t cos t) * half / (1 + sin^2 t),
    // the crossing at t = pi/2 and 3pi/2, the tip at t = 0 (2pi); from
    // t = pi/2 the far loop (t = pi) comes first, then the loop of the tip.
    const int count = 2 * eight_points_per_loop;
    std::vector<point> path;
    path.reserve(count);
    for (int j = 0; j < count; ++j) {
        const double t = pi / 2 + pi * j / eight_points_per_loop;
        const double s = std::sin(t), c = std::cos(t);
        const double along = half * c / (1 + s * s);
        const double side = half * s * c / (1 + s * s);
        path.push_back({centre.x + along * ux - side * uy, centre.y + along * uy + side * ux});
    }
    return path;
}

}  // namespace Task_paths
