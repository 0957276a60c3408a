/*
 * Checks how command-line words become actions, and how those actions turn into settings, printed
 * text and an exit status. Tables of rows feed parse and read, which take the argument list,
 * program name first, and a second name that appears in the version text. The results of parse go
 * on to before_start_up and answer_at_once, while print_text is given single actions directly.
 * Expected texts are built once at the top and shared by the tables below.
 */
#include "cli/Program_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "env/Env.h"

namespace {

using namespace Program_options;

// Compared byte for byte, tab and trailing newline included. The help answer and each complaint
// embed it, so a change to the usage wording is made here once.
const std::string usage_text =
    "Usage: \n"
    "  -b Bus\tDefault is 127.255.255.255:2010\n"
    "  -m Default mission is example.data.xml\n"
    "  -help  Display this list of options\n"
    "  --help  Display this list of options\n";

TEST(Program_options, UsageText) { EXPECT_EQ(usage(), usage_text); }

// The flag picks the stream, true for standard output and false for the error stream; the number
// is the exit status. The namespace-scope constants are initialised in order of definition, so
// usage_text must stay above this and this above the tables that copy it.
const Exit help{usage_text, true, 0};

// The line must bring its own newline, because the usage text is appended directly to it.
Exit complaint(const std::string& line) { return Exit{line + usage_text, false, 2}; }

// Takes the version from Env at run time, so a new version number needs no edit here.
Exit version_of(const std::string& name) { return Exit{name + " " + Env::version() + "\n", true, 0}; }

struct parse_case {
    const char* label;
    std::vector<std::string> args;
    std::vector<action> actions;
};

// Warnings and complaints start with the first argument as typed, while the version text uses the
// name passed to parse. An option's value is taken whatever it looks like, so "-b -m" gives
// SetBus{"-m"}. Reading ends at the first Exit: in "-m a.xml --help -zz" the mission is kept, and
// -zz draws no complaint.
const parse_case parse_cases[] = {
    {"NoArguments", {"environment"}, {}},
    {"NoProgramName", {}, {}},
    {"BusAndMission",
     {"./env", "-b", "10.0.0.255:2222", "-m", "a.xml"},
     {SetBus{"10.0.0.255:2222"}, ReadMission{"a.xml"}}},
    {"TwoMissionsInOrder", {"env", "-m", "a.xml", "-m", "b.xml"}, {ReadMission{"a.xml"}, ReadMission{"b.xml"}}},
    {"AbsoluteMissionNameKeptAsGiven", {"env", "-m", "/etc/x.xml"}, {ReadMission{"/etc/x.xml"}}},
    {"ValueMayBeginWithADash", {"env", "-b", "-m"}, {SetBus{"-m"}}},
    {"ValueMayBeHelp", {"env", "-m", "-help"}, {ReadMission{"-help"}}},
    {"PlainWordWarnsAndGoesOn",
     {"/usr/bin/environment", "extra", "-b", "x:1"},
     {Warn{"/usr/bin/environment: Warning: Don't do anything with 'extra'\n"}, SetBus{"x:1"}}},
    {"EmptyWordIsAPlainWord", {"env", ""}, {Warn{"env: Warning: Don't do anything with ''\n"}}},
    {"Help", {"env", "-help"}, {help}},
    {"DoubleDashHelpStopsReading", {"env", "-m", "a.xml", "--help", "-zz"}, {ReadMission{"a.xml"}, help}},
    {"VersionNamesTheProgramNotTheWordInvoked", {"/opt/bin/env", "--version", "-zz"}, {version_of("environment")}},
    {"SingleDashVersionIsUnknown", {"env", "-version"}, {complaint("env: unknown option '-version'.\n")}},
    {"UnknownOption", {"env", "-x", "-m", "a.xml"}, {complaint("env: unknown option '-x'.\n")}},
    {"LoneDashIsUnknown", {"env", "-"}, {complaint("env: unknown option '-'.\n")}},
    {"OptionsAreCaseSensitive", {"env", "-M", "a"}, {complaint("env: unknown option '-M'.\n")}},
    {"BusWithoutValue",
     {"env", "-m", "a.xml", "-b"},
     {ReadMission{"a.xml"}, complaint("env: option '-b' needs an argument.\n")}},
    {"MissionWithoutValue", {"env", "-m"}, {complaint("env: option '-m' needs an argument.\n")}},
};

// GoogleTest finds this overload by argument type and prints the label instead of the raw bytes of
// the struct.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.label; }

class Parse : public testing::TestWithParam<parse_case> {};

TEST_P(Parse, GivesTheActionsInOrder) { EXPECT_EQ(parse(GetParam().args, "environment"), GetParam().actions); }

// The label becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Parse, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Program_options, HelpAndVersionComeBeforeStartUpWithTheirWarnings) {
    const Warn stray{"d: Warning: Don't do anything with 'x'\n"};
    struct row {
        std::vector<std::string> args;
        std::optional<std::vector<action>> now;
    };
    // In the first row the mission and bus actions are dropped, leaving the warning and the help.
    // A complaint, as for -q, yields nullopt although it is also an Exit.
    const row rows[] = {
        {{"d", "x", "-m", "missing.xml", "-b", "1:2", "-help"}, std::vector<action>{stray, help}},
        {{"d", "--version"}, std::vector<action>{version_of("decision")}},
        // Everything else keeps its place in the start-up.
        {{"d", "x", "-m", "a.xml"}, std::nullopt},
        {{"d", "-m", "a.xml", "-q"}, std::nullopt},
        {{"d"}, std::nullopt},
    };
    for (const row& r : rows)
        EXPECT_EQ(before_start_up(parse(r.args, "decision")), r.now) << r.args.back();
}

