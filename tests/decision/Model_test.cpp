/*
 * Runs Model::cp_solve on small hand-written and seeded random fleets and judges the plans without
 * trusting the solver's own figures. A Case holds the problem and derives its times; solve
 * collects what the callbacks receive; check_solution walks a plan and recomputes its objective,
 * and brute_force finds the best objective by enumeration. Both count in the model's ticks, so
 * results can be compared for equality. Other tests cover bad input, callbacks that throw and time
 * limits, and the last one drives Route_search directly.
 */
#include "decision/solver/Model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>

#include "decision/solver/Route_search.h"
#include "errors/Errors.h"

namespace {

using Model::Planning_times;
using Model::Solution;

/// A small problem: goal positions, kinds, scores; aircraft counts, flags,
/// speeds. Legs are straight lines from HOME at (0, 0) and back.
struct Case {
    // Two groups of parallel lists: where, kinds and scores have one entry per goal; counts, flags
    // and speeds one per aircraft. The sizes are taken from kinds and counts, so the other lists
    // must match them.
    std::vector<std::pair<double, double>> where;
    std::vector<int> kinds;
    std::vector<long> scores;
    std::vector<int> counts;
    std::vector<bool> flags;
    std::vector<double> speeds;

    int goals() const { return static_cast<int>(kinds.size()); }
    int acs() const { return static_cast<int>(counts.size()); }

    Planning_times times() const {
        // Nodes are numbered goals first, then one stop per aircraft, then one start per aircraft.
        // With 2 goals and 1 aircraft that is goals 0 and 1, stop 2 and start 3.
        const int g = goals(), n = g + 2 * acs();
        Planning_times t;
        t.scores = scores;
        for (double speed : speeds) {
            // Stops and starts all lie at the origin, so the links that join one aircraft's stop
            // to the next one's start take no time. A goal 100 m out costs 10 s at 10 m/s.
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
    // Rounds leg by leg. Sums are made of rounded legs, so a route must be added up this way and
    // not rounded once at the end, or totals could differ by a few ticks.
    return std::lround(t.seconds[a][i][j] / Model::tick_seconds);
}

/// The objective, in its order: score left out, longest route, total.
struct Outcome {
    long left_out = 0;
    long makespan = 0;
    long total = 0;
    bool operator==(const Outcome&) const = default;
    // The tuple holds references to the members and compares them in the order listed, so a
    // smaller score left out wins whatever the times. It must not outlive its Outcome.
    auto key() const { return std::tie(left_out, makespan, total); }
};

// Lets a failed comparison print the three figures in place of the raw bytes of the object.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{left_out " << o.left_out << ", makespan " << o.makespan << ", total " << o.total << "}";
}

/// Checks that the solution is one circuit whose routes respect the
/// capabilities, and gives its objective.
Outcome check_solution(const Case& c, const Solution& s) {
    const int g = c.goals(), a_count = c.acs(), n = g + 2 * a_count;
    EXPECT_EQ(static_cast<int>(s.size()), n);
    std::vector<bool> seen(n, false);
    int k = 0;
    // Takes exactly n steps from node 0. No node met twice and a return to 0 after the last step
    // together mean a single circuit through all the nodes; two separate loops would fail both
    // checks.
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
        // Follows the route from the aircraft's start to the first stop of whichever aircraft, so
        // a route that runs into another's stop still ends the loop and is caught below. The leg
        // into the stop is included in the time.
        while (!(at >= g && at < g + a_count)) {
            int next = s[at];
            time += ticks(t, a, at, next);
            at = next;
            if (at < g) {
                served[at] = true;
                if (c.kinds[at] == Model::drop_code)
                    ++drops;
                else
                    EXPECT_TRUE(c.flags[a]) << "goal " << at << " on aircraft " << a << " without flag";
            }
        }
        EXPECT_EQ(at, g + a) << "route of aircraft " << a << " ends at another's stop";
        EXPECT_LE(drops, c.counts[a]);
        o.makespan = std::max(o.makespan, time);
        o.total += time;
    }
    // Goals that no route reached count by their score, with a negative score taken as 0, so
    // leaving such a goal out neither costs nor gains.
    for (int q = 0; q < g; ++q)
        if (!served[q])
            o.left_out += std::max(c.scores[q], 0L);
    return o;
}

/// The best (left_out, makespan, total) by enumerating every assignment and
/// every order of each aircraft's goals (the best order of a route is the
/// shortest: it lowers the longest route and the total alike).
Outcome brute_force(const Case& c) {
    const int g = c.goals(), a_count = c.acs();
    const Planning_times t = c.times();
    // The starting value loses to any real plan. One is always found, since leaving every goal out
    // breaks no limit.
    Outcome best{std::numeric_limits<long>::max(), 0, 0};
    std::vector<int> owner(g, 0);
    // The list is taken by value because it is permuted. next_permutation stops after the last
    // order, so the sort is needed to pass through them all. An empty list still runs the body
    // once and gives the leg from start to stop.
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
    // One choice per goal: an aircraft, or none. With 6 goals and 3 aircraft that is 4 to the 6th,
    // 4096 assignments, each with its orders to try, so the method suits small cases only.
    long combinations = 1;
    for (int q = 0; q < g; ++q)
        combinations *= a_count + 1;
    for (long code = 0; code < combinations; ++code) {
        long rest = code;
        for (int q = 0; q < g; ++q) {
            // Reads code as digits in base a_count + 1, where the highest digit means left out.
            // With 2 aircraft, code 5 gives goal 0 the digit 2 (left out), goal 1 the digit 1
            // (aircraft 1) and the rest aircraft 0.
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
                    if (c.kinds[q] == Model::drop_code)
                        ++drops;
                    else if (!c.flags[a])
                        ok = false;
                }
            if (drops > c.counts[a])
                ok = false;
            // Leaves before the permutations, the costly part, when the aircraft cannot take its
            // goals.
            if (!ok)
                break;
            long time = route_time(a, mine);
            o.makespan = std::max(o.makespan, time);
            o.total += time;
        }
        if (!ok)
            continue;
        for (int q = 0; q < g; ++q)
            if (owner[q] == a_count)
                o.left_out += std::max(c.scores[q], 0L);
        // Ties keep the earlier plan, which makes no difference because the objective is returned
        // and not the plan.
        if (o.key() < best.key())
            best = o;
    }
    return best;
}

