/*
 * Checks the XML reader: the Node accessors, the trees built from text and files, validation
 * against DTDs, and the errors raised for bad input. Much of it pins limits on what the reader
 * will take in: entity expansion, external entities, files that are not regular, and file size.
 * The tests read prepared fixtures or write their input into a ScratchFolder that removes itself.
 * As the reader must not print, several tests run it inside stderr_of and expect an empty capture.
 */
#include "xml/XmlNode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using xml::DtdError;
using xml::Node;

const std::string kFixtures = SKORVANE_XML_FIXTURES;

std::string fixture(const std::string& name) { return kFixtures + "/" + name; }

// Runs `action`, returns what it wrote on standard error.
std::string stderr_of(const std::function<void()>& action) {
    // GoogleTest allows one capture of standard error at a time, so both ways out have to end it.
    // The handler drops the captured text before it rethrows; otherwise the next capture would
    // abort the test program.
    testing::internal::CaptureStderr();
    try {
        action();
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

TEST(Node, AttributeNamesIgnoreCaseFirstMatchWins) {
    // The two names differ only in case and so compete for the same request; the one that stands
    // first is returned whichever spelling is asked for.
    Node node = Node::element("class", {{"NAME", "first"}, {"name", "second"}});
    EXPECT_EQ(node.attribute("name"), "first");
    EXPECT_EQ(node.attribute("Name"), "first");
    EXPECT_THAT([&] { node.attribute("id"); }, testing::ThrowsMessage<xml::NoAttribute>("id"));
}

TEST(Node, ElementAccessorsFailOnText) {
    // The element accessors throw on a text node instead of returning an empty tag or list, so a
    // caller has to know the kind of node first.
    Node text = Node::text("hello");
    EXPECT_EQ(text.text_content(), "hello");
    EXPECT_THAT([&] { text.tag(); }, testing::ThrowsMessage<xml::NotAnElement>("not an element"));
    EXPECT_THROW(text.attributes(), xml::NotAnElement);
    EXPECT_THROW(text.children(), xml::NotAnElement);
    EXPECT_THROW(text.attribute("x"), xml::NotAnElement);
    EXPECT_STREQ(xml::NotAnElement().kind(), "Xml.Not_element");
}

TEST(ReadString, BuildsTreeInDocumentOrder) {
    // The XML declaration, the comment and the processing instruction leave no node. White space
    // between elements vanishes, but text with other characters keeps its own: "\n  mixed\n" stays
    // untrimmed. Entities and CDATA both end up as plain characters.
    Node root = xml::read_string(
        "<?xml version='1.0'?>\n<!-- dropped -->\n<conf b='2' A='1'>\n  <x>one &amp; &lt;two&gt;</x>\n"
        "  <?pi dropped?>\n  <y><![CDATA[<raw>]]></y>\n  mixed\n</conf>");
    Node expected = Node::element("conf", {{"b", "2"}, {"A", "1"}},
                                  {Node::element("x", {}, {Node::text("one & <two>")}),
                                   Node::element("y", {}, {Node::text("<raw>")}), Node::text("\n  mixed\n")});
    EXPECT_EQ(root, expected);
}

TEST(ReadString, KeepsTextAroundInternalEntities) {
    // The entity expands to "W & co" in the attribute and in the text. In the text the three
    // pieces "by ", the expansion and "." have to be joined into one node, not left as three.
    Node root = xml::read_string("<!DOCTYPE r [<!ENTITY who \"W &amp; co\">]><r k='[&who;]'>by &who;.</r>", false);
    EXPECT_EQ(root, Node::element("r", {{"k", "[W & co]"}}, {Node::text("by W & co.")}));
}

TEST(ReadFile, DropsBlankTextAndComments) {
    Node root = xml::read_file(fixture("plain.xml"));
    Node expected =
        Node::element("conf", {{"version", "2"}},
                      {Node::element("aircraft", {{"NAME", "Alpha"}, {"ac_id", "1"}}),
                       Node::element("aircraft", {{"name", "Beta"}, {"ac_id", "2"}}, {Node::text("on duty")})});
    EXPECT_EQ(root, expected);
}

TEST(ReadFile, ValidatesAgainstDtdNextToTheDocument) {
    EXPECT_EQ(xml::read_file(fixture("valid.xml")).children().size(), 1u);
    // The DTD sits beside the document, not in the current folder.
    EXPECT_EQ(xml::read_file(fixture("nested/leaf.xml")), Node::element("leaf"));
}

TEST(ReadFile, MissingFileCarriesPath) {
    const std::string path = fixture("no_such_file.xml");
    // Written as try and catch because path(), what() and kind() of the same exception are all
    // checked.
    try {
        xml::read_file(path);
        FAIL() << "no error";
    } catch (const xml::FileNotFound& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.what(), path);
        EXPECT_STREQ(e.kind(), "Xml.File_not_found");
    }
}

TEST(ReadFile, UnreadableFileIsAFailure) {
    // A directory exists, so this is not FileNotFound; the system's own wording follows the path.
    EXPECT_THAT([] { xml::read_file(kFixtures); },
                testing::ThrowsMessage<errors::Failure>(kFixtures + ": Is a directory"));
    // plain.xml is a file, so nothing can lie below it. The reader reports such a path as missing,
    // not as a read failure.
    EXPECT_THROW(xml::read_file(fixture("plain.xml/inside.xml")), xml::FileNotFound);
}

TEST(ReadFile, ParseErrorGivesPosition) {
    try {
        xml::read_file(fixture("malformed.xml"));
        FAIL() << "no error";
    } catch (const xml::ParseError& e) {
        // Only the line is pinned; the column and most of the wording are left open.
        EXPECT_THAT(e.what(), StartsWith("line 3, column "));
        EXPECT_THAT(e.what(), HasSubstr("mismatch"));
        EXPECT_STREQ(e.kind(), "Xml.Parse_error");
    }
}

struct DtdCase {
    const char* file;
    // Has to agree with kind in each row: one is for code that switches on the reason, the other
    // is its printed form.
    DtdError::Reason reason;
    const char* kind;
    // A fragment that what() must contain, so the rest of the message may change without breaking
    // the row.
    const char* text_part;
};

void PrintTo(const DtdCase& c, std::ostream* os) { *os << c.file; }

class DtdErrors : public testing::TestWithParam<DtdCase> {};

TEST_P(DtdErrors, RaiseTheirReason) {
    const DtdCase& c = GetParam();
    // Holds a copy of the error, because the exception object ends with its handler and the checks
    // come after the capture is closed. An error of another type passes through stderr_of and
    // fails the test.
    std::optional<DtdError> caught;
    std::string errors_printed = stderr_of([&] {
        try {
            xml::read_file(fixture(c.file));
        } catch (const DtdError& e) {
            caught = e;
        }
    });
    // Has to be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(caught) << c.file;
    EXPECT_EQ(caught->reason(), c.reason);
    EXPECT_STREQ(caught->kind(), c.kind);
    EXPECT_THAT(caught->what(), HasSubstr(c.text_part));
    // libxml2 prints errors to standard error unless told otherwise, so an empty capture shows
    // that they reach the caller through the exception alone.
    EXPECT_EQ(errors_printed, "");
}

const DtdCase kDtdCases[] = {
    {"absent_dtd.xml", DtdError::Reason::Malformed, "Xml.Dtd_malformed", "absent.dtd"},
    {"broken_dtd.xml", DtdError::Reason::Malformed, "Xml.Dtd_malformed", "broken.dtd: line 1, column "},
    // No network: a DTD named by URL is never fetched.
    {"network_dtd.xml", DtdError::Reason::Malformed, "Xml.Dtd_malformed", "http://127.0.0.1:9/plan.dtd"},
    {"inconsistent_dtd.xml", DtdError::Reason::Inconsistent, "Xml.Dtd_inconsistent", "Redefinition of element plan"},
    {"not_conforming.xml", DtdError::Reason::NotConforming, "Xml.Dtd_not_conforming", "line 4: "},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, DtdErrors, testing::ValuesIn(kDtdCases));

TEST(ReadFile, WithoutValidationIgnoresTheDtd) {
    // at() throws if the list is empty, so a wrong tree fails the test cleanly instead of reading
    // past the end.
    EXPECT_EQ(xml::read_file(fixture("not_conforming.xml"), false).children().at(0).tag(), "waypoint");
    // With validation off the missing DTD is not needed, and the document loads without it.
    EXPECT_EQ(xml::read_file(fixture("absent_dtd.xml"), false).tag(), "plan");
}

TEST(ReadFile, PrintsNothingOnErrors) {
    const char* files[] = {"malformed.xml", "no_such_file.xml", "entity_bomb.xml", "entity_amplified.xml"};
    for (const char* file : files) {
        // EXPECT_ANY_THROW swallows the exception inside the action, so stderr_of returns normally
        // with whatever was printed.
        std::string printed = stderr_of([&] { EXPECT_ANY_THROW(xml::read_file(fixture(file))); });
        EXPECT_EQ(printed, "") << file;
    }
}

// The second fixture is chosen to lie just over the reader's bound: 110 x 100 x 100 is 1100000
// characters against 1048576. Its message is pinned in full; for the first one the type is enough.
// Both run with validation off, so the bound does not depend on it.
TEST(ReadFile, RefusesEntityExpansionBombs) {
    // 16^6 copies of an 80-byte string would be 1.3 GB of text.
    EXPECT_THROW(xml::read_file(fixture("entity_bomb.xml"), false), xml::ParseError);
    // 110 x 100 x 100 bytes: small enough for libxml2's own checks, too much for a tree.
    EXPECT_THAT(
        [] { xml::read_file(fixture("entity_amplified.xml"), false); },
        testing::ThrowsMessage<xml::ParseError>("line 5, column 0: entity expansion exceeds 1048576 characters"));
}

// Each document below names an entity or a DTD outside itself; the text
// "read from outside" or "from more.dtd" must never reach a tree.
struct OutsideCase {
    const char* file;
    // Passed to read_file. It changes where the refusal happens, and with that the position in the
    // message.
    bool validate;
    const char* kind;  // of the error
    const char* text;  // its what(), exactly, after the fixture folder is put for {}
};

// external_entity.xml appears in two rows, so the file name alone would not tell which one failed.
void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.file << (c.validate ? " validated" : ""); }

