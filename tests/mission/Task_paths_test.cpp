/*
 * Checks the point lists that Task_paths builds for rectangle scans and figure-eight circuits. The
 * scan cases come from a table and share one set of structural checks: number of points, starting
 * point, and how the legs line up and join. The eight test instead samples fixed indices, whose
 * meaning follows from the number of points per loop.
 */
#include "mission/Task_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Task_paths::point;

double distance(point a, point b) { return std::hypot(b.x - a.x, b.y - a.y); }

struct scan_case {
    point a, b;
    double spacing;
    int legs;
    bool along_x;
    point first;
};

class ScanPath : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScanPath, LegsCoverTheRectangleFromTheFirstCorner) {
    const scan_case& c = GetParam();
    const std::vector<point> path = Task_paths::scan_path(c.a, c.b, c.spacing);
    ASSERT_EQ(path.size(), static_cast<std::size_t>(2 * c.legs));
    EXPECT_EQ(path.front(), c.first);
    // Points 2k and 2k + 1 are the two ends of leg k, hence the step of two.
    for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
        // Each leg runs along the chosen axis; consecutive legs join.
        if (c.along_x)
            EXPECT_DOUBLE_EQ(path[i].y, path[i + 1].y);
        else
            EXPECT_DOUBLE_EQ(path[i].x, path[i + 1].x);
        if (i + 2 < path.size()) {
            if (c.along_x)
                EXPECT_DOUBLE_EQ(path[i + 1].x, path[i + 2].x);
            else
                EXPECT_DOUBLE_EQ(path[i + 1].y, path[i + 2].y);
        }
    }
}

// The number of legs is the short side divided by the spacing, rounded up, plus one. In the last
// row the spacing is raised from 1 to 20, so 200 / 20 + 1 = 11.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, ScanPath,
    ::testing::Values(scan_case{{0, 0}, {400, 200}, 100, 3, true, {0, 0}},      // 200 across: 3 legs
                      scan_case{{400, 200}, {0, 0}, 100, 3, true, {400, 200}},  // from the other corner
                      scan_case{{0, 0}, {200, 450}, 100, 3, false, {0, 0}},     // taller: legs along y
                      scan_case{{0, 0}, {300, 250}, 100, 4, true, {0, 0}},      // 250: ceil(2.5) + 1
                      scan_case{{0, 0}, {500, 0}, 100, 2, true, {0, -5}},       // flat: widened to 10 m
                      scan_case{{0, 0}, {400, 200}, 1, 11, true, {0, 0}}));     // spacing at least 20 m

TEST(EightPath, PassesThroughBothWaypoints) {
    const std::vector<point> path = Task_paths::eight_path({100, 100}, {250, 100});
    ASSERT_EQ(path.size(), static_cast<std::size_t>(2 * Task_paths::eight_points_per_loop));
    // Both loops start at the centre, which is the first waypoint. With the second waypoint 150 to
    // the east, the middle of one loop lies at x = 100 - 150 = -50 and the middle of the other at
    // 250.
    EXPECT_NEAR(distance(path[0], {100, 100}), 0, 1e-9);
    EXPECT_NEAR(distance(path[Task_paths::eight_points_per_loop], {100, 100}), 0, 1e-9);
    EXPECT_NEAR(distance(path[Task_paths::eight_points_per_loop / 2], {-50, 100}), 0, 1e-9);      // far tip
    EXPECT_NEAR(distance(path[3 * Task_paths::eight_points_per_loop / 2], {250, 100}), 0, 1e-9);  // tip at wp 2
    // Along another direction, and too short: east of the centre.
    const std::vector<point> north = Task_paths::eight_path({0, 0}, {0, 80});
    EXPECT_NEAR(distance(north[3 * Task_paths::eight_points_per_loop / 2], {0, 80}), 0, 1e-9);
    const std::vector<point> tiny = Task_paths::eight_path({0, 0}, {1, 1});
    EXPECT_NEAR(distance(tiny[3 * Task_paths::eight_points_per_loop / 2], {Task_paths::min_eight_half_length, 0}), 0,
                1e-9);
}

}  // namespace