TEST(Program_options, AnsweringAtOncePrintsTheWarningsThenTheTextAndGivesItsStatus) {
    struct row {
        std::vector<std::string> args;
        std::string out, err;
    };
    const row rows[] = {
        {{"d", "x", "-help"}, help.text, "d: Warning: Don't do anything with 'x'\n"},
        {{"d", "--version"}, version_of("decision").text, ""},
    };
    for (const row& r : rows) {
        std::ostringstream out, err;
        const std::optional<std::vector<action>> now = before_start_up(parse(r.args, "decision"));
        // Stops the test on an empty optional, which the next line would otherwise dereference.
        ASSERT_TRUE(now) << r.args.back();
        EXPECT_EQ(answer_at_once(*now, out, err), 0) << r.args.back();
        EXPECT_EQ(out.str(), r.out);
        EXPECT_EQ(err.str(), r.err);
    }
}

struct read_case {
    const char* name;
    std::vector<std::string> args;
    Settings settings;
    std::vector<std::string> warnings;
    std::optional<Exit> exit;
};

// Settings read before an Exit are kept: "-b 1:2 --version" gives bus 1:2 with the default
// mission. A repeated option overwrites, so b.xml replaces a.xml.
const read_case read_cases[] = {
    {"NoArguments", {"decision"}, {}, {}, {}},
    {"BothAndTheLaterWins", {"decision", "-m", "a.xml", "-b", "1:2", "-m", "b.xml"}, {"1:2", "b.xml"}, {}, {}},
    {"PlainWordsWarnAndAreIgnored",
     {"./decision", "go", "-m", "x.xml", "now"},
     {"127.255.255.255:2010", "x.xml"},
     {"./decision: Warning: Don't do anything with 'go'\n", "./decision: Warning: Don't do anything with 'now'\n"},
     {}},
    {"Help", {"decision", "--help", "-x"}, {}, {}, help},
    {"Version", {"decision", "-b", "1:2", "--version"}, {"1:2", "example.data.xml"}, {}, version_of("decision")},
    {"WarningsBeforeAnErrorAreKept",
     {"decision", "w", "-b", "1:2", "-m"},
     {"1:2", "example.data.xml"},
     {"decision: Warning: Don't do anything with 'w'\n"},
     complaint("decision: option '-m' needs an argument.\n")},
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class Read : public ::testing::TestWithParam<read_case> {};

TEST_P(Read, GivesSettingsWarningsAndExit) {
    const read_case& c = GetParam();
    const Reading r = read(c.args, "decision");
    EXPECT_EQ(r.settings, c.settings);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.exit, c.exit);
}

INSTANTIATE_TEST_SUITE_P(Table, Read, ::testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(Program_options, PrintTextWritesWarningsAndExitsWhereTheyGo) {
    struct row {
        action a;
        std::string out, err;
        std::optional<int> status;
    };
    // Only an Exit gives a status; a warning prints and returns nullopt, and the two setting
    // actions print nothing.
    const row rows[] = {
        {Warn{"w\n"}, "", "w\n", std::nullopt},       {Exit{"help\n", true, 0}, "help\n", "", 0},
        {Exit{"bad\n", false, 2}, "", "bad\n", 2},    {SetBus{"1:2"}, "", "", std::nullopt},
        {ReadMission{"m.xml"}, "", "", std::nullopt},
    };
    for (const row& r : rows) {
        // Fresh streams for each row keep one row's output out of the next comparison.
        std::ostringstream out, err;
        EXPECT_EQ(print_text(r.a, out, err), r.status);
        EXPECT_EQ(out.str(), r.out);
        EXPECT_EQ(err.str(), r.err);
    }
}

}  // namespace
