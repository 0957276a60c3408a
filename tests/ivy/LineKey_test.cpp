#include "ivy/LineKey.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Kind = ivy::LineKey::Kind;

struct Classified {
    const char* expression;
    Kind kind;
    std::string text;
};

const Classified classified[] = {
    // The message layer's shape and its plain variants: the second word.
    {"^([^ ]*) +(NAV_STATUS( .*|$))", Kind::Word, "NAV_STATUS"},
    {"^([^ ]+) +(NAV_STATUS( .*|$))", Kind::Word, "NAV_STATUS"},
    {"^(?:[^ ]*) +(?:NAV(?: .*|$))", Kind::Word, "NAV"},
    {"^[^ ]* NAV$", Kind::Word, "NAV"},
    {"^[^ ]+ +NAV( |$)", Kind::Word, "NAV"},
    {"^([^ ]*) +(NAV .*)", Kind::Word, "NAV"},
    {"^([^ ]*)\\ +(NAV\\ .*)", Kind::Word, "NAV"},
    {"^([^ ]*) +(WIND\\_1( .*|$))", Kind::Word, "WIND_1"},  // an escaped byte is itself
    {"^([^ ]*) +(A\\x{09}B( .*|$))", Kind::Word, "A\tB"},
    {"^([^ ]*) +(\\x41\\x42( .*|$))", Kind::Word, "AB"},
    {"^([^ ]*) +(NAV( .*|$))x", Kind::Word, "NAV"},  // more after it only narrows it
    // Not that shape for sure: the next key that holds, or none.
    {"^([^ ]*) +(NAV.*)", Kind::None, ""},            // NAVX matches
    {"^([^ ]*) +(NAV( .*|$))?", Kind::None, ""},      // the name is optional
    {"^([^ ]*) +(NAV( .*|$)?)", Kind::None, ""},      // so is its end
    {"^([^ ]*) +(NA?V( .*|$))", Kind::None, ""},      // a quantifier in the name
    {"^([^ ]*) +(NAV+( .*|$))", Kind::None, ""},      // NAVV matches
    {"^([^ ]*) *(NAV( .*|$))", Kind::None, ""},       // "xNAV" matches
    {"^([^ ]*) +(NAV|GPS)( .*|$)", Kind::None, ""},   // an alternation of names
    {"^([^ ]*) +(A\\ B( .*|$))", Kind::Word, "A"},    // a blank ends the word
    {"^([^ ]*) +(A\\x{0a}( .*|$))", Kind::None, ""},  // a line end in the name
    {"^([^ ]*) +(( .*|$))", Kind::None, ""},          // no name
    {"^([^ ]*) +(?i)(NAV( .*|$))", Kind::None, ""},   // an inline option
    {"^([^ ]*) +(NAV( .*|$))|^GPS", Kind::None, ""},  // an alternative at the top
    {"^(\\S*) +(NAV( .*|$))", Kind::None, ""},        // another sender word
    {"([^ ]*) +(NAV( .*|$))", Kind::None, ""},        // not anchored
    // A literal prefix.
    {"^env_task (.*)", Kind::Prefix, "env_task "},
    {"^ground +(NAV( .*|$))", Kind::Prefix, "ground "},  // one blank at least
    {"^PING (.*)", Kind::Prefix, "PING "},
    {"^END$", Kind::Prefix, "END"},
    {"^abc?", Kind::Prefix, "ab"},  // c may be absent
    {"^abc*", Kind::Prefix, "ab"},
    {"^abc{0,2}", Kind::Prefix, "ab"},
    {"^ab+c", Kind::Prefix, "ab"},  // b once at least, then stop
    {"^a\\.b", Kind::Prefix, "a.b"},
    {"^a.b", Kind::Prefix, "a"},
    {"^a\\x{2e}b\\x2E", Kind::Prefix, "a.b."},
    {"^\\$x", Kind::Prefix, "$x"},
    {"^ab(c|d)", Kind::Prefix, "ab"},
    {"^ab[cd]", Kind::Prefix, "ab"},
    {"^ab\\d", Kind::Prefix, "ab"},
    {"^ab\\Ecd", Kind::Prefix, "ab"},  // \E alone: stop there
    {"^0123456789012345678901234567890123456789", Kind::Prefix, "01234567890123456789012345678901"},
    {"^(abc|abd)", Kind::None, ""},         // the library's first byte is no key:
    {"^[aA]BC", Kind::None, ""},            // it is 'a' here, and "ABC" matches
    {"^([^ ]*) +NAV_REQ", Kind::None, ""},  // neither
    // No key.
    {"^(?i)abc", Kind::None, ""},  // "ABC" matches
    {"(?i)^abc", Kind::None, ""},
    {"^(?x) a b", Kind::None, ""},
    {"^(?m)abc", Kind::None, ""},
    {"^ab(?i)c", Kind::None, ""},
    {"^ab(?=c)", Kind::None, ""},
    {"^a(?#c)b", Kind::None, ""},
    {"(*CR)^abc", Kind::None, ""},
    {"^ab(*ACCEPT)c", Kind::None, ""},
    {"^\\Qa.b\\E", Kind::None, ""},
    {"^a|b", Kind::None, ""},
    {"^ab|^cd", Kind::None, ""},
    {"^[[:alpha:]]|x]", Kind::None, ""},  // a bracket in a class
    {"^a\\c(|b", Kind::None, ""},         // \c takes the "("
    {"^a?b", Kind::None, ""},
    {"^", Kind::None, ""},
    {"^.*", Kind::None, ""},
    {"^(.*)$", Kind::None, ""},
    {"abc", Kind::None, ""},
    {"EVENT (.*)", Kind::None, ""},
};

