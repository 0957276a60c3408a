/*
 * Checks how mission XML becomes a Mission::mission value and which error comes out when it
 * cannot. Fixture files go through of_file and are compared with values written out in full, while
 * trees built in memory go straight to parse_mission and the readers of single elements. A table
 * of faulty files pins the type of each error and, where the text is the mission reader's own, its
 * exact words, including which of several faults is reported first. The last tests call the
 * attribute, waypoint and element lookups directly, because the tolerance for upper-case names and
 * duplicates is decided there.
 */
#include "mission/Mission_xml.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "mission/Mission.h"
#include "xml/XmlNode.h"

namespace {

using Mission::Drop;
using Mission::Identify;
using Mission::Search;
using Mission::waypoint;

const std::string fixtures = MISSION_FIXTURES_DIR;
const std::string missions = MISSIONS_DIR;

std::string fixture(const std::string& name) { return fixtures + "/" + name; }

// ---------------------------------------------------------------- main paths

TEST(MissionXml, ReadsEveryKindOfGoalWithCopiesOfItsWaypoints) {
    const Mission::mission m = Mission_xml::of_file(fixture("basic.xml"));

    // The pair holds the direction first, then the speed.
    EXPECT_EQ(Mission::get_wind(m), std::make_pair(90.0, 3.5));
    const std::vector<Mission::aircraft> aircrafts = {
        {"07", 16.5, 55.0, 45.0, {true, 3}},
        // total in hex, an unknown sensor ignored, the first ball counts
        {"2", 18.0, 60.0, 50.0, {false, 16}},
    };
    EXPECT_EQ(Mission::get_aircrafts(m), aircrafts);

    const waypoint p{"p", -100.5, 200.0}, q{"q", 1000.0, -0.25}, r{"r", 0.0, 0.0}, s{"s", 5.0, 6.0};
    EXPECT_EQ(Mission::get_waypoints(m), (std::vector<waypoint>{p, q, r, s}));

    // Goals hold whole waypoints, not names, so these comparisons cover the coordinates as well. A
    // goal that resolved to the wrong waypoint would differ here.
    const std::vector<Mission::goal> goals = {
        Identify{p, 0.5, 10},
        Drop{q, 0.75, -3},
        Search{p, q, r, s, 0.25, 40},
    };
    EXPECT_EQ(Mission::get_goals(m), goals);
    // The index is the position of the goal's kind in the variant: 0 Identify, 1 Drop, 2 Search.
    // The count by kind in the example's test relies on the same order.
    EXPECT_EQ(m.goals[0].index(), 0u);
    EXPECT_EQ(m.goals[1].index(), 1u);
    EXPECT_EQ(m.goals[2].index(), 2u);
    EXPECT_EQ(m.limit, LONG_MAX);
}

TEST(MissionXml, ToleratesOrderExtraSectionsAnyTagsAndUpperCaseNames) {
    const Mission::mission m = Mission_xml::of_file(fixture("lenient.xml"));

    // DIR and Speed found ignoring case; the second wind is ignored.
    EXPECT_EQ(Mission::get_wind(m), std::make_pair(180.0, 2.0));
    // <plane> read as an aircraft, upper-case names, <payload> as sensors.
    EXPECT_EQ(m.aircrafts, (std::vector<Mission::aircraft>{{"4", 15.0, 40.0, 30.0, {true, 1}}}));
    // Only the first waypoints section; duplicates kept in the list.
    const waypoint a{"a", 1.0, 2.0}, b{"b", 3.0, 4.0}, c{"c", 5.0, 6.0}, dup{"dup", 7.0, 8.0};
    EXPECT_EQ(m.waypoints, (std::vector<waypoint>{a, b, c, dup, {"dup", 9.0, 10.0}}));

    // Goals come before the waypoints in the file and still resolve; the
    // second goals section is ignored.
    const std::vector<Mission::goal> goals = {
        // written d c a b, kept a b c d
        Search{a, c, b, dup, 0.5, 7},
        // wp names no waypoint, WP does
        Identify{a, 0.25, 1},
        // the first "dup" wins
        Drop{dup, 0.1, 5},
    };
    EXPECT_EQ(m.goals, goals);
    EXPECT_EQ(m.limit, LONG_MAX);
}

TEST(MissionXml, EmptySectionsGiveEmptyLists) {
    const Mission::mission m = Mission_xml::of_file(fixture("empty.xml"));
    // Empty sections are not the same as missing ones: a file without its wind, aircrafts,
    // waypoints or goals raises NotFound, as the fault table shows.
    EXPECT_EQ(m, (Mission::mission{0.0, 0.0, {}, {}, {}, LONG_MAX}));
}

TEST(MissionXml, ValidatesADeclaredDtdOnEveryReading) {
    // of_file applies the DTD that the file itself declares, with no call to check. The opposite
    // outcome is the breaks_declared_dtd.xml row of the fault table, which expects a DtdError.
    const Mission::mission m = Mission_xml::of_file(fixture("with_dtd.xml"));
    ASSERT_EQ(m.goals.size(), 1u);
    EXPECT_EQ(m.goals[0], (Mission::goal{Drop{{"p", 10.0, 20.0}, 1.0, 1}}));
    EXPECT_EQ(m.aircrafts[0].sensors, (Mission::sensors{true, 1}));
}

TEST(MissionXml, ParseMissionTakesATreeBuiltInMemory) {
    using xml::Node;
    const Node root = Node::element(
        "mission", {},
        {Node::element("wind", {{"dir", "1"}, {"speed", "2"}}), Node::element("aircrafts"),
         Node::element("waypoints", {}, {Node::element("waypoint", {{"name", "w"}, {"x", "3"}, {"y", "4"}})}),
         Node::element("goals", {}, {Node::element("identify", {{"wp", "w"}, {"probability", "1"}, {"score", "2"}})})});
    // No file is involved, so this covers the step from tree to mission alone. The goal's wp="w"
    // has to come back as the full waypoint (3, 4), and limit is LONG_MAX although the tree says
    // nothing about it.
    const Mission::mission m = Mission_xml::parse_mission(root);
    EXPECT_EQ(m, (Mission::mission{1.0, 2.0, {}, {{"w", 3.0, 4.0}}, {Identify{{"w", 3.0, 4.0}, 1.0, 2}}, LONG_MAX}));
}

TEST(Mission, DefaultWaypointIsHomeAtTheOrigin) {
    EXPECT_EQ(Mission::default_waypoint(), (waypoint{"HOME", 0.0, 0.0}));
}

// -------------------------------------------------------------- the example

TEST(MissionExample, ReadsThreeAircraftWithDifferentSensorsAndGoalsOfEveryKind) {
    const Mission::mission m = Mission_xml::of_file(missions + "/example.data.xml");

    // The checks below index three aircraft, so a shorter list has to end the test here.
    ASSERT_EQ(m.aircrafts.size(), 3u);
    EXPECT_EQ(m.aircrafts[0].id, "1");
    EXPECT_EQ(m.aircrafts[1].id, "2");
    EXPECT_EQ(m.aircrafts[2].id, "3");
    EXPECT_EQ(m.aircrafts[0].sensors, (Mission::sensors{true, 0}));
    EXPECT_EQ(m.aircrafts[1].sensors, (Mission::sensors{false, 4}));
    EXPECT_EQ(m.aircrafts[2].sensors, (Mission::sensors{true, 2}));
    for (const auto& ac : m.aircrafts) {
        EXPECT_GE(ac.air_speed, 15.0) << ac.id;
        EXPECT_LE(ac.air_speed, 20.0) << ac.id;
    }

    // One counter for each alternative of the goal variant, indexed by its position. A fourth kind
    // of goal needs a fourth counter, or the increment below would write past the array.
    std::size_t kinds[3] = {0, 0, 0};
    for (const auto& g : m.goals)
        ++kinds[g.index()];
    EXPECT_GE(kinds[0], 2u) << "identify";
    EXPECT_GE(kinds[1], 1u) << "drop";
    EXPECT_GE(kinds[2], 1u) << "search";

    // Waypoints stay around the reference point.
    for (const auto& wp : m.waypoints) {
        EXPECT_LE(std::abs(wp.x), 2000.0) << wp.name;
        EXPECT_LE(std::abs(wp.y), 2000.0) << wp.name;
    }
}

TEST(MissionExample, ConformsToTheShippedDtd) {
    // check takes the DTD as a separate argument, so a file can be held against it whether or not
    // it declares one.
    EXPECT_NO_THROW(Mission_xml::check(missions + "/example.data.xml", missions + "/mission.dtd"));
}

// --------------------------------------------------------------------- check

struct Breach {
    const char* file;
    const char* named;  // what the reader's message names
};

// Both files depart from the DTD in ways the reader tolerates: it finds sections in any order and
// accepts upper-case attribute names, whereas names in a DTD are case-sensitive. Each row gives a
// word that the validation message has to contain.
const Breach breaches[] = {
    {"breaks_dtd_order.xml", "mission"},
    {"breaks_dtd_case.xml", "air_speed"},
};

TEST(MissionCheck, RejectsReadableFilesThatBreakTheDtdWithTheReadersMessage) {
    for (const Breach& b : breaches) {
        // The reader alone accepts these files.
        EXPECT_NO_THROW(Mission_xml::of_file(fixture(b.file))) << b.file;
        // A try block instead of EXPECT_THROW, because the reason and the message are needed too.
        // ADD_FAILURE does not leave the function, so the next file is still tested when one is
        // wrongly accepted.
        try {
            Mission_xml::check(fixture(b.file), missions + "/mission.dtd");
            ADD_FAILURE() << b.file << ": check accepted a file that breaks the DTD";
        } catch (const xml::DtdError& e) {
            EXPECT_EQ(e.reason(), xml::DtdError::Reason::NotConforming) << b.file;
            EXPECT_NE(std::string(e.what()).find(b.named), std::string::npos) << e.what();
        }
    }
}

TEST(MissionCheck, PassesOnTheReadersErrors) {
    EXPECT_THROW(Mission_xml::check(fixture("no_such_file.xml"), missions + "/mission.dtd"), xml::FileNotFound);
    EXPECT_THROW(Mission_xml::check(fixture("not_well_formed.xml"), missions + "/mission.dtd"), xml::ParseError);
    // The mission file is readable here, so the error can only come from the DTD. A missing DTD is
    // reported as DtdError, while a missing mission file gives FileNotFound.
    EXPECT_THROW(Mission_xml::check(fixture("empty.xml"), fixture("no_such.dtd")), xml::DtdError);
}

// -------------------------------------------------------------------- errors

enum class Kind { Failure, NotFound, NoAttribute, NotAnElement, FileNotFound, ParseError, DtdError };

// Turns a Kind from the fault table into a type test, since a table row cannot hold a type.
// dynamic_cast also matches derived classes, so a row passes for a subclass of the error it names;
// the exact text narrows that down.
bool is_kind(const errors::Error& e, Kind kind) {
    switch (kind) {
    case Kind::Failure:
        return dynamic_cast<const errors::Failure*>(&e) != nullptr;
    case Kind::NotFound:
        return dynamic_cast<const errors::NotFound*>(&e) != nullptr;
    case Kind::NoAttribute:
        return dynamic_cast<const xml::NoAttribute*>(&e) != nullptr;
    case Kind::NotAnElement:
        return dynamic_cast<const xml::NotAnElement*>(&e) != nullptr;
    case Kind::FileNotFound:
        return dynamic_cast<const xml::FileNotFound*>(&e) != nullptr;
    case Kind::ParseError:
        return dynamic_cast<const xml::ParseError*>(&e) != nullptr;
    case Kind::DtdError:
        return dynamic_cast<const xml::DtdError*>(&e) != nullptr;
    }
    // Each Kind returns from the switch above. With no default case there, a compiler that checks
    // enum switches can point out a new Kind that has no cast yet.
    return false;
}

struct Fault {
    const char* file;
    Kind kind;
    const char* text;  // exact what(); nullptr: the XML reader's own message
};

// GoogleTest prints the parameter of a failing case through this operator; without it the report
// would show the raw bytes of the struct. It has to stay in Fault's namespace to be found.
std::ostream& operator<<(std::ostream& os, const Fault& f) { return os << f.file; }

// Each row runs as its own test. Wind attributes fail with NoAttribute and the bare name, whereas
// those of aircraft, waypoints and goals fail with NotFound, both accepted spellings and the
// attributes that were present. Some rows fix the reading order: aircraft_sensors_first.xml has
// radius="wide" and no sensors, and the sensors are reported, so they are looked up before the
// radius is converted. search_missing_corners.xml lacks both a and d, and d is reported.
// Reordering the reads changes these texts.
const Fault faults[] = {
    // the XML reader
    {"not_well_formed.xml", Kind::ParseError, nullptr},
    {"breaks_declared_dtd.xml", Kind::DtdError, nullptr},
    // sections
    {"no_wind.xml", Kind::NotFound, "element 'wind' not found"},
    {"no_aircrafts.xml", Kind::NotFound, "element 'aircrafts' not found"},
    {"no_waypoints.xml", Kind::NotFound, "element 'waypoints' not found"},
    {"no_goals.xml", Kind::NotFound, "element 'goals' not found"},
    // wind
    {"wind_no_dir.xml", Kind::NoAttribute, "dir"},
    {"wind_no_speed.xml", Kind::NoAttribute, "speed"},
    {"wind_bad_dir.xml", Kind::Failure, "float expected in 'west' (attribute 'dir')"},
    // aircraft and sensors
    {"aircraft_no_child.xml", Kind::NotFound,
     "sensors element expected in aircraft <id=\"1\" air_speed=\"15\" alt=\"50\" radius=\"40\" >"},
    {"sensors_no_ball.xml", Kind::NotFound, "element 'ball' not found"},
    {"ball_no_total.xml", Kind::NoAttribute, "total"},
    {"ball_bad_total.xml", Kind::Failure, "integer expected in '2.5' (attribute 'total')"},
    {"sensors_text.xml", Kind::NotAnElement, "not an element"},
    {"aircraft_mixed_case.xml", Kind::NotFound,
     "attribute 'air_speed' (or 'AIR_SPEED') expected in <id=\"1\" Air_Speed=\"15\" alt=\"50\" radius=\"40\" >"},
    {"aircraft_no_id.xml", Kind::NotFound,
     "attribute 'id' (or 'ID') expected in <air_speed=\"15\" alt=\"50\" radius=\"40\" >"},
    {"aircraft_faults_order.xml", Kind::Failure, "float expected in 'wide' (attribute 'radius')"},
    {"aircraft_sensors_first.xml", Kind::NotFound,
     "sensors element expected in aircraft <id=\"1\" air_speed=\"15\" alt=\"50\" radius=\"wide\" >"},
    {"aircraft_text.xml", Kind::Failure, "parse_aircraft: found PCData"},
    // waypoints
    {"waypoint_text.xml", Kind::Failure, "parse_aircraft: found PCData"},
    {"waypoint_no_x.xml", Kind::NotFound, "attribute 'x' (or 'X') expected in <name=\"p\" y=\"2\" >"},
    {"waypoint_not_retried.xml", Kind::Failure, "float expected in 'abc' (attribute 'x')"},
    {"waypoint_faults_order.xml", Kind::Failure, "float expected in 'north' (attribute 'y')"},
    // goals
    {"goal_text.xml", Kind::Failure, "parse_goal: found PCData"},
    {"goal_unknown.xml", Kind::Failure, "parse_goal: unknown goal"},
    {"goal_tag_case.xml", Kind::Failure, "parse_goal: unknown goal"},
    {"goal_unknown_wp.xml", Kind::NotFound, "waypoint 'nowhere' not found (attribute 'wp')"},
    {"goal_mixed_case.xml", Kind::NotFound,
     "attribute 'score' (or 'SCORE') expected in <wp=\"p\" probability=\"0.5\" Score=\"1\" >"},
    {"goal_bad_score.xml", Kind::Failure, "integer expected in 'high' (attribute 'score')"},
    {"search_missing_corners.xml", Kind::NotFound,
     "attribute 'd' (or 'D') expected in <b=\"p\" c=\"p\" probability=\"0.5\" score=\"1\" >"},
    // several faults: the first in reading order
    {"mission_faults_order.xml", Kind::Failure, "float expected in 'slow' (attribute 'speed')"},
    {"sections_order.xml", Kind::Failure, "float expected in 'high' (attribute 'y')"},
};

class MissionFault : public testing::TestWithParam<Fault> {};

TEST_P(MissionFault, RaisesItsErrorAndReturnsNoMission) {
    const Fault& f = GetParam();
    try {
        // The result is dropped on purpose: the call has to throw. An exception outside the
        // errors::Error family is not caught below, and GoogleTest then reports it as a failure of
        // this case.
        Mission_xml::of_file(fixture(f.file));
        FAIL() << "no error";
    } catch (const errors::Error& e) {
        EXPECT_TRUE(is_kind(e, f.kind)) << errors::describe(e);
        if (f.text)
            EXPECT_STREQ(e.what(), f.text);
        else
            EXPECT_STRNE(e.what(), "");
    }
}

// No name generator is given, so cases are numbered by row from 0, and a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Files, MissionFault, testing::ValuesIn(faults));

TEST(MissionXml, MissingFileRaisesFileNotFoundWithItsPath) {
    const std::string path = fixture("no_such_file.xml");
    try {
        Mission_xml::of_file(path);
        FAIL() << "no error";
    } catch (const xml::FileNotFound& e) {
        EXPECT_EQ(e.path(), path);
    }
}

TEST(MissionXml, TextNodesWhereElementsBelongFailWithTheirReadersText) {
    const xml::Node text = xml::Node::text("x");
    // Runs a read and returns the text of its Failure. A read that returns normally yields "no
    // Failure", which makes the comparison fail with a readable difference; an error of another
    // type passes through and fails the test.
    const auto failure = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const errors::Failure& e) {
            return e.what();
        }
        return "no Failure";
    };
    EXPECT_EQ(failure([&] { Mission_xml::parse_mission(text); }), "parse_mission: found PCData");
    EXPECT_EQ(failure([&] { Mission_xml::parse_aircraft(text); }), "parse_aircraft: found PCData");
    EXPECT_EQ(failure([&] { Mission_xml::parse_waypoint(text); }), "parse_aircraft: found PCData");
    // The waypoint table is empty, so this also shows that a text node is refused before any
    // waypoint is looked up.
    EXPECT_EQ(failure([&] { Mission_xml::parse_goal(text, {}); }), "parse_goal: found PCData");
    // parse_sensors raises NotAnElement instead of Failure, so the helper above cannot serve here.
    EXPECT_THROW(Mission_xml::parse_sensors(text), xml::NotAnElement);
}