struct Outcomes {
    std::vector<Solution> solutions;
    std::vector<std::string> traces;
    long progress_calls = 0;
};

// Keeps the solutions in the order reported, so front() is the first plan and back() the best one
// found.
Outcomes solve(const Case& c, Model::Options options = {}) {
    Outcomes r;
    Model::cp_solve([&](const Solution& s) { r.solutions.push_back(s); }, [&](long) { ++r.progress_calls; }, c.kinds,
                    c.counts, c.flags, c.times(), [&](const std::string& line) { r.traces.push_back(line); }, options);
    return r;
}

/// Goals at random; aircraft of random balls and video at speeds 10, 15,
/// 20 ... m/s, or all alike (one ball each, video, 10 m/s) when `alike`.
Case random_case(unsigned seed, int goals, int acs, bool alike = false) {
    // All values come from one generator in sequence. Adding, removing or reordering a draw
    // changes the cases behind every seed used in the tests.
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
        c.counts.push_back(alike ? 1 : balls(rng));
        // About two aircraft in three get video. With alike set, neither this line nor the one
        // above draws a number.
        c.flags.push_back(alike || rng() % 3 != 0);
        c.speeds.push_back(alike ? 10.0 : 10.0 + a * 5.0);
    }
    return c;
}

/// Every goal at the same kind, no capability limit: the common fleet of
/// identical aircraft.
Case homogeneous_case(unsigned seed, int goals, int acs) {
    // Identify goals need video and no ball, and alike aircraft all have video, so any aircraft
    // can serve any goal and nothing has to be left out.
    Case c = random_case(seed, goals, acs, true);
    c.kinds.assign(goals, Model::identify_code);
    return c;
}

