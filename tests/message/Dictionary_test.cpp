/*
 * Checks how XML text becomes the message tables of one class, and how those tables are then
 * searched by id and by name. Most loading tests write a few class elements in a string, wrap and
 * parse them with tree_of, and compare what Vexo::load_class returns; the rows of one
 * parameterized test pin the kind and exact text of each loading error. Separate tests cover the
 * type table, type names, link words and integer parsing without any XML. The last two read the
 * messages.xml of the configured source tree, so their outcome depends on the environment they run
 * in.
 */
#include "message/Dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "xml/ExtXml.h"
#include "xml/XmlNode.h"

namespace {

using testing::HasSubstr;

// An XML document needs a single root, so callers pass only the class elements and may pass
// several side by side.
xml::Node tree_of(const std::string& classes) {
    return xml::read_string("<protocol>" + classes + "</protocol>", false);
}

// The tree is a temporary that is gone before the caller looks at the result, so tests using this
// helper also need the tables to stand without it.
Vexo::class_tables load(const std::string& classes, const std::string& class_name) {
    return Vexo::load_class(tree_of(classes), class_name);
}

// The wanted class sits between an empty class and a second one that is also called "ground", so a
// loader that took the first class of any name, or the last "ground", would be caught. Inside it
// are a negative id, a message without a link, and fields with and without a format.
const char* const sample_classes = R"(
  <class name="first"/>
  <class name="ground">
    <message name="JUMP" id="3" link="forwarded">
      <field name="ac_id" type="string"/>
      <field name="Block_ID" type="uint8" unit="none"/>
    </message>
    <note name="POSITION" id="7" link="broadcasted" LINK_UNUSED="x">
      <field name="lat" type="float" format="%.7f" alt_unit_coef="57.29578"/>
      <field name="wps" type="int16[]"/>
      <field name="errs" type="float[]"/>
      <field name="raw" type="blob" format="%x"/>
    </note>
    <message name="NONE" id="-2"/>
  </class>
  <class name="ground"><message name="SHADOWED" id="1"/></class>
)";

TEST(LoadClass, ReadsMessagesFieldsAndLinksInDocumentOrder) {
    const Vexo::class_tables tables = load(sample_classes, "ground");
    EXPECT_EQ(tables.class_name, "ground");
    ASSERT_EQ(tables.messages.size(), 3u);
    EXPECT_EQ(tables.by_name.size(), 3u);

    // Id 3 belongs to JUMP, the first message in the text, so this looks up by id and not by
    // position.
    const Vexo::message_record& jump = Vexo::message_of_id(tables, 3);
    EXPECT_EQ(jump.name, "JUMP");
    EXPECT_EQ(jump.link, Vexo::link_mode::Forwarded);
    ASSERT_EQ(jump.fields.size(), 2u);
    EXPECT_EQ(jump.fields[0].first, "ac_id");
    EXPECT_EQ(jump.fields[0].second.type, Vexo::field_type::Scalar("string"));
    // The field gives no format, so the one from its type's row is expected: "%s" for string, and
    // "%u" for the uint8 field below.
    EXPECT_EQ(jump.fields[0].second.format, "%s");
    EXPECT_EQ(jump.fields[1].first, "block_id") << "field names are lower-cased";
    EXPECT_EQ(jump.fields[1].second.format, "%u");
    // An attribute that is absent leaves an empty string here, not a coefficient of 1.
    EXPECT_EQ(jump.fields[1].second.alt_unit_coef, "");

    // The tag of a message element is not checked.
    const auto& [id, position] = Vexo::message_of_name(tables, "POSITION");
    EXPECT_EQ(id, 7);
    EXPECT_EQ(position.link, Vexo::link_mode::Broadcasted);
    ASSERT_EQ(position.fields.size(), 4u);
    // The format written on the field takes precedence over the "%f" of the float row.
    EXPECT_EQ(position.fields[0].second.format, "%.7f");
    EXPECT_EQ(position.fields[0].second.alt_unit_coef, "57.29578");
    EXPECT_EQ(position.fields[1].second.type, Vexo::field_type::ArrayType("int16"));
    // For int16[] without a format, the row of the element type decides: int16 gives "%d".
    EXPECT_EQ(position.fields[1].second.format, "%d");
    EXPECT_EQ(position.fields[2].second.format, "%f") << "an array of float takes the float format";
    EXPECT_EQ(position.fields[3].second.type, Vexo::field_type::Scalar("blob"))
        << "a type outside the table loads when the field has a format";

    // A message without a link attribute loads with an empty optional, and not with one of the two
    // modes as a default.
    EXPECT_EQ(Vexo::message_of_id(tables, -2).link, std::nullopt);
    EXPECT_TRUE(Vexo::message_of_id(tables, -2).fields.empty());
    EXPECT_FALSE(tables.by_name.contains("SHADOWED")) << "the first class of that name is the one read";
}

