/*
 * Checks that the box around a scene covers the local origin as well as the marks placed in it,
 * and that search, identify and drop goals give their waypoints as points, in the order they are
 * stored.
 */
#include "draw/Scene.h"

#include <gtest/gtest.h>

namespace {

TEST(Bounds, HoldTheOriginAndEverythingPlaced) {
    Draw::scene s;
    const Mission::waypoint a{"a", 100, 50}, b{"b", 300, 50}, c{"c", 300, 250}, d{"d", 100, 250};
    s.waypoints = {{"w", -40, 10}};
    s.goals = {{Mission::Search{a, b, c, d, 0.5, 1}, Draw::goal_state::waiting, {}}};
    // Three of the expected edges come from this mark: its position gives x 500, and its two lists
    // give x -70 and y 900. The outcome below gives y -300.
    Draw::aircraft_mark ac{"1", Draw::point{500, -20}, 90, {{-70, 0}}, {{0, 900}}};
    s.aircraft = {ac};
    s.outcomes = {{"1", "SUCCESS", {10, -300}, 1}};
    const Draw::bounds box = Draw::bounds_of(s);
    EXPECT_FALSE(box.empty);
    EXPECT_EQ(box.x_min, -70);
    EXPECT_EQ(box.x_max, 500);
    EXPECT_EQ(box.y_min, -300);
    EXPECT_EQ(box.y_max, 900);
    const Draw::bounds only_origin = Draw::bounds_of({});
    EXPECT_EQ(only_origin.x_min, 0);
    EXPECT_EQ(only_origin.x_max, 0);
}

TEST(Points, OfEachKindOfGoal) {
    const Mission::waypoint a{"a", 1, 2}, b{"b", 3, 4}, c{"c", 5, 6}, d{"d", 7, 8};
    EXPECT_EQ(Draw::points_of(Mission::Search{a, b, c, d, 0, 0}),
              (std::vector<Draw::point>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
    EXPECT_EQ(Draw::points_of(Mission::Identify{c, 0, 0}), (std::vector<Draw::point>{{5, 6}}));
    EXPECT_EQ(Draw::points_of(Mission::Drop{d, 0, 0}), (std::vector<Draw::point>{{7, 8}}));
}

}  // namespace
