/*
 * Checks reading message lines into typed values, looking those values up by name, and writing
 * them back as text. Most tests share the small set of messages that fixture loads, some of them
 * deliberately odd, and compare errors by kind and exact text. Later tests compare two routes to
 * the same result: the short number readers with std::from_chars, a kept list with a new one, a
 * word inside a line with the same word alone. The last ones watch the storage blocks that lists
 * hand on to one another, also between threads.
 */
#include "message/Values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "message/Dictionary.h"
#include "xml/XmlNode.h"

namespace {

using testing::ThrowsMessage;
using testing::UnorderedElementsAre;
using Vexo::Array;
using Vexo::Float;
using Vexo::Int;
using Vexo::Int32;
using Vexo::String;
using Vexo::Value;
using Vexo::Values;

// The tables are a local static, loaded at the first call and then shared, so the tests must leave
// them as they are.
const Vexo::class_tables& fixture() {
    // Loading accepts the odd messages; their errors come when they are used. ODD has a type that
    // no reader knows, BADFORMAT an integer format on a float, TWICE the same field name two
    // times. ALL spells a field "Small", which values then call "small", because names are
    // lower-cased on loading.
    static const Vexo::class_tables tables = Vexo::load_class(xml::read_string(R"(<protocol><class name="test">
        <message name="ALL" id="1">
          <field name="ac_id" type="string"/>
          <field name="Small" type="int16"/>
          <field name="count" type="uint32"/>
          <field name="ratio" type="float"/>
          <field name="pos" type="float" format="%.2f"/>
          <field name="wps" type="int16[]"/>
        </message>
        <message name="EMPTY" id="2"/>
        <message name="PAIR" id="3">
          <field name="ac_id" type="string"/>
          <field name="small" type="int16"/>
        </message>
        <message name="ODD" id="4">
          <field name="blob" type="blob" format="%x"/>
        </message>
        <message name="BADFORMAT" id="5">
          <field name="level" type="float" format="%d"/>
        </message>
        <message name="TWICE" id="6">
          <field name="x" type="int16"/>
          <field name="x" type="int16"/>
        </message>
      </class></protocol>)",
                                                                               false),
                                                              "test");
    return tables;
}

const Vexo::message_record& message(const char* name) { return Vexo::message_of_name(fixture(), name).second; }

Vexo::field_type scalar(const char* name) { return Vexo::field_type::Scalar(name); }
Vexo::field_type array_of(const char* name) { return Vexo::field_type::ArrayType(name); }

// Builds an Array of Int items, the kind that int16 arrays give. Arrays of uint32 hold Int32
// items, which compare as different, so those are spelled out where they are needed. An empty list
// gives an empty array.
Value ints(std::initializer_list<long> items) {
    Array a;
    a.items.reserve(items.size());
    for (long i : items)
        a.items.emplace_back(Int{i});
    return a;
}

// An error check: kind and exact text.
using thrower = std::function<void()>;
// A bare string given to ThrowsMessage must equal the whole of what(), not just a part of it. The
// kind is a template argument, since the caller of a reader can tell Failure from InvalidArgument
// only by type.
template <class Kind>
void expect_error(const thrower& f, const std::string& text) {
    EXPECT_THAT(f, ThrowsMessage<Kind>(text));
}

struct read_case {
    Vexo::field_type type;
    std::string text;
    Value expected;
};

TEST(ValueOfText, EachTypeGivesItsKind) {
    // The kind depends on the field's type, not on the text: "12" is an Int for int16 but would be
    // an Int32 for uint32. A float too large for a double becomes infinity instead of an error. In
    // number arrays a comma at either end is ignored, so ",1,2," has two items, while the empty
    // item inside "a,,b" is kept.
    const read_case cases[] = {
        {scalar("float"), "0.5", Float{0.5}},
        {scalar("float"), "-3", Float{-3.0}},
        {scalar("float"), "1e3", Float{1000.0}},
        {scalar("float"), "+2.5", Float{2.5}},
        {scalar("float"), "0x1p4", Float{16.0}},
        {scalar("float"), "1e999", Float{std::numeric_limits<double>::infinity()}},
        {scalar("int8"), "-300", Int{-300}},  // no range check by type
        {scalar("int16"), "12", Int{12}},
        {scalar("uint8"), "255", Int{255}},
        {scalar("uint16"), "-1", Int{-1}},
        {scalar("int32"), "-2147483648", Int32{-2147483647 - 1}},
        {scalar("uint32"), "2147483647", Int32{2147483647}},
        {scalar("string"), "03", String{"03"}},
        {scalar("string"), "", String{""}},
        {array_of("int16"), "1,2,3", ints({1, 2, 3})},
        {array_of("int16"), ",1,2,", ints({1, 2})},
        {array_of("int16"), "7", ints({7})},
        {array_of("int16"), "", ints({})},
        {array_of("int16"), ",", ints({})},
        {array_of("float"), "0.5,2", Array{{Float{0.5}, Float{2.0}}}},
        {array_of("uint32"), "5", Array{{Int32{5}}}},
        {array_of("string"), "a,,b", Array{{String{"a"}, String{""}, String{"b"}}}},
    };
    for (const read_case& c : cases)
        EXPECT_EQ(Vexo::value(c.type, c.text), c.expected) << c.type.name() << " '" << c.text << "'";
}

TEST(ValueOfText, UnreadableTextsFailWithTheirTypesError) {
    // Blanks are not trimmed and a decimal comma is not a point, so " 1" and "1,5" both fail. The
    // error for floats does not repeat the text.
    for (const char* text : {"", "abc", "1.5x", " 1", "1,5", "--1"})
        expect_error<errors::Failure>([&] { Vexo::value(scalar("float"), text); }, "float_of_string");
    // A leading plus is refused here, although floats accept it. An empty text leaves nothing
    // after the colon in the error.
    for (const char* text : {"", "1.0", "x", "+3"})
        expect_error<errors::Failure>([&] { Vexo::value(scalar("int16"), text); },
                                      std::string("Vexo.int_of_string: ") + text);
    // Both 32-bit types are kept in a signed Int32 and share its limits: 2147483648 is one too
    // many even for uint32, and so is 4294967295.
    for (const char* text : {"", "2147483648", "-2147483649", "4294967295", "1.0", "0x10"}) {
        expect_error<errors::Failure>([&] { Vexo::value(scalar("int32"), text); }, "int_of_string");
        expect_error<errors::Failure>([&] { Vexo::value(scalar("uint32"), text); }, "int_of_string");
    }
    // An array reports the error of its first unreadable item. In "1,,3" that is the empty item in
    // the middle, which unlike a comma at the ends is not dropped.
    expect_error<errors::Failure>([] { Vexo::value(scalar("blob"), "1"); }, "Vexo.value: Unexpected type: blob");
    expect_error<errors::Failure>([] { Vexo::value(array_of("int16"), "1,,3"); }, "Vexo.int_of_string: ");
    expect_error<errors::Failure>([] { Vexo::value(array_of("float"), "1,x"); }, "float_of_string");
    expect_error<errors::Failure>([] { Vexo::value(array_of("blob"), "1"); }, "Vexo.value: Unexpected type: blob");
}

