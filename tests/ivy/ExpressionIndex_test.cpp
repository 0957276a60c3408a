/*
 * Checks the index that the expression lists of several peers share. Each list is joined under a
 * rank, and a visit with a line hands back the entries worth trying on it, by rank and then in the
 * list's own order. An entry handed is only a candidate: its regex still has to be run. The first
 * tests spell out the exact candidates for small sets; the last changes lists at random beside a
 * plain model and compares the index, followed by the regexes, with running everything.
 */
#include "ivy/ExpressionIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ivy/Expressions.h"

namespace {

/// "<rank>:<id>" of every expression the index hands for line, in order.
std::vector<std::string> visited(const ivy::ExpressionIndex& index, std::string_view line) {
    std::vector<std::string> out;
    // No regex is run here, so the result may name expressions that do not match the line.
    index.visit(line, [&out](const ivy::ExpressionIndex::Entry& e) {
        out.push_back(std::to_string(e.rank) + ":" + std::to_string(e.expression->id));
    });
    return out;
}

struct Filed {
    // Declared before the lists, so destroyed after them: a list that goes while filed takes its
    // entries out of the index, which must still exist then.
    ivy::ExpressionIndex index;
    std::map<std::uint64_t, ivy::Expressions> peers;  // by rank

    // Gives the list of that rank, created and joined to the index on first use. The address of
    // the list serves as its owner; a std::map does not move its elements, so that address and the
    // returned reference hold until the rank is erased.
    ivy::Expressions& peer(std::uint64_t rank) {
        ivy::Expressions& e = peers[rank];
        if (!e.filed_in(index, rank, &e))
            e.join(index, rank, &e);
        return e;
    }
};

// Rank 2 is filed first and still comes after rank 1, and within rank 1 the order is 5, 3, 4 as
// added, not by id. The bare "STATUS" is tied to no place in the line, so it is handed for each
// line here, even the empty one.
TEST(ExpressionIndex, HandsWhatMayMatchPeerByPeerInTheirOrder) {
    Filed f;
    f.peer(2).add(1, "^([^ ]*) +(NAV_STATUS( .*|$))");
    f.peer(2).add(2, "^([^ ]*) +(GPS( .*|$))");
    f.peer(1).add(5, "^ground +(NAV_STATUS( .*|$))");
    f.peer(1).add(3, "STATUS");
    f.peer(1).add(4, "^([^ ]*) +(NAV_STATUS( .*|$))");
    f.peer(3).add(1, "^gr");
    f.peer(3).add(2, "^ground ENGINE");
    EXPECT_EQ(visited(f.index, "ground NAV_STATUS 1 2"), (std::vector<std::string>{"1:5", "1:3", "1:4", "2:1", "3:1"}));
    EXPECT_EQ(visited(f.index, "12 GPS"), (std::vector<std::string>{"1:3", "2:2"}));
    // The second word is compared whole: NAV_STATUSX is not NAV_STATUS, though it begins with it.
    EXPECT_EQ(visited(f.index, "12 NAV_STATUSX"), (std::vector<std::string>{"1:3"}));
    // The line is shorter than the prefix "gr", so 3:1 must stay out and nothing may be read past
    // the line's end.
    EXPECT_EQ(visited(f.index, "g"), (std::vector<std::string>{"1:3"}));
    EXPECT_EQ(visited(f.index, ""), (std::vector<std::string>{"1:3"}));
}

TEST(ExpressionIndex, FollowsReplacementsRemovalsAndDepartures) {
    Filed f;
    f.peer(1).add(1, "^([^ ]*) +(NAV( .*|$))");
    f.peer(1).add(2, "^([^ ]*) +(GPS( .*|$))");
    f.peer(2).add(1, "^([^ ]*) +(NAV( .*|$))");
    f.peer(1).add(1, "^12 GPS");  // replaced, in its place, under another key
    EXPECT_EQ(visited(f.index, "12 NAV"), std::vector<std::string>{"2:1"});
    EXPECT_EQ(visited(f.index, "12 GPS"), (std::vector<std::string>{"1:1", "1:2"}));
    // Unlike a replacement, a removal gives up the place in the order, which is why id 1 comes
    // back behind id 2 below.
    f.peer(1).remove(1);
    EXPECT_EQ(visited(f.index, "12 GPS"), std::vector<std::string>{"1:2"});
    f.peer(1).add(1, "^12");  // a new one: after the others
    EXPECT_EQ(visited(f.index, "12 GPS"), (std::vector<std::string>{"1:2", "1:1"}));
    // Destroying the list is enough to take its entries out; no leave() is called first.
    f.peers.erase(1);  // the peer is gone
    EXPECT_EQ(visited(f.index, "12 GPS"), std::vector<std::string>{});
    EXPECT_EQ(visited(f.index, "12 NAV"), std::vector<std::string>{"2:1"});
    f.peers.at(2).leave();
    EXPECT_EQ(f.index.size(), 0u);
    EXPECT_EQ(visited(f.index, "12 NAV"), std::vector<std::string>{});
}

// Prefixes of one, two and three bytes share the first byte 'a'. For "abc" the lengths 1, 2 and 3
// all hit, and the result follows the order of adding (1, 2, 4), not the length of the prefix.
TEST(ExpressionIndex, LooksUpEveryPrefixLengthOfTheFirstByte) {
    Filed f;
    f.peer(1).add(1, "^a");
    f.peer(1).add(2, "^abc");
    f.peer(1).add(3, "^abd");
    f.peer(1).add(4, "^ab");
    f.peer(1).add(5, "^b");
    EXPECT_EQ(visited(f.index, "abc"), (std::vector<std::string>{"1:1", "1:2", "1:4"}));
    EXPECT_EQ(visited(f.index, "ab"), (std::vector<std::string>{"1:1", "1:4"}));
    // With "ab" and "a" gone, the three-byte prefix must still be found although no shorter one is
    // left on the way to it.
    f.peer(1).remove(4);
    f.peer(1).remove(1);
    EXPECT_EQ(visited(f.index, "abc"), std::vector<std::string>{"1:2"});
    EXPECT_EQ(visited(f.index, "b"), std::vector<std::string>{"1:5"});
}

// ---------------------------------------------------------------- randomised

/// Expressions of every kind the analysis meets, around a few names.
std::vector<std::string> expression_pool() {
    // NAV is also the beginning of NAV_STATUS, so shapes that demand the end of the word and
    // shapes that do not give different matches on the same line.
    const std::vector<std::string> names{"NAV", "NAV_STATUS", "GPS", "A"};
    // The '@' is where the name goes. Each shape must hold one: without it the find below gives
    // npos and replace throws std::out_of_range.
    const std::vector<std::string> shapes{
        "^([^ ]*) +(@( .*|$))",
        "^([^ ]+) +(@( .*|$))",
        "^[^ ]* @$",
        "^([^ ]*) +(@ .*)",
        "^([^ ]*) +(@.*)",
        "^([^ ]*) +(@( .*|$))?",
        "^ground +(@( .*|$))",
        "^12 (@.*)",
        "^@",
        "^(?i)@",
        "@",
        "^([^ ]*) +(@( .*|$))|^x",
        "^[^ ]+ +@( |$)",
        "^(?:[^ ]*) +(?:@(?: .*|$))",
    };
    std::vector<std::string> pool{"^ab+c",  "^abc?", "^a\\.b", "^a.b",  "^(NAV|GPS)", "^[gG]round",
                                  "^(.*)$", "^$",    "^ $",    "^END$", "^(ab|ac)",   "x"};
    for (const std::string& shape : shapes)
        for (const std::string& name : names) {
            std::string e = shape;
            e.replace(e.find('@'), 1, name);
            pool.push_back(e);
        }
    return pool;
}

// Joins up to four words with blanks or tabs. The empty word gives lines that begin with a blank
// or have several in a row, and a count of zero gives an empty line before the ending is chosen.
std::string random_line(std::mt19937& random) {
    static const std::vector<std::string> words{"",    "ground", "12",  "NAV",    "NAV_STATUS", "NAVX",
                                                "GPS", "nav",    "A",   "a.b",    "abbc",       "abc",
                                                "ab",  "x",      "END", "Ground", "GPS1"};
    static const std::vector<std::string> blanks{" ", "  ", "\t", " \t"};
    std::string line;
    const int count = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            line += blanks[std::uniform_int_distribution<std::size_t>(0, blanks.size() - 1)(random)];
        line += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
    }
    // Three draws in six leave the line as it is; the others end it with a line feed, CR LF or a
    // blank, which matter to expressions ending in "$".
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
    case 0:
        line += "\n";
        break;
    case 1:
        line += "\r\n";
        break;
    case 2:
        line += " ";
        break;
    default:
        break;
    }
    return line;
}

