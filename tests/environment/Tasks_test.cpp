/*
 * Checks what the order handlers send, in what sequence, and what they leave in the aircraft
 * table. A test builds an order's values, passes them to a handler with the context of a fresh
 * bench, then reads the bench back. The outbox's journal interleaves log lines and sends, so it
 * proves their sequence, while its messages hold the values sent. The table shows the task and
 * count kept for the aircraft. The failure tests depend on the point at which a handler stops,
 * since the journal then holds just what was done before the error.
 */
#include "environment/Tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Geo_reference.h"
#include "Recorder.h"
#include "geo/Local_frame.h"

namespace {

using recorder::bench;
using testing::ElementsAre;
using testing::ThrowsMessage;
using Vexo::Int32;
using Vexo::String;

// MOVE_WAYPOINT goes out with 7 decimals; the computation itself must be
// far closer to the exact projection than that.
constexpr double degree_tolerance = 1e-9;

// The id goes first and the coordinates keep the caller's order, which shows in the text of a
// missing-field error. An empty list gives the id alone, which is enough for TOFF and LAND.
Vexo::Values order(const std::string& id, std::initializer_list<std::pair<const char*, long>> coordinates) {
    // As the bus delivers them: the dictionary's "int32" fields read as Int32.
    Vexo::Values values{{"ac_id", String{id}}};
    for (auto [name, v] : coordinates)
        values.push_back({name, Int32{static_cast<std::int32_t>(v)}});
    return values;
}

// The ASSERT lines return from this helper alone, so the calling test carries on after a failure
// here. The size check must come before the indexed reads, which would run past the end of a
// message that is too short.
void expect_waypoint(const recorder::sent& m, const std::string& id, long wp, double x, double y, double alt) {
    SCOPED_TRACE("waypoint " + std::to_string(wp));
    ASSERT_EQ(m.class_name, "ground");
    ASSERT_EQ(m.name, "MOVE_WAYPOINT");
    ASSERT_EQ(m.values.size(), 5u);
    // Id, waypoint and altitude must match exactly in kind and position, with Int for wp_id and
    // Float for alt. Latitude and longitude are looked up by name and compared within the
    // tolerance, since they result from floating-point projection.
    EXPECT_EQ(m.values[0], (Vexo::Values::value_type{"ac_id", String{id}}));
    EXPECT_EQ(m.values[1], (Vexo::Values::value_type{"wp_id", Vexo::Int{wp}}));
    EXPECT_EQ(m.values[2], (Vexo::Values::value_type{"alt", Vexo::Float{alt}}));
    geo_reference::degrees expected = geo_reference::of_local(x, y);
    EXPECT_NEAR(Vexo::float_assoc("lat", m.values), expected.lat, degree_tolerance);
    EXPECT_NEAR(Vexo::float_assoc("long", m.values), expected.lon, degree_tolerance);
}

// The block id goes out as an Int, not as the Int32 of incoming orders. Comparing the whole Values
// also rejects an extra field or a different order of fields.
void expect_jump(const recorder::sent& m, const std::string& id, long block) {
    EXPECT_EQ(m.class_name, "ground");
    EXPECT_EQ(m.name, "JUMP_TO_BLOCK");
    EXPECT_EQ(m.values, (Vexo::Values{{"ac_id", String{id}}, {"block_id", Vexo::Int{block}}}));
}

TEST(Tasks, ToffJumpsToTheTakeoffBlockAfterItsLogLine) {
    bench b;
    Tasks::on_toff(b.context, "planner", order("2", {}));
    EXPECT_THAT(b.outbox.journal(), ElementsAre("log recieves TOFF(2)", "send ground JUMP_TO_BLOCK"));
    // Block numbers belong to the aircraft: the takeoff block is 3 for aircraft 2, but 2 for
    // aircraft 1 in the telemetry tests.
    expect_jump(b.outbox.messages.at(0), "2", 3);
}

// LANDED goes out in the same call as the jump, without waiting for a report from the aircraft.
// Unlike TOFF, the order leaves no line for its own receipt.
TEST(Tasks, LandJumpsThenReportsLandedAtOnce) {
    bench b;
    Tasks::on_land(b.context, "planner", order("2", {}));
    EXPECT_THAT(b.outbox.journal(), ElementsAre("send ground JUMP_TO_BLOCK", "log sends LANDED(2)", "send PLAN EVENT"));
    expect_jump(b.outbox.messages.at(0), "2", 9);
    EXPECT_EQ(b.outbox.messages.at(1).values, (Vexo::Values{{"ac_id", String{"2"}}, {"event", String{"LANDED"}}}));
}

// The second waypoint lies 300 m east of the ordered point at the same y and altitude, so x 100
// gives 400. Both moves are sent before the jump, so the block is entered with its new waypoints
// already ordered.
TEST(Tasks, DropMovesBothWaypointsThenJumps) {
    bench b;
    Tasks::on_drop(b.context, "planner", order("1", {{"x", 100}, {"y", -50}, {"z", 80}}));
    EXPECT_THAT(b.outbox.journal(), ElementsAre("log recieves DROP(1, (100,-50))", "send ground MOVE_WAYPOINT",
                                                "send ground MOVE_WAYPOINT", "send ground JUMP_TO_BLOCK"));
    expect_waypoint(b.outbox.messages.at(0), "1", 1, 100, -50, 80.0);
    expect_waypoint(b.outbox.messages.at(1), "1", 2, 400, -50, 80.0);
    expect_jump(b.outbox.messages.at(2), "1", 4);
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::DropTask{}});
}