TEST(StringOfValue, EachKindAndTheFloatPoint) {
    // Floats are written with at most 12 significant digits, so a third ends after twelve threes.
    // A result that would look like an integer gets a point, 3.0 giving "3.", which keeps it apart
    // from an Int; "1e+20" and "inf" need none.
    const std::pair<Value, const char*> cases[] = {
        {Int{-12}, "-12"},
        {Int32{2147483647}, "2147483647"},
        {Float{3.0}, "3."},
        {Float{-1.0}, "-1."},
        {Float{100.0}, "100."},
        {Float{0.5}, "0.5"},
        {Float{1e20}, "1e+20"},
        {Float{0.1}, "0.1"},
        {Float{1.0 / 3.0}, "0.333333333333"},
        {Float{123456789012345.0}, "1.23456789012e+14"},
        {Float{std::numeric_limits<double>::infinity()}, "inf"},
        {String{"a b"}, "a b"},
        {ints({1, 2}), "1,2"},
        {Array{{Float{1.0}, Float{0.25}}}, "1.,0.25"},
        {ints({}), ""},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(Vexo::string_of_value(v), text);
}

TEST(FormattedStringOfValue, FloatsUseTheFieldFormatOthersIgnoreIt) {
    // The format matters for a Float alone: an Int under "%.2f" prints as "3", floats inside an
    // array print as "1.", and "garbage" does no harm to an Int32. Rounding works on the stored
    // binary number: -0.005 is held slightly further from zero and gives "-0.01", while 2.5 is an
    // exact tie and goes to the even "2".
    const std::tuple<const char*, Value, const char*> cases[] = {
        {"%f", Float{0.5}, "0.500000"},
        {"%f", Float{4.2}, "4.200000"},
        {"%.7f", Float{43.4624}, "43.4624000"},
        {"%.2f", Float{-0.005}, "-0.01"},
        {"%.0f", Float{2.5}, "2"},
        {"%8.3f", Float{3.14159}, "   3.142"},
        {"%-8.1f|", Float{3.14159}, "3.1     |"},
        {"%+.1e", Float{12345.0}, "+1.2e+04"},
        {"%E", Float{0.5}, "5.000000E-01"},
        {"%g", Float{0.0001}, "0.0001"},
        {"%G", Float{1e-10}, "1E-10"},
        {"%a", Float{1.0}, "0x1p+0"},
        {"x=%.3f%%", Float{2.0}, "x=2.000%"},
        {"%%%.1f", Float{2.0}, "%2.0"},
        {"%f", Float{std::nan("")}, "nan"},
        {"%.2f", Float{1e300}, nullptr},  // checked against snprintf below
        {"%f", Int{3}, "3"},
        {"%.2f", ints({1, 2}), "1,2"},
        {"%.2f", Array{{Float{1.0}}}, "1."},
        {"%s", String{"x y"}, "x y"},
        {"garbage", Int32{-5}, "-5"},
    };
    for (const auto& [format, v, text] : cases) {
        if (text != nullptr) {
            EXPECT_EQ(Vexo::formatted_string_of_value(format, v), text) << format;
        }
    }
    // 1e300 has 301 digits before the point; with the point and two decimals that is 304
    // characters, which fits here with room for the closing NUL.
    char big[400];
    std::snprintf(big, sizeof big, "%.2f", 1e300);
    EXPECT_EQ(Vexo::formatted_string_of_value("%.2f", Float{1e300}), big);
}

TEST(FormattedStringOfValue, AFloatFormatOtherThanOneFloatConversionIsRefused) {
    // Length modifiers, a star, positional arguments and a second conversion are refused along
    // with the conversions that are not for floats. A star would make printf take an argument that
    // is not passed. Width and precision stop at 512, so 513 fails for either one.
    for (const char* format : {"%d", "%s", "%n", "", "plain", "%", "%f %f", "%lf", "%Lf", "%*f", "%.*f", "%513f",
                               "%.513f", "%99999999999f", "%1$f", "%'f", "%f%"})
        expect_error<errors::InvalidArgument>(
            [&] { Vexo::formatted_string_of_value(format, Float{1.0}); },
            std::string("Vexo.formatted_string_of_value: bad float format '") + format + "'");
    // At the limit itself both are accepted: a width of 512 pads to 512 characters, and a
    // precision of 512 gives "1." and 512 decimals, 514 in all.
    EXPECT_EQ(Vexo::formatted_string_of_value("%512.1f", Float{1.0}).size(), 512u);
    EXPECT_EQ(Vexo::formatted_string_of_value("%.512f", Float{1.0}).size(), 514u);
}

TEST(FormattedStringOfValue, PrintsAsTheCLibraryDoes) {
    // The common formats are printed without printf: compare with it.
    const char* formats[] = {"%f",   "%.0f",  "%.1f", "%.2f", "%.7f",  "%.12f", "%.17f", "%e",
                             "%.3e", "%.17e", "%g",   "%.1g", "%.12g", "%.17g", "%.0e",  "%.0g"};
    // The numbers include negative zero, ties such as 0.125 at two decimals, values that round up
    // into another digit, and both the smallest and the largest positive double. These are the
    // places where a printer of its own could differ from the C library.
    const double numbers[] = {
        0.0,    -0.0,       0.5,         1.5,  2.5,         -2.5,           0.125, 1e-7,   43.46240001,
        1.2727, 123456.789, -98765.4321, 1e15, 9.999999995, 0.049999999999, 1e29,  5e-324, 1.7976931348623157e308};
    for (const char* format : formats)
        for (double x : numbers) {
            // The longest text here is the largest double under "%.17f": 309 digits, a point and
            // 17 decimals, 327 characters.
            char expected[512];
            std::snprintf(expected, sizeof expected, format, x);
            EXPECT_EQ(Vexo::formatted_string_of_value(format, Float{x}), expected) << format << " " << x;
        }
}

TEST(FormattedStringOfValue, WritesAPointWhateverTheProgramsLocale) {
    // setlocale returns null and changes nothing when a locale is not installed, so French is
    // tried after German and the test is skipped if neither exists.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    EXPECT_EQ(Vexo::formatted_string_of_value("%.2f", Float{0.5}), "0.50");
    EXPECT_EQ(Vexo::formatted_string_of_value("%8.2f", Float{0.5}), "    0.50");
    // The plus sign matters: short_decimal declines it, so this text takes the longer route of the
    // reader, which must not follow the locale either.
    EXPECT_EQ(Vexo::value(scalar("float"), "+0.5"), Value(Float{0.5}));
    // The locale belongs to the whole process, so it is set back for the tests that follow. The
    // checks above are EXPECT, not ASSERT, so a failed one still reaches this line.
    std::setlocale(LC_ALL, "C");
}

TEST(Assoc, LookupsByLowerCasedNameAndKind) {
    // ac_id appears twice to show which one wins, and "Mixed" has a capital because names in the
    // list are not lower-cased, only the name asked for.
    const Values values = {{"ac_id", String{"03"}}, {"cur_block", Int{4}},  {"block_time", Int32{70000}},
                           {"alt", Float{12.5}},    {"ac_id", String{"9"}}, {"Mixed", Int{1}}};
    EXPECT_EQ(Vexo::value_assoc("AC_ID", values), Value(String{"03"})) << "first pair wins, name lower-cased";
    // string_assoc turns other kinds into text, while the number lookups below convert nothing
    // from text.
    EXPECT_EQ(Vexo::string_assoc("ac_id", values), "03");
    EXPECT_EQ(Vexo::string_assoc("alt", values), "12.5");
    EXPECT_EQ(Vexo::string_assoc("cur_block", values), "4");
    EXPECT_EQ(Vexo::int_assoc("cur_block", values), 4);
    EXPECT_EQ(Vexo::int_assoc("block_time", values), 70000) << "int_assoc takes Int32 too";
    EXPECT_EQ(Vexo::int32_assoc("block_time", values), 70000);
    EXPECT_EQ(Vexo::float_assoc("Alt", values), 12.5);
    // Asking for "mixed" does not match "Mixed", so a name with a capital in the list is out of
    // reach of these lookups. The error writes out the whole list, with both ac_id pairs.
    expect_error<errors::Failure>([&] { Vexo::value_assoc("mixed", values); },
                                  "Attribute 'mixed' not found in 'ac_id=03 cur_block=4 block_time=70000 alt=12.5 "
                                  "ac_id=9 Mixed=1'");
    // The error repeats the name as the caller spelled it, not the lower-cased form.
    expect_error<errors::Failure>([&] { Vexo::int_assoc("Speed", {}); }, "Attribute 'Speed' not found in ''");
    // An integer is not widened to a float, whether it is an Int or an Int32.
    expect_error<errors::InvalidArgument>([&] { Vexo::float_assoc("cur_block", values); }, "Vexo.float_assoc");
    expect_error<errors::InvalidArgument>([&] { Vexo::float_assoc("block_time", values); }, "Vexo.float_assoc");
    expect_error<errors::InvalidArgument>([&] { Vexo::int_assoc("alt", values); }, "Vexo.int_assoc");
    expect_error<errors::InvalidArgument>([&] { Vexo::int_assoc("ac_id", values); }, "Vexo.int_assoc");
    // int32_assoc is stricter than int_assoc and refuses an Int, but its error carries the same
    // text, so the message alone does not tell which lookup failed.
    expect_error<errors::InvalidArgument>([&] { Vexo::int32_assoc("cur_block", values); }, "Vexo.int_assoc");
    expect_error<errors::InvalidArgument>([] { Vexo::int_of_value(ints({1})); }, "Vexo.int_assoc");
    EXPECT_EQ(Vexo::int_of_value(Int32{-7}), -7);
}

// first_values gives, for every name, what value_assoc gives, or nullptr
// where value_assoc raises: the first pair of the name, wherever it is.
TEST(Assoc, FirstValuesAgreeWithValueAssoc) {
    // Names of 5, 10, 3 and 19 bytes, so that short and long comparisons both take part.
    const std::array<std::string_view, 4> names = {"ac_id", "block_time", "alt", "a_name_of_twenty_by"};
    // The near misses stand before the true name: one byte short, one byte long, a capital first
    // letter, and a difference in the first or the last byte only. A comparison that overlooks any
    // of these would stop too early and return the wrong pair.
    const std::vector<Values> lists = {
        {},
        {{"ac_id", String{"1"}}},
        {{"alt", Float{1.0}}, {"ac_id", String{"1"}}, {"block_time", Int32{3}}},
        {{"ac_id", String{"1"}}, {"ac_id", String{"2"}}, {"alt", Float{1.0}}, {"alt", Float{2.0}}},
        {{"block_tim", Int{1}}, {"block_time_", Int{2}}, {"Block_time", Int{3}}, {"block_time", Int32{4}}},
        {{"ac_ie", String{"x"}}, {"bc_id", String{"y"}}, {"ac_id", String{"z"}}},
        {{"a_name_of_twenty_bz", Int{1}}, {"a_name_of_twenty_by", Int{2}}, {"a_name_of_twenty_by", Int{3}}},
    };
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const Values& values = lists[l];
        const auto found = Vexo::first_values(names, values);
        for (std::size_t k = 0; k < names.size(); ++k) {
            SCOPED_TRACE("list " + std::to_string(l) + ", " + std::string(names[k]));
            const Value* expected = nullptr;
            try {
                // The address is kept, not the value, so the two lookups must point at the same
                // pair. Two pairs that happen to hold equal values would otherwise hide a wrong
                // choice.
                expected = &Vexo::value_assoc(names[k], values);
            } catch (const errors::Failure&) {
            }
            EXPECT_EQ(found[k], expected);
        }
    }
}

