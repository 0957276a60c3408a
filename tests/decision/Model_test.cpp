#include "Model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "errors/Errors.h"

namespace {

using Model::Planning_times;
using Model::Solution;

/// A small problem: goal positions, kinds, scores; aircraft counts, flags,
/// speeds. Legs are straight lines from HOME at (0, 0) and back.
struct Case {
    std::vector<std::pair<double, double>> where;
    std::vector<int> kinds;
    std::vector<long> scores;
    std::vector<int> counts;
    std::vector<bool> flags;
    std::vector<double> speeds;

    int goals() const { return static_cast<int>(kinds.size()); }
    int acs() const { return static_cast<int>(counts.size()); }

    Planning_times times() const {
        const int g = goals(), n = g + 2 * acs();
        Planning_times t;
        t.scores = scores;
        for (double speed : speeds) {
            auto pos = [&](int k) { return k < g ? where[k] : std::pair<double, double>{0.0, 0.0}; };
            std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    m[i][j] = std::hypot(pos(i).first - pos(j).first, pos(i).second - pos(j).second) / speed;
            t.seconds.push_back(m);
        }
        return t;
    }
};

/// Leg in the model's ticks.
long ticks(const Planning_times& t, int a, int i, int j) {
    return std::lround(t.seconds[a][i][j] / Model::tick_seconds);
}

struct Outcome {
    long left_out = 0;
    long makespan = 0;
    bool operator==(const Outcome&) const = default;
};

/// Checks that the solution is one circuit whose routes respect the
/// capabilities, and gives its objective.
Outcome check_solution(const Case& c, const Solution& s) {
    const int g = c.goals(), a_count = c.acs(), n = g + 2 * a_count;
    EXPECT_EQ(static_cast<int>(s.size()), n);
    std::vector<bool> seen(n, false);
    int k = 0;
    for (int step = 0; step < n; ++step) {
        EXPECT_FALSE(seen[k]) << "node " << k << " twice";
        seen[k] = true;
        k = s[k];
    }
    EXPECT_EQ(k, 0) << "not one circuit";
    const Planning_times t = c.times();
    std::vector<bool> served(g, false);
    Outcome o;
    for (int a = 0; a < a_count; ++a) {
        int drops = 0;
        long time = 0;
        int at = g + a_count + a;
        while (!(at >= g && at < g + a_count)) {
            int next = s[at];
            time += ticks(t, a, at, next);
            at = next;
            if (at < g) {
                served[at] = true;
                if (c.kinds[at] == Model::drop_code) ++drops;
                else EXPECT_TRUE(c.flags[a]) << "goal " << at << " on aircraft " << a << " without flag";
            }
        }
        EXPECT_EQ(at, g + a) << "route of aircraft " << a << " ends at another's stop";
        EXPECT_LE(drops, c.counts[a]);
        o.makespan = std::max(o.makespan, time);
    }
    for (int q = 0; q < g; ++q)
        if (!served[q]) o.left_out += std::max(c.scores[q], 0L);
    return o;
}

/// The best (left_out, makespan) by enumerating every assignment and every
/// order of each aircraft's goals.
Outcome brute_force(const Case& c) {
    const int g = c.goals(), a_count = c.acs();
    const Planning_times t = c.times();
    Outcome best{std::numeric_limits<long>::max(), std::numeric_limits<long>::max()};
    std::vector<int> owner(g, 0);
    auto route_time = [&](int a, std::vector<int> mine) {
        std::sort(mine.begin(), mine.end());
        long shortest = std::numeric_limits<long>::max();
        do {
            long time = 0;
            int at = g + a_count + a;
            for (int q : mine) {
                time += ticks(t, a, at, q);
                at = q;
            }
            time += ticks(t, a, at, g + a);
            shortest = std::min(shortest, time);
        } while (std::next_permutation(mine.begin(), mine.end()));
        return shortest;
    };
    long combinations = 1;
    for (int q = 0; q < g; ++q) combinations *= a_count + 1;
    for (long code = 0; code < combinations; ++code) {
        long rest = code;
        for (int q = 0; q < g; ++q) {
            owner[q] = static_cast<int>(rest % (a_count + 1));
            rest /= a_count + 1;
        }
        bool ok = true;
        Outcome o;
        for (int a = 0; a < a_count && ok; ++a) {
            std::vector<int> mine;
            int drops = 0;
            for (int q = 0; q < g; ++q)
                if (owner[q] == a) {
                    mine.push_back(q);
                    if (c.kinds[q] == Model::drop_code) ++drops;
                    else if (!c.flags[a]) ok = false;
                }
            if (drops > c.counts[a]) ok = false;
            if (ok) o.makespan = std::max(o.makespan, route_time(a, mine));
        }
        if (!ok) continue;
        for (int q = 0; q < g; ++q)
            if (owner[q] == a_count) o.left_out += std::max(c.scores[q], 0L);
        if (std::tie(o.left_out, o.makespan) < std::tie(best.left_out, best.makespan)) best = o;
    }
    return best;
}

struct Outcomes {
    std::vector<Solution> solutions;
    std::vector<std::string> traces;
    long progress_calls = 0;
};

Outcomes solve(const Case& c, Model::Options options = {}) {
    Outcomes r;
    Model::cp_solve([&](const Solution& s) { r.solutions.push_back(s); }, [&](long) { ++r.progress_calls; }, c.kinds,
                    c.counts, c.flags, c.times(), [&](const std::string& line) { r.traces.push_back(line); }, options);
    return r;
}

Case random_case(unsigned seed, int goals, int acs) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-2000.0, 2000.0);
    std::uniform_int_distribution<int> kind(0, 2), score(1, 9), balls(0, 2);
    Case c;
    for (int q = 0; q < goals; ++q) {
        c.where.push_back({coord(rng), coord(rng)});
        c.kinds.push_back(kind(rng));
        c.scores.push_back(score(rng));
    }
    for (int a = 0; a < acs; ++a) {
        c.counts.push_back(balls(rng));
        c.flags.push_back(rng() % 3 != 0);
        c.speeds.push_back(10.0 + a * 5.0);
    }
    return c;
}

