#include "Map_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Draw::goal_state;

const Mission::waypoint tower{"tower", 300, 400}, camp{"camp", -600, -800};
const Mission::waypoint sw{"sw", -900, 500}, se{"se", -300, 500}, ne{"ne", -300, 900}, nw{"nw", -900, 900};

Mission::mission mission() {
    Mission::mission m;
    m.aircrafts = {{"1", 20, 60, 50, {true, 1}}, {"2", 10, 60, 50, {true, 1}}};
    m.waypoints = {tower, camp, sw, se, ne, nw};
    m.goals = {Mission::Identify{tower, 0.9, 10}, Mission::Drop{camp, 0.8, 20}, Mission::Search{sw, se, ne, nw, 0.6, 30}};
    return m;
}

Tasks_status::action act(const Mission::goal& g) { return Tasks_status::action_of_goal(g, 60); }

/// Aircraft 1 plans the tower then the camp, aircraft 2 the search.
Map_view::Facts planned() {
    const Mission::mission m = mission();
    Map_view::Facts f;
    f.aircraft.resize(2);
    f.aircraft[0].plan = {act(m.goals[0]), act(m.goals[1])};
    f.aircraft[1].plan = {act(m.goals[2])};
    f.pending = m.goals;
    return f;
}

std::vector<goal_state> states(Map_view::Picture& p) {
    p.take_changed();
    std::vector<goal_state> out;
    for (const Draw::goal_mark& g : p.scene().goals) out.push_back(g.state);
    return out;
}

TEST(Picture, AGoalsStateFollowsPlansOrdersOutcomesAndServing) {
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    EXPECT_EQ(states(p), (std::vector<goal_state>{goal_state::waiting, goal_state::waiting, goal_state::waiting}));

    Map_view::Facts f = planned();
    p.refresh(f, 1.0);
    EXPECT_EQ(states(p), (std::vector<goal_state>{goal_state::planned, goal_state::planned, goal_state::planned}));
    EXPECT_EQ(p.scene().goals[0].aircraft, 0u);
    EXPECT_EQ(p.scene().goals[2].aircraft, 1u);

    // Aircraft 1 flies the tower's eight.
    p.position("1", {100, 100}, 45);
    f.aircraft[0].flight = Tasks_status::Flight_state::flying;
    f.aircraft[0].current = act(m.goals[0]);
    p.refresh(f, 2.0);
    EXPECT_EQ(states(p)[0], goal_state::being_served);
    EXPECT_EQ(p.scene().goals[0].aircraft, 0u);

    // It times out: timed out until it is flown again or served.
    p.event("1", "TIMEOUT");
    f.aircraft[0].flight = Tasks_status::Flight_state::flying;
    f.aircraft[0].current.reset();
    p.refresh(f, 3.0);
    EXPECT_EQ(states(p)[0], goal_state::timed_out);
    f.aircraft[0].current = act(m.goals[0]);
    p.refresh(f, 4.0);
    EXPECT_EQ(states(p)[0], goal_state::being_served);

    // Served: no longer pending.
    f.aircraft[0].current.reset();
    f.pending = {m.goals[1], m.goals[2]};
    p.refresh(f, 5.0);
    EXPECT_EQ(states(p), (std::vector<goal_state>{goal_state::served, goal_state::planned, goal_state::planned}));
}

TEST(Picture, TheRouteRunsFromTheOrderUnderWayThroughThePlanLeft) {
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    Map_view::Facts f = planned();
    f.aircraft[1].current = act(m.goals[2]);  // the scan: its two corners
    p.refresh(f, 1.0);
    p.take_changed();
    EXPECT_EQ(p.scene().aircraft[0].route, (std::vector<Draw::point>{{300, 400}, {-600, -800}}));
    EXPECT_EQ(p.scene().aircraft[1].route, (std::vector<Draw::point>{{-900, 500}, {-300, 900}}));
    f.pending = {m.goals[1], m.goals[2]};  // the tower served
    p.refresh(f, 2.0);
    p.take_changed();
    EXPECT_EQ(p.scene().aircraft[0].route, (std::vector<Draw::point>{{-600, -800}}));
}

TEST(Picture, TracksAreBoundedAndSkipTinyMovesAndBadPositionsAreRefused) {
    Map_view::Picture p(mission());
    for (std::size_t i = 0; i < Map_view::track_points + 50; ++i) p.position("1", {i * 2.0, 0}, 90);
    p.position("1", {(Map_view::track_points + 49) * 2.0 + 0.5, 0}, 90);  // under a metre
    EXPECT_FALSE(p.position("9", {0, 0}, 0));                              // no such aircraft
    EXPECT_FALSE(p.position("1", {NAN, 0}, 0));
    EXPECT_TRUE(p.position("2", {5, 5}, INFINITY));
    p.take_changed();
    const Draw::aircraft_mark& a = p.scene().aircraft[0];
    ASSERT_EQ(a.track.size(), Map_view::track_points);
    EXPECT_EQ(a.track.front(), (Draw::point{100, 0}));
    EXPECT_EQ(a.at, (Draw::point{(Map_view::track_points + 49) * 2.0 + 0.5, 0}));
    EXPECT_EQ(a.heading_deg, 90);
    EXPECT_EQ(p.scene().aircraft[1].heading_deg, 0);
}