TEST(Tasks, EightAtTheOriginPutsWaypointOneOnTheReferencePoint) {
    bench b;
    Tasks::on_eight(b.context, "planner", order("3", {{"x", 0}, {"y", 0}, {"z", 120}}));
    ASSERT_EQ(b.outbox.messages.size(), 3u);
    expect_waypoint(b.outbox.messages[0], "3", 1, 0, 0, 120.0);
    // Local (0,0) must project back to the reference point itself, so these literal degrees check
    // the result without going through of_local.
    EXPECT_NEAR(Vexo::float_assoc("lat", b.outbox.messages[0].values), 43.4624, degree_tolerance);
    EXPECT_NEAR(Vexo::float_assoc("long", b.outbox.messages[0].values), 1.2727, degree_tolerance);
    // An eight's second waypoint is 150 m east of the first, half the distance used for a drop.
    expect_waypoint(b.outbox.messages[1], "3", 2, 150, 0, 120.0);
    expect_jump(b.outbox.messages[2], "3", 5);
    EXPECT_EQ(b.outbox.journal().front(), "log recieves EIGHT(3, (0,0))");
    EXPECT_EQ(b.table.find("3").current_task, Registry::task{Registry::EightTask{}});
}

// Both corners come straight from the order, with no offset added. The second order changes each
// coordinate and the altitude, so a value kept from the first would show in messages 3 to 5.
TEST(Tasks, ScanMovesTheTwoCornersAndASecondScanMovesThemAgain) {
    bench b;
    Tasks::on_scan(b.context, "planner", order("1", {{"x1", 0}, {"y1", 0}, {"x2", 200}, {"y2", 100}, {"z", 50}}));
    ASSERT_EQ(b.outbox.messages.size(), 3u);
    expect_waypoint(b.outbox.messages[0], "1", 1, 0, 0, 50.0);
    expect_waypoint(b.outbox.messages[1], "1", 2, 200, 100, 50.0);
    expect_jump(b.outbox.messages[2], "1", 6);
    Tasks::on_scan(b.context, "planner", order("1", {{"x1", -30}, {"y1", 40}, {"x2", 5}, {"y2", -6}, {"z", 70}}));
    ASSERT_EQ(b.outbox.messages.size(), 6u);
    expect_waypoint(b.outbox.messages[3], "1", 1, -30, 40, 70.0);
    expect_waypoint(b.outbox.messages[4], "1", 2, 5, -6, 70.0);
    EXPECT_THAT(b.outbox.journal(), ElementsAre("log recieves SCAN(1, (0,0), (200,100))", "send ground MOVE_WAYPOINT",
                                                "send ground MOVE_WAYPOINT", "send ground JUMP_TO_BLOCK",
                                                "log recieves SCAN(1, (-30,40), (5,-6))", "send ground MOVE_WAYPOINT",
                                                "send ground MOVE_WAYPOINT", "send ground JUMP_TO_BLOCK"));
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::ScanTask{}});
}