class Optimum : public ::testing::TestWithParam<unsigned> {};

TEST_P(Optimum, LastSolutionIsTheBruteForceOptimumAndEverySolutionImproves) {
    struct Size {
        int goals, acs;
        bool alike;
    };
    // Kept to 6 goals or fewer, since brute_force tries every assignment and order for each size
    // and seed.
    for (Size size : {Size{4, 2, false}, Size{5, 2, false}, Size{3, 3, false}, Size{6, 2, false}, Size{6, 3, true},
                      Size{5, 4, false}}) {
        Case c = random_case(GetParam(), size.goals, size.acs, size.alike);
        Outcomes r = solve(c);
        ASSERT_FALSE(r.solutions.empty());
        // The largest value lets the first solution pass the strict comparison; from then on an
        // equal or worse solution fails it.
        Outcome previous{std::numeric_limits<long>::max(), 0, 0};
        for (const Solution& s : r.solutions) {
            Outcome o = check_solution(c, s);
            EXPECT_LT(o.key(), previous.key());
            previous = o;
        }
        EXPECT_EQ(previous, brute_force(c)) << "seed " << GetParam() << " goals " << size.goals << " acs " << size.acs;
        ASSERT_EQ(r.traces.size(), 1u);
        EXPECT_THAT(r.traces[0], ::testing::HasSubstr("optimum proved"));
    }
}

// The end of Range is not included: the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(Seeds, Optimum, ::testing::Range(1u, 13u));

// The goals of aircraft a in flying order. The walk ends at the first node number past the goals,
// a stop, and a start that leads straight to a stop gives an empty list.
std::vector<int> route(const Case& c, const Solution& s, int a) {
    std::vector<int> goals;
    for (int at = s[c.goals() + c.acs() + a]; at < c.goals(); at = s[at])
        goals.push_back(at);
    return goals;
}

TEST(Capabilities, GoalNoAircraftCanServeIsLeftOutAndTheRestServed) {
    // One aircraft with one ball and no video: the search and identify goals
    // cannot be served, the drop can.
    Case c{{{100, 0}, {200, 0}, {300, 0}},
           {Model::search_code, Model::drop_code, Model::identify_code},
           {5, 1, 7},
           {1},
           {false},
           {10.0}};
    Outcomes r = solve(c);
    ASSERT_FALSE(r.solutions.empty());
    EXPECT_EQ(route(c, r.solutions.back(), 0), std::vector<int>{1});
    // The two goals that need video, with scores 5 and 7, are left out.
    EXPECT_EQ(check_solution(c, r.solutions.back()).left_out, 12);
}

TEST(Capabilities, BallsGoToTheBestScoresAndVideoGoalsToTheVideoAircraft) {
    // Aircraft 0: two balls, no video; aircraft 1: video, no ball. Three
    // drops for two balls: the lowest score is left out.
    Case c{{{100, 0}, {0, 100}, {-100, 0}, {0, -100}},
           {Model::drop_code, Model::drop_code, Model::drop_code, Model::identify_code},
           {4, 1, 6, 3},
           {2, 0},
           {false, true},
           {10.0, 10.0}};
    Outcomes r = solve(c);
    const Solution& best = r.solutions.back();
    auto mine = route(c, best, 0);
    // Flying goal 0 or goal 2 first takes the same 400 m, so either order is optimal and the check
    // must not depend on it.
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(mine, (std::vector<int>{0, 2}));
    EXPECT_EQ(route(c, best, 1), std::vector<int>{3});
}

TEST(Capabilities, ShorterMakespanByUsingTheFasterAircraft) {
    // One goal far east; aircraft 1 flies twice as fast.
    Case c{{{1000, 0}}, {Model::identify_code}, {1}, {0, 0}, {true, true}, {10.0, 20.0}};
    Outcomes r = solve(c);
    EXPECT_EQ(route(c, r.solutions.back(), 1), std::vector<int>{0});
    // 1000 m out and back at 20 m/s. The slower aircraft would need 200 s, so this also tells
    // which one was used.
    EXPECT_EQ(check_solution(c, r.solutions.back()).makespan, 100000);  // 100 s in ticks
}