// Ids have to be unique only within a class. The check that rejects id 3 in the duplicated_id row
// below must not reach across classes, so id 1 may stand for X in one and Y in the other.
TEST(LoadClass, SameIdInTwoClassesIsFine) {
    const std::string classes = R"(<class name="a"><message name="X" id="1"/></class>
                                   <class name="b"><message name="Y" id="1"/></class>)";
    EXPECT_EQ(Vexo::message_of_id(load(classes, "a"), 1).name, "X");
    EXPECT_EQ(Vexo::message_of_id(load(classes, "b"), 1).name, "Y");
}

// A repeated name is not an error, unlike a repeated id. by_name holds one entry per name and the
// later message replaces the earlier, so "TWICE" leads to id 2 and field b, while id 1 still leads
// to field a.
TEST(LoadClass, SecondMessageOfTheSameNameWinsByNameBothStayById) {
    const Vexo::class_tables tables = load(R"(<class name="c">
        <message name="TWICE" id="1"><field name="a" type="uint8"/></message>
        <message name="TWICE" id="2"><field name="b" type="uint8"/></message></class>)",
                                           "c");
    EXPECT_EQ(Vexo::message_of_name(tables, "TWICE").first, 2);
    EXPECT_EQ(Vexo::message_of_name(tables, "TWICE").second.fields[0].first, "b");
    EXPECT_EQ(Vexo::message_of_id(tables, 1).fields[0].first, "a");
    EXPECT_EQ(tables.by_name.size(), 1u);
}

// One row of the failure table: the XML, the class asked for, and the error expected. The label
// becomes the last part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores only, as gtest requires.
struct bad_class {
    const char* label;
    std::string classes;
    std::string class_name;
    std::function<void(const std::exception&)> expect_kind;
    std::string text;
};

// Returns a check that passes when the exception is a Kind or a class derived from it, since
// dynamic_cast accepts both. Wrapping it in std::function hides Kind, which lets rows with
// different error types share the one bad_class type.
template <class Kind>
std::function<void(const std::exception&)> is_a() {
    return [](const std::exception& e) {
        EXPECT_NE(dynamic_cast<const Kind*>(&e), nullptr) << "kind: " << errors::describe(e);
    };
}

// gtest prints a parameter through this operator when a case fails; for a type without one it
// falls back on a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const bad_class& c) { return out << c.label; }

class LoadClassFails : public testing::TestWithParam<bad_class> {};

TEST_P(LoadClassFails, WithTheExactErrorAndNoTables) {
    const bad_class& c = GetParam();
    // Built outside the try block, so that an error from parsing the row's own XML is not mistaken
    // for the error load_class should raise.
    const xml::Node tree = tree_of(c.classes);
    try {
        Vexo::load_class(tree, c.class_name);
        // Reached only if load_class returned, which is a failure for each row of the table.
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
        // The kind is checked apart from the text, because two error classes could carry the same
        // words.
        c.expect_kind(e);
        EXPECT_EQ(std::string(e.what()), c.text);
    }
}

// Placed before the faulty part in several rows, to show that a sound message read earlier does
// not make the load succeed in part.
const std::string good_message = R"(<message name="OK" id="1"><field name="a" type="uint8"/></message>)";

