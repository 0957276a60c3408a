/*
 * Holds the conversion of mission goals into flight orders, the planning-time matrices handed to
 * the solver, and the shared record of aircraft and goals to exact values. Expected seconds are
 * worked out by hand from distances, speeds and the length of the figures flown, so a change in
 * the flight model shows up as a wrong number. The record tests build a status from a small
 * mission, drive its setters in the order a flight would, and read back counts, goals and told
 * lines. Order matters there: verdicts, orders under way and served goals together decide what is
 * left to plan.
 */
#include "decision/fleet/Tasks_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "decision/fleet/Flight_times.h"
#include "errors/Errors.h"

namespace {

using Tasks_status::action;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

Mission::waypoint wp(const char* name, double x, double y) { return {name, x, y}; }

// Sets just the fields the tests vary; the rest keep what Mission::aircraft gives them. The
// hand-worked sweeps rest on the default radius: 25 m puts the legs of a search 50 m apart.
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

// One row of the table below: `name` ends up in the name of the test, and `line` is the whole
// order text expected for `goal` flown at `alt`.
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
    // The action also carries the goal it was made from, with its fractions, although the order
    // text holds whole numbers: the drop at (-5.4, 7.6) is sent as -5 and 8 but still equals its
    // goal.
    EXPECT_EQ(a.goal, GetParam().goal);
}

// Order fields are rounded to the nearest whole number, not cut: 7.6 gives 8, -5.4 gives -5 and
// 80.49 gives 80. For the skewed search, x runs over 10, 60, 40, -20 and y over 5, -30, 90, 20, so
// the rectangle is (-20, -30) to (60, 90) although neither point is a corner of the goal.
const Action_case action_cases[] = {
    {"identify", Mission::Identify{wp("A", 10, -20), 0.5, 3}, 120.0, "EIGHT x=10 y=-20 z=120"},
    {"drop", Mission::Drop{wp("B", -5.4, 7.6), 0.5, 3}, 80.49, "DROP x=-5 y=8 z=80"},
    // corners in any order: the rectangle holding the four
    {"search", Mission::Search{wp("c", 200, 0), wp("d", 0, 100), wp("a", 200, 100), wp("b", 0, 0), 0.5, 1}, 50.0,
     "SCAN x1=0 y1=0 x2=200 y2=100 z=50"},
    {"skewed_search", Mission::Search{wp("a", 10, 5), wp("b", 60, -30), wp("c", 40, 90), wp("d", -20, 20), 0.5, 1},
     30.0, "SCAN x1=-20 y1=-30 x2=60 y2=90 z=30"},
};

// These cases run under the suite name Goals/Actions, apart from the plain Actions tests below.
// The name of each case must be unique and made of letters, digits and underscores, or GoogleTest
// rejects it.
INSTANTIATE_TEST_SUITE_P(Goals, Actions, ::testing::ValuesIn(action_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Actions, SearchFieldsAreTheMinAndMaxCorners) {
    action a = Tasks_status::action_of_goal(
        Mission::Search{wp("a", 200, 100), wp("b", 0, 100), wp("c", 0, 0), wp("d", 200, 0), 0.5, 1}, 50.0);
    // The first corner given is (200, 100), the largest, so an order that copied corners as they
    // come would start at the wrong end. The scan takes the minimum corner, then the maximum, then
    // the altitude.
    EXPECT_EQ(a.order, (Orders::task{Orders::Scan{0, 0, 200, 100, 50}}));
}

TEST(Actions, CoordinatesOutOfRangeAreRefused) {
    const char* text = "Tasks_status.action_of_goal: coordinate out of range";
    // NaN is false in every ordered comparison, so a check that only asks whether a value is too
    // large would let it through; infinity and twice the limit cover the plain overflow.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 2 * Tasks_status::max_coordinate}) {
        EXPECT_THAT(
            [&] {
                Tasks_status::action_of_goal(Mission::Drop{wp("A", bad, 0), 0.5, 1});
            },
            ThrowsMessage<errors::InvalidArgument>(StrEq(text)));
        EXPECT_THAT(
            [&] {
                // The point is good here and the altitude is bad: the altitude passes the same
                // check and gives the same message as a coordinate.
                Tasks_status::action_of_goal(Mission::Identify{wp("A", 0, 0), 0.5, 1}, bad);
            },
            ThrowsMessage<errors::InvalidArgument>(StrEq(text)));
    }
}