class Optimum : public ::testing::TestWithParam<unsigned> {};

TEST_P(Optimum, LastSolutionIsTheBruteForceOptimumAndEverySolutionImproves) {
    for (auto [goals, acs] : {std::pair{4, 2}, std::pair{5, 2}, std::pair{3, 3}}) {
        Case c = random_case(GetParam(), goals, acs);
        Outcomes r = solve(c);
        ASSERT_FALSE(r.solutions.empty());
        Outcome previous{std::numeric_limits<long>::max(), std::numeric_limits<long>::max()};
        for (const Solution& s : r.solutions) {
            Outcome o = check_solution(c, s);
            EXPECT_LT(std::tie(o.left_out, o.makespan), std::tie(previous.left_out, previous.makespan));
            previous = o;
        }
        EXPECT_EQ(previous, brute_force(c)) << "seed " << GetParam() << " goals " << goals << " acs " << acs;
        ASSERT_EQ(r.traces.size(), 1u);
        EXPECT_THAT(r.traces[0], ::testing::HasSubstr("optimum proved"));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Optimum, ::testing::Range(1u, 13u));

std::vector<int> route(const Case& c, const Solution& s, int a) {
    std::vector<int> goals;
    for (int at = s[c.goals() + c.acs() + a]; at < c.goals(); at = s[at]) goals.push_back(at);
    return goals;
}

TEST(Capabilities, GoalNoAircraftCanServeIsLeftOutAndTheRestServed) {
    // One aircraft with one ball and no video: the search and identify goals
    // cannot be served, the drop can.
    Case c{{{100, 0}, {200, 0}, {300, 0}}, {Model::search_code, Model::drop_code, Model::identify_code},
           {5, 1, 7}, {1}, {false}, {10.0}};
    Outcomes r = solve(c);
    ASSERT_FALSE(r.solutions.empty());
    EXPECT_EQ(route(c, r.solutions.back(), 0), std::vector<int>{1});
    EXPECT_EQ(check_solution(c, r.solutions.back()).left_out, 12);
}

TEST(Capabilities, BallsGoToTheBestScoresAndVideoGoalsToTheVideoAircraft) {
    // Aircraft 0: two balls, no video; aircraft 1: video, no ball. Three
    // drops for two balls: the lowest score is left out.
    Case c{{{100, 0}, {0, 100}, {-100, 0}, {0, -100}},
           {Model::drop_code, Model::drop_code, Model::drop_code, Model::identify_code},
           {4, 1, 6, 3}, {2, 0}, {false, true}, {10.0, 10.0}};
    Outcomes r = solve(c);
    const Solution& best = r.solutions.back();
    auto mine = route(c, best, 0);
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(mine, (std::vector<int>{0, 2}));
    EXPECT_EQ(route(c, best, 1), std::vector<int>{3});
}

TEST(Capabilities, ShorterMakespanByUsingTheFasterAircraft) {
    // One goal far east; aircraft 1 flies twice as fast.
    Case c{{{1000, 0}}, {Model::identify_code}, {1}, {0, 0}, {true, true}, {10.0, 20.0}};
    Outcomes r = solve(c);
    EXPECT_EQ(route(c, r.solutions.back(), 1), std::vector<int>{0});
    EXPECT_EQ(check_solution(c, r.solutions.back()).makespan, 1000);  // 100 s in ticks
}

TEST(NoAircraft, OneSolutionCirclingTheGoals) {
    Case c{{{1, 1}, {2, 2}, {3, 3}}, {0, 1, 2}, {1, 1, 1}, {}, {}, {}};
    Outcomes r = solve(c);
    ASSERT_EQ(r.solutions.size(), 1u);
    EXPECT_EQ(r.solutions[0], (Solution{1, 2, 0}));
    Case empty;
    EXPECT_EQ(solve(empty).solutions, std::vector<Solution>{Solution{}});
}

TEST(NoGoals, EveryAircraftGoesStraightToItsStop) {
    Case c{{}, {}, {}, {1, 0}, {true, false}, {10.0, 10.0}};
    Outcomes r = solve(c);
    ASSERT_FALSE(r.solutions.empty());
    // start 2 -> stop 0 -> start 3 -> stop 1 -> start 2
    EXPECT_EQ(r.solutions.back(), (Solution{3, 2, 0, 1}));
}

struct Bad_input {
    const char* name;
    std::function<void(Case&, Planning_times&)> spoil;
    const char* text;
};

class Invalid : public ::testing::TestWithParam<Bad_input> {};

TEST_P(Invalid, RaisesInvalidArgumentWithItsText) {
    Case c{{{100, 0}, {0, 100}}, {0, 2}, {1, 1}, {1}, {true}, {10.0}};
    Planning_times t = c.times();
    GetParam().spoil(c, t);
    bool called = false;
    EXPECT_THAT([&] {
        Model::cp_solve([&](const Solution&) { called = true; }, nullptr, c.kinds, c.counts, c.flags, t, nullptr);
    }, ::testing::ThrowsMessage<errors::InvalidArgument>(::testing::StrEq(GetParam().text)));
    EXPECT_FALSE(called);
}

const Bad_input bad_inputs[] = {
    {"flags", [](Case& c, Planning_times&) { c.flags.push_back(true); },
     "Model.cp_solve: counts and flags differ in length"},
    {"kind", [](Case& c, Planning_times&) { c.kinds[1] = 3; }, "Model.cp_solve: unknown goal kind 3"},
    {"aircraft_matrices", [](Case&, Planning_times& t) { t.seconds.clear(); },
     "Model.cp_solve: planning times do not match the nodes"},
    {"row", [](Case&, Planning_times& t) { t.seconds[0][2].pop_back(); },
     "Model.cp_solve: planning times do not match the nodes"},
    {"scores", [](Case&, Planning_times& t) { t.scores.pop_back(); },
     "Model.cp_solve: planning times do not match the nodes"},
    {"nan", [](Case&, Planning_times& t) { t.seconds[0][0][1] = std::nan(""); },
     "Model.cp_solve: planning time out of range"},
    {"negative", [](Case&, Planning_times& t) { t.seconds[0][3][1] = -1.0; },
     "Model.cp_solve: planning time out of range"},
    {"too_long", [](Case&, Planning_times& t) { t.seconds[0][1][2] = 2 * Model::max_leg_seconds; },
     "Model.cp_solve: planning time out of range"},
    {"score_sum", [](Case&, Planning_times& t) { t.scores = {std::numeric_limits<int>::max(), 1}; },
     "Model.cp_solve: scores too large"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, Invalid, ::testing::ValuesIn(bad_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Invalid, RoutesThatCouldOverflowAreRefused) {
    Case c = random_case(3, 1100, 1);
    Planning_times t = c.times();
    for (auto& row : t.seconds[0])
        for (double& s : row) s = Model::max_leg_seconds;
    EXPECT_THAT([&] { Model::cp_solve([](const Solution&) {}, nullptr, c.kinds, c.counts, c.flags, t, nullptr); },
                ::testing::ThrowsMessage<errors::InvalidArgument>(
                    ::testing::StrEq("Model.cp_solve: planning times too large")));
}

struct Stop_here {};

TEST(Callbacks, ExceptionsFromProgressAndSaveLeaveTheSearchUnchanged) {
    Case c = random_case(7, 9, 3);
    Model::Options often;
    often.progress_nodes = 1;
    long calls = 0;
    EXPECT_THROW(Model::cp_solve([](const Solution&) {}, [&](long) {
        if (++calls == 5) throw Stop_here{};
    }, c.kinds, c.counts, c.flags, c.times(), nullptr, often), Stop_here);
    EXPECT_EQ(calls, 5) << "the search went on after the progress callback raised";

    int saved = 0;
    EXPECT_THROW(Model::cp_solve([&](const Solution&) {
        ++saved;
        throw errors::Failure("full");
    }, nullptr, c.kinds, c.counts, c.flags, c.times(), nullptr), errors::Failure);
    EXPECT_EQ(saved, 1);
}

TEST(Callbacks, ProgressIsCalledRegularlyAndTheTimeLimitEndsTheSearch) {
    Case c = random_case(11, 14, 3);
    Model::Options brief;
    brief.time_limit = std::chrono::milliseconds(1);
    brief.progress_nodes = 10;
    Outcomes r = solve(c, brief);
    ASSERT_EQ(r.traces.size(), 1u);
    EXPECT_THAT(r.traces[0], ::testing::HasSubstr("time limit reached"));

    Case small = random_case(5, 7, 2);
    Model::Options every;
    every.progress_nodes = 10;
    Outcomes full = solve(small, every);
    // nodes=N in the trace: progress came once per ten nodes from node 0.
    auto at = full.traces[0].find("nodes=");
    long nodes = std::stol(full.traces[0].substr(at + 6));
    EXPECT_GE(full.progress_calls, nodes / 10);
    EXPECT_LE(full.progress_calls, nodes / 10 + 1);
}

}  // namespace