TEST(NoAircraft, OneSolutionCirclingTheGoals) {
    Case c{{{1, 1}, {2, 2}, {3, 3}}, {0, 1, 2}, {1, 1, 1}, {}, {}, {}};
    Outcomes r = solve(c);
    ASSERT_EQ(r.solutions.size(), 1u);
    EXPECT_EQ(r.solutions[0], (Solution{1, 2, 0}));
    // No goals and no aircraft: one empty plan is still reported, not an absence of plans.
    Case empty;
    EXPECT_EQ(solve(empty).solutions, std::vector<Solution>{Solution{}});
}

TEST(Capabilities, ManyGoalsNoAircraftCanServeAreProvedLeftOutAtOnce) {
    Case c = random_case(9, 40, 3);
    c.kinds.assign(40, Model::search_code);
    c.flags.assign(3, false);
    Outcomes r = solve(c);
    // A single report means that no second plan was tried as an improvement: the first, with empty
    // routes, is already the best there is.
    ASSERT_EQ(r.solutions.size(), 1u);
    Outcome o = check_solution(c, r.solutions[0]);
    EXPECT_EQ(o.left_out, std::accumulate(c.scores.begin(), c.scores.end(), 0L));
    EXPECT_EQ(o.makespan, 0);
    EXPECT_THAT(r.traces[0], ::testing::HasSubstr("optimum proved"));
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
    // The times are computed before the spoiling, so a change to the case does not reach them and
    // each entry breaks just one thing.
    Planning_times t = c.times();
    GetParam().spoil(c, t);
    bool called = false;
    EXPECT_THAT(
        [&] {
            Model::cp_solve([&](const Solution&) { called = true; }, nullptr, c.kinds, c.counts, c.flags, t, nullptr);
        },
        ::testing::ThrowsMessage<errors::InvalidArgument>(::testing::StrEq(GetParam().text)));
    // The input must be refused before a plan is handed out.
    EXPECT_FALSE(called);
}

// With 2 goals and 1 aircraft the matrix is 4 by 4: rows 0 and 1 are the goals, 2 the stop, 3 the
// start. The spoiled legs thus lie between goals, from the start, and into the stop.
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
    {"score_sum",
     [](Case&, Planning_times& t) {
         // Each score fits an int by itself; their sum is one more than the largest int.
         t.scores = {std::numeric_limits<int>::max(), 1};
     },
     "Model.cp_solve: scores too large"},
};

