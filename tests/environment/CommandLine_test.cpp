/*
 * Checks that the command line is turned into a list of actions, in the order the options were
 * given, without carrying any of them out. Each table row holds an argument list, with the
 * program's name first, and the exact actions expected from it.
 */
#include "environment/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace CommandLine;

// Must stay above the objects that copy it during static initialisation, help and the table of
// cases.
const std::string usage_text =
    "Usage: \n"
    "  -b Bus\tDefault is 127.255.255.255:2010\n"
    "  -m Default mission is example.data.xml\n"
    "  -help  Display this list of options\n"
    "  --help  Display this list of options\n";

TEST(CommandLine, UsageText) { EXPECT_EQ(usage(), usage_text); }

struct parse_case {
    const char* label;
    std::vector<std::string> args;
    std::vector<action> actions;
};

const Exit help{usage_text, true, 0};

// An error prints its own line followed by the usage text, and ends with status 2 where help ends
// with 0.
Exit complaint(const std::string& line) { return Exit{line + usage_text, false, 2}; }

// Reading stops at the first Exit: after "-x" the mission "a.xml" is not read, but actions
// collected earlier stay in front of it. An option that needs a value takes the next word whatever
// it looks like, so "-b -m" sets the bus to "-m". A plain word only adds a warning.
const parse_case parse_cases[] = {
    {"NoArguments", {"environment"}, {}},
    {"BusAndMission", {"./env", "-b", "10.0.0.255:2222", "-m", "a.xml"},
     {SetBus{"10.0.0.255:2222"}, ReadMission{"a.xml"}}},
    {"TwoMissionsInOrder", {"env", "-m", "a.xml", "-m", "b.xml"}, {ReadMission{"a.xml"}, ReadMission{"b.xml"}}},
    {"AbsoluteMissionNameKeptAsGiven", {"env", "-m", "/etc/x.xml"}, {ReadMission{"/etc/x.xml"}}},
    {"ValueMayBeginWithADash", {"env", "-b", "-m"}, {SetBus{"-m"}}},
    {"PlainWordWarnsAndGoesOn", {"/usr/bin/environment", "extra", "-b", "x:1"},
     {Warn{"/usr/bin/environment: Warning: Don't do anything with 'extra'\n"}, SetBus{"x:1"}}},
    {"EmptyWordIsAPlainWord", {"env", ""}, {Warn{"env: Warning: Don't do anything with ''\n"}}},
    {"Help", {"env", "-help"}, {help}},
    {"DoubleDashHelpStopsReading", {"env", "-m", "a.xml", "--help", "-zz"}, {ReadMission{"a.xml"}, help}},
    {"UnknownOption", {"env", "-x", "-m", "a.xml"}, {complaint("env: unknown option '-x'.\n")}},
    {"LoneDashIsUnknown", {"env", "-"}, {complaint("env: unknown option '-'.\n")}},
    {"OptionsAreCaseSensitive", {"env", "-M", "a"}, {complaint("env: unknown option '-M'.\n")}},
    {"BusWithoutValue", {"env", "-m", "a.xml", "-b"},
     {ReadMission{"a.xml"}, complaint("env: option '-b' needs an argument.\n")}},
    {"MissionWithoutValue", {"env", "-m"}, {complaint("env: option '-m' needs an argument.\n")}},
};

void PrintTo(const parse_case& c, std::ostream* os) { *os << c.label; }

class CommandLineParse : public testing::TestWithParam<parse_case> {};

TEST_P(CommandLineParse, GivesTheActionsInOrder) { EXPECT_EQ(parse(GetParam().args), GetParam().actions); }

INSTANTIATE_TEST_SUITE_P(Table, CommandLineParse, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