TEST(StringOfMessage, FieldsInDictionaryOrderDefaultsForTheMissing) {
    // Missing fields get a default that follows their type: 42 for strings and integers, 4.2 for
    // floats, printed with the field's own format, hence "4.200000" and "4.20". Arrays have no
    // default, so wps is given; being empty it leaves just the separator at the end.
    EXPECT_EQ(Vexo::string_of_message(message("ALL"), {{"wps", ints({})}}), "ALL 42 42 42 4.200000 4.20 ");
    // The order of the list does not matter, and of the two "small" pairs the first is written.
    // The -1 in a uint32 field goes out as it is, with no check against the type.
    EXPECT_EQ(Vexo::string_of_message(message("ALL"), {{"pos", Float{1.0}},
                                                       {"wps", ints({1, 2})},
                                                       {"ac_id", String{"03"}},
                                                       {"ratio", Float{0.5}},
                                                       {"count", Int32{-1}},
                                                       {"small", Int{-7}},
                                                       {"small", Int{99}}}),
              "ALL 03 -7 -1 0.500000 1.00 1,2");
    EXPECT_EQ(Vexo::string_of_message(message("PAIR"), {{"small", String{"text"}}}), "PAIR 42 text")
        << "a String is written as it is";
    EXPECT_EQ(Vexo::string_of_message(message("EMPTY"), {}), "EMPTY");
    EXPECT_EQ(Vexo::string_of_message(";", message("PAIR"), {{"ac_id", String{"1"}}}), "PAIR;1;42");
    // With an empty separator the name and the fields run together, so such a text cannot be cut
    // into words again.
    EXPECT_EQ(Vexo::string_of_message("", message("PAIR"), {}), "PAIR4242");
    // A given value is written by its own kind, so the unknown type of the field does not matter
    // here; it does once the value is missing.
    EXPECT_EQ(Vexo::string_of_message(message("ODD"), {{"blob", Int{3}}}), "ODD 3");
}

