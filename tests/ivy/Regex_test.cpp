/*
 * Runs a table of searches through ivy::Regex and compares the match result and the captured
 * groups, then checks two failures apart: an expression that does not compile throws from the
 * constructor, and a search that backtracks too much returns false instead of throwing.
 */
#include "ivy/Regex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors/Errors.h"

namespace {

struct Search {
    std::string expression;
    std::string text;
    bool matches;
    // One entry per parenthesised group, in order, without the whole match: HELLO has no group, so
    // it matches and gives an empty list. Not compared when matches is false.
    std::vector<std::string> groups;
};

const Search searches[] = {
    {"^([^ ]*) +(NAV_STATUS( .*|$))",
     "12 NAV_STATUS 3 5 120 7 0.5 0 0 0 0",
     true,
     {"12", "NAV_STATUS 3 5 120 7 0.5 0 0 0 0", " 3 5 120 7 0.5 0 0 0 0"}},
    {"^([^ ]*) +(NAV_STATUS( .*|$))", "12 NAV_STATUS", true, {"12", "NAV_STATUS", ""}},
    {"^([^ ]*) +(NAV( .*|$))", "12 NAV_STATUS 3", false, {}},
    {"HELLO", "say HELLO", true, {}},  // a search, not a whole-line match
    {"^HELLO", "say HELLO", false, {}},
    {"hello", "HELLO", false, {}},       // case-sensitive
    {"^(a)?(b)", "b", true, {"", "b"}},  // unset group: empty
    {"^(a)|(b)", "a", true, {"a", ""}},  // trailing unset group: empty
    {"^()(x*)$", "", true, {"", ""}},
    {"^(P)(I)(N)G", "PING", true, {"P", "I", "N"}},
};

class RegexSearch : public testing::TestWithParam<Search> {};

TEST_P(RegexSearch, GivesEveryGroup) {
    const Search& s = GetParam();
    ivy::Regex regex(s.expression);
    std::vector<std::string> groups;
    ASSERT_EQ(regex.search(s.text, groups), s.matches);
    if (s.matches) {
        EXPECT_EQ(groups, s.groups);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RegexSearch, testing::ValuesIn(searches));

TEST(Regex, ThatDoesNotCompileGivesTheCompilersText) {
    EXPECT_THAT([] { ivy::Regex("a(b"); },
                testing::ThrowsMessage<errors::InvalidArgument>(testing::StartsWith("missing closing parenthesis")));
    // The expression is 3 characters long, so offset 3 is its end, where the group is still open.
    EXPECT_THAT([] { ivy::Regex("a(b"); },
                testing::ThrowsMessage<errors::InvalidArgument>(testing::EndsWith(" at offset 3")));
}

TEST(Regex, CatastrophicBacktrackingIsBoundedAndCountsAsNoMatch) {
    ivy::Regex hostile("^(a+)+$");
    const std::string text = std::string(40, 'a') + "b";
    std::vector<std::string> groups;
    // Unbounded, this search takes 2^40 steps: the test would never end.
    EXPECT_FALSE(hostile.search(text, groups));
    // The same object searches again: giving up on one text must not spoil the next search.
    EXPECT_TRUE(hostile.search("aaaa", groups));
}

}  // namespace