// Keep to one fault per row: the whole text is compared, so with two faults the result would
// depend on which one load_class meets first. The format errors name the element type without its
// brackets, so "quux[]" is reported as 'quux' and "[]" as ''. A missing attribute is reported with
// the attributes the element does have, as in <id="2" > for a message without a name.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadClassFails,
    testing::Values(
        bad_class{"no_class", "<class name=\"ground\"/>", "nope", is_a<errors::Failure>(),
                  "Unknown message class: nope"},
        bad_class{"class_name_case", "<class name=\"ground\"/>", "Ground", is_a<errors::Failure>(),
                  "Unknown message class: Ground"},
        bad_class{"duplicated_id",
                  "<class name=\"c\">" + good_message +
                      "<message name=\"B\" id=\"3\"/><message name=\"C\" id=\"3\"/></class>",
                  "c", is_a<errors::Failure>(), "Duplicated id in messages.xml: 3"},
        bad_class{"id_not_integer", "<class name=\"c\">" + good_message + "<message name=\"B\" id=\"3a\"/></class>",
                  "c", is_a<errors::Failure>(), "Vexo.int_of_string: 3a"},
        bad_class{"id_hexadecimal", "<class name=\"c\"><message name=\"B\" id=\"0x3\"/></class>", "c",
                  is_a<errors::Failure>(), "Vexo.int_of_string: 0x3"},
        bad_class{"link_capital",
                  "<class name=\"c\">" + good_message + "<message name=\"B\" id=\"2\" link=\"Forwarded\"/></class>",
                  "c", is_a<errors::InvalidArgument>(), "link_mode_of_string: Forwarded"},
        bad_class{"link_capital_broadcasted",
                  "<class name=\"c\"><message name=\"B\" id=\"2\" link=\"Broadcasted\"/></class>", "c",
                  is_a<errors::InvalidArgument>(), "link_mode_of_string: Broadcasted"},
        bad_class{"unknown_type_without_format",
                  "<class name=\"c\">" + good_message +
                      "<message name=\"B\" id=\"2\"><field name=\"q\" type=\"quux\"/></message></class>",
                  "c", is_a<errors::Failure>(), "Unknown format 'quux'"},
        bad_class{
            "unknown_array_type_without_format",
            "<class name=\"c\"><message name=\"B\" id=\"2\"><field name=\"q\" type=\"quux[]\"/></message></class>", "c",
            is_a<errors::Failure>(), "Unknown format 'quux'"},
        bad_class{"bare_brackets_without_format",
                  "<class name=\"c\"><message name=\"B\" id=\"2\"><field name=\"q\" type=\"[]\"/></message></class>",
                  "c", is_a<errors::Failure>(), "Unknown format ''"},
        bad_class{"message_without_name", "<class name=\"c\"><message id=\"2\"/></class>", "c", is_a<ExtXml::Error>(),
                  "Error: Attribute 'name' expected in <id=\"2\" >"},
        bad_class{"message_without_id", "<class name=\"c\"><message name=\"B\"/></class>", "c", is_a<ExtXml::Error>(),
                  "Error: Attribute 'id' expected in <name=\"B\" >"},
        bad_class{"field_without_type",
                  "<class name=\"c\"><message name=\"B\" id=\"2\"><field name=\"q\"/></message></class>", "c",
                  is_a<ExtXml::Error>(), "Error: Attribute 'type' expected in <name=\"q\" >"},
        bad_class{"field_without_name",
                  "<class name=\"c\"><message name=\"B\" id=\"2\"><field type=\"uint8\"/></message></class>", "c",
                  is_a<ExtXml::Error>(), "Error: Attribute 'name' expected in <type=\"uint8\" >"},
        bad_class{"text_in_class", "<class name=\"c\">" + good_message + "stray text</class>", "c",
                  is_a<xml::NotAnElement>(), "not an element"},
        bad_class{"text_in_message", "<class name=\"c\"><message name=\"B\" id=\"2\">described here</message></class>",
                  "c", is_a<xml::NotAnElement>(), "not an element"}),
    [](const testing::TestParamInfo<bad_class>& info) { return std::string(info.param.label); });

TEST(MessageOfId, UnknownIdWritesItsLineThenRaisesNotFound) {
    const Vexo::class_tables tables = load(sample_classes, "ground");
    // Capturing has to begin before the lookup, because the line is written to stderr by the call
    // that throws. The expected text includes the space before the colon and the final newline.
    testing::internal::CaptureStderr();
    EXPECT_THROW(Vexo::message_of_id(tables, 99), errors::NotFound);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "message_of_id :99\n");
}

