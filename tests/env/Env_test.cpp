/*
 * Checks how the program's folders are derived from environment variables and how an aircraft
 * element is expanded with the files it names. The compute functions take a lookup function, so
 * their tests pass a map instead of changing the process environment. The public accessors read
 * the real environment and keep what they first read, so the variables are set during static
 * initialisation, before a test can call an accessor. The expansion tests read the fixture tree
 * under kHome and collect the complaints in a string stream, or from standard error for the public
 * version.
 */
#include "env/Env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "xml/ExtXml.h"

namespace {

using testing::ThrowsMessage;
using xml::Node;

// kHome and kSrc must stay above kEnvironmentSet: variables in one file are initialised in order
// of definition, and its initialiser reads both.
const std::string kHome = SKORVANE_ENV_FIXTURES "/home";
const std::string kSrc = SKORVANE_ENV_FIXTURES "/src";

// The accessors read the environment once, at their first call: point them
// at the fixture tree before any test runs, whatever the caller's shell holds.
const bool kEnvironmentSet = [] {
    setenv("SKORVANE_HOME", kHome.c_str(), 1);
    setenv("SKORVANE_SRC", kSrc.c_str(), 1);
    return true;
}();

using Variables = std::map<std::string, std::string>;

// Captures the map by value, so the returned function does not depend on how long the caller's map
// lives. An absent name gives nullopt while a variable set to nothing gives an empty string, and
// the code under test treats the two differently.
Env::detail::Lookup lookup_in(const Variables& variables) {
    return [variables](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

struct PathsCase {
    const char* name;
    Variables variables;
    Env::detail::Paths expected;
};

void PrintTo(const PathsCase& c, std::ostream* os) { *os << c.name; }

class ComputePaths : public testing::TestWithParam<PathsCase> {};

TEST_P(ComputePaths, DerivesEveryPath) {
    Env::detail::Paths got = Env::detail::compute_paths(lookup_in(GetParam().variables));
    const Env::detail::Paths& want = GetParam().expected;
    EXPECT_EQ(got.home_dir, want.home_dir);
    EXPECT_EQ(got.flight_plans_dir, want.flight_plans_dir);
    EXPECT_EQ(got.flight_plan_dtd, want.flight_plan_dtd);
    EXPECT_EQ(got.default_icon_file, want.default_icon_file);
    EXPECT_EQ(got.gconf_file, want.gconf_file);
    EXPECT_EQ(got.gcs_icons_dir, want.gcs_icons_dir);
}

// SKORVANE_HOME is taken as it stands, even when empty or ending in a slash, and hides HOME. HOME
// is the fallback and gets "skorvane" joined to it, so /home/u and /home/u/ both give
// /home/u/skorvane. An empty base yields relative paths: a slash added in front would make them
// point at the file system root.
const PathsCase kPathsCases[] = {
    {"skorvane_home_wins",
     {{"SKORVANE_HOME", "/d"}, {"HOME", "/h"}},
     {"/d", "/d/conf/flight_plans", "/d/conf/flight_plans/flight_plan.dtd", "/d/data/pictures/penguin_icon.png",
      "/d/conf/%gconf.xml", "/d/data/pictures/gcs_icons"}},
    {"skorvane_home_with_slash",
     {{"SKORVANE_HOME", "/d/"}},
     {"/d/", "/d/conf/flight_plans", "/d/conf/flight_plans/flight_plan.dtd", "/d/data/pictures/penguin_icon.png",
      "/d/conf/%gconf.xml", "/d/data/pictures/gcs_icons"}},
    {"empty_skorvane_home_is_relative",
     {{"SKORVANE_HOME", ""}, {"HOME", "/h"}},
     {"", "conf/flight_plans", "conf/flight_plans/flight_plan.dtd", "data/pictures/penguin_icon.png", "conf/%gconf.xml",
      "data/pictures/gcs_icons"}},
    {"home_without_slash",
     {{"HOME", "/home/u"}},
     {"/home/u/skorvane", "/home/u/skorvane/conf/flight_plans", "/home/u/skorvane/conf/flight_plans/flight_plan.dtd",
      "/home/u/skorvane/data/pictures/penguin_icon.png", "/home/u/skorvane/conf/%gconf.xml",
      "/home/u/skorvane/data/pictures/gcs_icons"}},
    {"home_with_slash",
     {{"HOME", "/home/u/"}},
     {"/home/u/skorvane", "/home/u/skorvane/conf/flight_plans", "/home/u/skorvane/conf/flight_plans/flight_plan.dtd",
      "/home/u/skorvane/data/pictures/penguin_icon.png", "/home/u/skorvane/conf/%gconf.xml",
      "/home/u/skorvane/data/pictures/gcs_icons"}},
    {"empty_home_is_relative",
     {{"HOME", ""}},
     {"skorvane", "skorvane/conf/flight_plans", "skorvane/conf/flight_plans/flight_plan.dtd",
      "skorvane/data/pictures/penguin_icon.png", "skorvane/conf/%gconf.xml", "skorvane/data/pictures/gcs_icons"}},
};
INSTANTIATE_TEST_SUITE_P(Table, ComputePaths, testing::ValuesIn(kPathsCases),
                         [](const testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.name); });

// The source folder is no substitute for a home: with SKORVANE_SRC set and neither home variable,
// the call still throws.
TEST(ComputePaths, NoHomeAtAllIsNotFound) {
    EXPECT_THAT(
        [] {
            Env::detail::compute_paths(lookup_in({{"SKORVANE_SRC", "/s"}}));
        },
        ThrowsMessage<errors::NotFound>("SKORVANE_HOME and HOME are both unset"));
}

TEST(ComputeSrcDir, VariableOrInstallationDefault) {
    EXPECT_EQ(Env::detail::compute_src_dir(lookup_in({{"SKORVANE_SRC", "/opt/s"}}), "/usr/bin/x"), "/opt/s");
    EXPECT_EQ(Env::detail::compute_src_dir(lookup_in({{"SKORVANE_SRC", ""}}), "/usr/bin/x"), "");
    EXPECT_EQ(Env::detail::compute_src_dir(lookup_in({}), ""), "/usr/share/skorvane");
}

TEST(ComputeSrcDir, FollowsTheProgramsInstallation) {
    // A program path of the form PREFIX/bin/NAME gives PREFIX/share/skorvane:
    // /usr/local/bin/decision gives /usr/local/share/skorvane, and /bin/environment, whose prefix
    // is empty, gives /share/skorvane. The folder must be named bin exactly, so /opt/binaries does
    // not match, and the relative bin/environment takes the default too.
    struct Case {
        const char* program;
        const char* src_dir;
    };
    const Case cases[] = {
        {"/usr/bin/environment", "/usr/share/skorvane"},
        {"/usr/local/bin/decision", "/usr/local/share/skorvane"},
        {"/tmp/moved tree/bin/skorvane-acsim", "/tmp/moved tree/share/skorvane"},
        {"/bin/environment", "/share/skorvane"},
        // Not in a bin folder (the build tree), or not known: the fixed default.
        {"/work/build/main/environment/environment", "/usr/share/skorvane"},
        {"/opt/binaries/environment", "/usr/share/skorvane"},
        {"bin/environment", "/usr/share/skorvane"},
        {"", "/usr/share/skorvane"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Env::detail::compute_src_dir(lookup_in({{"HOME", "/h"}}), c.program), c.src_dir) << c.program;
}

TEST(RunningProgramPath, IsThisTestProgram) {
    const std::string path = Env::detail::running_program_path();
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "env_tests");
}

TEST(UserTree, MissingOneIsNamedWithTheProgramThatMakesIt) {
    EXPECT_EQ(Env::detail::missing_user_tree(kHome), std::nullopt);
    EXPECT_EQ(Env::detail::missing_user_tree("/nonexistent/skorvane"),
              "no user tree at /nonexistent/skorvane (run skorvane-init to make one)");
    // A file where the tree should be is no tree either.
    EXPECT_EQ(Env::detail::missing_user_tree(kHome + "/conf/conf.xml"),
              "no user tree at " + kHome + "/conf/conf.xml (run skorvane-init to make one)");
}

TEST(Version, IsMajorMinorPatch) { EXPECT_THAT(Env::version(), testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+")); }

TEST(Join, InsertsOneSlashOnlyWhenNeeded) {
    EXPECT_EQ(Env::join("a", "b"), "a/b");
    EXPECT_EQ(Env::join("a/", "b"), "a/b");
    EXPECT_EQ(Env::join("", "b"), "b");
    EXPECT_EQ(Env::join("/", "b"), "/b");
    EXPECT_EQ(Env::join("a//", "/b"), "a///b");  // nothing is normalised
    EXPECT_EQ(Env::join("a", ""), "a/");
}

TEST(Accessors, ReadTheEnvironmentOnce) {
    ASSERT_TRUE(kEnvironmentSet);
    EXPECT_EQ(Env::home_dir(), kHome);
    EXPECT_EQ(Env::src_dir(), kSrc);
    EXPECT_EQ(Env::flight_plans_dir(), kHome + "/conf/flight_plans");
    EXPECT_EQ(Env::flight_plan_dtd(), kHome + "/conf/flight_plans/flight_plan.dtd");
    EXPECT_EQ(Env::default_icon_file(), kHome + "/data/pictures/penguin_icon.png");
    EXPECT_EQ(Env::gconf_file(), kHome + "/conf/%gconf.xml");
    EXPECT_EQ(Env::gcs_icons_dir(), kHome + "/data/pictures/gcs_icons");

    // The address shows that later calls return the same stored string, and the changed variable
    // shows that it is not read again. The variable is put back at the end for whatever runs after
    // this test.
    const std::string* first = &Env::home_dir();
    setenv("SKORVANE_HOME", "/elsewhere", 1);
    EXPECT_EQ(&Env::home_dir(), first);
    EXPECT_EQ(Env::home_dir(), kHome);
    setenv("SKORVANE_HOME", kHome.c_str(), 1);
}

// --- expand_ac_xml ---------------------------------------------------------

Node aircraft(std::vector<xml::Attribute> files) {
    // The identifying attributes come before the file attributes. The one child, extra, lets a
    // test see that existing children stay ahead of the appended ones.
    std::vector<xml::Attribute> attributes{{"name", "Alpha"}, {"ac_id", "1"}};
    attributes.insert(attributes.end(), files.begin(), files.end());
    return Node::element("aircraft", std::move(attributes), {Node::element("extra")});
}

// The settings file is one that does not parse, so expanding these attributes unchanged prints a
// parse error; tests that want another outcome replace a value by calling with.
const std::vector<xml::Attribute> kAllFiles = {{"flight_plan", "survey_fp.xml"},
                                               {"airframe", "airframes/fixed_wing.xml"},
                                               {"radio", "radio.xml"},
                                               {"settings", "broken_settings.xml"},
                                               {"telemetry", "telemetry.xml"}};

// Works on its own copy, so kAllFiles stays unchanged and calls can be nested to replace two
// values. A kind that is not in the list leaves the copy as it came.
std::vector<xml::Attribute> with(std::vector<xml::Attribute> files, const std::string& kind, const std::string& value) {
    for (auto& file : files)
        if (file.name == kind)
            file.value = value;
    return files;
}

// Asks the parser itself for its error text, so the expansion test does not depend on the parser's
// wording.
std::string parse_message(const std::string& path) {
    try {
        xml::read_file(path);
    } catch (const xml::ParseError& e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(ExpandAcXml, AppendsTheFiveFilesInOrder) {
    const Node input = aircraft(with(kAllFiles, "airframe", "airframes/missing.xml"));
    std::ostringstream printed;
    Node result = Env::detail::expand_ac_xml(input, kHome, printed);

    const std::string settings_path = kHome + "/conf/broken_settings.xml";
    const std::string message = parse_message(settings_path);
    EXPECT_EQ(result.tag(), "aircraft");
    EXPECT_EQ(result.attributes(), input.attributes());
    // One original child and one for each of the five files: a file that is missing or malformed
    // leaves a placeholder element, so the positions of the others do not shift.
    ASSERT_EQ(result.children().size(), 6u);
    EXPECT_EQ(result.children()[0], Node::element("extra"));
    EXPECT_EQ(result.children()[1], xml::read_file(kHome + "/conf/survey_fp.xml"));
    EXPECT_EQ(result.children()[2], Node::element("file_not_found", {{"file", "airframe"}}));
    EXPECT_EQ(result.children()[3], Node::element("radio", {{"name", "link"}}));
    EXPECT_EQ(result.children()[4], Node::element("cannot_parse", {{"file", settings_path}, {"error", message}}));
    EXPECT_EQ(result.children()[5].tag(), "telemetry");
    EXPECT_EQ(printed.str(), "File not found: " + kHome +
                                 "/conf/airframes/missing.xml\n"
                                 "Parse error in " +
                                 settings_path + ": " + message + "\n");
}

TEST(ExpandAcXml, PathIsPlainConcatenation) {
    std::ostringstream printed;
    Node result =
        Env::detail::expand_ac_xml(aircraft(with(kAllFiles, "settings", "settings.xml")), kHome + "/", printed);
    EXPECT_EQ(result.children()[4], Node::element("file_not_found", {{"file", "settings"}}));
    // The home ends in a slash and "/conf/" is added as it is, so the message holds a double
    // slash, which join would have avoided.
    EXPECT_EQ(printed.str(), "File not found: " + kHome + "//conf/settings.xml\n");
}

TEST(ExpandAcXml, MissingAttributeAbortsAfterEarlierFiles) {
    // Telemetry is last in the list, so the files before it have been handled when the missing
    // attribute throws. The parse error already printed for settings proves that.
    std::vector<xml::Attribute> files(kAllFiles.begin(), kAllFiles.end() - 1);  // no telemetry
    Node input = aircraft(files);
    std::ostringstream printed;
    EXPECT_THAT(
        [&] { Env::detail::expand_ac_xml(input, kHome, printed); },
        ThrowsMessage<ExtXml::Error>(testing::StartsWith("Error: Attribute 'telemetry' expected in <name=\"Alpha\" ")));
    EXPECT_THAT(printed.str(), testing::StartsWith("Parse error in "));
}

TEST(ExpandAcXml, DtdErrorAborts) {
    std::ostringstream printed;
    // A document that breaks its DTD is not replaced by a placeholder as missing and malformed
    // files are; the error reaches the caller.
    EXPECT_THROW(
        Env::detail::expand_ac_xml(aircraft(with(kAllFiles, "flight_plan", "not_conforming_fp.xml")), kHome, printed),
        xml::DtdError);
}

TEST(ExpandAcXml, ProcessVersionUsesHomeAndStandardError) {
    ASSERT_TRUE(kEnvironmentSet);
    // Settings points at radio.xml so that it parses, which leaves the missing airframe as the one
    // line on standard error.
    Node input = aircraft(with(with(kAllFiles, "airframe", "airframes/missing.xml"), "settings", "radio.xml"));
    testing::internal::CaptureStderr();
    Node result = Env::expand_ac_xml(input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File not found: " + kHome + "/conf/airframes/missing.xml\n");
    EXPECT_EQ(result.children()[2], Node::element("file_not_found", {{"file", "airframe"}}));
    EXPECT_EQ(result.children()[4], Node::element("radio", {{"name", "link"}}));
}

}  // namespace
