/*
 * Checks the ExtXml helpers that work on xml::Node trees: number syntax, child and attribute
 * lookup, edits that return a changed copy, file parsing, printing, digests, entry stores and
 * dotted paths. Number syntax and printing run as tables in which one row is one test; the other
 * tests build small trees with el() and compare whole nodes or the addresses of children. Failures
 * are matched on exception type and message, so the wording of the messages is pinned here too.
 * The parse_file tests alone read fixture files, and they take the reader's own message as the
 * expected text.
 */
#include "xml/ExtXml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ThrowsMessage;
using xml::Node;

// The build has to define this macro as a string; fixture() puts the slash between folder and file
// name.
const std::string kFixtures = SKORVANE_XML_FIXTURES;

std::string fixture(const std::string& name) { return kFixtures + "/" + name; }

// Attributes and children default to empty, so el("b") stands for <b/>. The arguments come by
// value and are moved on, which lets tests pass braced lists directly.
Node el(std::string tag, std::vector<xml::Attribute> attributes = {}, std::vector<Node> children = {}) {
    return Node::element(std::move(tag), std::move(attributes), std::move(children));
}

std::string hex(const std::array<std::uint8_t, 16>& bytes) {
    std::string out;
    // Room for two hex digits and the terminating zero that snprintf writes. The leading-zero
    // format keeps the result at 32 characters for 16 bytes.
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// --- number syntax ---------------------------------------------------------

struct IntegerCase {
    const char* text;
    // nullopt means that the text must be refused, not read as zero.
    std::optional<long> value;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. Without it a failing row would be shown as raw bytes.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseInteger : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseInteger, FollowsTheConfigurationSyntax) {
    EXPECT_EQ(ExtXml::parse_integer(GetParam().text), GetParam().value) << GetParam().text;
}

// A minus sign may come first, then a prefix 0x, 0o or 0b in either case. Leading zeros alone
// leave the number decimal: 007 is 7. An underscore may follow a digit but may not open the
// digits, so 1_000_000 passes while _1 and 0x_1 fail. The range is that of a 64-bit long, with one
// more value below zero than above: 9223372036854775808 is refused, yet the same digits after a
// minus give LONG_MIN. 0x8000000000000000 is 2^63 and must be refused, not wrapped to a negative
// number.
const IntegerCase kIntegerCases[] = {
    {"0", 0L},
    {"42", 42L},
    {"-17", -17L},
    {"007", 7L},
    {"1_000_000", 1000000L},
    {"0x1F", 31L},
    {"0XfF", 255L},
    {"-0x10", -16L},
    {"0o17", 15L},
    {"0O7", 7L},
    {"0b101", 5L},
    {"0B1_0", 2L},
    {"9223372036854775807", LONG_MAX},
    {"-9223372036854775808", LONG_MIN},
    {"9223372036854775808", std::nullopt},
    {"0x8000000000000000", std::nullopt},
    {"", std::nullopt},
    {"-", std::nullopt},
    {"+5", std::nullopt},
    {"_1", std::nullopt},
    {"0x", std::nullopt},
    {"0x_1", std::nullopt},
    {"12a", std::nullopt},
    {"0b102", std::nullopt},
    {"0o8", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1.0", std::nullopt},
    {"--1", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Table, ParseInteger, testing::ValuesIn(kIntegerCases));

struct FloatCase {
    const char* text;
    std::optional<double> value;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(ParseFloat, ReadsWholeTextAfterUnderscores) {
    // Exact comparison of doubles works here because the expected values, such as 1.5, -0.25 and
    // 1000.5, have exact binary forms.
    EXPECT_EQ(ExtXml::parse_float(GetParam().text), GetParam().value) << GetParam().text;
}

// Underscores drop out before the text is read, so 1_000.5 gives 1000.5 and a lone underscore is
// refused like the empty text. One leftover character, as in 1.5x or 1,5, refuses the whole text.
const FloatCase kFloatCases[] = {
    {"1.5", 1.5},        {"-0.25", -0.25},   {"1_000.5", 1000.5},    {"3e2", 300.0},        {"7", 7.0},
    {"_", std::nullopt}, {"", std::nullopt}, {"1.5x", std::nullopt}, {"1,5", std::nullopt}, {"abc", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Table, ParseFloat, testing::ValuesIn(kFloatCases));

// --- child -----------------------------------------------------------------

const Node kConf =
    el("conf", {}, {el("class", {{"NAME", "ground"}}), Node::text("between"), el("class", {{"name", "telemetry"}})});

// kConf holds three children: a class element, a text node and a second class element. Their
// positions 0, 1 and 2 are what the number tests below count.
TEST(Child, TagsAreCaseSensitive) {
    // Comparing addresses shows that child returns a reference into the tree and not a copy, and
    // that the first of two matching elements wins.
    EXPECT_EQ(&ExtXml::child(kConf, "class"), &kConf.children()[0]);
    EXPECT_THAT([] { ExtXml::child(kConf, "Class"); }, ThrowsMessage<errors::NotFound>("child Class"));
    // tag_is folds case where child does not: the same node and the same word "Class" give a match
    // here and NotFound above.
    EXPECT_TRUE(ExtXml::tag_is(kConf.children()[0], "Class"));
}

TEST(Child, NumberCountsTextNodesAndIgnoresSelect) {
    // Rejects every node, so a result for "0x2" proves that lookup by number does not consult it.
    auto never = [](const Node&) { return false; };
    EXPECT_EQ(ExtXml::child(kConf, "1"), Node::text("between"));
    // The index goes through the integer syntax, so a hexadecimal key picks position 2.
    EXPECT_EQ(ExtXml::child(kConf, "0x2", never), kConf.children()[2]);
    // Valid positions are 0 to 2, so 3 is the first one past the end. "-1" is read as a number as
    // well and fails the bounds check; it is not looked up as a tag.
    for (const char* outside : {"3", "7", "-1"})
        EXPECT_THAT([&] { ExtXml::child(kConf, outside); },
                    ThrowsMessage<errors::IndexOutOfRange>("index out of bounds"))
            << outside;
}

TEST(Child, SelectSkipsRejectedElements) {
    // Builds a predicate on the name attribute. attrib throws on a text node, so finding
    // "telemetry" past the text in the middle also shows that select is not asked about text
    // nodes.
    auto named = [](const char* wanted) {
        return [wanted](const Node& n) { return ExtXml::attrib(n, "name") == wanted; };
    };
    EXPECT_EQ(&ExtXml::child(kConf, "class", named("telemetry")), &kConf.children()[2]);
    EXPECT_EQ(&ExtXml::child(kConf, "class", named("ground")), &kConf.children()[0]);
    // The message names the tag alone; nothing in it tells that a predicate did the rejecting.
    EXPECT_THAT([&] { ExtXml::child(kConf, "class", named("PLAN")); }, ThrowsMessage<errors::NotFound>("child class"));
}

// Both forms of key, tag and number, fail in the same way on a text node: the kind of node counts,
// not the key.
TEST(Child, TextNodeIsNotAnElement) {
    EXPECT_THAT([] { ExtXml::child(Node::text("t"), "a"); }, ThrowsMessage<xml::NotAnElement>("not an element"));
    EXPECT_THAT([] { ExtXml::child(Node::text("t"), "0"); }, ThrowsMessage<xml::NotAnElement>("not an element"));
}

// --- attributes ------------------------------------------------------------

TEST(Attrib, NamesIgnoreCase) {
    // The attribute is stored as NAME here and as name in the other element; both are found
    // whatever the case of the request.
    EXPECT_EQ(ExtXml::attrib(kConf.children()[0], "name"), "ground");
    EXPECT_EQ(ExtXml::attrib(kConf.children()[2], "NaMe"), "telemetry");
}

// The message lists the attributes in the form name="value" with a space after each, and leaves
// out the tag. An element without attributes therefore shows as <>. The requested name appears as
// the caller spelled it, "Alt" included.
TEST(Attrib, MissingAttributeListsTheOthers) {
    Node node = el("waypoint", {{"name", "x"}, {"id", "3"}});
    EXPECT_THAT([&] { ExtXml::attrib(node, "alt"); },
                ThrowsMessage<ExtXml::Error>("Error: Attribute 'alt' expected in <name=\"x\" id=\"3\" >"));
    EXPECT_THAT([] { ExtXml::attrib(el("b"), "Alt"); },
                ThrowsMessage<ExtXml::Error>("Error: Attribute 'Alt' expected in <>"));
    EXPECT_STREQ(ExtXml::Error("x").kind(), "ExtXml.Error");
    EXPECT_THAT([] { ExtXml::attrib(Node::text("t"), "alt"); }, ThrowsMessage<xml::NotAnElement>("not an element"));
}

TEST(NumericAttrib, ConvertOrQuoteTheValue) {
    // Two values convert and two do not: 0x10 is 16 and 1_2.5 is 12.5, while 12a has a trailing
    // letter and "fast" is no number.
    Node node = el("wp", {{"alt", "0x10"}, {"bad", "12a"}, {"speed", "1_2.5"}, {"nan", "fast"}});
    EXPECT_EQ(ExtXml::int_attrib(node, "ALT"), 16);
    EXPECT_DOUBLE_EQ(ExtXml::float_attrib(node, "speed"), 12.5);
    EXPECT_THAT([&] { ExtXml::int_attrib(node, "bad"); },
                ThrowsMessage<errors::Failure>("Error: integer expected in '12a'"));
    EXPECT_THAT([&] { ExtXml::float_attrib(node, "nan"); },
                ThrowsMessage<errors::Failure>("Error: float expected in 'fast'"));
    // A missing attribute keeps the error of attrib; the conversion errors above are of another
    // type and quote the value instead.
    EXPECT_THAT([&] { ExtXml::int_attrib(node, "course"); },
                ThrowsMessage<ExtXml::Error>(testing::StartsWith("Error: Attribute 'course' expected in <alt=")));
    EXPECT_THAT([&] { ExtXml::float_attrib(node, "course"); },
                ThrowsMessage<ExtXml::Error>(testing::StartsWith("Error: Attribute 'course' expected in <alt=")));
}

// The default covers a missing attribute and also a text node, on which attrib itself would throw
// NotAnElement.
TEST(AttribOrDefault, FallsBackForAnyFailure) {
    Node node = el("a", {{"X", "1"}});
    EXPECT_EQ(ExtXml::attrib_or_default(node, "x", "d"), "1");
    EXPECT_EQ(ExtXml::attrib_or_default(node, "y", "d"), "d");
    EXPECT_EQ(ExtXml::attrib_or_default(Node::text("t"), "x", "d"), "d");
}

TEST(TagIs, IgnoresCaseAndFailsOnText) {
    EXPECT_TRUE(ExtXml::tag_is(el("Flight_Plan"), "FLIGHT_plan"));
    // The whole tag has to agree; a common beginning is not enough.
    EXPECT_FALSE(ExtXml::tag_is(el("block"), "blocks"));
    EXPECT_THAT([] { ExtXml::tag_is(Node::text("t"), "t"); }, ThrowsMessage<xml::NotAnElement>("not an element"));
}

// --- functional edits ------------------------------------------------------

TEST(SubstAttrib, RemovesEveryCaseAndAppendsLast) {
    // Both alt and Alt must go, since names ignore case, and the one new attribute takes the
    // spelling of the call. The attribute x and the child c come through unchanged.
    Node node = el("wp", {{"alt", "3"}, {"x", "1"}, {"Alt", "4"}}, {el("c")});
    Node result = ExtXml::subst_attrib("ALT", "5", node);
    EXPECT_EQ(result, el("wp", {{"x", "1"}, {"ALT", "5"}}, {el("c")}));
    EXPECT_EQ(node.attributes().size(), 3u);  // argument untouched
    // A text node has no attributes to edit and comes back as it is, without an error.
    EXPECT_EQ(ExtXml::subst_attrib("a", "b", Node::text("t")), Node::text("t"));
}

TEST(SubstChild, ReplacesInPlaceWhenTagAndSelectAgree) {
    // Tags ignore case here, unlike in child: Block and block both match, and each is replaced by
    // its own copy of fresh.
    Node node = el("p", {{"k", "v"}}, {el("Block", {{"n", "1"}}), el("wp"), el("block", {{"n", "2"}})});
    Node fresh = el("new");
    EXPECT_EQ(ExtXml::subst_child("block", fresh, node), el("p", {{"k", "v"}}, {fresh, el("wp"), fresh}));
    // The wp element has no n attribute, so this predicate would throw on it. The edit succeeds
    // only because the tag is tested before select is called.
    auto second = [](const Node& n) { return ExtXml::attrib(n, "n") == "2"; };
    EXPECT_EQ(ExtXml::subst_child("block", fresh, node, second),
              el("p", {{"k", "v"}}, {el("Block", {{"n", "1"}}), el("wp"), fresh}));
    EXPECT_EQ(ExtXml::subst_child("block", fresh, Node::text("t")), Node::text("t"));
    // A text node as the root is returned unchanged, but one among the children raises the error
    // of the tag test.
    EXPECT_THAT([&] { ExtXml::subst_child("block", fresh, el("p", {}, {Node::text("t")})); },
                ThrowsMessage<xml::NotAnElement>("not an element"));
}

TEST(RemoveChild, DropsMatchesKeepsOrder) {
    Node node = el("p", {}, {el("a", {{"n", "1"}}), el("b"), el("A", {{"n", "2"}}), el("c")});
    EXPECT_EQ(ExtXml::remove_child("a", node), el("p", {}, {el("b"), el("c")}));
    // Of the two elements that match "a" by tag, the predicate picks the one with n="1"; A with
    // n="2" stays in its place.
    auto first = [](const Node& n) { return ExtXml::attrib(n, "n") == "1"; };
    EXPECT_EQ(ExtXml::remove_child("a", node, first), el("p", {}, {el("b"), el("A", {{"n", "2"}}), el("c")}));
    EXPECT_EQ(ExtXml::remove_child("a", Node::text("t")), Node::text("t"));
    EXPECT_THAT([] { ExtXml::remove_child("a", el("p", {}, {Node::text("t")})); },
                ThrowsMessage<xml::NotAnElement>("not an element"));
}

// --- parse_file ------------------------------------------------------------

TEST(ParseFile, ReaderErrorsBecomePathAndMessage) {
    for (const char* file : {"malformed.xml", "not_conforming.xml", "broken_dtd.xml", "inconsistent_dtd.xml"}) {
        const std::string path = fixture(file);
        std::string reader_message;
        try {
            xml::read_file(path);
        } catch (const errors::Error& e) {
            reader_message = e.what();
        }
        // Stops the test if the reader raised nothing. The comparison below would otherwise be
        // made against an empty message.
        ASSERT_FALSE(reader_message.empty()) << file;
        EXPECT_THAT([&] { ExtXml::parse_file(path); }, ThrowsMessage<errors::Failure>(path + ": " + reader_message))
            << file;
    }
}

TEST(ParseFile, MissingFilePassesThrough) {
    const std::string path = fixture("no_such_file.xml");
    // This error is not turned into a Failure with a path in front, since its message is the path
    // already. Callers can still tell a missing file by its type.
    EXPECT_THAT([&] { ExtXml::parse_file(path); }, ThrowsMessage<xml::FileNotFound>(path));
}

TEST(ParseFile, NoDtdCheckSkipsValidation) {
    EXPECT_THAT([] { ExtXml::parse_file(fixture("not_conforming.xml")); },
                ThrowsMessage<errors::Failure>(testing::StartsWith(fixture("not_conforming.xml") + ": line 4: ")));
    EXPECT_EQ(ExtXml::parse_file(fixture("not_conforming.xml"), true).tag(), "plan");
    EXPECT_EQ(ExtXml::parse_file(fixture("valid.xml")).tag(), "plan");
}

// --- printer ---------------------------------------------------------------

struct PrintCase {
    // Becomes part of the test name through the generator below, so it has to be unique and made
    // of letters, digits and underscores.
    const char* name;
    Node node;
    bool tab_attribs;
    const char* text;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class ToStringFmt : public testing::TestWithParam<PrintCase> {};

TEST_P(ToStringFmt, PrintsExactly) {
    EXPECT_EQ(ExtXml::to_string_fmt(GetParam().node, GetParam().tab_attribs), GetParam().text);
}

// Children are indented two spaces a level, and an element without children closes itself. An
// element whose only child is text stays on one line; text beside elements gets a line of its own
// without indentation. Quotes and backslashes in values are escaped with a backslash, not as
// entities, and "<" in text is left alone. With tab_attribs each further attribute and the closing
// bracket start a new line: inside the nested b, z sits one column deeper than its tag.
const PrintCase kPrintCases[] = {
    {"nested_empty", el("a", {{"x", "1"}}, {el("b")}), false, "<a x=\"1\">\n  <b/>\n</a>"},
    {"lowercases_tags_and_names", el("A", {{"X", "Val"}}), false, "<a x=\"Val\"/>"},
    {"escapes_quote_and_backslash", el("a", {{"v", "say \"hi\" \\o/"}}), false, "<a v=\"say \\\"hi\\\" \\\\o/\"/>"},
    {"text_only_child_on_one_line", el("a", {{"k", "1"}}, {Node::text("x < y")}), false, "<a k=\"1\">x < y</a>"},
    {"text_among_elements", el("a", {}, {Node::text("t"), el("b", {}, {Node::text("u")}), el("c", {}, {el("d")})}),
     false, "<a>\nt\n  <b>u</b>\n  <c>\n    <d/>\n  </c>\n</a>"},
    {"text_root", Node::text("plain"), false, "plain"},
    {"tab_attribs_one_per_line", el("a", {{"x", "1"}, {"y", "2"}}, {el("b", {{"z", "3"}})}), true,
     "<a x=\"1\"\n y=\"2\"\n>\n  <b\n   z=\"3\"\n  />\n</a>"},
};
INSTANTIATE_TEST_SUITE_P(Table, ToStringFmt, testing::ValuesIn(kPrintCases),
                         [](const testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

// --- unescape, digest ------------------------------------------------------

TEST(Unescape, DecodesOneLevelOnly) {
    // A single pass turns &amp; into & and must not look at the result again, or &quot; would
    // become a quote.
    EXPECT_EQ(ExtXml::unescape("&amp;quot;"), "&quot;");
    EXPECT_EQ(ExtXml::unescape("&quot;c&quot;"), "\"c\"");
    // &lt; stays as it is, while &amp;amp; loses one level.
    EXPECT_EQ(ExtXml::unescape("a &amp;amp; b &lt; c"), "a &amp; b &lt; c");
    EXPECT_EQ(ExtXml::unescape(""), "");
}

TEST(Digest, Md5OfCompactForm) {
    // The digests are fixed strings, so a change in the text that gets hashed, even in spacing,
    // breaks these lines.
    EXPECT_EQ(hex(ExtXml::digest(el("a"))), "f019ee9a03978aff9f9b78d0ddf3edb7");
    EXPECT_EQ(hex(ExtXml::digest(el("a", {{"x", "1"}}, {el("b")}))), "0bae3f36db2218fa9656bbd817d8158a");
    EXPECT_NE(ExtXml::digest(el("a", {{"x", "1"}})), ExtXml::digest(el("a", {{"x", "2"}})));
}

// --- entry store -----------------------------------------------------------

TEST(EntryStore, MakeAddAndRead) {
    EXPECT_EQ(ExtXml::make_entry("app", "n", "v"),
              el("entry", {{"name", "n"}, {"value", "v"}, {"application", "app"}}));

    // Two entries are named speed, from applications a and b, and an element that is not an entry
    // carries the same name.
    Node store = el("store", {{"id", "s"}},
                    {ExtXml::make_entry("a", "speed", "1"), el("other", {{"name", "speed"}}),
                     ExtXml::make_entry("a", "alt", "2"), ExtXml::make_entry("b", "speed", "3")});
    // Both speed entries go, whatever their application, and a single new one stands first. The
    // element "other" stays, because the name alone does not make it an entry.
    Node updated = ExtXml::add_entry(store, "c", "speed", "9");
    EXPECT_EQ(updated, el("store", {{"id", "s"}},
                          {ExtXml::make_entry("c", "speed", "9"), el("other", {{"name", "speed"}}),
                           ExtXml::make_entry("a", "alt", "2")}));
    // The original store still answers "1": add_entry left it untouched, and the first of two
    // equal names wins.
    EXPECT_EQ(ExtXml::entry_value(store, "speed"), "1");
    EXPECT_EQ(ExtXml::entry_value(updated, "speed"), "9");
    EXPECT_EQ(ExtXml::entry_value(updated, "alt"), "2");
    EXPECT_THAT([&] { ExtXml::entry_value(updated, "Speed"); },  // names are exact
                ThrowsMessage<errors::NotFound>("entry Speed"));
    EXPECT_THAT(
        [] {
            ExtXml::entry_value(el("store", {}, {el("Entry", {{"name", "x"}, {"value", "1"}})}), "x");
        },
        ThrowsMessage<errors::NotFound>("entry x"));
}

// --- dotted paths ----------------------------------------------------------

TEST(Get, WalksChildrenByComponent) {
    // The path starts below the root: "a.b" takes the child a of r, then b, which is the second
    // child of a.
    Node root = el("r", {}, {el("a", {}, {el("x"), el("b", {{"k", "v"}})})});
    EXPECT_EQ(ExtXml::get(root, "a.b"), el("b", {{"k", "v"}}));
    EXPECT_EQ(ExtXml::get(root, "a"), root.children()[0]);
    // The path components name tags, while the attribute name at the end ignores case.
    EXPECT_EQ(ExtXml::get_attrib(root, "a.b", "K"), "v");
    EXPECT_THAT([&] { ExtXml::get(root, ""); }, ThrowsMessage<errors::Failure>("ExtXml.get: empty path"));
    // The last component is checked by get itself; those before it by child.
    const std::pair<const char*, const char*> not_found[] = {{"a.c", "path a.c"},
                                                             {"a.0", "path a.0"},
                                                             {"z.b", "child z"}};
    for (const auto& c : not_found)
        EXPECT_THAT([&] { ExtXml::get(root, c.first); }, ThrowsMessage<errors::NotFound>(c.second)) << c.first;
    // get_attrib reports a missing attribute by its bare name, without the list that attrib gives.
    EXPECT_THAT([&] { ExtXml::get_attrib(root, "a.b", "q"); }, ThrowsMessage<xml::NoAttribute>("q"));
}

}  // namespace