TEST(MessageOfName, UnknownNameRaisesItsOwnKindWithBothNames) {
    const Vexo::class_tables tables = load(sample_classes, "ground");
    try {
        // The table holds "JUMP", so this also shows that message names are matched with their
        // case, although field names are lower-cased on loading.
        Vexo::message_of_name(tables, "jump");
        ADD_FAILURE() << "found";
    } catch (const Vexo::Unknown_msg_name& e) {
        EXPECT_EQ(e.message_name(), "jump");
        EXPECT_EQ(e.class_name(), "ground");
        EXPECT_STREQ(e.kind(), "Vexo.Unknown_msg_name");
        EXPECT_STREQ(e.what(), "Vexo.Unknown_msg_name(\"jump\", \"ground\")");
        // The lookup error must remain an errors::Error too, so that a handler for that base class
        // also receives it.
        EXPECT_NE(dynamic_cast<const errors::Error*>(&e), nullptr);
    }
}

// Names that share their first or last bytes, at every length a lookup
// reads differently (up to 3, 4 to 7, 8, up to 16 and past 16 bytes): each
// is found as itself, and a name one byte off, one byte longer or shorter
// is not there, in the loaded tables and in copies of them.
TEST(MessageOfName, FindsEachNameAmongLookalikesInTablesAndTheirCopies) {
    // Nine stems with four tails make 36 distinct names. The tails push a stem over a length
    // limit: "ABCDEFG" has 7 bytes, with "1" it has 8 and with "_1" it has 9.
    std::vector<std::string> names;
    for (const std::string stem : {"A", "AB", "ABC", "ABCDEFG", "ABCDEFGH", "ABCDEFGH_X", "ABCDEFGHIJKLMNOP",
                                   "ABCDEFGHIJKLMNOP_Q", "NAV_STATUS_WITH_A_LONG_NAME"})
        for (const char* tail : {"", "1", "2", "_1"})
            names.push_back(stem + tail);
    std::string messages;
    // The position in names doubles as the id, which keeps the ids distinct, as load_class
    // demands, and lets the lookups below check found.first against i.
    for (std::size_t i = 0; i < names.size(); ++i)
        messages += R"(<message name=")" + names[i] + R"(" id=")" + std::to_string(i) + R"("/>)";
    const Vexo::class_tables loaded = load(R"(<class name="many">)" + messages + "</class>", "many");
    // Default construction followed by assignment exercises copy assignment, while the next two
    // objects exercise the copy and move constructors. The moved-from tables are not searched.
    Vexo::class_tables assigned;
    assigned = loaded;
    Vexo::class_tables copied = loaded;
    const Vexo::class_tables moved = std::move(copied);
    const Vexo::class_tables* all[] = {&loaded, &assigned, &moved};
    for (const Vexo::class_tables* tables : all) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& found = Vexo::message_of_name(*tables, names[i]);
            EXPECT_EQ(found.first, static_cast<long>(i)) << names[i];
            EXPECT_EQ(found.second.name, names[i]);
            // The entry of these tables, not of the tables copied.
            EXPECT_EQ(&found, &tables->by_name.find(names[i])->second) << names[i];
            // One name too long and one too short. Each name has at least one byte, so the
            // subtraction cannot wrap; for "A" the shorter text is the empty string.
            std::vector<std::string> misses = {names[i] + "Z", names[i].substr(0, names[i].size() - 1)};
            // Changes one position at a time, so "AB" gives "zB" and "Az". A lookup that skipped
            // any byte would take one of these for the real name.
            for (std::size_t at = 0; at < names[i].size(); ++at) {
                misses.push_back(names[i]);
                misses.back()[at] = 'z';
            }
            for (const std::string& miss : misses) {
                // Some of the altered texts are real names: "AB1" without its last byte is "AB".
                // Those are passed over, since finding them is right.
                if (std::find(names.begin(), names.end(), miss) == names.end()) {
                    EXPECT_THROW(Vexo::message_of_name(*tables, miss), Vexo::Unknown_msg_name) << miss;
                }
            }
        }
        EXPECT_THROW(Vexo::message_of_name(*tables, ""), Vexo::Unknown_msg_name);
    }
}

// Tables filled by hand, without load_class, are searched all the same.
TEST(MessageOfName, TablesMadeByHandAreSearchedToo) {
    // Only by_name is filled and messages stays empty, so the search by name must work from
    // by_name alone. "MAKE" has the length of "MADE" and differs in one byte, so matching on
    // length is not enough.
    Vexo::class_tables tables;
    tables.class_name = "hand";
    Vexo::message_record record;
    record.name = "MADE";
    tables.by_name.emplace("MADE", std::pair<long, Vexo::message_record>(5, record));
    EXPECT_EQ(Vexo::message_of_name(tables, "MADE").first, 5);
    EXPECT_THROW(Vexo::message_of_name(tables, "MAKE"), Vexo::Unknown_msg_name);
}