// These names become part of the test names, where GoogleTest accepts letters, digits and
// underscores and needs them to be unique.
INSTANTIATE_TEST_SUITE_P(Inputs, Invalid, ::testing::ValuesIn(bad_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

// Derives from nothing, so a handler for std::exception would not catch it and the exception has
// to travel through the search untouched.
struct Stop_here {};

TEST(Callbacks, ExceptionsFromProgressAndSaveEndTheSearchAtOnce) {
    // 30 goals: the improvement phase, where progress comes every 1 ms.
    Case c = random_case(7, 30, 3);
    Model::Options often;
    often.progress_every = std::chrono::milliseconds(1);
    often.time_limit = std::chrono::seconds(60);
    long calls = 0;
    int saved_after = 0;
    EXPECT_THROW(Model::cp_solve(
                     [&](const Solution&) {
                         // The fifth progress call throws, so from then on calls is at least 5 and
                         // a save would be counted as too late.
                         if (calls >= 5)
                             ++saved_after;
                     },
                     [&](long) {
                         // Throws on the fifth call alone. A search that swallowed the exception
                         // would call again and push the count past 5.
                         if (++calls == 5)
                             throw Stop_here{};
                     },
                     c.kinds, c.counts, c.flags, c.times(), nullptr, often),
                 Stop_here);
    EXPECT_EQ(calls, 5) << "the search went on after the progress callback raised";
    EXPECT_EQ(saved_after, 0);

    // A small and a large problem, so that an exception from save is tried at both sizes. A count
    // of 1 shows that no second plan is saved after the first one fails.
    for (const Case& small : {random_case(7, 9, 3), c}) {
        int saved = 0;
        EXPECT_THROW(Model::cp_solve(
                         [&](const Solution&) {
                             ++saved;
                             throw errors::Failure("full");
                         },
                         nullptr, small.kinds, small.counts, small.flags, small.times(), nullptr),
                     errors::Failure);
        EXPECT_EQ(saved, 1);
    }
}

/// A restart or end request, as the planning thread makes it: the
/// progress callback raises once a request is pending. Requested once the
/// first plan is in, during the improvement of 60 and 100 goals; the
/// search would go on for a minute otherwise.
TEST(Callbacks, RequestDuringTheImprovementEndsTheSearch) {
    for (auto [goals, acs] : {std::pair{60, 4}, std::pair{100, 10}}) {
        Case c = random_case(21, goals, acs);
        Model::Options long_run;
        long_run.time_limit = std::chrono::seconds(60);
        int saved = 0;
        bool requested = false, honoured = false;
        try {
            Model::cp_solve(
                [&](const Solution&) {
                    ++saved;
                    // Set in save, so the exception can only come from a progress call made after
                    // a first plan exists.
                    requested = true;
                },
                [&](long) {
                    if (requested)
                        throw Stop_here{};
                },
                c.kinds, c.counts, c.flags, c.times(), nullptr, long_run);
        } catch (const Stop_here&) {
            honoured = true;
        }
        // False when the search returned normally, which means that progress was not called after
        // the save.
        EXPECT_TRUE(honoured) << goals << " goals: the search ended on its own, no request was seen";
        EXPECT_GE(saved, 1);
    }
}

TEST(Callbacks, TheTimeLimitEndsTheImprovement) {
    Case c = random_case(11, 40, 3);
    Model::Options brief;
    brief.time_limit = std::chrono::milliseconds(1);
    Outcomes r = solve(c, brief);
    ASSERT_EQ(r.traces.size(), 1u);
    EXPECT_THAT(r.traces[0], ::testing::HasSubstr("time limit reached"));
    ASSERT_FALSE(r.solutions.empty());
    // The returned objective is not needed; the checks inside the function are what matters here.
    check_solution(c, r.solutions.front());
}

/// The first solution serves every goal that the fleet can serve, at every
/// size, however short the time given.
TEST(FirstPlan, ServesEveryGoalTheFleetCanServe) {
    struct Fleet {
        const char* name;
        Case c;
        long left_out;  // what no plan can serve
    };
    Case drops_short = random_case(5, 20, 3);
    drops_short.kinds.assign(20, Model::drop_code);
    // Three and four balls for 20 drops. The plan should spend them on the 7 highest scores, so
    // the sum of the other 13 is the least that can be left out.
    drops_short.counts = {3, 0, 4};  // 7 balls for 20 drops: the 13 lowest scores stay
    std::vector<long> sorted = drops_short.scores;
    std::sort(sorted.begin(), sorted.end());
    long lowest = std::accumulate(sorted.begin(), sorted.begin() + 13, 0L);
    Case no_video = random_case(8, 30, 3);
    // The one aircraft with video has no balls, and the other two have 40 between them for at most
    // 30 drops, so the fleet can still serve everything.
    no_video.flags = {true, false, false};
    no_video.counts = {0, 20, 20};
    const Fleet fleets[] = {
        {"homogeneous_60", homogeneous_case(3, 60, 5), 0},
        {"homogeneous_100", homogeneous_case(4, 100, 10), 0},
        {"one_aircraft_60", homogeneous_case(6, 60, 1), 0},
        {"drops_beyond_balls", drops_short, lowest},
        {"one_camera", no_video, 0},
    };
    for (const Fleet& f : fleets) {
        Model::Options brief;
        brief.time_limit = std::chrono::milliseconds(0);
        Outcomes r = solve(f.c, brief);
        ASSERT_FALSE(r.solutions.empty()) << f.name;
        // Looks at the first solution and not the last, so a later improvement cannot hide goals
        // that the first plan missed.
        EXPECT_EQ(check_solution(f.c, r.solutions.front()).left_out, f.left_out) << f.name;
    }
}

/// On problems too large for the exact search, every solution reported is
/// a valid plan better than the one before: ruin and recreate with the
/// moves between routes (24 goals), and with the Gecode branch and bound after it
/// (16 goals and 7 aircraft, too many for the subset program).
TEST(Improvement, EverySolutionIsValidAndBetter) {
    for (auto [seed, goals, acs] : {std::tuple{1u, 24, 4}, std::tuple{2u, 24, 4}, std::tuple{3u, 24, 4},
                                    std::tuple{4u, 16, 7}, std::tuple{5u, 16, 7}}) {
        Case c = random_case(seed, goals, acs);
        Model::Options brief;
        brief.time_limit = std::chrono::milliseconds(300);
        // One seed gives both the random problem and the solver's own random choices.
        brief.seed = seed;
        Outcomes r = solve(c, brief);
        ASSERT_FALSE(r.solutions.empty());
        Outcome previous{std::numeric_limits<long>::max(), 0, 0};
        for (const Solution& s : r.solutions) {
            Outcome o = check_solution(c, s);
            EXPECT_LT(o.key(), previous.key()) << "seed " << seed;
            previous = o;
        }
    }
}

/// The improvement alone, on problems the exact search proves: it reaches
/// the proved optimum (ended as soon as it does; the deadline is only a
/// guard).
TEST(Improvement, ReachesTheExactOptimumOnSmallProblems) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        Case c = random_case(seed, 8, 3);
        Planning_times t = c.times();
        // Builds by hand the input that Route_search takes, in the same ticks as brute_force, so
        // their costs can be compared directly.
        Route_search::Instance in;
        for (int k = 0; k < c.goals(); ++k) {
            in.drop.push_back(c.kinds[k] == Model::drop_code);
            in.scores.push_back(c.scores[k]);
        }
        const int g = c.goals();
        for (int a = 0; a < c.acs(); ++a) {
            Route_search::Vehicle v;
            v.goals = g;
            v.video = c.flags[a];
            v.balls = c.counts[a];
            // A flat table of g rows of g legs, so the leg from i to j is at i * g + j. The loop
            // order fixes that layout, and the diagonal is 0.
            for (int i = 0; i < g; ++i)
                for (int j = 0; j < g; ++j)
                    v.between.push_back(i == j ? 0 : ticks(t, a, i, j));
            for (int k = 0; k < g; ++k) {
                v.from_start.push_back(ticks(t, a, g + c.acs() + a, k));
                v.to_stop.push_back(ticks(t, a, k, g + a));
            }
            in.vehicles.push_back(v);
        }
        ASSERT_TRUE(Route_search::exact_fits(in));
        Route_search::Hooks hooks;
        auto optimum = Route_search::exact(in, hooks);
        ASSERT_TRUE(optimum);
        const Route_search::Cost best = Route_search::cost_of(in, *optimum);
        // The exact search is checked against enumeration first, since its cost is the target for
        // the improvement below.
        EXPECT_EQ((Outcome{static_cast<long>(best.unserved), best.longest, best.total}), brute_force(c));

        Route_search::Plan plan = Route_search::first_plan(in, hooks).value();
        struct Reached {};
        // Set only now, so the exact search and the first plan ran without this deadline and the
        // 20 s go to the improvement alone.
        hooks.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        hooks.improved = [&](const Route_search::Plan&, const Route_search::Cost& cost) {
            // A lower cost than the proved optimum would mean that one of the two searches is
            // wrong.
            EXPECT_GE(cost, best);
            if (cost == best)
                throw Reached{};
        };
        // The first plan may already be optimal. The improvement would then have nothing better to
        // report and would run on to its deadline, so it is skipped.
        bool reached = Route_search::cost_of(in, plan) == best;
        if (!reached) {
            try {
                Route_search::improve(in, plan, hooks, seed);
            } catch (const Reached&) {
                reached = true;
            }
        }
        EXPECT_TRUE(reached) << "seed " << seed;
    }
}

}  // namespace