class ExternalEntities : public testing::TestWithParam<OutsideCase> {};

std::string with_fixtures(std::string text) {
    // Looks again from the start after each replacement and ends when no {} is left, so a text may
    // hold several or none.
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}"))
        text.replace(at, 2, kFixtures);
    return text;
}

TEST_P(ExternalEntities, AreNeverRead) {
    const OutsideCase& c = GetParam();
    try {
        Node root = xml::read_file(fixture(c.file), c.validate);
        // Prints the tree that was read by mistake, which shows at once whether outside text got
        // into it.
        FAIL() << "read: " << xml::compact_string(root);
    } catch (const errors::Error& e) {
        EXPECT_STREQ(e.kind(), c.kind);
        EXPECT_EQ(e.what(), with_fixtures(c.text));
    }
}

const OutsideCase kOutsideCases[] = {
    // A SYSTEM entity declared in the document: not read, validated or not.
    {"external_entity.xml", true, "Xml.Parse_error",
     "line 0, column 0: external entity \"{}/outside.txt\" is not read"},
    {"external_entity.xml", false, "Xml.Parse_error", "line 5, column 0: external entity &outside; is not read"},
    // A parameter entity that would pull declarations from another file.
    {"external_parameter_entity.xml", true, "Xml.Parse_error",
     "line 0, column 0: external entity \"{}/more.dtd\" is not read"},
    // The same from inside the DTD that the document names.
    {"dtd_pulls_more.xml", true, "Xml.Parse_error", "line 0, column 0: external entity \"{}/more.dtd\" is not read"},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, ExternalEntities, testing::ValuesIn(kOutsideCases));