// The order of the rows is part of what is checked, because row() of a field type is an index into
// this table: int32 is at index 5, counting from 0.
TEST(TypeTable, EightRowsInOrderWithTheirColumns) {
    struct row {
        std::string_view name, format, glib, c;
        long size;
        Vexo::Value default_value;
    };
    const row expected[] = {
        {"uint8", "%u", "guint8", "uint8_t", 1, Vexo::Int{42}},
        {"uint16", "%u", "guint16", "uint16_t", 2, Vexo::Int{42}},
        {"uint32", "%lu", "guint32", "uint32_t", 4, Vexo::Int{42}},
        {"int8", "%d", "gint8", "int8_t", 1, Vexo::Int{42}},
        {"int16", "%d", "gint16", "int16_t", 2, Vexo::Int{42}},
        {"int32", "%ld", "gint32", "int32_t", 4, Vexo::Int{42}},
        {"float", "%f", "gfloat", "float", 4, Vexo::Float{4.2}},
        {"string", "%s", "gchar*", "char*", LONG_MAX, Vexo::String{"42"}},
    };
    const auto& table = Vexo::type_table();
    // Stops the test on a different count, since the loop below uses the index of one list to read
    // the other.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(table[i].name, expected[i].name);
        EXPECT_EQ(table[i].format, expected[i].format);
        EXPECT_EQ(table[i].glib_type, expected[i].glib);
        EXPECT_EQ(table[i].c_type, expected[i].c);
        EXPECT_EQ(table[i].size, expected[i].size);
        EXPECT_EQ(table[i].default_value, expected[i].default_value) << "int32 defaults are Int, not Int32";
        const auto type = Vexo::field_type::Scalar(std::string(expected[i].name));
        EXPECT_EQ(Vexo::size_of(type), expected[i].size);
        // The format passed is "%f" whatever the type, so this also shows that the size of a field
        // follows from its type and not from its format.
        EXPECT_EQ(Vexo::size_of_field(Vexo::field_record{type, "%f", ""}), expected[i].size);
        EXPECT_EQ(Vexo::default_value(type), expected[i].default_value);
    }
}

// The two refusals differ in kind. An array is a Failure with its own text even when its element
// has a row, as uint8 does with size 1; a scalar without a row is NotFound.
TEST(TypeTable, ArraysAndUnknownNamesHaveNoSizeNorDefault) {
    const auto array = Vexo::field_type::ArrayType("uint8");
    EXPECT_THAT([&] { Vexo::size_of(array); }, testing::ThrowsMessage<errors::Failure>("sizeof: Array"));
    EXPECT_THAT([&] { Vexo::default_value(array); }, testing::ThrowsMessage<errors::Failure>("default_value: Array"));
    const auto unknown = Vexo::field_type::Scalar("blob");
    EXPECT_THROW(Vexo::size_of(unknown), errors::NotFound);
    EXPECT_THROW(Vexo::default_value(unknown), errors::NotFound);
}

// Only a final "[]" makes an array, and it is cut off to give the element name. "float[2]" ends in
// "]" but not in "[]", so it stays a scalar under its whole text, and "[]" leaves an empty element
// name.
TEST(FieldType, ArrayOnlyWhenTwoOrMoreCharactersEndInBrackets) {
    EXPECT_EQ(Vexo::field_type::of_string("float[]"), Vexo::field_type::ArrayType("float"));
    EXPECT_EQ(Vexo::field_type::of_string("[]"), Vexo::field_type::ArrayType(""));
    EXPECT_EQ(Vexo::field_type::of_string("]"), Vexo::field_type::Scalar("]"));
    EXPECT_EQ(Vexo::field_type::of_string("float[2]"), Vexo::field_type::Scalar("float[2]"));
    EXPECT_EQ(Vexo::field_type::of_string("int32").row(), 5);
    // An array reports the row of its element, so int32[] and int32 both give 5. A row number
    // alone therefore does not tell an array from a scalar.
    EXPECT_EQ(Vexo::field_type::of_string("int32[]").row(), 5);
    EXPECT_EQ(Vexo::field_type::of_string("Int32").row(), -1) << "type names are case-sensitive";
}