// Matrices are read as [from][to]. The time to serve a goal is charged to the leg that arrives at
// it, and the seconds before an aircraft is free to the legs leaving its start, so a leg from a
// goal to a stop is travel alone.
TEST(Planning_times, LegsFollowTheFlightFromTheStartsToTheTouchdown) {
    // aircraft 0 at 10 m/s, aircraft 1 at 20 m/s, radius 25 m (legs 50 m
    // apart), flight altitude 50 m; touchdown at (-100, 0).
    Airfield::field airfield{{0, 0}, {-100, 0}};
    Tasks_status::Aircraft_list acs{
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("1", 10, 0, true), airfield),
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("2", 20, 0, true), airfield)};
    // goal 0: identify at (300, 400); goal 1: 200 x 100 rectangle from (300, 400)
    Tasks_status::Goal_list goals{
        Mission::Identify{wp("A", 300, 400), 0.5, 4},
        Mission::Search{wp("A", 300, 400), wp("B", 500, 400), wp("C", 500, 500), wp("D", 300, 500), 0.5, 9}};
    // aircraft 0 starts 30 s from (0, 100); aircraft 1 at (300, 0) at once.
    const std::vector<Tasks_status::Start> starts{{{0, 100}, 30}, {{300, 0}, 0}};
    Model::Planning_times t = Tasks_status::planning_times_of(acs, starts, goals);
    // The scores are the last number of each goal, in the order of the goal list, which is also
    // the order of the goal nodes.
    EXPECT_EQ(t.scores, (std::vector<long>{4, 9}));
    // Two speeds need two matrices. This is an ASSERT because the loop below indexes by aircraft
    // and would read past the end if one were absent.
    ASSERT_EQ(t.seconds.size(), 2u);
    // The sweep: three legs of 200 m (100 m across, 50 m apart) and two
    // crossings, ending at the far corner (500, 500) after an odd number of legs.
    const double sweep = 3 * 200 + 100;
    // The exact length is taken from the flight code because the legs below are compared to 1e-9;
    // the check after it only keeps that length near 5.24 * 150 = 786 m.
    const double eight = Flight_times::length_of(Flight_times::eight_at({300, 400}));
    EXPECT_NEAR(eight, 5.24 * 150, 10);  // a lemniscate is about 5.24 half-lengths round
    // Worked through for the first row: (0, 100) to (300, 400) is about 424 m, the eight about 786
    // m, together 121 s at 10 m/s, and 151 s with the 30 s before the aircraft is free. Rows
    // leaving goal 1 measure from (500, 500), where the sweep ends, not from the corner where it
    // begins.
    struct Leg {
        int ac, from, to;
        double seconds;
    } legs[] = {
        // nodes: goals 0 1, stops 2 3, starts 4 5
        {0, 4, 0, 30 + (std::hypot(300, 300) + eight) / 10},  // from its start, then the eight
        {0, 0, 2, std::hypot(400, 400) / 10},                 // identify -> touchdown
        {0, 4, 1, 30 + (std::hypot(300, 300) + sweep) / 10},  // to the min corner, then the sweep
        {0, 0, 1, sweep / 10},                                // same place
        {0, 1, 0, (std::hypot(200, 100) + eight) / 10},       // far corner -> identify
        {0, 1, 2, std::hypot(600, 500) / 10},                 // far corner -> touchdown
        {0, 4, 2, 30 + std::hypot(100, 100) / 10},            // nothing to do: lands
        {1, 5, 0, (400 + eight) / 20},
        {1, 5, 3, 400.0 / 20},
        {1, 0, 1, sweep / 20},
    };
    for (const Leg& leg : legs)
        EXPECT_NEAR(t.seconds[leg.ac][leg.from][leg.to], leg.seconds, 1e-9)
            << leg.ac << ": " << leg.from << "->" << leg.to;

    // Landing next to the touchdown point takes the descent.
    Tasks_status::Goal_list near{Mission::Drop{wp("N", -90, 0), 0.5, 1}};
    // With one goal and one aircraft the nodes are goal 0, stop 1 and start 2. The 10 m from (-90,
    // 0) to the touchdown would take 1 s at 10 m/s; coming down from 50 m takes longer, and the
    // longer of the two is the leg.
    Model::Planning_times close = Tasks_status::planning_times_of({acs[0]}, {{{0, 0}, 0}}, near);
    EXPECT_DOUBLE_EQ(close.seconds[0][0][1], 50.0 / Flight_times::climb_rate);

    // Legs longer than the solver takes are planned as the longest it takes.
    Tasks_status::Goal_list far{Mission::Drop{wp("F", 5.0e6, 0), 0.5, 1}};
    // At 10 m/s, 5.0e6 m would take 500000 s. Node 2 is the start, so the capped leg is the one
    // from there to the goal.
    Model::Planning_times capped = Tasks_status::planning_times_of({acs[0]}, {{{0, 0}, 0}}, far);
    EXPECT_EQ(capped.seconds[0][2][0], Model::max_leg_seconds);
}

/// A few goals of every kind, for the builds below.
Tasks_status::Goal_list goals_of_every_kind() {
    // The first identify and the near corner of the search share (300, 400), so the leg from one
    // to the other has no travel in it, only the sweep. The other two goals lie well apart, which
    // keeps the remaining legs distinct.
    return {Mission::Identify{wp("A", 300, 400), 0.5, 1}, Mission::Drop{wp("B", -200, 50), 0.5, 2},
            Mission::Search{wp("C", 300, 400), wp("D", 500, 400), wp("E", 500, 500), wp("F", 300, 500), 0.5, 3},
            Mission::Identify{wp("G", -50, -700), 0.5, 1}};
}