// The refusal of outside files must not go so far as to block the DTD that the document itself
// names, or no document could be validated by its DOCTYPE.
TEST(ReadFile, StillReadsTheDtdThatTheDoctypeNames) {
    EXPECT_EQ(xml::read_file(fixture("note.xml")), Node::element("note", {}, {Node::text("plain")}));
}

TEST(ValidateWithDtd, ADtdThatPullsAnotherFileIsRefused) {
    // The DTD given is read apart from its folder: the name stays as written.
    EXPECT_THAT(
        [] { xml::validate_with_dtd(fixture("note.xml"), fixture("pulls_more.dtd"), "note"); },
        testing::ThrowsMessage<DtdError>(fixture("pulls_more.dtd") + ": external entity \"more.dtd\" is not read"));
}

/// A scratch folder of the test, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp overwrites the six X characters with a unique ending, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/skorvane-xml-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
    // is complete when write returns.
    void write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }

private:
    std::string path_;
};

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    // The file type has to be checked without a blocking open. If that check were lost, the test
    // would hang on the FIFO, not fail.
    ScratchFolder scratch;
    ASSERT_EQ(mkfifo(scratch.file("fifo.xml").c_str(), 0600), 0);
    // Opening a FIFO for reading would wait for a writer: refused at once.
    EXPECT_THAT([&] { xml::read_file(scratch.file("fifo.xml")); },
                testing::ThrowsMessage<errors::Failure>(scratch.file("fifo.xml") + ": is a FIFO, not a regular file"));
    EXPECT_THAT([] { xml::read_file("/dev/null"); },
                testing::ThrowsMessage<errors::Failure>("/dev/null: is a device, not a regular file"));

    // The same rule holds for a DTD, whether the DOCTYPE names it or the caller passes it. The
    // error is then a DtdError that carries the DTD's path, not the document's.
    ASSERT_EQ(mkfifo(scratch.file("fifo.dtd").c_str(), 0600), 0);
    scratch.write("fifo_dtd.xml", "<!DOCTYPE note SYSTEM \"fifo.dtd\"><note>x</note>");
    EXPECT_THAT([&] { xml::read_file(scratch.file("fifo_dtd.xml")); },
                testing::ThrowsMessage<DtdError>(scratch.file("fifo.dtd") + ": is a FIFO, not a regular file"));
    // Reading /dev/zero would never come to an end of file, so the refusal has to come before any
    // reading.
    EXPECT_THAT([] { xml::read_file(fixture("device_dtd.xml")); },
                testing::ThrowsMessage<DtdError>("/dev/zero: is a device, not a regular file"));
    EXPECT_THAT([&] { xml::validate_with_dtd(fixture("note.xml"), scratch.file("fifo.dtd"), "note"); },
                testing::ThrowsMessage<DtdError>(scratch.file("fifo.dtd") + ": is a FIFO, not a regular file"));
}

