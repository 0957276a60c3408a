/*
 * Checks both directions of a bus tool: a received line becomes readable text with named fields,
 * and FIELD=VALUE words become typed values ready to send. Both lean on message records loaded
 * from the real dictionary, which give field names, types and print formats. For sending,
 * values_of_words converts, then refusal and missing_fields tell whether the message is complete,
 * and Vexo::string_of_message has the last word on unknown fields. Several expectations are exact
 * error texts, so rewording a message in either layer fails here.
 */
#include "busprobe/Probe.h"

#include <gtest/gtest.h>

#include "errors/Errors.h"
#include "xml/XmlNode.h"

namespace {

// Parsed on first use and kept for the whole run, so the tests share one tree.
const xml::Node& dictionary() {
    static const xml::Node tree = xml::read_file(std::string(SKORVANE_DATA) + "/src/conf/messages.xml");
    return tree;
}

const std::vector<Vexo::class_tables>& classes() {
    static const std::vector<Vexo::class_tables> tables{Vexo::load_class(dictionary(), "ground"),
                                                        Vexo::load_class(dictionary(), "PLAN"),
                                                        Vexo::load_class(dictionary(), "telemetry")};
    return tables;
}

// Looks in the three classes loaded above; a class name that differs even in case ends in the
// exception and fails the test that asked.
const Vexo::message_record& message(const std::string& class_name, const std::string& name) {
    for (const Vexo::class_tables& t : classes())
        if (t.class_name == class_name)
            return Vexo::message_of_name(t, name).second;
    throw std::logic_error("no class " + class_name);
}

// An empty shown means that the line is to be passed over, which differs from a line that is shown
// as not decoded.
struct decode_case {
    const char* sender;
    const char* text;
    std::optional<std::string> shown;
};

class Decode : public ::testing::TestWithParam<decode_case> {};

TEST_P(Decode, LinesAsPrinted) {
    const decode_case& c = GetParam();
    EXPECT_EQ(Probe::decode_line(classes(), c.sender, c.text), c.shown);
}

// Numbers are printed in the format of their field, so 40.25 at one decimal gives 40.2: it is an
// exact tie in binary and goes to the even digit. A known message that can't be read is still
// shown, raw and with the reason. NAV_STATUSX is passed over because names are compared whole, not
// by prefix.
INSTANTIATE_TEST_SUITE_P(
    Lines, Decode,
    ::testing::Values(
        decode_case{"env_task", "MOVE_WAYPOINT 1 1 43.4624 1.2727 50",
                    "env_task MOVE_WAYPOINT ac_id=1 wp_id=1 lat=43.4624000 long=1.2727000 alt=50.00"},
        decode_case{"3", "NAV_STATUS 3 5 0 12 1 40.25",
                    "3 NAV_STATUS ac_id=3 cur_block=5 cur_stage=0 block_time=12 stage_time=1 dist_to_wp=40.2"},
        decode_case{"planner", "SCAN 1 -5 7 200 100 50", "planner SCAN ac_id=1 x1=-5 y1=7 x2=200 y2=100 z=50"},
        decode_case{"2", "DONE_ONCE", "2 DONE_ONCE"},
        decode_case{"env_task", "NAV_STATUS 1 2",
                    "env_task NAV_STATUS 1 2  [not decoded: Vexo.values_of_string: incorrect number of fields in "
                    "'NAV_STATUS 1 2']"},
        decode_case{"x", "FLIGHT_PARAM 1 north 1.2 3 4 5",
                    "x FLIGHT_PARAM 1 north 1.2 3 4 5  [not decoded: float_of_string]"},
        decode_case{"x", "VALID 1", std::nullopt},  // a message of a class not listened to
        decode_case{"x", "READY", std::nullopt},    // no message at all
        decode_case{"x", "NAV_STATUSX 1", std::nullopt}));

// Field names match in any case and come out as the dictionary spells them, so AC_ID gives ac_id.
// Missing fields are listed in message order and refusal names the first. An empty string counts
// as given, so TOFF with an empty ac_id is not refused.
TEST(Probe, WordsBecomeValuesOfTheFieldTypes) {
    const Vexo::Values v = Probe::values_of_words(message("PLAN", "SCAN"), {"AC_ID=1", "x1=-5", "z=50"});
    const Vexo::Values expected{{"ac_id", Vexo::String{"1"}}, {"x1", Vexo::Int32{-5}}, {"z", Vexo::Int32{50}}};
    EXPECT_EQ(v, expected);
    EXPECT_EQ(Probe::missing_fields(message("PLAN", "SCAN"), v), (std::vector<std::string>{"y1", "x2", "y2"}));
    EXPECT_EQ(Probe::refusal(message("PLAN", "SCAN"), v), "SCAN: field 'y1' not given: not sent");
    EXPECT_EQ(Probe::refusal(message("PLAN", "TOFF"), {}), "TOFF: field 'ac_id' not given: not sent");
    EXPECT_EQ(Probe::refusal(message("PLAN", "TOFF"), {{"ac_id", Vexo::String{""}}}), std::nullopt);

    // The word is split at its first '=', which leaves A=B whole as the value.
    const Vexo::Values eq = Probe::values_of_words(message("PLAN", "EVENT"), {"event=A=B", "ac_id="});
    EXPECT_EQ(eq, (Vexo::Values{{"event", Vexo::String{"A=B"}}, {"ac_id", Vexo::String{""}}}));
    // Fields are printed as the words gave them, alt first, although the message itself has wp_id
    // before alt. Absent fields are no error at this stage.
    EXPECT_EQ(
        Probe::string_of_fields(message("ground", "MOVE_WAYPOINT"),
                                Probe::values_of_words(message("ground", "MOVE_WAYPOINT"), {"alt=50", "wp_id=2"})),
        "alt=50.00 wp_id=2");
}

// Three kinds of mistake are met at different points: a word without '=', a value its type
// refuses, and a field the message lacks. ADD_FAILURE comes right after each call, so a call that
// does not throw fails the test.
TEST(Probe, BadWordsAreRefusedWithTheMessageLayersTexts) {
    try {
        Probe::values_of_words(message("PLAN", "TOFF"), {"ac_id"});
        ADD_FAILURE();
    } catch (const errors::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "'ac_id' is not FIELD=VALUE");
    }
    // A value its type refuses: the message and the field are named.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"ac_id=1", "x1=east"}, "SCAN x1: int_of_string \"east\""},
        {{"X1=3", "z=1.5"}, "SCAN z: int_of_string \"1.5\""},
        {{"x2="}, "SCAN x2: int_of_string \"\""},
    };
    // Errors use the dictionary's field name. In the second row X1=3 is accepted and z is
    // reported, since 1.5 is no integer. The empty x2 fails because it is an integer field; a
    // string field would take it.
    for (const auto& [words, text] : refused) {
        try {
            Probe::values_of_words(message("PLAN", "SCAN"), words);
            ADD_FAILURE() << text;
        } catch (const Probe::field_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    // An unknown field is kept, so that the message layer names it.
    const Vexo::Values v = Probe::values_of_words(message("PLAN", "TOFF"), {"ac_id=1", "speed=3"});
    try {
        Vexo::string_of_message(message("PLAN", "TOFF"), v);
        ADD_FAILURE();
    } catch (const errors::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Vexo.string_of_message: unknown field 'speed' in message 'TOFF'");
    }
}

}  // namespace