// The count is preset to 4 so that a reset would show. TOFF and LAND leave the drop task in place;
// EIGHT replaces it but starts from whatever count it finds.
TEST(Tasks, OrdersReplaceTheTaskAndNeverTheCount) {
    bench b;
    b.table.find("1").done_count = 4;
    Tasks::on_drop(b.context, "p", order("1", {{"x", 1}, {"y", 2}, {"z", 3}}));
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::DropTask{}});
    Tasks::on_toff(b.context, "p", order("1", {}));
    Tasks::on_land(b.context, "p", order("1", {}));
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::DropTask{}});
    Tasks::on_eight(b.context, "p", order("1", {{"x", 1}, {"y", 2}, {"z", 3}}));
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::EightTask{}});
    EXPECT_EQ(b.table.find("1").done_count, 4);
}

// Coordinates are accepted as Int as well as Int32, and the log line shows that sign and value
// survive the reading.
TEST(Tasks, PlainIntegerCoordinatesAreReadToo) {
    bench b;
    Tasks::on_drop(b.context, "p",
                   {{"ac_id", String{"1"}}, {"x", Vexo::Int{-5}}, {"y", Vexo::Int{7}}, {"z", Vexo::Int{10}}});
    EXPECT_EQ(b.outbox.journal().front(), "log recieves DROP(1, (-5,7))");
}

// Failures end the handler; what was done before stays.

TEST(TasksFailure, UnregisteredAircraft) {
    // TOFF and LAND look the aircraft up before they log or send, so an unknown id leaves the
    // journal empty.
    bench b;
    EXPECT_THROW(Tasks::on_toff(b.context, "p", order("9", {})), errors::NotFound);
    EXPECT_THROW(Tasks::on_land(b.context, "p", order("9", {})), errors::NotFound);
    EXPECT_TRUE(b.outbox.journal().empty());
    // SCAN, DROP and EIGHT write their line before the lookup.
    EXPECT_THROW(Tasks::on_drop(b.context, "p", order("9", {{"x", 1}, {"y", 2}, {"z", 3}})), errors::NotFound);
    EXPECT_THROW(Tasks::on_eight(b.context, "p", order("9", {{"x", 1}, {"y", 2}, {"z", 3}})), errors::NotFound);
    EXPECT_THROW(Tasks::on_scan(b.context, "p", order("9", {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"z", 5}})),
                 errors::NotFound);
    EXPECT_THAT(b.outbox.journal(), ElementsAre("log recieves DROP(9, (1,2))", "log recieves EIGHT(9, (1,2))",
                                                "log recieves SCAN(9, (1,2), (3,4))"));
    EXPECT_TRUE(b.outbox.messages.empty());
}

// The drop lacks y, and the error text lists the values that were given. The eight has a Float x,
// which is refused rather than converted. Fields are read before anything else is done, so the
// task is still NoTask afterwards.
TEST(TasksFailure, MissingOrWronglyTypedFieldsFailBeforeTheLogLine) {
    bench b;
    EXPECT_THAT(
        [&] {
            Tasks::on_drop(b.context, "p", order("1", {{"x", 1}, {"z", 3}}));
        },
        ThrowsMessage<errors::Failure>("Attribute 'y' not found in 'ac_id=1 x=1 z=3'"));
    EXPECT_THAT(
        [&] {
            Tasks::on_eight(b.context, "p",
                            {{"ac_id", String{"1"}}, {"x", Vexo::Float{1.0}}, {"y", Int32{2}}, {"z", Int32{3}}});
        },
        ThrowsMessage<errors::InvalidArgument>("Vexo.int_assoc"));
    EXPECT_THROW(Tasks::on_toff(b.context, "p", {}), errors::Failure);
    EXPECT_TRUE(b.outbox.journal().empty());
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::NoTask{}});
}