/// One peer as the test knows it: its expressions in its order.
struct Model {
    // Kept by the rules the list has to follow: a replaced id keeps its position, a removed one
    // that is added again goes to the end.
    std::vector<std::pair<long, std::string>> expressions;
    bool filed = false;
};

// Many peers changing their lists at random: for every line, the matches
// found through the index are those of running every filed peer's every
// expression in order, and what it hands may match and comes once.
TEST(ExpressionIndex, FindsWhatRunningEveryExpressionFinds) {
    const std::vector<std::string> pool = expression_pool();
    // Each expression text is compiled once and kept to the end of the test, so the references
    // handed out by the lambda stay valid.
    std::map<std::string, std::unique_ptr<ivy::Regex>> compiled;
    auto regex = [&compiled](const std::string& e) -> const ivy::Regex& {
        auto& r = compiled[e];
        if (!r)
            r = std::make_unique<ivy::Regex>(e);
        return *r;
    };
    // A fixed seed, so a failing step comes back when the test is run again with the same standard
    // library.
    std::mt19937 random(20270103);
    constexpr std::uint64_t peer_count = 6;
    ivy::ExpressionIndex index;
    // Sized once and never grown: the address of each list is what it is joined with. The index
    // stands above it so that it outlives the lists.
    std::vector<ivy::Expressions> lists(peer_count);
    std::vector<Model> models(peer_count);
    // Gives 0 to n - 1; n must not be zero, since n - 1 would wrap around.
    auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::size_t lines_compared = 0;
    for (int step = 0; step < 3000; ++step) {
        const std::size_t p = pick(peer_count);
        Model& model = models[p];
        ivy::Expressions& list = lists[p];
        // Only twelve ids per peer, so additions often meet an id in use and become replacements.
        const long id = static_cast<long>(pick(12));
        auto same = std::find_if(model.expressions.begin(), model.expressions.end(),
                                 [id](const auto& e) { return e.first == id; });
        // One draw in ten removes, one joins or leaves, one moves the list, and the other seven
        // add or replace. Whatever is done to the list is done to the model in the same step.
        switch (pick(10)) {
        case 0:
            list.remove(id);
            if (same != model.expressions.end())
                model.expressions.erase(same);
            break;
        case 1:
            // Ranks are p + 1, rising with the position in lists, so the loop over q below builds
            // the expected matches in the order of the index.
            if (model.filed)
                list.leave();
            else
                list.join(index, p + 1, &list);
            model.filed = !model.filed;
            break;
        case 2: {
            // Moved as a whole: it is filed nowhere until joined again.
            ivy::Expressions moved = std::move(list);
            list = std::move(moved);
            model.filed = false;
            break;
        }
        default: {
            const std::string& e = pool[pick(pool.size())];
            ASSERT_NE(list.add(id, e), ivy::Expressions::Added::Invalid) << e;
            if (same != model.expressions.end())
                same->second = e;
            else
                model.expressions.emplace_back(id, e);
        }
        }
        for (int l = 0; l < 4; ++l) {
            const std::string line = random_line(random);
            std::vector<std::string> expected, found;
            std::vector<std::string_view> groups;
            for (std::size_t q = 0; q < peer_count; ++q) {
                // What this peer's expressions match when run one by one, filed or not. The list's
                // own match() needs no index and must agree with it; only filed peers count
                // towards what the index should find.
                std::vector<std::string> alone;
                for (const auto& [eid, e] : models[q].expressions)
                    if (regex(e).search(line, groups)) {
                        // The captured groups are part of the text compared, so a match with the
                        // wrong groups fails as well.
                        std::string m = std::to_string(q + 1) + ":" + std::to_string(eid);
                        for (std::string_view g : groups)
                            m += "," + std::string(g);
                        alone.push_back(m);
                        if (models[q].filed)
                            expected.push_back(m);
                    }
                std::vector<std::string> one_peer;
                lists[q].match(line, [&](long eid, const std::vector<std::string_view>& g) {
                    std::string m = std::to_string(q + 1) + ":" + std::to_string(eid);
                    for (std::string_view v : g)
                        m += "," + std::string(v);
                    one_peer.push_back(m);
                });
                ASSERT_EQ(one_peer, alone) << "line '" << line << "'";
            }
            // Told apart by address, because two peers may hold the same id and the same text.
            std::set<const ivy::Expression*> seen;
            index.visit(line, [&](const ivy::ExpressionIndex::Entry& entry) {
                EXPECT_TRUE(seen.insert(entry.expression).second) << "handed twice";
                EXPECT_TRUE(ivy::may_match(entry.expression->key, line, ivy::second_word_of(line)));
                // The key only lets a line through; the regex decides. Leaving out candidates that
                // fail here is what makes found comparable with expected.
                if (entry.expression->regex.search(line, groups)) {
                    std::string m = std::to_string(entry.rank) + ":" + std::to_string(entry.expression->id);
                    for (std::string_view g : groups)
                        m += "," + std::string(g);
                    found.push_back(m);
                }
            });
            ASSERT_EQ(found, expected) << "line '" << line << "' at step " << step;
            // Counts the lines on which at least one filed expression matched, out of 12000 tried.
            lines_compared += expected.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(lines_compared, 1000u);  // the comparison met matches, not only silence
}

}  // namespace
