/*
 * Checks how adding an aircraft turns its id into an entry: conf.xml gives the name for the id,
 * the name gives var/NAME/flight_plan.xml, and the blocks in that plan give the numbers of eight
 * named blocks. The fixture writes these files into a home tree, and its add method runs the whole
 * chain. Other tests exercise the table alone, for lookup and for entries that stay in place, or
 * block_number alone. A table of broken trees ties each fault to its error kind and text, and the
 * last test runs against the bundled installation.
 */
#include "environment/Registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "Tree.h"
#include "xml/ExtXml.h"

namespace {

using Registry::aircraft_entry;
using Registry::aircraft_table;
using testing::HasSubstr;
using testing::ThrowsMessage;

// A complete set of the needed blocks, numbered 0 to 7 as written, so that a test can recognise a
// resolved entry by its nop block of 7.
const char* const all_eight = R"(<block name="init" no="0"/><block name="kill" no="1"/><block name="takeoff" no="2"/>)"
                              R"(<block name="land" no="3"/><block name="drop" no="4"/><block name="eight" no="5"/>)"
                              R"(<block name="scan" no="6"/><block name="nop" no="7"/>)";

// Sets just the id; conf.xml, not the mission, supplies the name used for the flight plan.
Mission::aircraft aircraft_of(const std::string& id) {
    Mission::aircraft a;
    a.id = id;
    return a;
}

class RegistryTest : public testing::Test {
protected:
    Registry::locations where() const { return {home.dir(), home.conf_dir()}; }

    // Returns a copy of the stored entry, so changing the result does not touch the table; a test
    // that needs to change the entry goes through table.find.
    aircraft_entry add(const std::string& id) {
        Registry::add_aircraft(table, where(), aircraft_of(id));
        return table.find(id);
    }