// Each type text read as the kind the text reader makes of it: every row of
// the type table, arrays whatever their element, and names without a row.
TEST(FieldType, ReadAsTheKindOfItsRowOrArray) {
    using reading = Vexo::field_type::reading;
    // The 32-bit types have a kind apart from the narrower integers. Being an array is decided
    // before the element is considered, so "blob[]" reads as an array although "blob" on its own
    // is unreadable.
    const std::pair<const char*, reading> cases[] = {
        {"uint8", reading::small_integer},
        {"uint16", reading::small_integer},
        {"int8", reading::small_integer},
        {"int16", reading::small_integer},
        {"uint32", reading::integer32},
        {"int32", reading::integer32},
        {"float", reading::floating},
        {"string", reading::text},
        {"float[]", reading::array},
        {"blob[]", reading::array},
        {"[]", reading::array},
        {"blob", reading::unreadable},
        {"Float", reading::unreadable},
        {"", reading::unreadable},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Vexo::field_type::of_string(text).read_as(), expected) << text;
}

TEST(LinkMode, OnlyTheTwoLowerCaseWords) {
    EXPECT_EQ(Vexo::link_mode_of_string("forwarded"), Vexo::link_mode::Forwarded);
    EXPECT_EQ(Vexo::link_mode_of_string("broadcasted"), Vexo::link_mode::Broadcasted);
    // An empty word is an error here, which is different from a message with no link attribute:
    // that one loads with no link.
    EXPECT_THAT([] { Vexo::link_mode_of_string(""); },
                testing::ThrowsMessage<errors::InvalidArgument>("link_mode_of_string: "));
}

TEST(IntOfString, DecimalWithOptionalMinusInLongRange) {
    // Leading zeros do not switch to octal, so "007" is 7. The last two rows are the limits of a
    // 64-bit long, so these expectations hold on platforms where long has that width.
    const std::pair<const char*, long> good[] = {{"0", 0},
                                                 {"42", 42},
                                                 {"-17", -17},
                                                 {"007", 7},
                                                 {"9223372036854775807", LONG_MAX},
                                                 {"-9223372036854775808", LONG_MIN}};
    for (const auto& [text, n] : good)
        EXPECT_EQ(Vexo::int_of_string(text), n) << text;
    // The whole text has to be a number: a plus sign, spaces, a point, an underscore or trailing
    // letters are refused. The two long values lie one beyond each limit, and must raise the error
    // instead of wrapping or being clamped.
    for (const char* text : {"", "-", "+1", " 1", "1 ", "1.0", "0x10", "1_000", "12a", "9223372036854775808",
                             "-9223372036854775809", "--1"})
        EXPECT_THAT([&] { Vexo::int_of_string(text); },
                    testing::ThrowsMessage<errors::Failure>(std::string("Vexo.int_of_string: ") + text));
}

// The two tests below read `src_dir`/conf/messages.xml: ctest runs them with
// SKORVANE_SRC pointing at the shipped data/src or at broken fixture trees.

