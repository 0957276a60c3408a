#include "Tasks_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "errors/Errors.h"

namespace {

using Tasks_status::action;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

Mission::waypoint wp(const char* name, double x, double y) { return {name, x, y}; }

Mission::aircraft aircraft(const char* id, double speed, long balls, bool video, double alt = 50.0,
                           double radius = 25.0) {
    Mission::aircraft a;
    a.id = id;
    a.air_speed = speed;
    a.alt = alt;
    a.radius = radius;
    a.sensors.balls = balls;
    a.sensors.video = video;
    return a;
}

struct Action_case {
    const char* name;
    Mission::goal goal;
    double alt;
    const char* line;
};

class Actions : public ::testing::TestWithParam<Action_case> {};

TEST_P(Actions, EachGoalGivesTheOrderThatServesIt) {
    action a = Tasks_status::action_of_goal(GetParam().goal, GetParam().alt);
    EXPECT_EQ(Tasks_status::string_of_action(a), GetParam().line);
    EXPECT_EQ(a.goal, GetParam().goal);
}

const Action_case action_cases[] = {
    {"identify", Mission::Identify{wp("A", 10, -20), 0.5, 3}, 120.0, "EIGHT x=10 y=-20 z=120"},
    {"drop", Mission::Drop{wp("B", -5.4, 7.6), 0.5, 3}, 80.49, "DROP x=-5 y=8 z=80"},
    // corners in any order: the rectangle holding the four
    {"search", Mission::Search{wp("c", 200, 0), wp("d", 0, 100), wp("a", 200, 100), wp("b", 0, 0), 0.5, 1}, 50.0,
     "SCAN x1=0 y1=0 x2=200 y2=100 z=50"},
    {"skewed_search", Mission::Search{wp("a", 10, 5), wp("b", 60, -30), wp("c", 40, 90), wp("d", -20, 20), 0.5, 1},
     30.0, "SCAN x1=-20 y1=-30 x2=60 y2=90 z=30"},
};

INSTANTIATE_TEST_SUITE_P(Goals, Actions, ::testing::ValuesIn(action_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Actions, SearchFieldsAreTheMinAndMaxCorners) {
    action a = Tasks_status::action_of_goal(
        Mission::Search{wp("a", 200, 100), wp("b", 0, 100), wp("c", 0, 0), wp("d", 200, 0), 0.5, 1}, 50.0);
    EXPECT_EQ(a.name, "SCAN");
    EXPECT_EQ(std::tie(a.x1, a.y1, a.x2, a.y2, a.z), std::make_tuple(0L, 0L, 200L, 100L, 50L));
}

TEST(Actions, CoordinatesOutOfRangeAreRefused) {
    const char* text = "Tasks_status.action_of_goal: coordinate out of range";
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 2 * Tasks_status::max_coordinate}) {
        EXPECT_THAT([&] { Tasks_status::action_of_goal(Mission::Drop{wp("A", bad, 0), 0.5, 1}); },
                    ThrowsMessage<errors::InvalidArgument>(StrEq(text)));
        EXPECT_THAT([&] { Tasks_status::action_of_goal(Mission::Identify{wp("A", 0, 0), 0.5, 1}, bad); },
                    ThrowsMessage<errors::InvalidArgument>(StrEq(text)));
    }
}

TEST(Planning_times, LegsAreFlightTimesFromAndBackToHomePlusTheSweep) {
    // aircraft 0 at 10 m/s, aircraft 1 at 20 m/s, radius 25 m (lanes 50 m apart)
    Tasks_status::Aircraft_list acs{std::make_shared<Tasks_status::Aircraft_state>(aircraft("1", 10, 0, true)),
                                    std::make_shared<Tasks_status::Aircraft_state>(aircraft("2", 20, 0, true))};
    // goal 0: identify at (300, 400); goal 1: 200 x 100 rectangle from (300, 400)
    Tasks_status::Goal_list goals{
        Mission::Identify{wp("A", 300, 400), 0.5, 4},
        Mission::Search{wp("A", 300, 400), wp("B", 500, 400), wp("C", 500, 500), wp("D", 300, 500), 0.5, 9}};
    Model::Planning_times t = Tasks_status::planning_times_of(acs, goals);
    EXPECT_EQ(t.scores, (std::vector<long>{4, 9}));
    ASSERT_EQ(t.seconds.size(), 2u);
    // nodes: goals 0 1, stops 2 3, starts 4 5
    const double sweep = 2 * 200 + 100;  // two lanes of 200 m and the 100 m across
    struct Leg {
        int from, to;
        double metres;
    } legs[] = {
        {4, 0, 500},                            // HOME -> identify
        {0, 2, 500},                            // identify -> HOME
        {4, 1, 500 + sweep},                    // HOME -> min corner, then the sweep
        {0, 1, 0 + sweep},                      // same place
        {1, 0, std::hypot(200, 100)},           // max corner -> identify
        {1, 2, std::hypot(500, 500)},           // max corner -> HOME
        {5, 3, 0},                              // an aircraft that does nothing
    };
    for (const Leg& leg : legs) {
        EXPECT_DOUBLE_EQ(t.seconds[0][leg.from][leg.to], leg.metres / 10) << leg.from << "->" << leg.to;
        EXPECT_DOUBLE_EQ(t.seconds[1][leg.from][leg.to], leg.metres / 20) << leg.from << "->" << leg.to;
    }
}