    test_tree::home home;
    aircraft_table table;
};

TEST_F(RegistryTest, BlocksInAnyOrderAreResolvedByNameFromTheirNo) {
    home.conf(R"(<aircraft ac_id="7" name="Seven"/>)");
    // File order differs from the order of the names; numbers are not positions.
    home.plan("Seven", R"(<block name="standby" no="40"/><block name="nop" no="17"/><block name="scan" no="3"/>)"
                       R"(<block name="eight" no="9"/><block name="drop" no="0x0c"/><block name="land" no="21"/>)"
                       R"(<block name="takeoff" no="5"/><block name="kill" no="2"/><block name="init" no="1"/>)");
    // Positions would give standby 0 and init 8, so the values below have to come from the no
    // attributes; drop's 0x0c is read as hexadecimal, 12.
    aircraft_entry e = add("7");
    EXPECT_EQ(e.init_block, 1);
    EXPECT_EQ(e.kill_block, 2);
    EXPECT_EQ(e.takeoff_block, 5);
    EXPECT_EQ(e.land_block, 21);
    EXPECT_EQ(e.drop_block, 12);
    EXPECT_EQ(e.eight_block, 9);
    EXPECT_EQ(e.scan_block, 3);
    EXPECT_EQ(e.nop_block, 17);
    EXPECT_EQ(e.done_count, 0);
    EXPECT_EQ(e.last_block, 0);
    EXPECT_EQ(e.current_task, Registry::task{Registry::NoTask{}});
}

TEST_F(RegistryTest, FlightPlanPathUsesTheNameOfTheFirstMatchingElement) {
    home.conf(R"(<aircraft ac_id="1" name="One"/><aircraft ac_id="2" name="Two"/><aircraft ac_id="2" name="Later"/>)");
    EXPECT_EQ(Registry::flight_plan_path(where(), "2"), home.dir() + "/var/Two/flight_plan.xml");
    // Attribute names are matched without regard to case.
    home.conf(R"(<aircraft AC_ID="1" NAME="Upper"/>)");
    EXPECT_EQ(Registry::flight_plan_path(where(), "1"), home.dir() + "/var/Upper/flight_plan.xml");
}

TEST_F(RegistryTest, FlightPlanPathJoinsWithoutDoubleSlash) {
    home.conf(R"(<aircraft ac_id="1" name="One"/>)");
    // Both folders end in a slash here, yet the path must come out the same as without.
    Registry::locations slashed{home.dir() + "/", home.conf_dir() + "/"};
    EXPECT_EQ(Registry::flight_plan_path(slashed, "1"), home.dir() + "/var/One/flight_plan.xml");
}

TEST_F(RegistryTest, DuplicateBlockNamesTakeTheFirst) {
    home.conf(R"(<aircraft ac_id="1" name="One"/>)");
    // The extra scan stands before the one in all_eight, so 30 wins over 6.
    home.plan("One", std::string(R"(<block name="scan" no="30"/>)") + all_eight);
    EXPECT_EQ(add("1").scan_block, 30);
}

TEST_F(RegistryTest, IdsAreComparedAsText) {
    home.conf(R"(<aircraft ac_id="03" name="Zero3"/>)");
    home.plan("Zero3", all_eight);
    // Compared as numbers, 3 would match 03 and this call would succeed.
    EXPECT_THAT([&] { add("3"); }, ThrowsMessage<errors::Failure>("FP not found"));
    EXPECT_EQ(add("03").nop_block, 7);
}

TEST_F(RegistryTest, SecondAircraftWithTheSameIdHidesTheFirst) {
    home.conf(R"(<aircraft ac_id="1" name="One"/>)");
    home.plan("One", all_eight);
    add("1");
    // Marks the first entry so that leftovers would show: the second add must bring back a count
    // of 0 and no task, and the size of 1 shows that it replaced the entry instead of adding
    // another.
    table.find("1").done_count = 5;
    table.find("1").current_task = Registry::DropTask{};
    aircraft_entry second = add("1");
    EXPECT_EQ(second.done_count, 0);
    EXPECT_EQ(second.current_task, Registry::task{Registry::NoTask{}});
    EXPECT_EQ(second.nop_block, 7);
    EXPECT_EQ(table.size(), 1u);
}

TEST_F(RegistryTest, LookupOfAnUnknownIdIsNotFound) {
    EXPECT_THROW(table.find("9"), errors::NotFound);
    EXPECT_EQ(table.find_opt("9"), nullptr);
}

TEST(AircraftTableTest, LookupComparesTheWholeIdAsText) {
    aircraft_table table;
    // Ids that share a prefix, differ in one byte or only in length, hold
    // a NUL byte, or are longer than a machine word.
    const std::string ids[] = {"1",
                               "10",
                               "01",
                               "2",
                               "",
                               "aircraft-with-a-long-name",
                               "aircraft-with-a-long-nama",
                               "1234567",
                               "12345678",
                               "1234568",
                               std::string("1\0", 2),
                               std::string("\0", 1)};
    // The index is stored as the count, so a lookup that lands on the wrong entry shows up as a
    // wrong number. The ids with a NUL byte are built with an explicit length, as a plain literal
    // would end at that byte.
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        aircraft_entry e;
        e.done_count = static_cast<long>(i);
        table.insert(ids[i], e);
    }
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        SCOPED_TRACE(ids[i]);
        ASSERT_NE(table.find_opt(ids[i]), nullptr);
        EXPECT_EQ(table.find(ids[i]).done_count, static_cast<long>(i));
    }
    // These include near misses such as a prefix, an extra space, leading zeros or one more NUL
    // byte, which a comparison by number or by leading bytes would accept.
    const std::string absent_ids[] = {"3",
                                      "100",
                                      "1 ",
                                      " 1",
                                      "001",
                                      "aircraft-with-a-long-nam",
                                      "aircraft-with-a-long-namez",
                                      "123456",
                                      "123456789",
                                      "2345678",
                                      std::string("1\0\0", 3),
                                      std::string("\0\0", 2)};
    for (const std::string& absent : absent_ids) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(table.find_opt(absent), nullptr);
        if (absent.find('\0') == std::string::npos)  // what() ends at the first NUL
            EXPECT_THAT([&] { table.find(absent); },
                        ThrowsMessage<errors::NotFound>("aircraft '" + absent + "' is not registered"));
        else
            EXPECT_THROW(table.find(absent), errors::NotFound);
    }
}

TEST(AircraftTableTest, EntriesStayInPlaceAsTheTableGrows) {
    aircraft_table table(1);
    // Holds on to the first entry while 99 more go in. Insert hands out a reference to the stored
    // entry, so growth must not move it; a move would leave first dangling.
    aircraft_entry& first = table.insert("1", aircraft_entry{});
    for (int i = 2; i <= 100; ++i)
        table.insert(std::to_string(i), aircraft_entry{});
    first.done_count = 7;
    EXPECT_EQ(&table.find("1"), &first);
    EXPECT_EQ(table.find("1").done_count, 7);
    EXPECT_EQ(table.size(), 100u);
    // Ids come back in order of insertion: sorted as text, 99 would be last and 100 would stand
    // near the front.
    EXPECT_EQ(table.ids().front(), "1");
    EXPECT_EQ(table.ids().back(), "100");
    // Replacing keeps the entry where it is.
    aircraft_entry replaced;
    replaced.done_count = 3;
    EXPECT_EQ(&table.insert("1", replaced), &first);
    EXPECT_EQ(first.done_count, 3);
    EXPECT_EQ(table.size(), 100u);
}