/// Every leg each aircraft of `acs` may fly in `fleet` (goal to goal, its
/// start to a goal or to its stop, a goal to its stop) is the one it has
/// when its times are built for it alone.
void expect_legs_flown_as_alone(const Model::Planning_times& fleet, const Tasks_status::Aircraft_list& acs,
                                const std::vector<Tasks_status::Start>& starts, const Tasks_status::Goal_list& goals) {
    // Nodes run goals, then stops, then starts. Aircraft a stops at g + a and starts at g +
    // a_count + a; built alone it stops at g and starts at g + 1. With 4 goals and 3 aircraft,
    // aircraft 1 has nodes 5 and 8 in the fleet's matrix and 4 and 5 in its own.
    const std::size_t g = goals.size(), a_count = acs.size();
    for (std::size_t a = 0; a < a_count; ++a) {
        const Model::Planning_times alone = Tasks_status::planning_times_of({acs[a]}, {starts[a]}, goals);
        // The matrix has to be asked for by aircraft: when the fleet shares one, `seconds` has a
        // single entry and indexing it by `a` would run past the end.
        const auto& m = Model::matrix_of(fleet, a);
        const auto& own = alone.seconds[0];
        for (std::size_t i = 0; i < g; ++i) {
            for (std::size_t j = 0; j < g; ++j)
                EXPECT_NEAR(m[i][j], own[i][j], 1e-9) << a << ": " << i << "->" << j;
            EXPECT_NEAR(m[g + a_count + a][i], own[g + 1][i], 1e-9) << a << ": start->" << i;
            EXPECT_NEAR(m[i][g + a], own[i][g], 1e-9) << a << ": " << i << "->stop";
        }
        EXPECT_NEAR(m[g + a_count + a][g + a], own[g + 1][g], 1e-9) << a << ": start->stop";
    }
}

// Sharing works because every aircraft keeps its own start and stop nodes in the one matrix. Where
// it begins, how long until it is free and where it lands touch only those nodes, while legs
// between goals depend on speed and radius.
TEST(Planning_times, AFleetOfOneSpeedAndRadiusGetsOneMatrixWithEachAircraftsOwnStartAndLanding) {
    // Three alike but for where they are, their fields and altitudes.
    Tasks_status::Aircraft_list acs{
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("1", 15, 0, true, 50.0, 25.0),
                                                       Airfield::field{{0, 0}, {-100, 0}}),
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("2", 15, 0, true, 120.0, 25.0),
                                                       Airfield::field{{900, 900}, {800, 1000}}),
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("3", 15, 0, true, 70.0, 25.0),
                                                       Airfield::field{{-500, 0}, {-500, 200}})};
    const std::vector<Tasks_status::Start> starts{{{0, 100}, 30}, {{900, 900}, 5}, {{-500, 0}, 12}};
    const Tasks_status::Goal_list goals = goals_of_every_kind();
    const Model::Planning_times fleet = Tasks_status::planning_times_of(acs, starts, goals);
    EXPECT_EQ(Tasks_status::matrices_of(acs), 1u);
    ASSERT_EQ(fleet.seconds.size(), 1u);
    // Four goals, three stops and three starts make 10 nodes.
    ASSERT_EQ(fleet.seconds[0].size(), goals.size() + 6);
    expect_legs_flown_as_alone(fleet, acs, starts, goals);
    // One aircraft alone has its own matrix, as always.
    EXPECT_EQ(Tasks_status::matrices_of({acs[0]}), 1u);
    EXPECT_EQ(Tasks_status::matrices_of({}), 0u);
}

TEST(Planning_times, AircraftOfOneSpeedAndRadiusShareLegsBetweenGoalsButNotTheirStartsOrLandings) {
    // 1 and 2 fly alike from different places to different fields, at
    // different altitudes; 3 has their speed and a wider turn (its sweeps
    // differ); 4 their turn and another speed.
    Tasks_status::Aircraft_list acs{
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("1", 15, 0, true, 50.0, 25.0),
                                                       Airfield::field{{0, 0}, {-100, 0}}),
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("2", 15, 0, true, 120.0, 25.0),
                                                       Airfield::field{{900, 900}, {800, 1000}}),
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("3", 15, 0, true, 50.0, 60.0)),
        std::make_shared<Tasks_status::Aircraft_state>(aircraft("4", 22, 0, true, 50.0, 25.0))};
    const std::vector<Tasks_status::Start> starts{{{0, 100}, 30}, {{900, 900}, 5}, {{-40, 0}, 0}, {{10, 10}, 2}};
    const Tasks_status::Goal_list goals = goals_of_every_kind();
    const Model::Planning_times fleet = Tasks_status::planning_times_of(acs, starts, goals);
    ASSERT_EQ(fleet.seconds.size(), 4u);
    // The fleet is not alike throughout, so there is one matrix for each aircraft, even for the
    // first two; what those two have in common is the values of their legs between goals.
    EXPECT_EQ(Tasks_status::matrices_of(acs), 4u);
    expect_legs_flown_as_alone(fleet, acs, starts, goals);
    // Not one table for all: the sweep of the wider turn ends elsewhere,
    // the faster aircraft takes less time.
    EXPECT_NE(fleet.seconds[2][2][0], fleet.seconds[0][2][0]);
    EXPECT_LT(fleet.seconds[3][0][1], fleet.seconds[0][0][1]);
}