TEST(ShippedDictionary, HoldsEveryMessageTheProgramsUseWithTheKindsTheyRead) {
    const xml::Node& tree = Vexo::messages_xml();
    // Compares addresses, not contents, because a second parse would give an equal tree in another
    // object.
    EXPECT_EQ(&tree, &Vexo::messages_xml()) << "parsed once";

    // These enumerators are labels local to the test. Plain Int is a label, while Vexo::Int is the
    // value type the switch below expects for it.
    enum kind { Int, Int32, Float, String };
    struct use {
        const char* class_name;
        const char* message;
        std::vector<std::pair<const char*, kind>> fields;  // fields read or given by the programs
    };
    // Field names have to be given in lower case, because load_class lower-cases the ones it
    // reads. An empty list, as for DONE_ONCE, still checks that the message exists and can be
    // found by its id.
    const use uses[] = {
        {"PLAN", "TOFF", {{"ac_id", String}}},
        {"PLAN", "LAND", {{"ac_id", String}}},
        {"PLAN", "SCAN", {{"ac_id", String}, {"x1", Int32}, {"y1", Int32}, {"x2", Int32}, {"y2", Int32}, {"z", Int32}}},
        {"PLAN", "DROP", {{"ac_id", String}, {"x", Int32}, {"y", Int32}, {"z", Int32}}},
        {"PLAN", "EIGHT", {{"ac_id", String}, {"x", Int32}, {"y", Int32}, {"z", Int32}}},
        {"PLAN", "EVENT", {{"ac_id", String}, {"event", String}}},
        {"ground", "NAV_STATUS", {{"ac_id", String}, {"cur_block", Int}, {"block_time", Int32}}},
        {"ground", "FLIGHT_PARAM", {{"ac_id", String}, {"lat", Float}, {"long", Float}, {"alt", Float}}},
        {"ground", "JUMP_TO_BLOCK", {{"ac_id", String}, {"block_id", Int}}},
        {"ground",
         "MOVE_WAYPOINT",
         {{"ac_id", String}, {"wp_id", Int}, {"lat", Float}, {"long", Float}, {"alt", Float}}},
        {"telemetry", "DONE_ONCE", {}},
        {"vyx", "VALID", {{"ac_id", String}}},
        {"vyx", "FAIL", {{"ac_id", String}}},
        {"vyx", "LOST", {{"ac_id", String}}},
    };
    for (const use& u : uses) {
        SCOPED_TRACE(std::string(u.class_name) + " " + u.message);
        const Vexo::class_tables tables = Vexo::load_class(tree, u.class_name);
        const auto& [id, message] = Vexo::message_of_name(tables, u.message);
        // Goes from the name to the id and back, so the two lookups have to agree on the message.
        EXPECT_EQ(Vexo::message_of_id(tables, id).name, u.message);
        for (const auto& [name, expected] : u.fields) {
            SCOPED_TRACE(name);
            const Vexo::field_record* field = nullptr;
            for (const auto& f : message.fields)
                if (f.first == name)
                    field = &f.second;
            // Both assertions end the whole test, not just this entry: the pointer is used next,
            // and the value checks are meant for scalars.
            ASSERT_NE(field, nullptr);
            ASSERT_FALSE(field->type.is_array());
            // "12" can be read as an integer, a decimal number or a string, so one text serves all
            // four kinds and only the type declared in the file decides the result.
            const Vexo::Value v = Vexo::value(field->type, "12");
            switch (expected) {
            case Int:
                EXPECT_TRUE(v.is<Vexo::Int>());
                break;
            case Int32:
                EXPECT_TRUE(v.is<Vexo::Int32>());
                break;
            case Float:
                EXPECT_TRUE(v.is<Vexo::Float>());
                // "%f" is also what a float field receives when the file gives no format, so a
                // position field must carry a format of its own to pass.
                EXPECT_NE(field->format, "%f") << "positions need a precise format";
                break;
            case String:
                EXPECT_EQ(v, Vexo::Value(Vexo::String{"12"}));
                break;
            }
        }
    }
    // A coordinate beyond the int16 range still reads.
    const Vexo::class_tables plan = Vexo::load_class(tree, "PLAN");
    // The reference points into plan, which must therefore stay alive. fields[1] is the second
    // field of DROP in file order, so placing another field before it would change what is read
    // here; -40000 is below -32768, the least int16.
    const auto& drop = Vexo::message_of_name(plan, "DROP").second;
    EXPECT_EQ(Vexo::value(drop.fields[1].second.type, "-40000"), Vexo::Value(Vexo::Int32{-40000}));
}

TEST(BrokenDictionaryFile, RaisesTheReadersErrorOnEveryRequest) {
    // Supplied by whoever starts the test, so the same code can be run against trees that break in
    // different ways.
    const char* expected_kind = std::getenv("EXPECTED_KIND");
    ASSERT_NE(expected_kind, nullptr);
    std::string first_text;
    // Repeats the request because a first failure must not leave something behind that makes a
    // later call succeed or fail differently. The text of the first error is kept and the next two
    // must equal it.
    for (int request = 0; request < 3; ++request) {
        try {
            Vexo::messages_xml();
            ADD_FAILURE() << "parsed";
        } catch (const errors::Error& e) {
            EXPECT_STREQ(e.kind(), expected_kind);
            if (request == 0)
                first_text = e.what();
            EXPECT_EQ(e.what(), first_text);
        }
    }
    // Only a part of the text has to match here; that it is the same on each request has been
    // checked in the loop.
    EXPECT_THAT(first_text, HasSubstr(std::getenv("EXPECTED_TEXT")));
}

}  // namespace