struct refused_case {
    const char* what;
    std::function<void(Tasks::context&)> order;
    const char* log_line;
};

// The projection refuses an easting below 0 or above 10,000 km: 400 km
// west of the reference point (some 360 km west of the zone's central
// meridian), or where the point east of a drop or an eight passes the upper
// bound while the order's own point does not.
long just_below_the_easting_bound() {
    // The result is a local x, so the reference point's easting is taken off the bound, then 100 m
    // more. The ordered point is thus 100 m inside, while a point 300 m further east is 200 m
    // outside and one 150 m further east is 50 m outside. The cast drops less than a metre, too
    // little to change this.
    return static_cast<long>(10'000'000.0 - Local_frame::reference_point().utm_x) - 100;
}

TEST(TasksFailure, AnOrderWithAPointTheProjectionRefusesSendsNothing) {
    const long x = just_below_the_easting_bound();
    const std::string xs = std::to_string(x);
    // The cases keep only c_str() pointers to these two lines, so the strings must be named locals
    // that outlive the table.
    const std::string drop_line = "log recieves DROP(1, (" + xs + ",0))";
    const std::string eight_line = "log recieves EIGHT(1, (" + xs + ",0))";
    const refused_case cases[] = {
        {"scan, second corner",
         [](Tasks::context& c) {
             Tasks::on_scan(c, "p", order("1", {{"x1", 0}, {"y1", 0}, {"x2", -400000}, {"y2", 0}, {"z", 50}}));
         },
         "log recieves SCAN(1, (0,0), (-400000,0))"},
        {"scan, first corner",
         [](Tasks::context& c) {
             Tasks::on_scan(c, "p", order("1", {{"x1", -400000}, {"y1", 0}, {"x2", 0}, {"y2", 0}, {"z", 50}}));
         },
         "log recieves SCAN(1, (-400000,0), (0,0))"},
        {"drop, the point 300 m east",
         [x](Tasks::context& c) {
             Tasks::on_drop(c, "p", order("1", {{"x", x}, {"y", 0}, {"z", 50}}));
         },
         drop_line.c_str()},
        {"eight, the point 150 m east",
         [x](Tasks::context& c) {
             Tasks::on_eight(c, "p", order("1", {{"x", x}, {"y", 0}, {"z", 50}}));
         },
         eight_line.c_str()},
    };
    for (const refused_case& r : cases) {
        SCOPED_TRACE(r.what);
        bench b;
        // The preset task makes a premature change visible: a drop or an eight that stored its
        // task before projecting would replace the ScanTask.
        b.table.find("1").current_task = Registry::ScanTask{};
        EXPECT_THAT([&] { r.order(b.context); }, ThrowsMessage<errors::InvalidArgument>("Latlong.of_utm"));
        // In the second-corner case the first corner is valid, yet no move is sent for it: both
        // points are projected before either goes out.
        EXPECT_THAT(b.outbox.journal(), ElementsAre(r.log_line));
        EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::ScanTask{}});
    }
}

TEST(TasksFailure, TheOrderJustInsideTheBoundIsCarriedOut) {
    bench b;
    // Taking 300 off puts the drop's second waypoint at the helper's x, 100 m inside the bound, so
    // two moves and a jump go out.
    Tasks::on_drop(b.context, "p", order("1", {{"x", just_below_the_easting_bound() - 300}, {"y", 0}, {"z", 50}}));
    EXPECT_EQ(b.outbox.messages.size(), 3u);
}

// The arguments give the event name before the aircraft id, the reverse of their order in the
// message.
TEST(Tasks, SendEventWritesItsLineFirst) {
    bench b;
    Tasks::send_event(b.context, "READY", "5");
    EXPECT_THAT(b.outbox.journal(), ElementsAre("log sends READY(5)", "send PLAN EVENT"));
    EXPECT_EQ(b.outbox.messages.at(0).values, (Vexo::Values{{"ac_id", String{"5"}}, {"event", String{"READY"}}}));
}

}  // namespace