// --------------------------------------------------------- attribute lookups

const Mission_xml::attributes attrs = {
    {"alt", "50"}, {"ALT", "99"},    {"RADIUS", "0x1F"}, {"Score", "3"}, {"x", "1_000.5"},
    {"x", "2"},    {"bad", "12abc"}, {"BAD", "7"},       {"empty", ""},  {"big", "9223372036854775808"},
};

struct Lookup {
    const char* name;
    const char* text;  // string_assoc; nullptr: not found
};

const Lookup lookups[] = {
    {"alt", "50"},       // exact name first
    {"radius", "0x1F"},  // then upper case
    {"score", nullptr},  // mixed case is not found
    {"Score", "3"},      // unless asked for exactly
    {"x", "1_000.5"},    // first of two
    {"ALT", "99"},      {"missing", nullptr},
};

TEST(MissionAssoc, StringAssocTakesTheExactNameThenUpperCase) {
    for (const Lookup& l : lookups) {
        if (l.text) {
            EXPECT_EQ(Mission_xml::string_assoc(l.name, attrs), l.text) << l.name;
        } else {
            EXPECT_THROW(Mission_xml::string_assoc(l.name, attrs), errors::NotFound) << l.name;
        }
    }
}

TEST(MissionAssoc, NumbersConvertTheWholeTextAndAreNotRetried) {
    // Found under RADIUS, then read as hexadecimal: 0x1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(Mission_xml::int_assoc("radius", attrs), 31);
    // Underscores between digits are accepted, so the first "x", 1_000.5, reads as 1000.5.
    EXPECT_EQ(Mission_xml::float_assoc("x", attrs), 1000.5);
    EXPECT_EQ(Mission_xml::float_assoc("alt", attrs), 50.0);

    const auto failure = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const errors::Failure& e) {
            return e.what();
        }
        return "no Failure";
    };
    // The attribute is chosen first and converted afterwards. "bad" exists, so its text is final
    // and the 7 under "BAD" is not tried.
    EXPECT_EQ(failure([] { Mission_xml::int_assoc("bad", attrs); }), "integer expected in '12abc' (attribute 'bad')");
    EXPECT_EQ(failure([] { Mission_xml::float_assoc("bad", attrs); }), "float expected in '12abc' (attribute 'bad')");
    EXPECT_EQ(failure([] { Mission_xml::float_assoc("empty", attrs); }), "float expected in '' (attribute 'empty')");
    // A number out of range is refused with the same text as a malformed one, not clamped to the
    // largest value.
    EXPECT_EQ(failure([] { Mission_xml::int_assoc("big", attrs); }),
              "integer expected in '9223372036854775808' (attribute 'big')");
    // The same text reads as a float above; as an integer it is refused, not cut down to 1000.
    EXPECT_EQ(failure([] { Mission_xml::int_assoc("x", attrs); }), "integer expected in '1_000.5' (attribute 'x')");
}