TEST(ReadFile, ReadsAtMostMaxFileBytes) {
    ScratchFolder scratch;
    // A comment pads the document to exactly the bound, then one byte more.
    const std::string head = "<note>x</note><!--";
    const std::string tail = "-->";
    // head has 18 bytes and tail 3, so the padding is 8388608 - 21 = 8388587 characters. The
    // letter p is used because a comment may not contain two hyphens in a row.
    const std::string at_bound = head + std::string(xml::max_file_bytes - head.size() - tail.size(), 'p') + tail;
    scratch.write("at_bound.xml", at_bound);
    EXPECT_EQ(xml::read_file(scratch.file("at_bound.xml"), false), Node::element("note", {}, {Node::text("x")}));
    // A newline after the root element is legal XML, so the size is the one thing left to refuse.
    scratch.write("over.xml", at_bound + "\n");
    EXPECT_THAT([&] { xml::read_file(scratch.file("over.xml"), false); },
                testing::ThrowsMessage<errors::Failure>(scratch.file("over.xml") + ": larger than 8388608 bytes"));

    // The declaration puts this file 25 bytes over the bound. Blanks are legal in a DTD, so again
    // only the size is at fault.
    scratch.write("big.dtd", "<!ELEMENT note (#PCDATA)>" + std::string(xml::max_file_bytes, ' '));
    scratch.write("big_dtd.xml", "<!DOCTYPE note SYSTEM \"big.dtd\"><note>x</note>");
    EXPECT_THAT([&] { xml::read_file(scratch.file("big_dtd.xml")); },
                testing::ThrowsMessage<DtdError>(scratch.file("big.dtd") + ": larger than 8388608 bytes"));
}