TEST(StringOfMessage, Errors) {
    // Writing compares names exactly. "Small" is not lower-cased first, unlike the name passed to
    // a lookup.
    expect_error<errors::InvalidArgument>(
        [] {
            Vexo::string_of_message(message("PAIR"), {{"ac_id", String{"1"}}, {"Small", Int{1}}});
        },
        "Vexo.string_of_message: unknown field 'Small' in message 'PAIR'");
    expect_error<errors::InvalidArgument>(
        [] {
            Vexo::string_of_message(message("EMPTY"), {{"ac_id", String{"1"}}});
        },
        "Vexo.string_of_message: unknown field 'ac_id' in message 'EMPTY'");
    expect_error<errors::Failure>([] { Vexo::string_of_message(message("ALL"), {}); }, "default_value: Array");
    // A missing value needs a default, and no default exists for an unknown type.
    EXPECT_THROW(Vexo::string_of_message(message("ODD"), {}), errors::NotFound);
    // A default float passes through the field's format just as a given one does, so "%d" fails
    // here. An Int ignores the format and is written.
    expect_error<errors::InvalidArgument>([] { Vexo::string_of_message(message("BADFORMAT"), {}); },
                                          "Vexo.formatted_string_of_value: bad float format '%d'");
    EXPECT_EQ(Vexo::string_of_message(message("BADFORMAT"), {{"level", Int{2}}}), "BADFORMAT 2");
}

// Values in field order are taken by position; any other list is searched:
// both give the first pair of each field's name.
TEST(StringOfMessage, ValuesInFieldOrderOrNotWriteTheSame) {
    // This list matches the fields of ALL place by place. Its reverse, below, has each pair in
    // another place and must give the same text.
    const Values in_order = {{"ac_id", String{"12"}}, {"small", Int{-3}},  {"count", Int32{7}},
                             {"ratio", Float{0.5}},   {"pos", Float{1.5}}, {"wps", ints({1, 2})}};
    const Values shuffled(in_order.rbegin(), in_order.rend());
    EXPECT_EQ(Vexo::string_of_message(message("ALL"), in_order), "ALL 12 -3 7 0.500000 1.50 1,2");
    EXPECT_EQ(Vexo::string_of_message(message("ALL"), shuffled), "ALL 12 -3 7 0.500000 1.50 1,2");
    // Two of the six fields; used below for a message that cannot be completed, since wps has no
    // default.
    const Values prefix(in_order.begin(), in_order.begin() + 2);
    // The second ac_id stands in the place of small but is not small, so small gets its default of
    // 42.
    EXPECT_EQ(Vexo::string_of_message(message("PAIR"), {{"ac_id", String{"1"}}, {"ac_id", String{"2"}}}), "PAIR 1 42");
    // Both fields are called x, and each takes the first x in the list, so the 2 is never written.
    EXPECT_EQ(Vexo::string_of_message(message("TWICE"), {{"x", Int{1}}, {"x", Int{2}}}), "TWICE 1 1");
    // The known fields are already in order here, and the pair after them must still be noticed.
    expect_error<errors::InvalidArgument>(
        [] {
            Vexo::string_of_message(message("PAIR"), {{"ac_id", String{"1"}}, {"small", Int{2}}, {"extra", Int{3}}});
        },
        "Vexo.string_of_message: unknown field 'extra' in message 'PAIR'");
    // append_message adds to text the caller already has. The failure comes at wps, the last
    // field, when the fields before it have values or defaults, and the caller's text must still
    // end up as it was.
    std::string kept = "before";
    expect_error<errors::Failure>([&] { Vexo::detail::append_message(kept, " ", message("ALL"), prefix); },
                                  "default_value: Array");
    EXPECT_EQ(kept, "before") << "nothing of a failed message stays";
}

TEST(ValuesOfString, ReadsTheFieldsInOrderWithTheirKinds) {
    // The last word shows that commas at the ends of an array do not become items. The kinds
    // follow the types: the uint32 field count is an Int32, while the int16 field small is an Int.
    const auto read = Vexo::values_of_string(fixture(), "ALL 03 -7 4000 0.5 2 ,1,2,");
    EXPECT_EQ(read.first, 1);
    const Values& values = read.second;
    const Values expected = {{"ac_id", String{"03"}}, {"small", Int{-7}},  {"count", Int32{4000}},
                             {"ratio", Float{0.5}},   {"pos", Float{2.0}}, {"wps", ints({1, 2})}};
    EXPECT_EQ(values, expected);
    EXPECT_EQ(Vexo::int_assoc("count", values), 4000) << "uint32 read with int_assoc";
    expect_error<errors::InvalidArgument>([&] { Vexo::float_assoc("small", values); }, "Vexo.float_assoc");

    // Runs of blanks and tabs separate words just as a single blank does, and those at the start
    // or the end of the line add no empty word.
    EXPECT_EQ(Vexo::values_of_string(fixture(), " \t PAIR\t\t7  \t-1 \t").second,
              (Values{{"ac_id", String{"7"}}, {"small", Int{-1}}}));
    EXPECT_EQ(Vexo::values_of_string(fixture(), "EMPTY"), (std::pair<long, Values>{2, {}}));
    EXPECT_EQ(Vexo::values_of_string(fixture(), "EMPTY  ").first, 2);
}