TEST(Planning_times, ABuildLooksAtItsLimitBeforeEveryRowAndStopsAtItsDeadline) {
    Tasks_status::Aircraft_list acs{std::make_shared<Tasks_status::Aircraft_state>(aircraft("1", 10, 0, true)),
                                    std::make_shared<Tasks_status::Aircraft_state>(aircraft("2", 20, 0, true))};
    const std::vector<Tasks_status::Start> starts{{{0, 0}, 0}, {{0, 0}, 0}};
    const Tasks_status::Goal_list goals = goals_of_every_kind();
    // The speeds differ, so there are two matrices, each with a row for every node: 4 goals, 2
    // stops and 2 starts make 8 rows, 16 in all.
    const std::size_t rows = acs.size() * (goals.size() + 2 * acs.size());

    // A deadline to come changes nothing; the check is called once a row.
    int checked = 0;
    // An hour ahead is far beyond the length of this build, so only the count of checks can tell
    // the limited build from the unlimited one.
    Tasks_status::Build_limit later{std::chrono::steady_clock::now() + std::chrono::hours(1), [&] { ++checked; }};
    const Model::Planning_times limited = Tasks_status::planning_times_of(acs, starts, goals, later);
    EXPECT_EQ(limited.seconds, Tasks_status::planning_times_of(acs, starts, goals).seconds);
    EXPECT_EQ(checked, static_cast<int>(rows));

    // A deadline come: the build stops before its first row, with the line
    // its callers show.
    checked = 0;
    // The steady clock does not go back, so a deadline taken now has already come when the build
    // first looks at it. The deadline is looked at before the check is called, which is why the
    // count stays at zero.
    Tasks_status::Build_limit spent{std::chrono::steady_clock::now(), [&] { ++checked; }};
    EXPECT_THAT([&] { Tasks_status::planning_times_of(acs, starts, goals, spent); },
                ThrowsMessage<Tasks_status::Out_of_time>(
                    StrEq("out of time building the planning times of 4 goals and 2 aircraft")));
    EXPECT_EQ(checked, 0);

    // What the check raises ends the build where it is, in the second
    // aircraft's matrix here.
    struct Told_to_stop {};
    checked = 0;
    // This deadline never comes, so the check alone can end the build. With 8 rows a matrix, the
    // 12th call falls on the fourth row of the second one.
    Tasks_status::Build_limit stopped{std::chrono::steady_clock::time_point::max(), [&] {
                                          if (++checked == 12)
                                              throw Told_to_stop{};
                                      }};
    EXPECT_THROW(Tasks_status::planning_times_of(acs, starts, goals, stopped), Told_to_stop);
    EXPECT_EQ(checked, 12);
}

// A start is the place and time at which the aircraft can take a new task. An aircraft on the
// ground must first climb, and one that is serving an order first finishes it, so both are planned
// from where that ends.
TEST(Planning_times, StartsAreWhereTheAircraftWillBeAndWhen) {
    Mission::aircraft a = aircraft("1", 10, 1, true, 60.0, 25.0);
    Tasks_status::Aircraft_state ac(a, {{5, 6}, {0, 0}});
    // Each case gives the state put into the record and the start expected from it. Courses are in
    // degrees clockwise from north, so 90 moves x up and 0 moves y up; `climb_from` is set just
    // for an aircraft still in its climb.
    struct Case {
        const char* name;
        Tasks_status::Flight_state flight;
        std::optional<Local_frame::point> position;
        double course;
        std::optional<action> serving;
        Local_frame::point at;
        double seconds;
        std::optional<Local_frame::point> climb_from = std::nullopt;
    };
    // The drop ends at its own point: from (40, 0) to (100, 0) is 60 m, or 6 s at 10 m/s.
    const action drop = Tasks_status::action_of_goal(Mission::Drop{wp("D", 100, 0), 0.5, 1}, 60);
    // From (0, -100) the aircraft flies 100 m to the first corner and then the 700 m sweep: 800 m,
    // 80 s. Once within the sweep only the rest counts: at (150, 50) heading west, 150 m of that
    // leg, 50 m across and 200 m of the last leg, 40 s.
    const action scan = Tasks_status::action_of_goal(
        Mission::Search{wp("a", 0, 0), wp("b", 200, 0), wp("c", 200, 100), wp("d", 0, 100), 0.5, 1}, 60);
    // The scan's sweep: (0,0)-(200,0), up 50, back, up 50, out to (200,100): 700 m.
    const Case cases[] = {
        // On the ground before any report: a take-off north from HOME,
        // 60 m at 4 m/s, 150 m on.
        {"home", Tasks_status::Flight_state::on_ground, std::nullopt, 0, std::nullopt, {5, 156}, 15},
        {"landed heading east",
         Tasks_status::Flight_state::landed,
         Local_frame::point{50, 50},
         90,
         std::nullopt,
         {200, 50},
         15},
        {"flying", Tasks_status::Flight_state::flying, Local_frame::point{-40, 30}, 10, std::nullopt, {-40, 30}, 0},
        {"on its way to a drop", Tasks_status::Flight_state::flying, Local_frame::point{40, 0}, 90, drop, {100, 0}, 6},
        {"on the way to a sweep",
         Tasks_status::Flight_state::flying,
         Local_frame::point{0, -100},
         0,
         scan,
         {200, 100},
         80},
        {"in the sweep's second leg",
         Tasks_status::Flight_state::flying,
         Local_frame::point{150, 50},
         270,
         scan,
         {200, 100},
         (150 + 50 + 200) / 10.0},
        // Taking off from (5, 6) north: the climb ends 150 m on, after 15 s;
        // 40 m flown of it, 11 s are left.
        {"climbing",
         Tasks_status::Flight_state::flying,
         Local_frame::point{5, 46},
         0,
         std::nullopt,
         {5, 156},
         11,
         Local_frame::point{5, 6}},
        {"climbing, not yet heard",
         Tasks_status::Flight_state::flying,
         std::nullopt,
         0,
         std::nullopt,
         {5, 156},
         15,
         Local_frame::point{5, 6}},
    };
    // One record serves all the cases, so every field that a case may set is written each time,
    // the empty ones too; otherwise a climb or an order would carry over into the next case.
    for (const Case& c : cases) {
        ac.flight = c.flight;
        ac.position = c.position;
        ac.course = c.course;
        ac.serving = c.serving;
        ac.climb_from = c.climb_from;
        const Tasks_status::Start start = Tasks_status::start_of(ac);
        EXPECT_NEAR(start.at.x, c.at.x, 1e-9) << c.name;
        EXPECT_NEAR(start.at.y, c.at.y, 1e-9) << c.name;
        EXPECT_NEAR(start.seconds, c.seconds, 1e-9) << c.name;
    }
}

