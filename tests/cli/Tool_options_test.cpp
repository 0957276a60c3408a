/*
 * Checks the command-line reader against one made-up program, probe: its usage text, what it reads
 * from the words, and when it asks the program to end. Reading goes through the parse helper,
 * whose result holds a line of options and words, or an exit with text, stream and status; an
 * error exit also carries a trouble that names the option. The expected error texts are built from
 * usage(probe), so only the usage test spells the help out.
 */
#include "cli/Tool_options.h"

#include <gtest/gtest.h>

#include "env/Env.h"
#include "errors/Errors.h"

namespace {

// An empty third field makes verbose a flag, while the others take a value; a 0 in place of the
// letter leaves speed with its long form only. Help and version are not listed here, yet they
// appear in the usage and are read.
const Tool_options::spec probe{"probe",
                               "[WORD...]",
                               {{'b', "bus", "BUS", "Bus address"},
                                {'v', "verbose", "", "Verbose"},
                                {'c', "class", "CLASS", "A class"},
                                {0, "speed", "X", "Speed"}},
                               "Notes.\n"};

Tool_options::result parse(std::vector<std::string> words) {
    words.insert(words.begin(), "probe");
    return Tool_options::parse(probe, words);
}

TEST(Tool_options, UsageListsEveryOptionInAlignedColumns) {
    EXPECT_EQ(Tool_options::usage(probe),
              "Usage: probe [OPTION...] [WORD...]\n"
              "  -b, --bus=BUS      Bus address\n"
              "  -v, --verbose      Verbose\n"
              "  -c, --class=CLASS  A class\n"
              "      --speed=X      Speed\n"
              "  -h, --help         Show this help and end\n"
              "      --version      Print the version and end\n"
              "Notes.\n");
}

TEST(Tool_options, ShortAndLongFormsValuesFlagsAndWordsInOrder) {
    // -b takes the next word even though -weird begins with a dash, and -cvyx is -c with the value
    // vyx, not four flags. --sp is enough for --speed, as no other option begins so. After -- the
    // word -y is plain.
    const Tool_options::result r = parse({"-c", "PLAN", "x", "-v", "-b", "-weird", "--class=ground", "--class",
                                          "telemetry", "-cvyx", "--sp", "2", "--", "-y"});
    ASSERT_TRUE(r.line);
    EXPECT_EQ(r.line->last("bus"), "-weird");
    EXPECT_TRUE(r.line->has("verbose"));
    EXPECT_EQ(r.line->all("class"), (std::vector<std::string>{"PLAN", "ground", "telemetry", "vyx"}));
    EXPECT_EQ(r.line->last("speed"), "2");
    EXPECT_EQ(r.line->words, (std::vector<std::string>{"x", "-y"}));
    EXPECT_FALSE(r.line->last("help"));
}

TEST(Tool_options, ReadingTwiceStartsAfresh) {
    ASSERT_TRUE(parse({"-b", "1:2", "w"}).line);
    const Tool_options::result again = parse({"-v"});
    ASSERT_TRUE(again.line);
    EXPECT_FALSE(again.line->has("bus"));
    EXPECT_TRUE(again.line->words.empty());
}

TEST(Tool_options, HelpVersionAndErrorsEndTheProgram) {
    const std::string usage = Tool_options::usage(probe);
    struct row {
        std::vector<std::string> words;
        std::string text;
        bool to_stdout;
        int status;
        std::string trouble;  // "unknown OPTION", "missing OPTION" or ""
    };
    // The first word that ends the reading decides: in "-b x --help -zz" the help wins over the
    // unknown option, in "-zz -help" the unknown option wins. A value given to a flag, as in
    // --verbose=1, counts as an unknown option.
    const row rows[] = {
        {{"-h"}, usage, true, 0, ""},
        {{"-help"}, usage, true, 0, ""},
        {{"-b", "x", "--help", "-zz"}, usage, true, 0, ""},
        {{"--version", "-zz"}, "probe " + Env::version() + "\n", true, 0, ""},
        {{"--vers"}, "probe " + Env::version() + "\n", true, 0, ""},
        {{"-zz", "-help"}, "probe: unknown option '-z'\n" + usage, false, 2, "unknown -z"},
        {{"--nope=3"}, "probe: unknown option '--nope'\n" + usage, false, 2, "unknown --nope"},
        {{"--ver"}, "probe: unknown option '--ver'\n" + usage, false, 2, "unknown --ver"},  // verbose or version
        {{"-vx"}, "probe: unknown option '-x'\n" + usage, false, 2, "unknown -x"},
        {{"-b"}, "probe: option '-b' needs a value\n" + usage, false, 2, "missing -b"},
        {{"x", "--bus"}, "probe: option '--bus' needs a value\n" + usage, false, 2, "missing --bus"},
        {{"--speed"}, "probe: option '--speed' needs a value\n" + usage, false, 2, "missing --speed"},
        {{"--verbose=1"}, "probe: unknown option '--verbose'\n" + usage, false, 2, "unknown --verbose"},
    };
    for (const row& r : rows) {
        const Tool_options::result got = parse(r.words);
        ASSERT_TRUE(got.exit) << r.words[0];
        EXPECT_EQ(got.exit->text, r.text) << r.words[0];
        EXPECT_EQ(got.exit->to_stdout, r.to_stdout) << r.words[0];
        EXPECT_EQ(got.exit->status, r.status) << r.words[0];
        // Stays empty without a trouble, so the help and version rows also check that none is
        // reported.
        std::string trouble;
        if (got.trouble)
            trouble = (got.trouble->what == Tool_options::problem::kind::unknown_option ? "unknown " : "missing ") +
                      got.trouble->option;
        EXPECT_EQ(trouble, r.trouble) << r.words[0];
    }
}

TEST(Tool_options, PositiveNumbers) {
    EXPECT_DOUBLE_EQ(Tool_options::positive_number("-t", "20"), 20.0);
    EXPECT_DOUBLE_EQ(Tool_options::positive_number("-t", "0.5"), 0.5);
    // The whole text must be a finite number above zero. C's strtod alone would take " 2", "inf"
    // and "nan", and would stop quietly after the 2 of "2x".
    for (const char* bad : {"", "0", "-3", "x", "2x", " 2", "inf", "nan"}) {
        try {
            Tool_options::positive_number("-t", bad);
            ADD_FAILURE() << bad;
        } catch (const errors::InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("-t wants a positive number, not '") + bad + "'");
        }
    }
}

}  // namespace
