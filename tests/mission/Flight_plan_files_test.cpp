// The one reader of conf.xml and the built flight plans, in the two
// policies its callers choose: the environment's strict one and the
// lenient one of decision and acsim.
#include "mission/Flight_plan_files.h"

#include <gtest/gtest.h>

#include "errors/Errors.h"

namespace {

xml::Node tree(const char* text) { return xml::read_string(text, false); }

TEST(FlightPlanFiles, PathsUnderTheHomeFolder) {
    // conf_path adds the slash that "/h" lacks, and flight_plan_path does not double the one that
    // "/h/" ends with.
    EXPECT_EQ(Flight_plan_files::conf_path("/h"), "/h/conf/conf.xml");
    EXPECT_EQ(Flight_plan_files::flight_plan_path("/h/", "Plane1"), "/h/var/Plane1/flight_plan.xml");
}

TEST(FlightPlanFiles, AircraftFoundByExactIdAndAnyCaseOfTheAttributeName) {
    // Ids are compared as text, not as numbers. "03" stands first, so a numeric comparison would
    // answer "Three" when asked for "3".
    const xml::Node conf = tree(R"(<conf><aircraft AC_ID="03" name="Three"/><aircraft ac_id="3" name="Tri"/></conf>)");
    EXPECT_EQ(Flight_plan_files::aircraft_element(conf, "3").attribute("name"), "Tri");
    EXPECT_EQ(Flight_plan_files::aircraft_element(conf, "03").attribute("name"), "Three");
    // The inner handler checks the message, then rethrows so that EXPECT_THROW can still check the
    // type; without the rethrow the outer check would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                Flight_plan_files::aircraft_element(conf, "4");
            } catch (const errors::NotFound& e) {
                EXPECT_STREQ(e.what(), "no aircraft '4' in conf.xml");
                throw;
            }
        },
        errors::NotFound);
}

TEST(FlightPlanFiles, ChildWithoutIdBeforeTheAircraftIsAnErrorUnlessSkipped) {
    const xml::Node conf = tree(R"(<conf><note/><aircraft ac_id="1" name="One"/></conf>)");
    // Children are examined in file order, so the strict call stops at the note element, which has
    // no ac_id, before it reaches the match.
    EXPECT_THROW(Flight_plan_files::aircraft_element(conf, "1"), xml::NoAttribute);
    EXPECT_EQ(Flight_plan_files::aircraft_element(conf, "1", true).attribute("name"), "One");
}

TEST(FlightPlanFiles, FlightPlanElementUnderTheRootOrTheRootWhenAllowed) {
    const xml::Node wrapped = tree(R"(<dump><flight_plan><blocks/></flight_plan></dump>)");
    const xml::Node bare = tree(R"(<flight_plan><blocks/></flight_plan>)");
    EXPECT_EQ(Flight_plan_files::flight_plan_element(wrapped).tag(), "flight_plan");
    EXPECT_THROW(Flight_plan_files::flight_plan_element(bare), errors::NotFound);
    // Comparing addresses shows that the root itself comes back, not a copy, so the tree has to
    // outlive the reference.
    EXPECT_EQ(&Flight_plan_files::flight_plan_element(bare, true), &bare);
}

TEST(FlightPlanFiles, WaypointsAndBlocksRead) {
    const xml::Node plan = tree(R"(<dump><flight_plan>
        <waypoints><waypoint no="1" name="HOME" lat="43.5" lon="1.25" alt="185"/></waypoints>
        <blocks><block no="0" name="init"/><block no="4" name="land"/></blocks>
      </flight_plan></dump>)");
    const xml::Node& fp = Flight_plan_files::flight_plan_element(plan);
    const auto wps = Flight_plan_files::waypoints_of(fp);
    // ASSERT rather than EXPECT: with an empty list the indexing below would be out of bounds.
    ASSERT_EQ(wps.size(), 1u);
    EXPECT_EQ(wps[0].no, 1);
    EXPECT_EQ(wps[0].name, "HOME");
    EXPECT_DOUBLE_EQ(wps[0].lat, 43.5);
    EXPECT_DOUBLE_EQ(wps[0].lon, 1.25);
    EXPECT_DOUBLE_EQ(wps[0].alt, 185.0);
    const auto blocks = Flight_plan_files::blocks_of(fp);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].no, 4);
    EXPECT_EQ(blocks[1].name, "land");
}

TEST(FlightPlanFiles, MissingSectionNamed) {
    const xml::Node plan = tree(R"(<flight_plan><blocks/></flight_plan>)");
    try {
        Flight_plan_files::section(plan, "waypoints");
        // Reached only when section returns. Without it a lost error would pass unnoticed, since
        // the text is checked in the handler alone.
        FAIL() << "no error";
    } catch (const errors::NotFound& e) {
        EXPECT_STREQ(e.what(), "element 'waypoints' not found");
    }
}

TEST(FlightPlanFiles, WaypointOfTheGroundNeedsOnlyWhereItIs) {
    const xml::Node w = tree(R"(<waypoint name="TD" lat="43.5" lon="1.25"/>)");
    // The flag decides whether "no" and "alt" are required: the same element reads with false and
    // throws with true.
    EXPECT_EQ(Flight_plan_files::waypoint_of(w, false).name, "TD");
    EXPECT_ANY_THROW(Flight_plan_files::waypoint_of(w, true));  // no "no", no "alt"
}

}  // namespace