// Aircraft 3 has balls and no video, aircraft 7 video and no balls, so each kind of goal has
// exactly one aircraft able to serve it. The first and third goals are equal on purpose: the tests
// use them to show that one copy is taken at a time.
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
    EXPECT_EQ(s.get_available_acs()[0], s.aircraft()[0]);

    Mission::mission many = two_aircraft_mission();
    many.aircrafts[0].sensors.balls = -4;
    // This does not fit an int, so the solver's count stops at the largest int instead of
    // wrapping; the negative count above becomes 0.
    many.aircrafts[1].sensors.balls = 1L << 40;
    Tasks_status::Status clamped(many);
    EXPECT_EQ(clamped.aircraft()[0]->solver_count, 0);
    EXPECT_EQ(clamped.aircraft()[1]->solver_count, std::numeric_limits<int>::max());
}

// The solver's count is the balls left less the one held by a drop under way: 2, then 1 while
// serving, 2 again when the order is withdrawn. Serving the goal lowers balls_left to 1 and ends
// the hold in the same step, so the count stays at 1.
TEST(Status, ABallGivenToADropOrderIsNotPlannedAgainUntilTheDropIsLost) {
    Tasks_status::Status s(two_aircraft_mission());
    const Mission::goal drop = two_aircraft_mission().goals[1];
    const auto balls = [&] { return s.aircraft()[0]->solver_count.load(); };
    s.set_serving("3", Tasks_status::action_of_goal(drop, 50));
    EXPECT_EQ(balls(), 1);  // the drop under way holds its ball
    s.set_serving("3", std::nullopt);
    EXPECT_EQ(balls(), 2);  // timed out or dropped by a verdict: the ball is back
    s.set_serving("3", Tasks_status::action_of_goal(drop, 50));
    s.mark_served("3", drop);
    EXPECT_EQ(balls(), 1);  // served: taken once, not twice
    EXPECT_EQ(s.record("3")->balls_left, 1);
    s.set_serving("3", Tasks_status::action_of_goal(two_aircraft_mission().goals[0], 50));
    EXPECT_EQ(balls(), 1);  // an identify holds no ball
}

TEST(Status, AvailabilityChoosesTheAircraftOfTheNextRun) {
    Tasks_status::Status s(two_aircraft_mission());
    s.set_available("3", false);
    auto acs = s.get_available_acs();
    ASSERT_EQ(acs.size(), 1u);
    EXPECT_EQ(acs[0]->id(), "7");
    s.set_available("3", true);
    EXPECT_EQ(s.get_available_acs().size(), 2u);
    // An unknown id is answered with false and changes nothing; ids are not read as numbers, so
    // "03" is not "3".
    EXPECT_FALSE(s.set_available("03", false));  // ids are text: no such aircraft
    EXPECT_EQ(s.get_available_acs().size(), 2u);
}

TEST(Status, ServedGoalsLeaveTheCurrentListOneAtATime) {
    Mission::mission m = two_aircraft_mission();
    Tasks_status::Status s(m);
    EXPECT_EQ(s.current_goals(), m.goals);
    // Goals are matched by value, not by position, and the aircraft's sensors are not asked:
    // aircraft 3 has no video and still has the identify marked as served.
    s.mark_served("3", m.goals[0]);  // equal goals: the first one only
    EXPECT_EQ(s.current_goals(), (Tasks_status::Goal_list{m.goals[1], m.goals[2]}));
    s.mark_served("3", m.goals[0]);
    EXPECT_EQ(s.current_goals(), Tasks_status::Goal_list{m.goals[1]});
    // Both copies are gone by now, so a third report of the same goal is an error and not a silent
    // no-op.
    EXPECT_THAT([&] { s.mark_served("3", m.goals[0]); },
                ThrowsMessage<errors::NotFound>(StrEq("Tasks_status: no such goal to serve")));
}

TEST(Status, AircraftThatCannotFlyAreRefused) {
    // NaN is neither above nor below zero, so the constructor's check has to ask for a speed above
    // zero; a test for zero or less would accept it. The message names the aircraft at fault, here
    // the second.
    for (double speed : {0.0, -3.0, std::nan("")}) {
        Mission::mission m = two_aircraft_mission();
        m.aircrafts[1].air_speed = speed;
        EXPECT_THAT(
            [&] { Tasks_status::Status s(m); },
            ThrowsMessage<errors::InvalidArgument>(StrEq("Tasks_status: air speed of aircraft 7 is not positive")));
    }
}