TEST(Picture, OutcomesArePlacedAtTheLastPositionAndRepeatsCounted) {
    Map_view::Picture p(mission());
    p.event("1", "SUCCESS");  // no position yet: nowhere to put it
    p.position("1", {0, 0}, 0);
    p.event("1", "SUCCESS");
    p.position("1", {100, 0}, 0);
    p.event("1", "SUCCESS");  // within 150 m of the previous: counted
    p.event("1", "READY");    // not an outcome
    p.event("1", "LANDED");
    p.event("7", "LANDED");  // unknown
    p.take_changed();
    const std::vector<Draw::outcome_mark>& o = p.scene().outcomes;
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].event, "SUCCESS");
    EXPECT_EQ(o[0].count, 2);
    EXPECT_EQ(o[1].event, "LANDED");
    EXPECT_EQ(o[1].at, (Draw::point{100, 0}));
}

TEST(Picture, TheLinesTellFlightVerdictTaskAndGoalsLeft) {
    using Tasks_status::Flight_state;
    using Tasks_status::Verdict;
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    EXPECT_EQ(p.aircraft_line(0), "on ground, available, 0 goals left; no task");
    Map_view::Facts f = planned();
    f.aircraft[0].flight = Flight_state::flying;
    f.aircraft[0].current = act(m.goals[0]);
    f.aircraft[1].flight = Flight_state::landed;
    f.aircraft[1].verdict = Verdict::lost;
    p.refresh(f, 1.0);
    EXPECT_EQ(p.aircraft_line(0), "flying, available, 2 goals left; task EIGHT x=300 y=400 z=60");
    EXPECT_EQ(p.aircraft_line(1), "landed, lost, 1 goal left; no task");
    struct line_case {
        Flight_state flight;
        Verdict verdict;
        const char* line;
    };
    const line_case cases[] = {
        {Flight_state::on_ground, Verdict::failed, "on ground, failed, 1 goal left; no task"},
        {Flight_state::landing, Verdict::available, "landing, available, 1 goal left; no task"},
        {Flight_state::flying, Verdict::lost, "flying, lost, 1 goal left; no task"},
    };
    for (const line_case& c : cases) {
        f.aircraft[1].flight = c.flight;
        f.aircraft[1].verdict = c.verdict;
        p.refresh(f, 2.0);
        EXPECT_EQ(p.aircraft_line(1), c.line);
    }
    // The goal served: the plan's other goal only is left.
    f.pending = {m.goals[1], m.goals[2]};
    p.refresh(f, 3.0);
    EXPECT_EQ(p.aircraft_line(0), "flying, available, 1 goal left; task EIGHT x=300 y=400 z=60");
}

TEST(Picture, ThePlannerLineGivesTheLongestRouteAndWhetherItIsProved) {
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    EXPECT_EQ(p.planner_line(0), "planner: not started");
    Map_view::Facts f = planned();
    f.planning_running = true;
    p.refresh(f, 10.0);
    // The planning times' legs: start -> goals in plan order -> stop.
    Tasks_status::Aircraft_list acs;
    for (const Mission::aircraft& a : m.aircrafts) acs.push_back(std::make_shared<Tasks_status::Aircraft_state>(a));
    const Model::Planning_times t = Tasks_status::planning_times_of(acs, m.goals);
    const std::size_t g = 3, n = 2;  // nodes: goals 0..2, stops 3..4, starts 5..6
    const double first = t.seconds[0][g + n][0] + t.seconds[0][0][1] + t.seconds[0][1][g];
    const double second = t.seconds[1][g + n + 1][2] + t.seconds[1][2][g + 1];
    ASSERT_NE(first, second);
    char best[32];
    std::snprintf(best, sizeof best, "%.1f", std::max(first, second));
    EXPECT_EQ(p.planner_line(12.25), std::string("planner: solving, best longest route ") + best +
                                         " s, not proved, 2.2 s since start");
    f.planning_running = false;
    p.refresh(f, 11.5);
    EXPECT_EQ(p.planner_line(30), std::string("planner: finished, best longest route ") + best +
                                      " s, proved, run took 1.5 s");
    // A run that reached the solver's time limit proved nothing.
    f.planning_running = true;
    p.refresh(f, 40);
    f.planning_running = false;
    p.refresh(f, 46);
    EXPECT_EQ(p.planner_line(50),
              std::string("planner: finished, best longest route ") + best + " s, not proved, run took 6.0 s");
    // No plan at all.
    Map_view::Picture empty(m);
    Map_view::Facts none;
    none.aircraft.resize(2);
    none.planning_running = true;
    empty.refresh(none, 0);
    EXPECT_EQ(empty.planner_line(0.04), "planner: solving, best longest route -, not proved, 0.0 s since start");
}

}  // namespace