Mission::mission two_aircraft_mission() {
    Mission::mission m;
    m.aircrafts = {aircraft("3", 15, 2, false), aircraft("7", 12, 0, true)};
    m.goals = {Mission::Identify{wp("A", 1, 2), 0.5, 1}, Mission::Drop{wp("B", 3, 4), 0.5, 2},
               Mission::Identify{wp("A", 1, 2), 0.5, 1}};
    return m;
}

TEST(Status, RecordsCarryTheSolverCountAndFlagOfEachAircraft) {
    Tasks_status::Status s(two_aircraft_mission());
    ASSERT_EQ(s.aircraft().size(), 2u);
    EXPECT_EQ(s.aircraft()[0]->id(), "3");
    EXPECT_EQ(s.aircraft()[0]->solver_count, 2);
    EXPECT_FALSE(s.aircraft()[0]->solver_flag);
    EXPECT_EQ(s.aircraft()[1]->solver_count, 0);
    EXPECT_TRUE(s.aircraft()[1]->solver_flag);
    EXPECT_TRUE(s.aircraft()[0]->plan.empty());
    // the same record is shared, not copied
    EXPECT_EQ(s.find("7"), s.aircraft()[1]);
    EXPECT_EQ(s.get_available_acs()[0], s.aircraft()[0]);

    Mission::mission many = two_aircraft_mission();
    many.aircrafts[0].sensors.balls = -4;
    many.aircrafts[1].sensors.balls = 1L << 40;
    Tasks_status::Status clamped(many);
    EXPECT_EQ(clamped.aircraft()[0]->solver_count, 0);
    EXPECT_EQ(clamped.aircraft()[1]->solver_count, std::numeric_limits<int>::max());
}

TEST(Status, AvailabilityChoosesTheAircraftOfTheNextRun) {
    Tasks_status::Status s(two_aircraft_mission());
    s.set_available("3", false);
    auto acs = s.get_available_acs();
    ASSERT_EQ(acs.size(), 1u);
    EXPECT_EQ(acs[0]->id(), "7");
    s.set_available("3", true);
    EXPECT_EQ(s.get_available_acs().size(), 2u);
    EXPECT_FALSE(s.set_available("03", false));  // ids are text: no such aircraft
    EXPECT_EQ(s.get_available_acs().size(), 2u);
}

TEST(Status, ServedGoalsLeaveTheCurrentListOneAtATime) {
    Mission::mission m = two_aircraft_mission();
    Tasks_status::Status s(m);
    EXPECT_EQ(s.current_goals(), m.goals);
    s.mark_served(m.goals[0]);  // equal goals: the first one only
    EXPECT_EQ(s.current_goals(), (Tasks_status::Goal_list{m.goals[1], m.goals[2]}));
    s.mark_served(m.goals[0]);
    EXPECT_EQ(s.current_goals(), Tasks_status::Goal_list{m.goals[1]});
    EXPECT_THAT([&] { s.mark_served(m.goals[0]); },
                ThrowsMessage<errors::NotFound>(StrEq("Tasks_status: no such goal to serve")));
}

TEST(Status, AircraftThatCannotFlyAreRefused) {
    for (double speed : {0.0, -3.0, std::nan("")}) {
        Mission::mission m = two_aircraft_mission();
        m.aircrafts[1].air_speed = speed;
        EXPECT_THAT([&] { Tasks_status::Status s(m); },
                    ThrowsMessage<errors::InvalidArgument>(StrEq("Tasks_status: air speed of aircraft 7 is not positive")));
    }
}

TEST(Status, AvailabilityAndGoalsCanChangeWhilePlanningReads) {
    Mission::mission m = two_aircraft_mission();
    Tasks_status::Status s(m);
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            auto acs = s.get_available_acs();
            auto goals = s.current_goals();
            EXPECT_LE(acs.size(), 2u);
            EXPECT_LE(goals.size(), 3u);
        }
    });
    for (int i = 0; i < 2000; ++i) s.set_available(i % 2 ? "3" : "7", i % 3 == 0);
    for (const auto& g : m.goals) s.mark_served(g);
    reader.join();
    EXPECT_TRUE(s.current_goals().empty());
}

}  // namespace