TEST(Status, AvailabilityAndGoalsCanChangeWhilePlanningReads) {
    Mission::mission m = two_aircraft_mission();
    Tasks_status::Status s(m);
    // The reader can claim no more than upper bounds, since how the two threads interleave is not
    // fixed: it may see zero to two aircraft and zero to three goals at any pass.
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            auto acs = s.get_available_acs();
            auto goals = s.current_goals();
            EXPECT_LE(acs.size(), 2u);
            EXPECT_LE(goals.size(), 3u);
        }
    });
    // Odd passes touch aircraft 3 and even ones aircraft 7; each is made available on every third
    // pass and withdrawn on the others, so the list changes under the reader.
    for (int i = 0; i < 2000; ++i)
        s.set_available(i % 2 ? "3" : "7", i % 3 == 0);
    for (const auto& g : m.goals)
        s.mark_served("7", g);
    // The thread holds a reference to the status, so it must end before the status goes out of
    // scope; joining first also leaves the last check with no other thread at work.
    reader.join();
    EXPECT_TRUE(s.current_goals().empty());
}

TEST(Status, VerdictsFlightPositionAndServingChangeEveryRecordOfTheId) {
    Mission::mission m = two_aircraft_mission();
    m.aircrafts.push_back(aircraft("3", 15, 2, false));  // "3" twice
    Tasks_status::Status s(m);
    using Tasks_status::Flight_state;
    using Tasks_status::Verdict;
    const action eight = Tasks_status::action_of_goal(m.goals[0], 50);
    EXPECT_TRUE(s.set_verdict("3", Verdict::lost));
    EXPECT_TRUE(s.set_flight("3", Flight_state::landing));
    EXPECT_TRUE(s.set_position("3", {12.5, -4}, 270));
    EXPECT_TRUE(s.set_serving("3", eight));
    for (const char* unknown : {"03", "", "9"}) {
        EXPECT_FALSE(s.set_verdict(unknown, Verdict::failed));
        EXPECT_FALSE(s.set_position(unknown, {1, 1}, 0));
        // For an id that is not in the mission, record() gives an empty optional, so callers must
        // test it before reading from it.
        EXPECT_FALSE(s.record(unknown));
    }
    const auto records = s.records();
    ASSERT_EQ(records.size(), 3u);
    // Records 0 and 2 both carry the id "3"; record 1 is aircraft 7 and must stay as it was.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(records[i].verdict, Verdict::lost);
        EXPECT_EQ(records[i].flight, Flight_state::landing);
        EXPECT_EQ(records[i].position, (Local_frame::point{12.5, -4}));
        EXPECT_EQ(records[i].serving, eight);
    }
    EXPECT_EQ(records[1].verdict, Verdict::available);
    EXPECT_EQ(records[1].position, std::nullopt);
    // The lost verdict takes both records of aircraft 3 out of the next run, which leaves aircraft
    // 7 alone.
    EXPECT_EQ(s.get_available_acs().size(), 1u);

    // Served: the goal, on every record of the id, what it served no more
    // under way; a drop takes a ball.
    s.mark_served("3", m.goals[1]);
    for (const auto& r : {*s.record("3"), s.records()[2]}) {
        EXPECT_EQ(r.served, std::vector<Mission::goal>{m.goals[1]});
        // The order under way was the identify, yet marking the drop as served clears it: whatever
        // the aircraft was serving ends with any goal it is marked as having served.
        EXPECT_EQ(r.serving, std::nullopt);
        EXPECT_EQ(r.balls_left, 1);
    }
    // The goal stands on two records but counts once, because the count is of goals and not of
    // records.
    EXPECT_EQ(s.served_count(), 1u);
}

TEST(Status, SilenceIsTheRecordsStateSetOnceAndToldOnceForEveryRecordOfTheId) {
    Mission::mission m = two_aircraft_mission();
    m.aircrafts.push_back(aircraft("3", 15, 2, false));  // "3" twice
    Tasks_status::Status s(m);
    using Tasks_status::Silence_change;
    // Never heard: never silent.
    EXPECT_TRUE(s.watch_silence(1000.0).empty());
    // A report holds the position, the course, the altitude and the speed, in that order.
    const Tasks_status::Report r{{10, 20}, 90, 60, 15};
    EXPECT_TRUE(s.set_report("3", r, 100.0));
    EXPECT_FALSE(s.set_report("9", r, 100.0));
    EXPECT_EQ(s.record("3")->report, r);
    EXPECT_EQ(s.record("3")->position, (Local_frame::point{10, 20}));
    EXPECT_EQ(s.record("3")->heard_at, 100.0);
    EXPECT_TRUE(s.watch_silence(102.9).empty());
    // The limit is inclusive: heard at 100.0, the aircraft is not yet silent at 102.9 and is at
    // 103.0, with 3.0 s of silence told. One change is told for the id even though two records
    // turn silent.
    EXPECT_EQ(s.watch_silence(103.0), (std::vector<Silence_change>{{"3", true, 3.0}}));
    EXPECT_TRUE(s.watch_silence(110.0).empty());  // told once
    for (std::size_t i : {0u, 2u})
        EXPECT_TRUE(s.records()[i].silent);
    EXPECT_FALSE(s.records()[1].silent);
    // Heard again: no longer silent at the next watch; nothing else changed.
    s.set_report("3", r, 111.0);
    // The return is told by the watch, not by the report that ended the silence, and it carries
    // 0.0 rather than the 0.1 s since that report. Silence leaves the verdict alone, so the
    // aircraft stays available throughout.
    EXPECT_EQ(s.watch_silence(111.1), (std::vector<Silence_change>{{"3", false, 0.0}}));
    EXPECT_FALSE(s.record("3")->silent);
    EXPECT_EQ(s.record("3")->verdict, Tasks_status::Verdict::available);
}