TEST_F(RegistryTest, SetBlocksOnAnIdNotInTheTable) {
    home.conf(R"(<aircraft ac_id="1" name="One"/>)");
    home.plan("One", all_eight);
    // The plan is complete, so the failure comes from the missing entry: set_blocks fills an
    // existing entry and does not create one.
    EXPECT_THAT([&] { Registry::set_blocks(table, where(), "1"); }, ThrowsMessage<errors::Failure>("AC not found"));
}

/// One broken tree and the error that adding aircraft "1" raises.
struct failure_case {
    const char* label;
    const char* conf;  // children of the conf.xml root; nullptr: no conf.xml
    const char* plan;  // whole flight_plan.xml of "One"; nullptr: none
    const char* kind;  // errors::Error::kind()
    const char* text;  // what(), or a part of it when `partial`
    bool partial = false;
};

const std::string eight_in_blocks =
    std::string("<dump><flight_plan><blocks>") + all_eight + "</blocks></flight_plan></dump>";

// Each row breaks a step of the chain, and the expected error shows where the chain stops. With
// kill and nop both missing, kill is reported, as it is sought before nop. A search reads the
// attribute on each element until it finds a match, so a nameless block or an element without
// ac_id raises an error when it stands ahead of the right one, though the right one follows.
const failure_case failure_cases[] = {
    {"NoElementForTheId", R"(<aircraft ac_id="2" name="Two"/>)", nullptr, "Failure", "FP not found"},
    {"NoFlightPlanElement", R"(<aircraft ac_id="1" name="One"/>)", "<dump><plan/></dump>", "Failure", "FP not found"},
    {"FlightPlanIsTheRootItself", R"(<aircraft ac_id="1" name="One"/>)", "<flight_plan><blocks/></flight_plan>",
     "Failure", "FP not found"},
    {"NoBlocks", R"(<aircraft ac_id="1" name="One"/>)", "<dump><flight_plan><waypoints/></flight_plan></dump>",
     "Failure", "blocks not found"},
    {"NoNop", R"(<aircraft ac_id="1" name="One"/>)",
     R"(<dump><flight_plan><blocks><block name="init" no="0"/><block name="kill" no="1"/><block name="takeoff" no="2"/>)"
     R"(<block name="land" no="3"/><block name="drop" no="4"/><block name="eight" no="5"/><block name="scan" no="6"/>)"
     R"(</blocks></flight_plan></dump>)",
     "Failure", "block not found: nop"},
    {"NoKillNorNop", R"(<aircraft ac_id="1" name="One"/>)",
     R"(<dump><flight_plan><blocks><block name="init" no="0"/><block name="takeoff" no="2"/><block name="land" no="3"/>)"
     R"(<block name="drop" no="4"/><block name="eight" no="5"/><block name="scan" no="6"/></blocks></flight_plan></dump>)",
     "Failure", "block not found: kill"},
    {"BlockNameCaseMatters", R"(<aircraft ac_id="1" name="One"/>)",
     R"(<dump><flight_plan><blocks><block name="Init" no="0"/></blocks></flight_plan></dump>)", "Failure",
     "block not found: init"},
    {"NoIsNotAnInteger", R"(<aircraft ac_id="1" name="One"/>)",
     R"(<dump><flight_plan><blocks><block name="init" no="zero"/></blocks></flight_plan></dump>)", "Failure",
     "Error: integer expected in 'zero'"},
    {"BlockWithoutNo", R"(<aircraft ac_id="1" name="One"/>)",
     R"(<dump><flight_plan><blocks><block name="init"/></blocks></flight_plan></dump>)", "ExtXml.Error",
     "Error: Attribute 'no' expected in <name=\"init\" >"},
    {"BlockWithoutNameMetFirst", R"(<aircraft ac_id="1" name="One"/>)",
     R"(<dump><flight_plan><blocks><block no="9"/><block name="init" no="0"/></blocks></flight_plan></dump>)",
     "Xml.No_attribute", "name"},
    {"ElementWithoutAcIdMetFirst", R"(<group/><aircraft ac_id="1" name="One"/>)", nullptr, "Xml.No_attribute", "ac_id"},
    {"TextMetFirst", R"(text<aircraft ac_id="1" name="One"/>)", nullptr, "Xml.Not_element", "not an element"},
    {"ElementWithoutName", R"(<aircraft ac_id="1"/>)", nullptr, "Xml.No_attribute", "name"},
    {"NoConfFile", nullptr, nullptr, "Xml.File_not_found", "conf.xml", true},
    {"NoFlightPlanFile", R"(<aircraft ac_id="1" name="Absent"/>)", nullptr, "Xml.File_not_found",
     "var/Absent/flight_plan.xml", true},
    {"MalformedFlightPlan", R"(<aircraft ac_id="1" name="One"/>)", "<dump><flight_plan>", "Xml.Parse_error", "", true},
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in beside the one from RegistryTest.
class RegistryFailure : public RegistryTest, public testing::WithParamInterface<failure_case> {};

TEST_P(RegistryFailure, AddAircraftRaisesTheExpectedError) {
    const failure_case& c = GetParam();
    // A null conf leaves conf.xml unwritten, and the plan is written as a whole file, so a row can
    // also break the elements around the blocks.
    if (c.conf)
        home.conf(c.conf);
    if (c.plan)
        home.write("var/One/flight_plan.xml", c.plan);
    try {
        add("1");
        FAIL() << "no error";
    } catch (const errors::Error& e) {
        EXPECT_STREQ(e.kind(), c.kind);
        // A row marked partial fixes just a piece of the message, such as conf.xml, since the rest
        // can depend on where the home tree lies.
        if (c.partial)
            EXPECT_THAT(e.what(), HasSubstr(c.text));
        else
            EXPECT_STREQ(e.what(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, RegistryFailure, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BlockNumber, ReadsTheIntegerSyntaxOfConfigurationFiles) {
    // The numbers may carry a base prefix, a sign or underscores: 0b101 is 5 and 1_000 is 1000.
    // Block b also shows that attribute names are matched without regard to case, unlike the block
    // names.
    std::vector<xml::Node> blocks{
        xml::Node::element("block", {{"name", "a"}, {"no", "0b101"}}),
        xml::Node::element("block", {{"NAME", "b"}, {"No", "-3"}}),
        xml::Node::element("block", {{"name", "c"}, {"no", "1_000"}}),
    };
    EXPECT_EQ(Registry::block_number(blocks, "a"), 5);
    EXPECT_EQ(Registry::block_number(blocks, "b"), -3);
    EXPECT_EQ(Registry::block_number(blocks, "c"), 1000);
    EXPECT_THAT([&] { Registry::block_number(blocks, "d"); }, ThrowsMessage<errors::Failure>("block not found: d"));
    EXPECT_THAT([&] { Registry::block_number({}, "init"); }, ThrowsMessage<errors::Failure>("block not found: init"));
}

}  // namespace

namespace {

// The bundled example installation: every aircraft of the example mission
// resolves, with the numbers of its built flight plan.
TEST(ExampleInstallation, EveryAircraftOfTheExampleMissionResolves) {
    // Uses the bundled example files instead of a written tree, so a change to the example flight
    // plans that renumbers blocks has to be matched here. The expected numbers skip 1 and 4, and
    // land comes last with 9.
    const std::string home = SKORVANE_DATA_HOME;
    Registry::locations where{home, home + "/conf"};
    Registry::aircraft_table table;
    for (const char* id : {"1", "2", "3"}) {
        Mission::aircraft a;
        a.id = id;
        Registry::add_aircraft(table, where, a);
        const Registry::aircraft_entry& e = table.find(id);
        EXPECT_EQ(e.init_block, 0) << id;
        EXPECT_EQ(e.kill_block, 2) << id;
        EXPECT_EQ(e.takeoff_block, 3) << id;
        EXPECT_EQ(e.scan_block, 5) << id;
        EXPECT_EQ(e.eight_block, 6) << id;
        EXPECT_EQ(e.drop_block, 7) << id;
        EXPECT_EQ(e.nop_block, 8) << id;
        EXPECT_EQ(e.land_block, 9) << id;
    }
}

}  // namespace
