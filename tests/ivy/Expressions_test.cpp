/*
 * Checks the list of expressions one peer holds, mostly without an index. Expressions are added,
 * replaced and removed by id, then a line is matched and the callbacks are compared in order: an
 * id keeps its place when replaced and loses it when removed. The other tests cover the bounds in
 * number and bytes, the error text, the matching budget shared by a line, and the list keeping the
 * index it has joined up to date.
 */
#include "ivy/Expressions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// "<id>:<group>,<group>" for each match, in order.
std::vector<std::string> matches(const ivy::Expressions& e, std::string_view line) {
    std::vector<std::string> out;
    e.match(line, [&out](long id, const std::vector<std::string_view>& groups) {
        std::string m = std::to_string(id) + ":";
        // An expression without groups leaves nothing after the colon, as in "2:".
        for (std::size_t i = 0; i < groups.size(); ++i)
            m += (i ? "," : "") + std::string(groups[i]);
        out.push_back(m);
    });
    return out;
}

struct Case {
    // Becomes part of the generated test's name, so it must be unique in the table and hold no
    // blanks.
    const char* name;
    // "+<id> <expression>" adds, "-<id>" removes.
    std::vector<std::string> steps;
    std::string line;
    std::vector<std::string> expected;
};

// The ids are deliberately not in rising order where order is checked: 5, 2, 9 must come back as
// sent. Removing an id that was never added, as "-7" does, changes nothing. In "^a|b" the anchor
// binds only the first alternative, so "xb" matches through the second.
const Case cases[] = {
    {"InTheOrderSentAnchoredOrNot",
     {"+5 ^env_task (EVENT .*)", "+2 (EVENT) 3", "+9 ^env_task EVENT (\\d)", "+1 ^ground"},
     "env_task EVENT 3 READY",
     {"5:EVENT 3 READY", "2:EVENT", "9:3"}},
    {"ReplacedKeepsItsPlace", {"+1 ^a(.)", "+2 ^(a)", "+1 (b)"}, "ab", {"1:b", "2:a"}},
    {"ReplacedMayMoveBetweenIndexes", {"+1 ^x", "+2 b", "+1 ^(a)"}, "ab", {"1:a", "2:"}},
    {"RemovedIsForgotten", {"+1 ^a", "+2 a", "-1", "-7"}, "a", {"2:"}},
    {"AlternativesThatAreNotAllAnchoredAreTriedOnEveryLine", {"+1 ^a|b", "+2 ^(?:ab|ac)"}, "xb", {"1:"}},
    {"AnEmptyLineIsMatchedByWhatAllowsIt", {"+1 ^$", "+2 ^a"}, "", {"1:"}},
};

class ExpressionsCase : public testing::TestWithParam<Case> {};