TEST(ValuesOfString, RoundTripsAWrittenMessage) {
    // The floats are chosen to survive their formats: pos is printed with two decimals and 1.5
    // loses nothing by it. The list is in field order because that is how reading returns it.
    const Values given = {{"ac_id", String{"12"}}, {"small", Int{-3}},  {"count", Int32{7}},
                          {"ratio", Float{0.25}},  {"pos", Float{1.5}}, {"wps", ints({4, 5, 6})}};
    const std::string text = Vexo::string_of_message(message("ALL"), given);
    EXPECT_EQ(Vexo::values_of_string(fixture(), text).second, given);
}

TEST(ValuesOfString, Errors) {
    const auto& t = fixture();
    // A line without any word has no message name to look up, which is a different error from an
    // unknown name.
    for (const char* text : {"", " ", " \t "})
        expect_error<errors::InvalidArgument>([&] { Vexo::values_of_string(t, text); },
                                              std::string("Vexo.values_of_string: ") + text);
    // This error carries the message name and the class name as separate members, so it is caught
    // by hand instead of being compared as text.
    try {
        Vexo::values_of_string(t, "  NOPE 1 2");
        ADD_FAILURE();
    } catch (const Vexo::Unknown_msg_name& e) {
        EXPECT_EQ(e.message_name(), "NOPE");
        EXPECT_EQ(e.class_name(), "test");
    }
    // Message names keep their case, unlike field names: "pair" is not PAIR.
    EXPECT_THROW(Vexo::values_of_string(t, "pair 1 2"), Vexo::Unknown_msg_name);
    // Too few and too many words give the same error, which quotes the line whole, including a
    // blank at its start.
    const std::pair<const char*, const char*> counts[] = {
        {"PAIR 1", "Vexo.values_of_string: incorrect number of fields in 'PAIR 1'"},
        {"PAIR", "Vexo.values_of_string: incorrect number of fields in 'PAIR'"},
        {"PAIR 1 2 3", "Vexo.values_of_string: incorrect number of fields in 'PAIR 1 2 3'"},
        {" EMPTY x", "Vexo.values_of_string: incorrect number of fields in ' EMPTY x'"},
        {"ALL 03 -7 4000 0.5 2", "Vexo.values_of_string: incorrect number of fields in 'ALL 03 -7 4000 0.5 2'"},
    };
    // The pair is captured under one name because a structured binding cannot be captured by a
    // lambda before C++20.
    for (const auto& text_and_error : counts)
        expect_error<errors::Failure>([&] { Vexo::values_of_string(t, text_and_error.first); }, text_and_error.second);
    // A word that cannot be read fails before the counts are compared.
    expect_error<errors::Failure>([&] { Vexo::values_of_string(t, "PAIR 1 x"); }, "Vexo.int_of_string: x");
    // This line is four words short as well, yet the unreadable "zz" is what gets reported.
    expect_error<errors::Failure>([&] { Vexo::values_of_string(t, "ALL 03 zz"); }, "Vexo.int_of_string: zz");
    expect_error<errors::Failure>([&] { Vexo::values_of_string(t, "ALL 03 1 1e3"); }, "int_of_string");
    // Here there is one word too many, and "0,5" is still the first error met.
    expect_error<errors::Failure>([&] { Vexo::values_of_string(t, "ALL 03 1 1 0,5 1 1 extra"); }, "float_of_string");
    expect_error<errors::Failure>([&] { Vexo::values_of_string(t, "ALL 03 1 1 1 1 1,,3"); }, "Vexo.int_of_string: ");
    expect_error<errors::Failure>([&] { Vexo::values_of_string(t, "ODD 1"); }, "Vexo.value: Unexpected type: blob");
}

// The readers' fast paths must give exactly what std::from_chars gives, and
// leave every other text to it.
TEST(ReadersFastPath, AgreesWithFromCharsAndDeclinesTheRest) {
    // The longest of these have 15 digits. An integer of 15 digits is below 2 to the power 53 and
    // therefore exact in a double; the texts with 16 digits or more are in the list of those
    // declined.
    const char* decimals[] = {"0",
                              "-0",
                              "7",
                              "253.4",
                              "-12.5",
                              "0.1",
                              "0.000001",
                              "123456789012345",
                              "12345678901234.5",
                              "900719925474.099",
                              "0.30000000000000",
                              "99999999999999.9"};
    for (const char* text : decimals) {
        double fast = 0.0;
        // ASSERT ends the test here, since the comparison below means nothing if no number was
        // stored.
        ASSERT_TRUE(Vexo::detail::short_decimal(text, fast)) << text;
        double exact = 0.0;
        const std::string_view t(text);
        std::from_chars(t.data(), t.data() + t.size(), exact);
        EXPECT_EQ(fast, exact) << text;
        // Zero and negative zero compare equal, so the sign of "-0" needs a check of its own.
        EXPECT_EQ(std::signbit(fast), std::signbit(exact)) << text;
    }
    const char* not_decimals[] = {"",
                                  "-",
                                  ".",
                                  "5.",
                                  ".5",
                                  "-.5",
                                  "1e3",
                                  "+1",
                                  "1.2.3",
                                  "1,5",
                                  " 1",
                                  "1 ",
                                  "0x10",
                                  "inf",
                                  "nan",
                                  "1234567890123456",
                                  "0.1234567890123456",
                                  "--1"};
    for (const char* text : not_decimals) {
        // A declined text must leave the output as it was. The 42 is there to reveal a half-read
        // number that was stored before the text was given up.
        double untouched = 42.0;
        EXPECT_FALSE(Vexo::detail::short_decimal(text, untouched)) << text;
        EXPECT_EQ(untouched, 42.0) << text;
    }
    // Eighteen digits are accepted with either sign. Numbers of that length fit in a 64-bit long
    // whatever the digits are, so the limit is one of length.
    const std::pair<const char*, long> integers[] = {{"0", 0},
                                                     {"-0", 0},
                                                     {"007", 7},
                                                     {"-128", -128},
                                                     {"65535", 65535},
                                                     {"999999999999999999", 999999999999999999L},
                                                     {"-999999999999999999", -999999999999999999L}};
    for (const auto& [text, expected] : integers) {
        // The start value 1 is none of the expected results, so a call that returns true without
        // storing anything is caught.
        long n = 1;
        EXPECT_TRUE(Vexo::detail::short_integer(text, n)) << text;
        EXPECT_EQ(n, expected) << text;
    }
    // The two longest texts have 19 digits and would fit in a 64-bit long, but they are past the
    // length limit and are left to the slower reader.
    for (const char* text : {"", "-", "+1", "1.0", "1 ", "x1", "--1", "1000000000000000000", "-1000000000000000000"}) {
        long untouched = 42;
        EXPECT_FALSE(Vexo::detail::short_integer(text, untouched)) << text;
        EXPECT_EQ(untouched, 42) << text;
    }
    // Past the fast path the readers still take what std::from_chars takes.
    EXPECT_EQ(Vexo::value(scalar("int16"), "1000000000000000000"), Value(Int{1000000000000000000L}));
    // "5." is declined by short_decimal and still reads as 5, so declining is not an error in
    // itself.
    EXPECT_EQ(Vexo::value(scalar("float"), "5."), Value(Float{5.0}));
    expect_error<errors::Failure>([] { Vexo::value(scalar("int16"), "99999999999999999999"); },
                                  "Vexo.int_of_string: 99999999999999999999");
}

