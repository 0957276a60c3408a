/*
 * Parses command lines against one small option table and checks the three ways a parse can end: a
 * line of options and words, a help text, or an error. A result holds either a line to go on with
 * or an exit carrying the text, the output stream and the status. Options::positive_number is
 * checked apart, as it takes an option's name and value directly.
 */
#include "common/Options.h"

#include <gtest/gtest.h>

#include "errors/Errors.h"

namespace {

// An empty value name, as for -v, marks a flag that takes no value. The help options are not
// listed here; usage adds them itself.
const Options::spec probe{"probe", "[WORD...]",
                          {{"-b", "BUS", "Bus address"}, {"-v", "", "Verbose"}, {"-c", "CLASS", "A class"}},
                          "Notes.\n"};

Options::result parse(std::vector<std::string> words) {
    // The first word is taken as the program's name, as in argv, and is not parsed.
    words.insert(words.begin(), "probe");
    return Options::parse(probe, words);
}

TEST(Options, UsageListsEveryOption) {
    EXPECT_EQ(Options::usage(probe),
              "Usage: probe [options] [WORD...]\n"
              "  -b BUS\tBus address\n"
              "  -v\tVerbose\n"
              "  -c CLASS\tA class\n"
              "  -help  Display this list of options\n"
              "  --help  Display this list of options\n"
              "Notes.\n");
}

TEST(Options, ValuesFlagsAndWordsInOrder) {
    // -b takes the next word whatever it looks like, so -weird is its value and not an unknown
    // option. After -- the rest are plain words, so -y is kept as one, while -- itself is dropped.
    const Options::result r = parse({"-c", "PLAN", "x", "-v", "-b", "-weird", "-c", "ground", "--", "-y"});
    ASSERT_TRUE(r.line);
    EXPECT_EQ(r.line->last("-b"), "-weird");
    EXPECT_TRUE(r.line->has("-v"));
    EXPECT_EQ(r.line->all("-c"), (std::vector<std::string>{"PLAN", "ground"}));
    EXPECT_EQ(r.line->words, (std::vector<std::string>{"x", "-y"}));
    EXPECT_FALSE(r.line->last("-z"));
}

TEST(Options, HelpAndErrorsEndTheProgram) {
    struct row {
        std::vector<std::string> words;
        std::string first_line;
        bool to_stdout;
        int status;
    };
    // Words are read from left to right and the first one that ends the parse wins: --help hides
    // the unknown -zz after it, but -zz before -help is an error.
    const row rows[] = {
        {{"-help"}, "Usage: probe [options] [WORD...]\n", true, 0},
        {{"-b", "x", "--help", "-zz"}, "Usage: probe [options] [WORD...]\n", true, 0},
        {{"-zz", "-help"}, "probe: unknown option '-zz'\n", false, 2},
        {{"-b"}, "probe: option '-b' needs a value\n", false, 2},
    };
    for (const row& r : rows) {
        const Options::result got = parse(r.words);
        ASSERT_TRUE(got.exit) << r.first_line;
        // Only the start is compared, since an error line is followed by the usage text.
        EXPECT_EQ(got.exit->text.substr(0, r.first_line.size()), r.first_line);
        EXPECT_NE(got.exit->text.find("Usage: probe"), std::string::npos);
        EXPECT_EQ(got.exit->to_stdout, r.to_stdout);
        EXPECT_EQ(got.exit->status, r.status);
    }
}

TEST(Options, PositiveNumbers) {
    EXPECT_DOUBLE_EQ(Options::positive_number("-t", "20"), 20.0);
    EXPECT_DOUBLE_EQ(Options::positive_number("-t", "0.5"), 0.5);
    // The whole text must be a finite number above zero. strtod alone would accept the leading
    // blank, inf and nan, and would stop quietly at the x of 2x.
    for (const char* bad : {"", "0", "-3", "x", "2x", " 2", "inf", "nan"}) {
        try {
            Options::positive_number("-t", bad);
            ADD_FAILURE() << bad;
        } catch (const errors::InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("-t wants a positive number, not '") + bad + "'");
        }
    }
}

}  // namespace
