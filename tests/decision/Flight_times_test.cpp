// The planning model against the simulated aircraft's flight model: the
// same patterns, and routes whose flown time agrees with the planned one.

#include "decision/fleet/Flight_times.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "Route_flight.h"
#include "acsim/Flight.h"
#include "acsim/FlightPlan.h"
#include "decision/fleet/Airfield.h"
#include "decision/fleet/Tasks_status.h"
#include "mission/Mission_xml.h"
#include "mission/Task_paths.h"
#include "xml/XmlNode.h"

namespace {

const std::string home = SKORVANE_DATA_HOME;

Tasks_status::action scan(long x1, long y1, long x2, long y2) {
    Tasks_status::action a;
    a.order = Orders::Scan{x1, y1, x2, y2, 0};
    return a;
}

struct Scan_case {
    Tasks_status::action order;
    double radius;   // the aircraft's turn radius, metres (0: none given)
    double spacing;  // the legs' spacing the aircraft fly with it
};

TEST(Flight_times, TheSweepAndTheEightAreTheOnesTheAircraftFly) {
    const Scan_case scans[] = {
        {scan(0, 0, 600, 400), 50, 100},  // legs along x
        {scan(-900, 500, -300, 900), 50, 100},
        {scan(0, 0, 100, 700), 70, 140},                              // legs along y
        {scan(5, 5, 8, 300), 20, 40},                                 // narrower than the smallest extent
        {scan(0, 0, 200, 100), 5, 10},                                // spacing below the smallest
        {scan(300, 200, 0, 0), 30, 60},                               // corners the other way
        {scan(0, 0, 600, 400), 0, 2 * Flight_times::default_radius},  // no radius given
    };
    for (const Scan_case& c : scans) {
        const Orders::Scan& s = std::get<Orders::Scan>(c.order.order);
        const Task_paths::point a{double(s.x1), double(s.y1)}, b{double(s.x2), double(s.y2)};
        EXPECT_EQ(Flight_times::path_of(c.order, c.radius), Task_paths::scan_path(a, b, c.spacing))
            << Tasks_status::string_of_action(c.order) << " radius " << c.radius;
    }
    // The eight: the aircraft's loop points with the tip east of the point,
    // then back to the crossing, where the task ends.
    Tasks_status::action eight;
    eight.order = Orders::Eight{320, 450, 0};
    std::vector<Task_paths::point> flown =
        Task_paths::eight_path({320, 450}, {320 + Flight_times::eight_half_length, 450});
    flown.push_back({320, 450});
    const std::vector<Local_frame::point> planned = Flight_times::path_of(eight, 50);
    ASSERT_EQ(planned.size(), flown.size());
    for (std::size_t i = 0; i < flown.size(); ++i) {
        EXPECT_NEAR(flown[i].x, planned[i].x, 1e-9);
        EXPECT_NEAR(flown[i].y, planned[i].y, 1e-9);
    }
    // A drop: the one point.
    Tasks_status::action drop;
    drop.order = Orders::Drop{-40, 70, 0};
    EXPECT_EQ(Flight_times::path_of(drop, 50), (std::vector<Local_frame::point>{{-40, 70}}));
}

TEST(Flight_times, TheTimeLeftOfATaskCountsWhatTheAircraftHasStillToFly) {
    const std::vector<Local_frame::point> path{{0, 0}, {100, 0}, {100, 50}, {0, 50}};  // 250 m
    struct Case {
        Local_frame::point at;
        double metres;
    } cases[] = {
        {{0, 0}, 250},
        {{40, 0}, 210},
        {{100, 20}, 130},
        {{30, 50}, 30},
        {{0, 50}, 0},
        {{40, 2}, 210},                        // a report a little off the leg
        {{-100, 0}, 350},                      // still on its way to the first point
        {{50, 25}, std::hypot(50, 25) + 250},  // inside, on no leg: to the first point, then all of it
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Flight_times::remaining_metres(path, c.at), c.metres, 1e-6) << c.at.x << "," << c.at.y;
}

/// The example mission, its aircraft's built flight plans and fields.
struct Example {
    Mission::mission mission = Mission_xml::parse_mission(xml::read_file(home + "/conf/missions/example.data.xml"));
    std::map<std::string, Airfield::field> fields = Airfield::read(home, mission);
};

TEST(Flight_times, TheFieldsAreThoseOfTheBuiltFlightPlans) {
    Example e;
    for (const Mission::aircraft& a : e.mission.aircrafts) {
        const Flight::plan plan = FlightPlan::read_plan(home, a.id);
        for (const Flight::waypoint& w : plan.waypoints) {
            if (w.name == "HOME")
                EXPECT_EQ(e.fields[a.id].home, (Local_frame::point{w.at.x, w.at.y}));
            if (w.name == "TD")
                EXPECT_EQ(e.fields[a.id].touchdown, (Local_frame::point{w.at.x, w.at.y}));
        }
    }
    // No installation: every field at the origin.
    EXPECT_EQ(Airfield::read("/nonexistent", e.mission).at("1"), Airfield::field{});
}

struct Route_case {
    const char* name;
    std::size_t aircraft;            // index in the example mission
    std::vector<std::size_t> goals;  // indices of the example's goals, walk order
};

class Routes : public ::testing::TestWithParam<Route_case> {};

TEST_P(Routes, FlownAndPlannedTimesAgreeWithinTwoPercent) {
    Example e;
    const Route_case& c = GetParam();
    const Mission::aircraft& a = e.mission.aircrafts[c.aircraft];
    const Tasks_status::Aircraft_list acs{std::make_shared<Tasks_status::Aircraft_state>(a, e.fields[a.id])};
    const Model::Planning_times times = Tasks_status::planning_times_of(acs, e.mission.goals);
    std::vector<Tasks_status::action> walk;
    for (std::size_t k : c.goals)
        walk.push_back(Tasks_status::action_of_goal(e.mission.goals[k], a.alt));
    const double flown = Route_flight::flown_seconds(FlightPlan::read_plan(home, a.id), a, walk);
    const double planned = Route_flight::planned_seconds(times, 0, 1, c.goals);
    EXPECT_NEAR(flown / planned, 1.0, 0.02) << "flown " << flown << " s, planned " << planned << " s";
}

// The example's goals: 0 tower, 1 barn, 2 bridge (identify); 3 field,
// 4 wood (search); 5 camp, 6 road (drop). Aircraft 0 films, 1 drops, 2 both.
const Route_case route_cases[] = {
    {"one_eight", 0, {0}},
    {"three_eights", 0, {0, 2, 1}},
    {"field_then_wood", 0, {3, 4}},
    {"wood_then_field", 0, {4, 3}},
    {"mixed_scout", 2, {1, 3, 6, 0, 4}},
    {"both_drops", 1, {5, 6}},
    {"all_of_aircraft_3", 2, {0, 1, 2, 3, 4, 5, 6}},
};

INSTANTIATE_TEST_SUITE_P(Example, Routes, ::testing::ValuesIn(route_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