TEST(ReadString, EmptyTextIsAParseError) {
    EXPECT_THROW(xml::read_string(""), xml::ParseError);
    // A document has exactly one root element, so the second one is an error and is not ignored.
    EXPECT_THROW(xml::read_string("<a/><b/>"), xml::ParseError);
}

TEST(ValidateWithDtd, AcceptsConformingDocument) {
    // The DTD comes from the caller here, not from a DOCTYPE, and the last argument names the root
    // element that is expected.
    EXPECT_NO_THROW(xml::validate_with_dtd(fixture("no_doctype_plan.xml"), fixture("plan.dtd"), "plan"));
}

// Each call spoils one argument: the root name, the document, the content of the DTD, the DTD's
// path, the document's path. A missing DTD is a DtdError with reason Malformed, whereas a missing
// document stays FileNotFound.
TEST(ValidateWithDtd, ReportsEachFailure) {
    EXPECT_THAT([] { xml::validate_with_dtd(fixture("no_doctype_plan.xml"), fixture("plan.dtd"), "mission"); },
                testing::ThrowsMessage<DtdError>("root element is <plan>, <mission> expected"));
    EXPECT_THAT([] { xml::validate_with_dtd(fixture("not_conforming.xml"), fixture("plan.dtd"), "plan"); },
                testing::Throws<DtdError>(testing::Property(&DtdError::reason, DtdError::Reason::NotConforming)));
    EXPECT_THAT([] { xml::validate_with_dtd(fixture("valid.xml"), fixture("broken.dtd"), "plan"); },
                testing::Throws<DtdError>(testing::Property(&DtdError::reason, DtdError::Reason::Malformed)));
    EXPECT_THAT([] { xml::validate_with_dtd(fixture("valid.xml"), fixture("absent.dtd"), "plan"); },
                testing::Throws<DtdError>(testing::Property(&DtdError::reason, DtdError::Reason::Malformed)));
    EXPECT_THROW(xml::validate_with_dtd(fixture("no_such_file.xml"), fixture("plan.dtd"), "plan"), xml::FileNotFound);
}

TEST(CompactString, EscapesAndNoIndentation) {
    // Quotes are escaped in the attribute value, where they would end it, but stay as they are in
    // text. "<" and "&" are escaped in both places.
    Node node =
        Node::element("a", {{"q", "say \"<hi>\" & go"}},
                      {Node::element("b"), Node::text("x < y & \"z\""), Node::element("c", {}, {Node::text("t")})});
    EXPECT_EQ(xml::compact_string(node),
              "<a q=\"say &quot;&lt;hi&gt;&quot; &amp; go\"><b/>x &lt; y &amp; \"z\"<c>t</c></a>");
}

// The last two bytes are the UTF-8 form of a capital E with acute accent. They must pass
// unchanged: lowering single bytes by locale could break the sequence.
TEST(Lowercase, AsciiOnly) { EXPECT_EQ(xml::lowercase("AbC_9\xC3\x89"), "abc_9\xC3\x89"); }

}  // namespace