void PrintTo(const Classified& c, std::ostream* out) { *out << c.expression; }

class LineKeyOf : public testing::TestWithParam<Classified> {};

TEST_P(LineKeyOf, IsWhatEveryMatchingLineHolds) {
    const Classified& c = GetParam();
    const ivy::LineKey key = ivy::line_key_of(ivy::Regex(c.expression));
    EXPECT_EQ(key.kind, c.kind) << c.expression;
    EXPECT_EQ(key.text, c.text) << c.expression;
}

INSTANTIATE_TEST_SUITE_P(Table, LineKeyOf, testing::ValuesIn(classified));

struct Worded {
    const char* line;
    const char* word;
};

const Worded worded[] = {
    {"12 NAV_STATUS 3 5", "NAV_STATUS"},
    {"12 NAV_STATUS", "NAV_STATUS"},  // at the end
    {"12 NAV_STATUS\n", "NAV_STATUS"},
    {"12 NAV_STATUS\r\n", "NAV_STATUS"},
    {" NAV x", "NAV"},       // an empty first word
    {"12    NAV x", "NAV"},  // several blanks
    {"12\tNAV x", "x"},      // a tab is not a blank
    {"12 NAV\tx y", "NAV\tx"},
    {"12 NAVX 1", "NAVX"},
    {"NAV", ""},
    {"12 ", ""},
    {"", ""},
};

void PrintTo(const Worded& w, std::ostream* out) { *out << '"' << w.line << '"'; }

class SecondWord : public testing::TestWithParam<Worded> {};

TEST_P(SecondWord, IsTheWordAfterTheFirstBlanks) { EXPECT_EQ(ivy::second_word_of(GetParam().line), GetParam().word); }

INSTANTIATE_TEST_SUITE_P(Table, SecondWord, testing::ValuesIn(worded));

// The cases the analysis is about, each against the expression itself: the
// key never leaves out a line the expression matches.
TEST(LineKey, NeverLeavesOutAMatchingLine) {
    const std::vector<std::string> lines{
        "12 NAV x",   "12 NAV", "12 NAV\n", " NAV x", "12   NAV", "12\tNAV x", "12 NAVX", "NAV",
        "ground NAV", "ABC",    "abc",      "ab",     "abbc",     "a.b",       "END",     "END\n",
    };
    const std::vector<std::string> expressions{
        "^([^ ]*) +(NAV( .*|$))",
        "^[^ ]* NAV$",
        "^ground +(NAV( .*|$))",
        "^(?i)abc",
        "^[aA]BC",
        "^abc?",
        "^ab+c",
        "^a\\.b",
        "^END$",
        "^([^ ]+) +(NAV .*)",
        "^[^ ]+ +NAV( |$)",
    };
    for (const std::string& expression : expressions) {
        const ivy::Regex regex(expression);
        const ivy::LineKey key = ivy::line_key_of(regex);
        for (const std::string& line : lines) {
            std::vector<std::string_view> groups;
            if (regex.search(line, groups)) {
                EXPECT_TRUE(ivy::may_match(key, line, ivy::second_word_of(line))) << expression << " on " << line;
            }
        }
    }
}

}  // namespace