// Silence overrides whatever the last report said. Otherwise the report decides between ground and
// air, except once a landing is ordered or told: then the aircraft counts as landing until it is
// both low and slow.
TEST(Status, WhatTheTelemetryTellsFollowsTheLandingRule) {
    using Tasks_status::Flight_state;
    using Tasks_status::Seen;
    struct seen_case {
        std::optional<Tasks_status::Report> report;
        bool silent;
        Flight_state flight;
        Seen seen;
    };
    // `rolling` is at height 0 but still at 8 m/s, so height alone does not make a landing; `low`
    // is not quite at zero in either value and does count as landed, which leaves room for noise
    // in the telemetry.
    const Tasks_status::Report air{{0, 0}, 0, 60, 15}, rest{{0, 0}, 0, 0, 0}, rolling{{0, 0}, 0, 0, 8},
        low{{0, 0}, 0, 0.8, 0.3};
    const seen_case cases[] = {
        {std::nullopt, false, Flight_state::flying, Seen::not_heard},
        {air, true, Flight_state::flying, Seen::silent},
        {rest, false, Flight_state::on_ground, Seen::on_ground},
        {air, false, Flight_state::on_ground, Seen::flying},   // flown by someone else: what it reports
        {rest, false, Flight_state::flying, Seen::on_ground},  // take-off ordered, not yet rolling
        {air, false, Flight_state::flying, Seen::flying},
        {air, false, Flight_state::landing, Seen::landing},
        {air, false, Flight_state::landed, Seen::landing},  // LANDED told, still in the air
        {rolling, false, Flight_state::landed, Seen::landing},
        {low, false, Flight_state::landed, Seen::landed},
        {rest, false, Flight_state::landed, Seen::landed},
    };
    for (const seen_case& c : cases) {
        Tasks_status::Record r;
        r.report = c.report;
        r.silent = c.silent;
        r.flight = c.flight;
        EXPECT_EQ(Tasks_status::seen_of(r), c.seen) << Tasks_status::name_of(c.seen);
    }
}

TEST(Status, TheTaskLeftIsTheFlightModelsFromTheLastPosition) {
    Tasks_status::Status s(two_aircraft_mission());
    const Mission::mission m = two_aircraft_mission();
    EXPECT_EQ(s.record("3")->task_seconds_left, std::nullopt);
    const action drop = Tasks_status::action_of_goal(m.goals[1], 50);  // at (3, 4)
    // The time left needs an order and a position together; with the order alone there is nothing
    // to measure from, so the value stays empty.
    s.set_serving("3", drop);
    EXPECT_EQ(s.record("3")->task_seconds_left, std::nullopt);  // no position yet
    s.set_report("3", {{3, 304}, 180, 50, 15}, 1.0);            // 300 m away at 15 m/s
    // An ASSERT, since the next line reads through the optional. From (3, 304) to (3, 4) is 300 m,
    // which at 15 m/s is 20 s.
    ASSERT_TRUE(s.record("3")->task_seconds_left);
    EXPECT_NEAR(*s.record("3")->task_seconds_left, 20.0, 1e-9);
}

TEST(Plans, TheWalkOrderIsTheStoredPlanReversed) {
    const Mission::mission m = two_aircraft_mission();
    const action a = Tasks_status::action_of_goal(m.goals[0], 50), b = Tasks_status::action_of_goal(m.goals[1], 50);
    EXPECT_EQ(Tasks_status::walk_order({}), std::vector<action>{});
    // A stored plan keeps the first action to fly at its end, so {b, a} is flown as a, then b.
    EXPECT_EQ(Tasks_status::walk_order({b, a}), (std::vector<action>{a, b}));
}

TEST(Status, TheGoalsToPlanLeaveOutTheServedAndThoseUnderWay) {
    Mission::mission m = two_aircraft_mission();
    std::ostringstream said;
    Tasks_synchro::Synchro synchro;
    // The stream and the synchro are declared before the status so that they outlive it: the
    // status writes to that stream later, each time it tells what it set aside.
    Tasks_status::Status s(m, synchro, {}, said);
    // goals: identify A, drop B, identify A again. "7" has video, "3" balls.
    s.set_serving("7", Tasks_status::action_of_goal(m.goals[0], 50));
    s.tell_set_aside();
    // One aircraft serving A removes one of the two equal goals; the other copy is still to be
    // planned.
    EXPECT_EQ(s.current_goals(), (Tasks_status::Goal_list{m.goals[1], m.goals[2]}));  // one copy under way
    // An aircraft out of planning keeps nothing: its goal is planned again.
    s.set_verdict("7", Tasks_status::Verdict::failed);
    s.tell_set_aside();
    // The failure puts the first A back among the goals to plan, but aircraft 7 was the only one
    // with video, so both copies are set aside at once and the drop alone remains.
    EXPECT_EQ(s.current_goals(), Tasks_status::Goal_list{m.goals[1]});  // and no video left for the eights
    EXPECT_EQ(said.str(),
              "decision: goal A: no aircraft with video\n"  // each of the two goals A
              "decision: goal A: no aircraft with video\n");
    s.set_verdict("7", Tasks_status::Verdict::available);
    s.mark_served("7", m.goals[0]);
    s.tell_set_aside();
    // With video back, setting aside is undone: the copy of A not yet served returns to the list,
    // while the served one stays out.
    EXPECT_EQ(s.current_goals(), (Tasks_status::Goal_list{m.goals[1], m.goals[2]}));
    EXPECT_THAT(s.goals_left(), ::testing::ElementsAre(std::pair<std::string, std::string>{"B", "not served"},
                                                       std::pair<std::string, std::string>{"A", "not served"}));
}