TEST(MissionAssoc, WpAssocRetriesTheUpperCaseAttributeOnAnyMiss) {
    const Mission_xml::waypoint_table table =
        Mission_xml::waypoint_table_of({{"p", 1.0, 2.0}, {"q", 3.0, 4.0}, {"p", 5.0, 6.0}});
    const waypoint p{"p", 1.0, 2.0}, q{"q", 3.0, 4.0};
    using Mission_xml::detail::wp_assoc;

    EXPECT_EQ(wp_assoc(table, "wp", {{"wp", "p"}, {"WP", "q"}}), p);   // exact first; first "p" wins
    // Here the retry goes further than for numbers: it also happens when the exact attribute
    // exists but its value names no waypoint.
    EXPECT_EQ(wp_assoc(table, "wp", {{"wp", "zz"}, {"WP", "q"}}), q);  // exact names no waypoint
    EXPECT_EQ(wp_assoc(table, "wp", {{"WP", "q"}}), q);

    const auto not_found = [&table](const Mission_xml::attributes& a) -> std::string {
        try {
            wp_assoc(table, "wp", a);
        } catch (const errors::NotFound& e) {
            return e.what();
        }
        return "no NotFound";
    };
    EXPECT_EQ(not_found({{"wp", "P"}}), "waypoint 'P' not found (attribute 'wp')");  // names compared exactly
    // When both spellings fail, the message is about the exact one, 'zz', and the upper-case value
    // 'yy' is not mentioned. With WP alone, as in the next check, the message names WP.
    EXPECT_EQ(not_found({{"wp", "zz"}, {"WP", "yy"}}), "waypoint 'zz' not found (attribute 'wp')");
    EXPECT_EQ(not_found({{"WP", "yy"}}), "waypoint 'yy' not found (attribute 'WP')");
    EXPECT_EQ(not_found({{"Wp", "p"}}), "attribute 'wp' (or 'WP') expected in <Wp=\"p\" >");
}

TEST(MissionAssoc, XmlsAssocSkipsTextAndComparesTagsExactly) {
    using xml::Node;
    // The first two nodes are near misses: a text node whose content is the wanted tag, and an
    // element that differs in case. The attribute n tells the two real matches apart, so "1"
    // proves that the first is taken.
    const std::vector<Node> nodes = {Node::text("wind"), Node::element("Wind"), Node::element("wind", {{"n", "1"}}),
                                     Node::element("wind", {{"n", "2"}})};
    EXPECT_EQ(Mission_xml::detail::xmls_assoc("wind", nodes).attribute("n"), "1");
    EXPECT_THROW(Mission_xml::detail::xmls_assoc("goals", nodes), errors::NotFound);
}

}  // namespace
