/*
 * Runs the console's command line reader over a table of argument lists and compares the settings,
 * warnings and exit it returns with those in the row. One parameterised test serves the whole
 * table, so a row also states which parts must stay empty.
 */
#include "Console_options.h"

#include <gtest/gtest.h>

namespace {

using Console_options::Exit;
using Console_options::Settings;

// Spelt out here instead of taken from usage(), so a changed default or wording fails the test
// below and the help and error rows.
const std::string usage_text =
    "Usage: \n"
    "  -b Bus\tDefault is 127.255.255.255:2010\n"
    "  -m Default mission is example.data.xml\n"
    "  -help  Display this list of options\n"
    "  --help  Display this list of options\n";

TEST(Console_options, UsageShowsTheBuiltInDefaults) { EXPECT_EQ(Console_options::usage(), usage_text); }

struct Case {
    const char* name;
    std::vector<std::string> args;
    Settings settings;
    std::vector<std::string> warnings;
    // Empty when reading reaches the end of the arguments. Help rows expect true and 0, error rows
    // false and 2.
    std::optional<Exit> exit;
};

// In the last row "w" warns, "-b 1:2" sets the bus, then "-m" finds no value: what was read before
// the error is still returned.
const Case cases[] = {
    {"NoArguments", {"decision"}, {}, {}, {}},
    {"NoProgramName", {}, {}, {}, {}},
    {"Bus", {"decision", "-b", "10.3:4000"}, {"10.3:4000", "example.data.xml"}, {}, {}},
    {"Mission", {"decision", "-m", "other.xml"}, {"127.255.255.255:2010", "other.xml"}, {}, {}},
    {"BothAndTheLaterWins",
     {"decision", "-m", "a.xml", "-b", "1:2", "-m", "b.xml"},
     {"1:2", "b.xml"},
     {},
     {}},
    {"ValueThatLooksLikeAnOption", {"decision", "-m", "-help"}, {"127.255.255.255:2010", "-help"}, {}, {}},
    {"PlainWordsWarnAndAreIgnored",
     {"./decision", "go", "-m", "x.xml", "now"},
     {"127.255.255.255:2010", "x.xml"},
     {"./decision: Warning: Don't do anything with 'go'\n", "./decision: Warning: Don't do anything with 'now'\n"},
     {}},
    {"EmptyWordWarns",
     {"decision", ""},
     {},
     {"decision: Warning: Don't do anything with ''\n"},
     {}},
    {"Help", {"decision", "-help"}, {}, {}, Exit{usage_text, true, 0}},
    {"DoubleDashHelpStopsReading",
     {"decision", "--help", "-x"},
     {},
     {},
     Exit{usage_text, true, 0}},
    {"UnknownOption",
     {"decision", "-x", "1"},
     {},
     {},
     Exit{"decision: unknown option '-x'.\n" + usage_text, false, 2}},
    {"MissingValue",
     {"decision", "-b"},
     {},
     {},
     Exit{"decision: option '-b' needs an argument.\n" + usage_text, false, 2}},
    {"WarningsBeforeAnErrorAreKept",
     {"decision", "w", "-b", "1:2", "-m"},
     {"1:2", "example.data.xml"},
     {"decision: Warning: Don't do anything with 'w'\n"},
     Exit{"decision: option '-m' needs an argument.\n" + usage_text, false, 2}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Reading : public ::testing::TestWithParam<Case> {};

TEST_P(Reading, GivesSettingsWarningsAndExit) {
    const Case& c = GetParam();
    // Qualified because the plain name is the fixture here.
    const Console_options::Reading r = Console_options::read(c.args);
    EXPECT_EQ(r.settings, c.settings);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.exit, c.exit);
}

// The row name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Console_options, Reading, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
