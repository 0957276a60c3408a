/*
 * Checks that flight plans and aircraft names are read correctly from XML, both from the example
 * data and from small texts written here. An aircraft id is looked up in the configuration to get
 * a name, the name gives the plan's path, and the plan element becomes blocks and waypoints in
 * local metres. Missing elements and files must raise errors that tell them apart.
 */
#include "acsim/FlightPlan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "xml/XmlNode.h"

namespace {

const std::string data_home = std::string(SKORVANE_DATA) + "/home";

TEST(FlightPlan, ReadsTheExampleAircraft) {
    const Flight::plan p = FlightPlan::read_plan(data_home, "1");
    // The counts are asserted because the lines below index into the vectors.
    ASSERT_EQ(p.blocks.size(), 11u);
    EXPECT_EQ(p.blocks[0].name, "init");
    EXPECT_EQ(p.blocks[5].name, "scan");
    EXPECT_EQ(p.blocks[5].no, 5);
    ASSERT_EQ(p.waypoints.size(), 5u);
    EXPECT_EQ(p.waypoints[0].name, "HOME");
    EXPECT_NEAR(p.waypoints[0].at.x, 0.0, 1e-6);  // HOME of Scout1 is the reference point
    EXPECT_NEAR(p.waypoints[0].at.y, 0.0, 1e-6);
    EXPECT_EQ(p.waypoints[1].no, 1);
    // 43.4650 N 1.2760 E, on the UTM grid of zone 31 (turned about 1.2
    // degrees from true north here).
    const Local_frame::point wp1 = Local_frame::local_of_degrees(43.4650, 1.2760);
    EXPECT_NEAR(p.waypoints[1].at.x, wp1.x, 1e-6);
    EXPECT_NEAR(p.waypoints[1].at.y, wp1.y, 1e-6);
    // A distance is not changed by the grid's turn, so this checks the expected point itself,
    // without relying on its direction.
    EXPECT_NEAR(std::hypot(wp1.x, wp1.y), 393.0, 2.0);
    EXPECT_DOUBLE_EQ(p.waypoints[1].alt, 150.0);
}

TEST(FlightPlan, AircraftNamesByExactId) {
    // Ids are compared as text, not as numbers: "3" and "03" are two aircraft, and "02" does not
    // find "2". The attribute name is accepted in either case, and other elements are passed over.
    const xml::Node conf = xml::read_string(
        "<conf><aircraft ac_id='2' name='Two'/><aircraft AC_ID='03' name='Three'/>"
        "<other/><aircraft ac_id='3' name='Tres'/></conf>");
    EXPECT_EQ(FlightPlan::aircraft_name(conf, "2"), "Two");
    EXPECT_EQ(FlightPlan::aircraft_name(conf, "03"), "Three");
    EXPECT_EQ(FlightPlan::aircraft_name(conf, "3"), "Tres");
    try {
        FlightPlan::aircraft_name(conf, "02");
        FAIL() << "no error";
    } catch (const errors::NotFound& e) {
        EXPECT_STREQ(e.what(), "no aircraft '02' in conf.xml");
    }
}

TEST(FlightPlan, PlanFromTheFlightPlanElementOrItsParent) {
    const std::string fp =
        "<flight_plan><blocks><block no='7' name='scan'/><block no='2' name='init'/></blocks>"
        "<waypoints><waypoint no='1' name='1' lat='43.4624' lon='1.2727' alt='80'/></waypoints></flight_plan>";
    // The same plan must come out whether flight_plan is the root or a child of it.
    for (const std::string& text : {fp, "<dump>" + fp + "</dump>"}) {
        const Flight::plan p = FlightPlan::plan_of_xml(xml::read_string(text));
        ASSERT_EQ(p.blocks.size(), 2u);
        // Blocks stay in document order and take their number from the attribute: the first one
        // here is number 7, ahead of number 2.
        EXPECT_EQ(p.blocks[0].no, 7);
        EXPECT_EQ(p.blocks[1].name, "init");
        ASSERT_EQ(p.waypoints.size(), 1u);
        EXPECT_DOUBLE_EQ(p.waypoints[0].alt, 80.0);
    }
}

TEST(FlightPlan, MissingPartsAreNamed) {
    const std::pair<const char*, const char*> rows[] = {
        {"<dump><other/></dump>", "no flight_plan element"},
        {"<flight_plan><blocks/></flight_plan>", "element 'waypoints' not found"},
        {"<flight_plan><waypoints/></flight_plan>", "element 'blocks' not found"},
    };
    // A row that raises nothing is noted with its text, and the remaining rows still run.
    for (const auto& [text, message] : rows) {
        try {
            FlightPlan::plan_of_xml(xml::read_string(text));
            ADD_FAILURE() << text;
        } catch (const errors::NotFound& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(FlightPlan, MissingFilesAreTheReadersErrors) {
    // The XML reader's own error comes through unchanged, so callers can tell a missing file from
    // a missing element.
    EXPECT_THROW(FlightPlan::read_plan("/nonexistent/home", "1"), xml::FileNotFound);
    EXPECT_EQ(FlightPlan::flight_plan_path("/h", "Scout1"), "/h/var/Scout1/flight_plan.xml");
}

}  // namespace