TEST_P(ExpressionsCase, MatchInThePeersOrder) {
    ivy::Expressions e;
    for (const std::string& step : GetParam().steps) {
        const std::size_t blank = step.find(' ');
        // For "+5 ^x" the blank is at 2 and substr(1, 2) is "5 ", where stol stops at the blank.
        // For "-1" find gives npos, and substr takes the rest, "1".
        const long id = std::stol(step.substr(1, blank));
        if (step[0] == '+')
            ASSERT_NE(e.add(id, step.substr(blank + 1)), ivy::Expressions::Added::Invalid) << e.error();
        else
            e.remove(id);
    }
    EXPECT_EQ(matches(e, GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ExpressionsCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Expressions, AreBoundedInNumberAndReplacingOneIsNotAnotherOne) {
    ivy::Expressions e;
    for (long id = 0; id < static_cast<long>(ivy::expression_limit); ++id)
        ASSERT_EQ(e.add(id, "^x" + std::to_string(id) + "$"), ivy::Expressions::Added::New);
    // A new id is refused when the list is full, while replacing id 3 passes because the number
    // does not grow.
    EXPECT_EQ(e.add(100000, "^y"), ivy::Expressions::Added::Refused);
    EXPECT_EQ(e.add(3, "^(y)"), ivy::Expressions::Added::Replaced);
    EXPECT_EQ(matches(e, "y"), std::vector<std::string>{"3:y"});
    EXPECT_EQ(matches(e, "x999"), std::vector<std::string>{"999:"});
    // One removal makes room for exactly the id refused above, which now counts as New: the
    // refusal left nothing behind.
    e.remove(4);
    EXPECT_EQ(e.add(100000, "^y"), ivy::Expressions::Added::New);
    EXPECT_EQ(e.size(), ivy::expression_limit);
}

// Weighed as well as counted: past the bytes of expression text a peer may
// hold, an AddRegexp is refused and nothing is kept; a replacement is
// weighed by what it adds, a removal gives its bytes back.
TEST(Expressions, AreBoundedInBytes) {
    ivy::Expressions e;
    // A sixteenth of 262144 is 16384 bytes, so sixteen of them fill the allowance to the last byte
    // and even "b" is too much.
    const std::string big(ivy::expression_bytes_limit / 16, 'a');
    for (long id = 0; id < 16; ++id)
        ASSERT_EQ(e.add(id, big), ivy::Expressions::Added::New) << e.error();
    EXPECT_EQ(e.bytes(), ivy::expression_bytes_limit);
    EXPECT_EQ(e.add(16, "b"), ivy::Expressions::Added::TooLarge);
    EXPECT_EQ(e.pattern_of(16), nullptr);
    // Swapping 16384 bytes for the 7 of "^short$" frees 16377, enough for the one byte of "b".
    EXPECT_EQ(e.add(15, "^short$"), ivy::Expressions::Added::Replaced);
    EXPECT_EQ(e.add(16, "b"), ivy::Expressions::Added::New);
    e.remove(0);
    // Ids 1 to 14 are still big: 14 * 16384 + 7 + 1 = 229384 bytes.
    EXPECT_EQ(e.bytes(), 14 * big.size() + 7 + 1);
    // 32760 bytes are free and two big ones need 32768, so this misses by eight; a single one
    // fits.
    EXPECT_EQ(e.add(0, big + big), ivy::Expressions::Added::TooLarge);
    EXPECT_EQ(e.add(0, big), ivy::Expressions::Added::New);
    EXPECT_EQ(ivy::refusal_error(ivy::Expressions::Added::TooLarge),
              "expressions too large: 262144 bytes at most in all, this one is refused");
}

// Odd ids are anchored and even ones are not. The two loops remove the ids with remainder 0 and 1
// by four, half of the list, and the survivors 2, 3, 6, 7 and so on must still alternate between
// both kinds in the order added.
TEST(Expressions, ManyRemovalsKeepTheOrder) {
    ivy::Expressions e;
    for (long id = 0; id < 200; ++id)
        e.add(id, id % 2 ? "^a" : "a");
    for (long id = 0; id < 200; id += 4)
        e.remove(id);
    for (long id = 1; id < 200; id += 4)
        e.remove(id);
    std::vector<std::string> expected;
    for (long id = 2; id < 200; id += 4) {
        expected.push_back(std::to_string(id) + ":");
        expected.push_back(std::to_string(id + 1) + ":");
    }
    EXPECT_EQ(matches(e, "a"), expected);
}

TEST(Expressions, ListTheKeptOnesInTheOrderSentThroughRemovalsAndReplacements) {
    ivy::Expressions e;
    for (long id = 0; id < 40; ++id)
        e.add(id, "p" + std::to_string(id));
    for (long id = 0; id < 40; id += 2)  // enough dead slots to compact
        e.remove(id);
    e.remove(39);
    e.add(1, "q1");  // in its place
    // A replacement that fails must not cost the peer the expression it already had.
    e.add(1, "(");   // does not compile: q1 stays
    std::vector<std::string> expected{"q1"};
    for (long id = 3; id < 39; id += 2)
        expected.push_back("p" + std::to_string(id));
    EXPECT_EQ(e.patterns(), expected);
    ASSERT_NE(e.pattern_of(1), nullptr);
    EXPECT_EQ(*e.pattern_of(1), "q1");
    EXPECT_EQ(e.pattern_of(2), nullptr);
    EXPECT_EQ(e.pattern_of(39), nullptr);
}

TEST(Expressions, ThatDoNotCompileGiveTheCompilersText) {
    ivy::Expressions e;
    EXPECT_EQ(e.add(1, "a(b"), ivy::Expressions::Added::Invalid);
    // Offset 3 is the end of "a(b", where the parenthesis was still awaited.
    EXPECT_EQ(e.error(), "missing closing parenthesis at offset 3");
    EXPECT_EQ(e.size(), 0u);
}

TEST(Expressions, BacktrackingSpendsTheBudgetOfTheLine) {
    ivy::Expressions e;
    // The nested repetition can split the words in very many ways, and the line has no "!" or "?"
    // at its end to let any of them succeed. The budget belongs to the line, not to each
    // expression: once it is spent, id 50 is not reported although "^(ground)" would match, and
    // over_budget tells the caller that the result is incomplete.
    for (long id = 0; id < 50; ++id)
        e.add(id, "^(\\S+ ?)+[!?]$");
    e.add(50, "^(ground)");
    const std::string line = "ground NAV_STATUS 3 10 0 12 3 4.5 and some more words to split";
    int seen = 0;
    const auto r = e.match(line, [&seen](long, const auto&) { ++seen; });
    EXPECT_TRUE(r.over_budget);
    EXPECT_EQ(seen, 0);
}

// A list filed in an index stays filed through its changes, and leaves it
// whole: when told to, when moved, when it goes.
TEST(Expressions, KeepTheirIndexInStep) {
    ivy::ExpressionIndex index;
    // Only its address is used, as the identity of the owner.
    int owner = 0;
    {
        ivy::Expressions e;
        e.add(1, "^env_task");
        // Joining files what the list already holds; later additions are filed as they come.
        e.join(index, 7, &owner);
        EXPECT_TRUE(e.filed_in(index, 7, &owner));
        EXPECT_FALSE(e.filed_in(index, 8, &owner));
        EXPECT_EQ(index.size(), 1u);
        e.add(2, "NAV");
        e.add(1, "^([^ ]*) +(GPS( .*|$))");  // replaced: filed under its new key
        EXPECT_EQ(index.size(), 2u);
        e.remove(2);
        EXPECT_EQ(index.size(), 1u);
        e.leave();
        EXPECT_EQ(index.size(), 0u);
        e.join(index, 7, &owner);
        // The move carries the expressions but not the filing, so the new list has to join by
        // itself.
        ivy::Expressions moved = std::move(e);
        EXPECT_EQ(index.size(), 0u);
        EXPECT_EQ(moved.size(), 1u);
        moved.join(index, 7, &owner);
        EXPECT_EQ(index.size(), 1u);
    }
    // The list was still filed when its scope ended, and its destructor emptied the index.
    EXPECT_EQ(index.size(), 0u);
}

}  // namespace