// Field names are compared by words: a name that differs from the field's in
// any one byte, at every length the comparison cuts differently (up to 4,
// 8, 16 and past 16 bytes), is told apart both when a kept list is read into
// and when a list is written out.
TEST(FieldNames, OneDifferentByteAtAnyPositionIsAnotherName) {
    // The lengths are 1, 3, 4, 7, 8, 9, 12, 16, 17 and 24 bytes, on both sides of each cut. Each
    // name is the beginning of the next, so they cannot be told apart by their first bytes alone.
    const char* names[] = {"a",
                           "abc",
                           "abcd",
                           "abcdefg",
                           "abcdefgh",
                           "abcdefghi",
                           "abcdefghijkl",
                           "abcdefghijklmnop",
                           "abcdefghijklmnopq",
                           "abcdefghijklmnopqrstuvwx"};
    // The message and a matching line grow together, one int16 field and one " 1" for each name,
    // so that the line has the right number of words.
    std::string document = R"(<protocol><class name="names"><message name="M" id="1">)";
    std::string line = "M";
    for (const char* name : names) {
        document += std::string(R"(<field name=")") + name + R"(" type="int16"/>)";
        line += " 1";
    }
    document += "</message></class></protocol>";
    const Vexo::class_tables tables = Vexo::load_class(xml::read_string(document), "names");
    const Vexo::message_record& m = Vexo::message_of_name(tables, "M").second;
    const Values fresh = Vexo::values_of_string(tables, line).second;
    EXPECT_EQ(Vexo::string_of_message(m, fresh), line);
    for (std::size_t field = 0; field < std::size(names); ++field)
        for (std::size_t at = 0; at < fresh[field].first.size(); ++at) {
            // Each round starts from an unchanged list, so exactly one byte of one name differs.
            // The underscore occurs in none of the names, so the altered name cannot turn into
            // that of another field.
            Values changed = fresh;
            std::string where = fresh[field].first.str();
            where[at] = '_';
            changed[field].first = where;
            expect_error<errors::InvalidArgument>(
                [&] { Vexo::string_of_message(m, changed); },
                "Vexo.string_of_message: unknown field '" + where + "' in message 'M'");
            // Reading into the altered list must put the right name back. If the names were
            // wrongly taken as equal, the list would keep the altered one and differ from the
            // fresh read.
            Vexo::detail::values_of_string_into(tables, line, changed);
            EXPECT_EQ(changed, fresh) << where;
        }
    // Names that differ by their length alone: a byte fewer, one more, a
    // NUL byte more (the bytes after a short name are zero), none at all.
    for (std::size_t field = 0; field < std::size(names); ++field) {
        const std::string name = fresh[field].first.str();
        // The NUL is added through std::string(1, '\0') because a plain literal would end before
        // it. A comparison of padded words without the length would take that name for the field's
        // own. For the name "a", one byte fewer is already the empty name.
        for (const std::string& other :
             {name.substr(0, name.size() - 1), name + "x", name + std::string(1, '\0'), std::string()}) {
            Values changed = fresh;
            changed[field].first = other;
            Vexo::detail::values_of_string_into(tables, line, changed);
            EXPECT_EQ(changed, fresh) << name << " as " << other.size() << " bytes";
        }
    }
}

// Words are cut at blanks and tabs 8 bytes at a time where 8 are left: a
// word of any length from 1 to 20 bytes, between runs of blanks of any
// kind, is read whole, into a new list and into a kept one, and string
// values are copied whole at every length.
TEST(ValuesOfString, WordsOfEveryLengthBetweenAnyBlanks) {
    const std::string letters = "abcdefghijklmnopqrst";
    const char* separators[] = {" ", "\t", "  ", " \t\t ", "\t        "};
    // This list is declared outside the loops, so each read meets the word and length left by the
    // one before.
    Values kept;
    for (std::size_t length = 1; length <= letters.size(); ++length)
        for (const char* before : separators)
            for (const char* after : separators) {
                const std::string word = letters.substr(0, length);
                // The second separator is used twice, between the words and at the end of the
                // line, so the number is also followed by blanks of each sort.
                const std::string line = std::string("PAIR") + before + word + after + "12" + after;
                const std::pair<long, Values> expected{3, {{"ac_id", String{word}}, {"small", Int{12}}}};
                EXPECT_EQ(Vexo::values_of_string(fixture(), line), expected) << line;
                EXPECT_EQ(Vexo::detail::values_of_string_into(fixture(), line, kept), 3);
                EXPECT_EQ(kept, expected.second) << line;
                // The line already ends in a separator, so the word added here is a third one, too
                // many for the two fields of PAIR. At 8 bytes or more it also leaves a long last
                // word right at the end of the line.
                const std::string more = line + word;
                expect_error<errors::Failure>([&] { Vexo::values_of_string(fixture(), more); },
                                              "Vexo.values_of_string: incorrect number of fields in '" + more + "'");
            }
}

// A word read inside a line gives what `value` gives for it alone, value or
// error, whichever way the line is read (numbers of the short forms are read
// straight from the line, the others cut out first): every numeric field of
// ALL is given the same word, the first that fails reports its error.
TEST(ValuesOfString, WordsInALineReadAsValueReadsThem) {
    // The lengths around 8 bytes and the digit counts around 15 and 18 are where a reader may
    // change its way of working. Others fail in one type only: "2147483648" is accepted by the
    // int16 field, which has no range check, and then refused by the uint32 field.
    const char* words[] = {"1",
                           "12",
                           "123",
                           "1234",
                           "12345",
                           "123456",
                           "1234567",
                           "12345678",
                           "-1234567",
                           "9999999",
                           "0000000",
                           "0",
                           "-0",
                           "007",
                           "12x",
                           "-",
                           "1.",
                           "1.5",
                           "253.4",
                           "-12.5",
                           ".5",
                           "+1",
                           "1e3",
                           "1.2.3",
                           "0x10",
                           "--1",
                           "x",
                           "inf",
                           "nan",
                           "2147483647",
                           "2147483648",
                           "-2147483648",
                           "-2147483649",
                           "999999999999999999",
                           "1000000000000000000",
                           "99999999999999999999",
                           "7999999999999999999991",
                           "123456789012345",
                           "1234567890123456",
                           "0.1234567890123456",
                           "1,2",
                           ",1,2,",
                           "1,,3"};
    const Vexo::message_record& all = message("ALL");
    for (const char* word : words) {
        // The five numeric fields get the same word, separated by a blank, a tab or two blanks,
        // and the last one ends with the line. The text field ac_id gets "id", so it cannot fail.
        const std::string line = std::string("ALL id ") + word + " " + word + " " + word + "\t" + word + "  " + word;
        std::string expected_error;
        Values expected{{"ac_id", String{"id"}}};
        // The expected list is built one field at a time through value, and the loop stops at the
        // first error, as reading a line does. It starts at 1 because ac_id is already in the
        // list.
        for (std::size_t i = 1; i < all.fields.size() && expected_error.empty(); ++i) {
            try {
                expected.emplace_back(all.fields[i].first, Vexo::value(all.fields[i].second.type, word));
            } catch (const std::exception& e) {
                expected_error = e.what();
            }
        }
        Values kept;
        // The kept list is filled with a valid ALL message for each word, so the second way begins
        // with fields of the right names and kinds.
        Vexo::detail::values_of_string_into(fixture(), "ALL a 1 2 3.5 4 5,6", kept);
        for (int way = 0; way < 2; ++way) {
            std::string error;
            Values got;
            try {
                if (way == 0) {
                    got = Vexo::values_of_string(fixture(), line).second;
                } else {
                    Vexo::detail::values_of_string_into(fixture(), line, kept);
                    got = kept;
                }
            } catch (const std::exception& e) {
                error = e.what();
            }
            const char* const how = way == 0 ? " (new list)" : " (kept list)";
            EXPECT_EQ(error, expected_error) << line << how;
            // After an error the contents are not compared: what a failed read leaves in a kept
            // list is not promised here.
            if (expected_error.empty()) {
                EXPECT_EQ(got, expected) << line << how;
            }
        }
    }
}

// A values list read into again, whatever it held, ends up as a fresh read.
TEST(ValuesOfStringInto, AReusedListEqualsAFreshRead) {
    // The lines change the number of fields, the length of the text, and the number of items in
    // the array, including down to no fields at all.
    const char* lines[] = {"ALL 03 -7 4000 0.5 2 ,1,2,",
                           "PAIR a_long_aircraft_name_past_the_short_string 1",
                           "PAIR 7 -1",
                           "ALL 1 1 1 1 1 1",
                           "EMPTY",
                           "ALL x 2 3 4.5 6 7,8"};
    Values reused;
    // Each line follows each of the six, itself included, 36 pairs in one list that is never
    // cleared in between.
    for (const char* first : lines)
        for (const char* second : lines) {
            Vexo::detail::values_of_string_into(fixture(), first, reused);
            const long id = Vexo::detail::values_of_string_into(fixture(), second, reused);
            EXPECT_EQ((std::pair<long, Values>{id, reused}), Vexo::values_of_string(fixture(), second))
                << first << " then " << second;
        }
    // A list with a foreign field must not change the error that an unreadable word gives.
    Values holding = {{"something", String{"else"}}};
    expect_error<errors::Failure>([&] { Vexo::detail::values_of_string_into(fixture(), "PAIR 1 x", holding); },
                                  "Vexo.int_of_string: x");
}

// A text field of a kept list written again: every length after every
// other (in place up to 15 bytes, on the heap beyond), as a fresh read.
TEST(ValuesOfStringInto, AKeptTextOfAnyLengthFollowsAnyOther) {
    constexpr std::size_t longest = 40;
    // The letters differ by position and repeat after 26, so a byte left over from the earlier
    // word or copied from the wrong place shows up.
    auto line_of = [](std::size_t length) {
        std::string word;
        for (std::size_t i = 0; i < length; ++i)
            word += static_cast<char>('a' + i % 26);
        return "PAIR " + word + " 5";
    };
    // Lengths start at 1 because an empty word cannot stand in a line. The two loops cover
    // growing, shrinking and equal lengths, across the step from 15 to 16 bytes in both
    // directions.
    for (std::size_t before = 1; before <= longest; ++before)
        for (std::size_t after = 1; after <= longest; ++after) {
            // A new list for each pair, so that the text before has exactly the one length being
            // tested and no larger storage from an earlier round.
            Values kept;
            Vexo::detail::values_of_string_into(fixture(), line_of(before), kept);
            const std::string line = line_of(after);
            const long id = Vexo::detail::values_of_string_into(fixture(), line, kept);
            ASSERT_EQ((std::pair<long, Values>{id, kept}), Vexo::values_of_string(fixture(), line))
                << before << " then " << after;
            ASSERT_EQ(kept[0].second.as<String>().value.size(), after);
        }
}

// The blocks of dropped lists are kept for the next lists of their size:
// each handed to one list at a time, only for its size, a bounded number.
TEST(ListBlocks, ABlockGoesToOneListAtATimeOnlyForItsSize) {
    using Vexo::detail::give_list_block;
    using Vexo::detail::list_block_cache;
    using Vexo::detail::take_list_block;
    // Room for six pairs. A block is given back with the same size it was taken with, since the
    // size decides which lists it may serve next.
    constexpr std::size_t bytes = 6 * sizeof(Values::value_type);
    // Blocks are told apart by their addresses, kept as numbers: a block
    // given back may be freed, and a freed pointer is not to be used, even
    // in a comparison.
    auto address = [](const void* block) { return reinterpret_cast<std::uintptr_t>(block); };
    // Two blocks held at the same time must be different ones.
    void* first_block = take_list_block(bytes);
    void* second_block = take_list_block(bytes);
    const std::uintptr_t first = address(first_block), second = address(second_block);
    EXPECT_NE(first, second);
    give_list_block(first_block, bytes);
    give_list_block(second_block, bytes);
    // Asked for while the two smaller blocks are free. Getting one of those would leave the list
    // one pair short of room.
    void* larger = take_list_block(bytes + sizeof(Values::value_type));
    void* again = take_list_block(bytes);
    void* and_again = take_list_block(bytes);
    EXPECT_NE(again, and_again);
    // Where blocks are not kept, the heap is free to return any address, so the addresses are
    // compared only when keeping is switched on. Which of the two comes back first is left open.
    if constexpr (Vexo::detail::keep_list_blocks) {
        EXPECT_THAT((std::vector<std::uintptr_t>{address(again), address(and_again)}),
                    UnorderedElementsAre(first, second));
        EXPECT_NE(address(larger), first);
        EXPECT_NE(address(larger), second);
    }
    give_list_block(larger, bytes + sizeof(Values::value_type));
    give_list_block(again, bytes);
    give_list_block(and_again, bytes);

    // More blocks than there is room for, and a block too large to keep:
    // the others go back to the heap.
    std::vector<void*> many;
    // Four more than there are slots, all held at once, so that giving them back must overflow the
    // store.
    for (std::size_t i = 0; i < list_block_cache::slots + 4; ++i)
        many.push_back(take_list_block(bytes));
    // One byte above the largest size that is kept.
    void* huge = take_list_block(list_block_cache::largest_block + 1);
    for (void* block : many)
        give_list_block(block, bytes);
    give_list_block(huge, list_block_cache::largest_block + 1);
    // The count may not pass the number of slots, however many blocks were returned.
    EXPECT_LE(Vexo::detail::list_blocks.count, list_block_cache::slots);
}

// Lists of many sizes alive together, dropped in a scrambled order and
// made again, on this thread and across threads: none shares its storage
// with another (each keeps what it holds).
TEST(ListBlocks, ListsMadeAndDroppedAnywhereKeepTheirContents) {
    // Each item is its list's tag times 100 plus its position. The lists have at most seven items,
    // so no two tags share a number, and storage shared by two lists would show as a foreign
    // value.
    auto list_of = [](std::size_t size, long tag) {
        Values values;
        for (std::size_t i = 0; i < size; ++i)
            values.emplace_back("f" + std::to_string(i), Int{tag * 100 + static_cast<long>(i)});
        return values;
    };
    // The size is compared first, so the loop below stays within the list.
    auto holds = [](const Values& values, std::size_t size, long tag) {
        if (values.size() != size)
            return false;
        for (std::size_t i = 0; i < size; ++i)
            if (!(values[i].first == "f" + std::to_string(i)) ||
                values[i].second.as<Int>().value != tag * 100 + static_cast<long>(i))
                return false;
        return true;
    };
    constexpr std::size_t lists = 24;
    std::vector<std::pair<long, Values>> alive;
    for (std::size_t round = 0; round < 3; ++round) {
        // Fills up to 24 lists again, taking new ones after those that survived. In the first
        // round that is all 24, later the eight that were dropped.
        for (std::size_t k = alive.size(); k < lists; ++k) {
            const long tag = static_cast<long>(round * lists + k);
            alive.emplace_back(tag, list_of(k % 7 + 1, tag));
        }
        // The size is worked out from the tag, because a list changes its index when others are
        // dropped. Tag 40 was made in round 1 at k = 16: 40 % 24 is 16, and 16 % 7 + 1 gives 3
        // items.
        for (const auto& [tag, values] : alive)
            ASSERT_TRUE(holds(values, static_cast<std::size_t>(tag) % lists % 7 + 1, tag)) << tag;
        // Every third one dropped, then the others moved together.
        std::vector<std::pair<long, Values>> kept;
        // Which third is dropped moves on with the round, so the free blocks come from different
        // places and sizes each time.
        for (std::size_t k = 0; k < alive.size(); ++k)
            if (k % 3 != round % 3)
                kept.push_back(std::move(alive[k]));
        // The lists that were not moved are destroyed by this assignment, which is when their
        // blocks become free for the next round.
        alive = std::move(kept);
    }

    // Made on one thread, dropped on another, while both make their own.
    constexpr int workers = 4;
    std::vector<std::thread> threads;
    // Each thread writes to its own element and the vector keeps its size, so no lock is needed.
    // Distinct ints may be written at the same time, which would not hold for the packed bits of a
    // vector<bool>.
    std::vector<int> failures(workers, 0);
    for (int w = 0; w < workers; ++w) {
        // This list is made on the main thread and moved into the worker, so its block changes
        // threads without being copied.
        Values given = list_of(6, 1000 + w);
        // w is captured by value because the loop goes on changing it while the thread runs. The
        // lambda is mutable so that the list it holds can be moved out at the end.
        threads.emplace_back([&, w, given = std::move(given)]() mutable {
            for (int i = 0; i < 200; ++i) {
                Values own = list_of(static_cast<std::size_t>(i % 7 + 1), w);
                // The given list is checked again after each list the thread makes, since a block
                // handed out twice would overwrite it. Failures are counted here and reported
                // after the threads have ended.
                if (!holds(own, static_cast<std::size_t>(i % 7 + 1), w) || !holds(given, 6, 1000 + w))
                    ++failures[static_cast<std::size_t>(w)];
            }
            // Takes the list over so that it is destroyed on this thread, not on the one that made
            // it.
            Values dropped_here = std::move(given);
        });
    }
    // The joins come before the counts are read: they make the threads' writes visible, and they
    // end the use of the locals captured by reference.
    for (auto& thread : threads)
        thread.join();
    for (int w = 0; w < workers; ++w)
        EXPECT_EQ(failures[static_cast<std::size_t>(w)], 0) << w;
    // The sixteen lists left from the rounds above stayed alive while the threads worked, and must
    // still hold what was put in them.
    for (const auto& [tag, values] : alive)
        EXPECT_TRUE(holds(values, static_cast<std::size_t>(tag) % lists % 7 + 1, tag)) << tag;
}

}  // namespace
