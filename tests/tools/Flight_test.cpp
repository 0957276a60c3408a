/*
 * Flies simulated aircraft through a small flight plan and checks their position, height, speed
 * and events. A typical test builds the plan with test_plan, jumps straight to the block it is
 * about, then calls advance with a number of seconds; count and blocks_entered reduce the returned
 * events to something comparable. Time passes only in advance, so nothing waits. Expected moments
 * come from geometry, path length over air speed, and slices end a little before and a little
 * after them.
 */
#include "acsim/Flight.h"

#include <gtest/gtest.h>

#include <cmath>

#include "errors/Errors.h"
#include "mission/Task_paths.h"

namespace {

using Flight::event;
using Flight::point;

// Block numbers of the test plan, deliberately not their positions.
constexpr int init_no = 10, kill_no = 12, takeoff_no = 13, standby_no = 14, scan_no = 15, eight_no = 16, drop_no = 17,
              nop_no = 18, land_no = 19, landed_no = 20;

// By default waypoint 1 is 500 m from HOME (sides of 300 and 400 m), which keeps flight times
// round. Tests that want no approach leg pass {0, 0} for it.
Flight::plan test_plan(point wp1 = {300, 400}, point wp2 = {700, 400}, double alt = 50) {
    Flight::plan p;
    // The order counts: an aircraft starts in the first block, takeoff is followed by standby, and
    // landed comes last so that one pop_back removes it.
    p.blocks = {{init_no, "init"},       {11, "wait"},      {kill_no, "kill"},    {takeoff_no, "takeoff"},
                {standby_no, "standby"}, {scan_no, "scan"}, {eight_no, "eight"},  {drop_no, "drop"},
                {nop_no, "nop"},         {land_no, "land"}, {landed_no, "landed"}};
    p.waypoints = {{0, "HOME", {0, 0}, 0},
                   {1, "1", wp1, alt},
                   {2, "2", wp2, alt},
                   {3, "STDBY", {0, 200}, 0},
                   {4, "TD", {-100, -50}, 0}};
    return p;
}

// Air speed 20 m/s, cruise altitude 60 m, turn radius 50 m; the times worked out below rest on
// these.
const Flight::performance scout{20.0, 60.0, 50.0};

int count(const std::vector<event>& events, event::kind what) {
    int n = 0;
    for (const event& e : events)
        n += e.what == what;
    return n;
}

// Keeps order and repeats, so equality with a one-element vector also shows that no other block
// was entered in that slice.
std::vector<int> blocks_entered(const std::vector<event>& events) {
    std::vector<int> blocks;
    for (const event& e : events)
        if (e.what == event::kind::BlockEntered)
            blocks.push_back(e.block);
    return blocks;
}

double distance(point a, point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// With closed set, the leg from the last point back to the first is added; the path must then hold
// at least one point, as back() and front() need one.
double path_length(const std::vector<point>& path, bool closed) {
    double length = 0;
    for (std::size_t i = 1; i < path.size(); ++i)
        length += distance(path[i - 1], path[i]);
    if (closed)
        length += distance(path.back(), path.front());
    return length;
}

TEST(Flight, StartsOnTheGroundAtHomeInInit) {
    const Flight::aircraft a(test_plan(), scout);
    EXPECT_EQ(a.block_no(), init_no);
    EXPECT_EQ(a.block_name(), "init");
    EXPECT_TRUE(a.on_ground());
    EXPECT_EQ(a.position(), (point{0, 0}));
    EXPECT_EQ(a.alt(), 0.0);
    EXPECT_EQ(a.speed(), 0.0);
}

TEST(Flight, BadPlansAndSpeedsAreRefused) {
    Flight::plan empty = test_plan();
    empty.blocks.clear();
    // The inner catch checks the text and throws again, because EXPECT_THROW must still see the
    // exception to check its type.
    EXPECT_THROW(
        {
            try {
                Flight::aircraft(empty, scout);
            } catch (const errors::InvalidArgument& e) {
                EXPECT_STREQ(e.what(), "Flight: a flight plan needs at least one block");
                throw;
            }
        },
        errors::InvalidArgument);
    // NaN compares false with any number, so a check written as speed <= 0 would let it through.
    for (double speed : {0.0, -3.0, std::nan("")}) {
        try {
            const Flight::aircraft refused(test_plan(), {speed, 60, 50});
            ADD_FAILURE() << speed;
        } catch (const errors::InvalidArgument& e) {
            EXPECT_STREQ(e.what(), "Flight: the air speed must be positive");
        }
    }
}

TEST(Flight, InitGoesToKillAfterTheDelayAndStaysThere) {
    Flight::aircraft a(test_plan(), scout);
    // 0.1 s short of the delay, then 0.2 s more: the change of block falls in the middle of the
    // second slice.
    EXPECT_TRUE(a.advance(Flight::init_delay - 0.1).empty());
    EXPECT_EQ(a.block_no(), init_no);
    EXPECT_NEAR(a.block_time(), Flight::init_delay - 0.1, 1e-9);
    EXPECT_EQ(blocks_entered(a.advance(0.2)), std::vector<int>{kill_no});
    EXPECT_TRUE(a.advance(600).empty());
    EXPECT_EQ(a.block_no(), kill_no);
    EXPECT_TRUE(a.on_ground());
    EXPECT_EQ(a.position(), (point{0, 0}));
}

// A drop from HOME flies straight to waypoint 1 at the air speed, then goes
// to nop by itself.
class FlightSpeed : public ::testing::TestWithParam<double> {};

TEST_P(FlightSpeed, ReachesWaypointOneAtItsAirSpeed) {
    const double speed = GetParam();
    Flight::aircraft a(test_plan(), {speed, 60, 50});
    ASSERT_TRUE(a.jump_to_block(drop_no));
    const double arrival = 500.0 / speed;  // (300, 400) is 500 m away

    // Nothing is returned although a jump was just made: a block entered by the caller's order is
    // not reported as an event.
    EXPECT_TRUE(a.advance(arrival / 2).empty());
    // Movement goes in steps, so the position may be off by the ground covered in one of them.
    EXPECT_NEAR(distance(a.position(), {0, 0}), 250.0, speed * Flight::time_step);
    EXPECT_NEAR(a.distance_to_target(), 250.0, speed * Flight::time_step);
    // atan2 takes east before north here because a course is measured from north: 36.87 degrees.
    EXPECT_NEAR(a.course(), std::atan2(300.0, 400.0) * 180 / 3.141592653589793, 1e-9);
    EXPECT_DOUBLE_EQ(a.speed(), speed);
    EXPECT_FALSE(a.on_ground());

    // Stops two steps short of arrival; the next four steps straddle it, so rounding in the number
    // of steps cannot decide the result.
    EXPECT_TRUE(a.advance(arrival / 2 - 2 * Flight::time_step).empty());
    EXPECT_EQ(a.block_no(), drop_no);
    EXPECT_EQ(blocks_entered(a.advance(4 * Flight::time_step)), std::vector<int>{nop_no});
    EXPECT_NEAR(distance(a.position(), {300, 400}), 0.0, speed * 3 * Flight::time_step);
}

INSTANTIATE_TEST_SUITE_P(Speeds, FlightSpeed, ::testing::Values(10.0, 15.0, 17.5, 25.0));

TEST(Flight, ClimbsToItsAltitudeOnTheWay) {
    Flight::aircraft a(test_plan(), scout);
    a.jump_to_block(drop_no);
    a.advance(5.0);
    EXPECT_NEAR(a.alt(), 5.0 * Flight::climb_rate, 1e-9);
    // 65 s in all: waypoint 1 was reached after 25 s, so the altitude must also hold in nop.
    a.advance(60.0);
    EXPECT_NEAR(a.alt(), 50.0, 1e-9);  // waypoint 1's altitude
}

TEST(Flight, TakeoffClimbsThenGoesToTheNextBlock) {
    Flight::aircraft a(test_plan(), scout);
    // Past the delay, so takeoff starts from kill, still on the ground.
    a.advance(Flight::init_delay + 1);
    ASSERT_TRUE(a.jump_to_block(takeoff_no));
    const double climb = scout.cruise_alt / Flight::climb_rate;  // 15 s
    // 15 s for 60 m is 4 m/s, so 0.2 s before the end the aircraft is at 59.2 m, above 50 but not
    // yet done.
    EXPECT_TRUE(a.advance(climb - 0.2).empty());
    EXPECT_EQ(a.block_no(), takeoff_no);
    EXPECT_GT(a.alt(), 50.0);
    EXPECT_NEAR(a.position().y, (climb - 0.2) * scout.air_speed, 1e-6);  // straight ahead, north
    EXPECT_EQ(blocks_entered(a.advance(0.4)), std::vector<int>{standby_no});
    EXPECT_NEAR(a.alt(), scout.cruise_alt, 1e-9);
    // The clock restarted on entering standby, about 0.2 s before the slice ended; the tolerance
    // leaves room for the step in which that happened.
    EXPECT_NEAR(a.block_time(), 0.2, 0.06);
}

TEST(Flight, StandbyCirclesItsWaypointAtTheTurnRadius) {
    Flight::aircraft a(test_plan(), scout);
    a.jump_to_block(standby_no);
    // Two minutes cover the climb and the way to the circle, so the samples see a settled orbit.
    // 20 samples 26 m apart make 520 m, more than one turn of 314 m.
    a.advance(120);
    for (int i = 0; i < 20; ++i) {
        a.advance(1.3);
        EXPECT_NEAR(distance(a.position(), {0, 200}), scout.radius, Flight::arrival_distance);
        EXPECT_NEAR(a.alt(), scout.cruise_alt, 1e-9);
    }
    EXPECT_EQ(a.block_no(), standby_no);
}

TEST(Flight, ScanCountsOneDoneOncePerSweep) {
    // From HOME = waypoint 1: no approach. 3 legs of 400 m and 2 of 100 m: a
    // sweep is 1400 m, 70 s at 20 m/s; the next one flies back.
    Flight::aircraft a(test_plan({0, 0}, {400, 200}), scout);
    ASSERT_TRUE(a.jump_to_block(scan_no));
    EXPECT_EQ(count(a.advance(69.5), event::kind::DoneOnce), 0);
    EXPECT_EQ(count(a.advance(1.0), event::kind::DoneOnce), 1);
    EXPECT_NEAR(distance(a.position(), {400, 200}), 10.0, 1.0);  // 0.5 s into the way back
    EXPECT_EQ(count(a.advance(69.0), event::kind::DoneOnce), 0);
    EXPECT_EQ(count(a.advance(1.0), event::kind::DoneOnce), 1);
    EXPECT_NEAR(distance(a.position(), {0, 0}), 10.0, 1.0);
    // Exactly ten sweeps, begun 0.5 s into one and ended 0.5 s into another, so ten ends fall
    // inside.
    EXPECT_EQ(count(a.advance(700.0), event::kind::DoneOnce), 10);
    EXPECT_EQ(a.block_no(), scan_no);
}

TEST(Flight, ScanApproachDoesNotCount) {
    // HOME is 500 m from the first corner: 25 s of approach before the sweep.
    Flight::aircraft a(test_plan({300, 400}, {700, 600}), scout);
    a.jump_to_block(scan_no);
    // The sweep is again 1400 m, so it ends at 25 + 70 = 95 s; this slice stops at 94 s and the
    // next at 96 s.
    EXPECT_EQ(count(a.advance(25.0 + 69.0), event::kind::DoneOnce), 0);
    EXPECT_EQ(count(a.advance(2.0), event::kind::DoneOnce), 1);
}

TEST(Flight, MovingAScanCornerRestartsTheSweep) {
    Flight::aircraft a(test_plan({0, 0}, {400, 200}), scout);
    a.jump_to_block(scan_no);
    a.advance(60.0);  // most of the first sweep
    ASSERT_TRUE(a.move_waypoint(2, {400, 300}, 50));
    // Read before any more time passes, since the approach starts from here. After 1200 m that is
    // about (200, 200), 283 m or some 14 s from the corner.
    const point here = a.position();
    // The new sweep is 4 legs of 400 m and 3 of 100 m (1900 m), after the
    // approach back to the first corner.
    const double approach = distance(here, {0, 0}) / scout.air_speed;
    EXPECT_EQ(count(a.advance(approach + 94.0), event::kind::DoneOnce), 0);
    EXPECT_EQ(count(a.advance(2.0), event::kind::DoneOnce), 1);
}

TEST(Flight, EightCountsOneDoneOncePerLoop) {
    // From HOME = waypoint 1, the crossing: no approach.
    Flight::aircraft a(test_plan({0, 0}, {150, 0}), scout);
    ASSERT_TRUE(a.jump_to_block(eight_no));
    // The closed path holds two loops and one DoneOnce is due for each, hence the half.
    const double loop = path_length(Task_paths::eight_path({0, 0}, {150, 0}), true) / 2 / scout.air_speed;
    EXPECT_EQ(count(a.advance(loop - 0.5), event::kind::DoneOnce), 0);
    EXPECT_EQ(count(a.advance(1.0), event::kind::DoneOnce), 1);
    EXPECT_EQ(count(a.advance(loop - 1.0), event::kind::DoneOnce), 0);
    EXPECT_EQ(count(a.advance(1.0), event::kind::DoneOnce), 1);
    EXPECT_EQ(count(a.advance(10 * loop), event::kind::DoneOnce), 10);
}

TEST(Flight, LandComesDownNearTheTouchdownPointAndStays) {
    Flight::aircraft a(test_plan(), scout);
    // A minute in standby gives the aircraft height to lose; landing from the ground would show
    // nothing.
    a.jump_to_block(standby_no);
    a.advance(60);
    ASSERT_GT(a.alt(), 50);
    ASSERT_TRUE(a.jump_to_block(land_no));
    EXPECT_EQ(blocks_entered(a.advance(300)), std::vector<int>{landed_no});
    EXPECT_TRUE(a.on_ground());
    EXPECT_EQ(a.alt(), 0.0);
    EXPECT_EQ(a.speed(), 0.0);
    // The touchdown point is not hit exactly: anywhere within the turning circle around it will
    // do.
    EXPECT_LE(distance(a.position(), {-100, -50}), scout.radius + Flight::arrival_distance);
    const point down = a.position();
    EXPECT_TRUE(a.advance(100).empty());
    EXPECT_EQ(a.position(), down);
}

TEST(Flight, LandWithoutALandedBlockStaysInLandOnTheGround) {
    Flight::plan p = test_plan();
    p.blocks.pop_back();
    Flight::aircraft a(p, scout);
    a.jump_to_block(standby_no);
    a.advance(30);
    a.jump_to_block(land_no);
    EXPECT_TRUE(a.advance(300).empty());
    EXPECT_EQ(a.block_no(), land_no);
    EXPECT_TRUE(a.on_ground());
}

TEST(Flight, UnknownBlocksAndWaypointsChangeNothing) {
    Flight::aircraft a(test_plan(), scout);
    a.advance(1.0);
    EXPECT_FALSE(a.jump_to_block(99));
    EXPECT_FALSE(a.move_waypoint(9, {1, 1}, 1));
    EXPECT_EQ(a.block_no(), init_no);
    // A refused jump must not restart the block clock either.
    EXPECT_NEAR(a.block_time(), 1.0, 1e-9);
}

TEST(Flight, JumpingRestartsTheBlockTime) {
    Flight::aircraft a(test_plan(), scout);
    a.advance(3.0);
    ASSERT_TRUE(a.jump_to_block(init_no));
    EXPECT_EQ(a.block_time(), 0.0);
    // Empty as long as the delay runs from the jump and not from the start.
    EXPECT_TRUE(a.advance(4.0).empty());  // 7 s since start, 4 in the block
}

TEST(Flight, SlicesOfTimeAddUp) {
    Flight::aircraft whole(test_plan(), scout), sliced(test_plan(), scout);
    whole.jump_to_block(eight_no);
    sliced.jump_to_block(eight_no);
    // 100 s in one call against 4000 calls of 0.025 s. Events must match in number, order and
    // content, while positions may differ by rounding.
    const std::vector<event> once = whole.advance(100.0);
    std::vector<event> pieces;
    for (int i = 0; i < 4000; ++i)
        for (const event& e : sliced.advance(0.025))
            pieces.push_back(e);
    EXPECT_EQ(once, pieces);
    EXPECT_NEAR(distance(whole.position(), sliced.position()), 0.0, 1e-6);
    EXPECT_DOUBLE_EQ(whole.alt(), sliced.alt());
}

TEST(Flight, CourseIsClockwiseFromNorth) {
    // The arguments are the movements east and north; no movement at all counts as north.
    EXPECT_DOUBLE_EQ(Flight::course_of(0, 1), 0.0);
    EXPECT_DOUBLE_EQ(Flight::course_of(1, 0), 90.0);
    EXPECT_DOUBLE_EQ(Flight::course_of(0, -1), 180.0);
    EXPECT_DOUBLE_EQ(Flight::course_of(-1, 0), 270.0);
    EXPECT_DOUBLE_EQ(Flight::course_of(0, 0), 0.0);
}

}  // namespace