// An aircraft must have the sensor for the goal before its distance counts. In the "too far" case
// both aircraft are out of reach, but the line speaks only of those with video, as the other could
// not serve the goal at any distance.
TEST(Status, GoalsNoAircraftCanServeOrReachAreSetAsideWithOneLineEach) {
    struct Case {
        const char* name;
        Mission::goal goal;
        std::vector<Mission::aircraft> acs;
        const char* line;  // "" when planned
    };
    // All three fly at 10 m/s, so 100000 s is 1000 km: the eight and the drop at 2.0e6 m would
    // take 200000 s and the search at 1.5e6 m 150000 s, while 300 m takes 30 s.
    const Mission::aircraft filming = aircraft("1", 10, 0, true), carrying = aircraft("2", 10, 1, false),
                            empty = aircraft("3", 10, 0, false);
    const Mission::goal near_eight = Mission::Identify{wp("bridge", 300, 0), 0.5, 1};
    // Beyond 100000 s at 10 m/s: more than 1000 km away.
    const Mission::goal far_eight = Mission::Identify{wp("bridge", 2.0e6, 0), 0.5, 1};
    const Mission::goal far_drop = Mission::Drop{wp("camp", 0, -2.0e6), 0.5, 1};
    const Mission::goal far_search = Mission::Search{
        wp("field_sw", 0, 1.5e6), wp("b", 100, 1.5e6), wp("c", 100, 1.5e6 + 100), wp("d", 0, 1.5e6 + 100), 0.5, 1};
    const Case cases[] = {
        {"reachable", near_eight, {filming}, ""},
        {"no video", near_eight, {carrying, empty}, "decision: goal bridge: no aircraft with video\n"},
        {"no ball",
         Mission::Drop{wp("camp", 0, 10), 0.5, 1},
         {filming, empty},
         "decision: goal camp: no aircraft with a ball left\n"},
        {"too far",
         far_eight,
         {filming, carrying},
         "decision: goal bridge: no aircraft with video can reach it within 100000 s\n"},
        {"drop too far",
         far_drop,
         {carrying},
         "decision: goal camp: no aircraft with a ball left can reach it within 100000 s\n"},
        {"search too far",
         far_search,
         {filming},
         "decision: goal field_sw: no aircraft with video can reach it within 100000 s\n"},
    };
    for (const Case& c : cases) {
        Mission::mission m;
        m.aircrafts = c.acs;
        m.goals = {c.goal};
        std::ostringstream said;
        Tasks_synchro::Synchro synchro;
        Tasks_status::Status s(m, synchro, {}, said);
        s.tell_set_aside();
        const Tasks_status::Goal_list planned = s.current_goals();
        EXPECT_EQ(said.str(), c.line) << c.name;
        // A goal without a line must be in the plan exactly once, and a goal with one must be
        // absent from it, so the text and the list cannot disagree.
        EXPECT_EQ(std::count(planned.begin(), planned.end(), c.goal), std::string(c.line).empty() ? 1 : 0) << c.name;
        // Said once: the next run sets it aside without a word.
        s.tell_set_aside();
        s.current_goals();
        EXPECT_EQ(said.str(), c.line) << c.name;
        if (!std::string(c.line).empty()) {
            const auto left = s.goals_left();
            // The next line reads left[0], so an empty list has to stop the test here. The reason
            // kept with the goal is the same text that was told, without the prefix.
            ASSERT_FALSE(left.empty());
            EXPECT_EQ("decision: goal " + left[0].first + ": " + left[0].second + "\n", c.line) << c.name;
        }
    }
}

TEST(Status, TheGoalsToPlanAreReadWithoutAWordTheTellingIsAStepOfItsOwn) {
    Mission::mission m;
    m.aircrafts = {aircraft("1", 10, 0, false)};
    m.goals = {Mission::Identify{wp("bridge", 300, 0), 0.5, 1}};
    std::ostringstream said;
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status s(m, synchro, {}, said);
    // The identify is already left out for want of video, with nothing written, however often the
    // list is read.
    EXPECT_TRUE(s.current_goals().empty());
    EXPECT_TRUE(s.current_goals().empty());
    EXPECT_EQ(said.str(), "");
    // Until the telling step has run, the reason is the general "not served", although the goal is
    // already missing from the plan; tell_set_aside both writes the line and stores the precise
    // reason that goals_left then gives.
    EXPECT_THAT(s.goals_left(), ::testing::ElementsAre(std::pair<std::string, std::string>{"bridge", "not served"}));
    s.tell_set_aside();
    EXPECT_EQ(said.str(), "decision: goal bridge: no aircraft with video\n");
    EXPECT_THAT(s.goals_left(),
                ::testing::ElementsAre(std::pair<std::string, std::string>{"bridge", "no aircraft with video"}));
}

}  // namespace
