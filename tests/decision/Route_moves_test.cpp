/*
 * Checks the moves and the search that improve the routes of several aircraft, on instances drawn
 * from fixed seeds. The move tests share one path: draw an instance, take a shuffled route or the
 * first plan, change it, and compare the times the code predicts or caches with times scored
 * afresh from the routes. Times are whole ticks, so these comparisons are exact. The later tests
 * run the search itself: against its lower bound, with the Gecode repair, and under different
 * deadlines and seeds. The repeatable part is the instance; how far a run with a deadline gets
 * depends on the machine.
 */
#include "decision/solver/Route_moves.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

#include "decision/solver/Cp_model.h"
#include "decision/solver/Model.h"
#include "decision/solver/Route_bound.h"
#include "decision/solver/Route_search.h"

namespace {

using Route_search::Instance;
using Route_search::Plan;
using Route_search::Ticks;
using Route_search::Vehicle;

/// Goals at random in a square, the aircraft at different speeds, with
/// legs off the straight line by up to `skew` (asymmetric, and breaking
/// the triangle inequality), some aircraft without video or balls.
Instance random_instance(unsigned seed, int goals, int acs, double skew = 0.3, bool mixed = true) {
    // One generator feeds the coordinates, home, the goals and then the legs, in that order. An
    // extra draw anywhere changes all that is drawn after it, and so the instance that each seed
    // stands for.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(0.0, 1000.0), off(1.0 - skew, 1.0 + skew);
    std::vector<std::pair<double, double>> at(goals);
    for (auto& p : at)
        p = {coord(rng), coord(rng)};
    const std::pair<double, double> home{coord(rng), coord(rng)};
    Instance in;
    for (int k = 0; k < goals; ++k) {
        // With mixed false the && stops before the draw, so no goal is a drop and the scores and
        // legs come from other draws than with mixed true. About one goal in four is a drop
        // otherwise.
        in.drop.push_back(mixed && rng() % 4 == 0);
        in.scores.push_back(1 + static_cast<long long>(rng() % 9));
    }
    auto distance = [](std::pair<double, double> p, std::pair<double, double> q) {
        return std::hypot(p.first - q.first, p.second - q.second);
    };
    for (int a = 0; a < acs; ++a) {
        Vehicle v;
        v.goals = goals;
        // Mixed aircraft fly at 1.0, 1.5, 2.0 and so on: a distance of 300 takes aircraft 0, 1 and
        // 2 300, 200 and 150 ticks before the skew.
        const double speed = mixed ? 1.0 + 0.5 * a : 1.0;
        // Each call draws its own factor, so i to j and j to i differ although their distance is
        // the same. With a skew of 0.3 the factor lies between 0.7 and 1.3; with 0.0 it is 1 and
        // the legs are symmetric up front.
        auto ticks = [&](double d) { return static_cast<Ticks>(std::llround(d / speed * off(rng))); };
        // Fills a flat matrix row by row, the leg from i to j at index i * goals + j. The diagonal
        // is zero and takes no draw.
        for (int i = 0; i < goals; ++i)
            for (int j = 0; j < goals; ++j)
                v.between.push_back(i == j ? 0 : ticks(distance(at[i], at[j])));
        for (int k = 0; k < goals; ++k) {
            v.from_start.push_back(ticks(distance(home, at[k])));
            v.to_stop.push_back(ticks(distance(at[k], home)));
        }
        // Mixed capabilities repeat every three aircraft. Of four, aircraft 1 has no video,
        // aircraft 2 has no balls, and 0, 1 and 3 carry 3, 4 and 6 balls. Unmixed aircraft carry
        // none, which fits because no goal is then a drop.
        v.video = !mixed || a % 3 != 1;
        v.balls = mixed ? (a % 3 == 2 ? 0 : 3 + a) : 0;
        in.vehicles.push_back(v);
    }
    return in;
}

/// The first plan: valid by construction, and the start of every case.
Plan plan_of(const Instance& in) {
    // Default hooks set neither a deadline nor a callback here. If no plan comes back, value()
    // throws and the test fails at this point instead of reading an empty result.
    Route_search::Hooks hooks;
    return Route_search::first_plan(in, hooks).value();
}

/// Every goal served once or listed unserved, each by an aircraft that
/// may serve it, within its balls.
void expect_valid(const Instance& in, const std::vector<std::vector<int>>& routes, const std::vector<int>& unserved) {
    // Counts how often each goal turns up over the routes and the unserved list together. Exactly
    // 1 is right: 0 means a move lost the goal, 2 that it was doubled or is both flown and listed
    // as unserved.
    std::vector<int> seen(in.goals(), 0);
    for (int a = 0; a < in.acs(); ++a) {
        int drops = 0;
        for (int k : routes[a]) {
            ++seen[k];
            EXPECT_TRUE(in.can_serve(a, k)) << "goal " << k << " on aircraft " << a;
            drops += in.drop[k] ? 1 : 0;
        }
        EXPECT_LE(drops, in.vehicles[a].balls) << "aircraft " << a;
    }
    for (int k : unserved)
        ++seen[k];
    for (int k = 0; k < in.goals(); ++k)
        EXPECT_EQ(seen[k], 1) << "goal " << k;
}

/// The cached times and balls are the ones re-scored from the routes.
void expect_scored(const Instance& in, const Route_moves::Routes& r) {
    // routes_of scores the bare routes from nothing, so a move that updated the routes but left a
    // stale time or ball count behind shows up as a difference.
    const Route_moves::Routes fresh = Route_moves::routes_of(in, r.routes);
    EXPECT_EQ(r.times, fresh.times);
    EXPECT_EQ(r.balls_used, fresh.balls_used);
}

// The change is asked for on the old route, before the move is applied to a copy, and must equal
// the difference of two full scorings. Asymmetric legs matter here: turning a stretch round
// changes the legs inside it as well as those at its ends.
TEST(WithinARoute, EveryMoveKeepsTheGoalsAndItsChangeIsTheRescoredOne) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Instance in = random_instance(seed, 30, 1, 0.3, false);
        std::mt19937 rng(seed);
        std::vector<int> route(30);
        std::iota(route.begin(), route.end(), 0);
        std::shuffle(route.begin(), route.end(), rng);
        const Vehicle& v = in.vehicles[0];
        for (int trial = 0; trial < 400; ++trial) {
            const int n = static_cast<int>(route.size());
            std::vector<int> sorted_before = route;
            std::sort(sorted_before.begin(), sorted_before.end());
            const Ticks before = Route_search::route_time(v, route);
            std::vector<int> after = route;
            Ticks change;
            if (trial % 2 == 0) {
                // Picks i < j, so a reversal spans at least two goals. With n = 30, i is at most
                // 28, and then j can only be 29.
                int i = static_cast<int>(rng() % (n - 1));
                int j = i + 1 + static_cast<int>(rng() % (n - 1 - i));
                change = Route_moves::Route_legs(v, route).change(Route_moves::Reversal{i, j});
                Route_moves::apply(after, Route_moves::Reversal{i, j});
            } else {
                // A block of 1 to 12 goals; first and to both stay within 0 to n - size, so the
                // block fits the route at either index. With n = 30 and size = 12 both go up to
                // 18.
                int size = 1 + static_cast<int>(rng() % 12);
                int first = static_cast<int>(rng() % (n - size + 1));
                int to = static_cast<int>(rng() % (n - size + 1));
                Route_moves::Shift m{first, size, to, rng() % 2 == 0};
                change = Route_moves::Route_legs(v, route).change(m);
                Route_moves::apply(after, m);
            }
            // An assertion rather than an expectation, since the next trial starts from this route
            // and one wrong move would spoil all that follow.
            ASSERT_EQ(change, Route_search::route_time(v, after) - before) << "trial " << trial;
            std::vector<int> sorted_after = after;
            std::sort(sorted_after.begin(), sorted_after.end());
            ASSERT_EQ(sorted_after, sorted_before);
            // The result is kept whether shorter or longer, so the trials wander over many orders
            // instead of settling in a local optimum.
            route = after;
        }
    }
}

TEST(WithinARoute, PolishNeverLengthensAndReturnsTheRouteTime) {
    // 25 goals: every position tried; 120: the neighbour lists.
    for (int goals : {25, 120}) {
        const Instance in = random_instance(7, goals, 1, 0.2, false);
        Route_search::Hooks hooks;
        Route_search::Ticker ticker(hooks);
        const Route_moves::Near near = Route_moves::nearest(in, 40, ticker);
        std::mt19937 rng(goals);
        std::vector<int> route(goals);
        std::iota(route.begin(), route.end(), 0);
        std::shuffle(route.begin(), route.end(), rng);
        const Ticks before = Route_search::route_time(in.vehicles[0], route);
        // polish rewrites the route it is given, so it works on a copy and the shuffled order
        // remains for the comparison of goals below.
        std::vector<int> polished = route;
        const Ticks after = Route_moves::polish(in.vehicles[0], polished, near);
        EXPECT_EQ(after, Route_search::route_time(in.vehicles[0], polished));
        EXPECT_LT(after, before) << goals << " goals: a random order is far from a local optimum";
        // Sorting comes last because it destroys the visiting order that the time check needs.
        // Equal sorted lists mean that no goal was lost or doubled.
        std::sort(polished.begin(), polished.end());
        std::sort(route.begin(), route.end());
        EXPECT_EQ(polished, route);
    }
}

TEST(BetweenRoutes, EveryMoveTakenKeepsAValidPlanAndItsTimesAreTheRescoredOnes) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        const Instance in = random_instance(seed, 40, 4);
        const Plan first = plan_of(in);
        Route_moves::Routes r = Route_moves::routes_of(in, first.routes);
        std::mt19937 rng(seed);
        int taken = 0, refused = 0;
        for (int trial = 0; trial < 600; ++trial) {
            // Two different aircraft: b is drawn from three values and moved up by one from a
            // onwards. For a = 1 the draws 0, 1, 2 become 0, 2, 3.
            int a = static_cast<int>(rng() % 4), b = static_cast<int>(rng() % 3);
            if (b >= a)
                ++b;
            const int la = static_cast<int>(r.routes[a].size()), lb = static_cast<int>(r.routes[b].size());
            std::optional<std::pair<Ticks, Ticks>> after;
            // The move is applied to a copy, so a refused or failing one leaves r as it was.
            Route_moves::Routes next = r;
            if (trial % 3 == 0) {
                // A cut may lie at either end of a route: at 0 the whole route is the tail, at its
                // length the tail is empty. The added 1 also keeps the modulus above zero for an
                // empty route.
                Route_moves::Tails m{a, static_cast<int>(rng() % (la + 1)), b, static_cast<int>(rng() % (lb + 1))};
                after = Route_moves::times_after(in, r, m);
                if (after)
                    Route_moves::apply(in, next, m, *after);
            } else {
                // Either segment may be empty, which makes the exchange a one-way move. An empty
                // route gives size 0 and, through the added 1 below, position 0.
                int sa = static_cast<int>(rng() % (std::min(la, 4) + 1)),
                    sb = static_cast<int>(rng() % (std::min(lb, 4) + 1));
                Route_moves::Exchange m{a,
                                        static_cast<int>(rng() % (la - sa + 1)),
                                        sa,
                                        b,
                                        static_cast<int>(rng() % (lb - sb + 1)),
                                        sb,
                                        rng() % 2 == 0,
                                        rng() % 2 == 0};
                after = Route_moves::times_after(in, r, m);
                if (after)
                    Route_moves::apply(in, next, m, *after);
            }
            if (!after) {
                ++refused;
                continue;
            }
            ++taken;
            // The unserved list of the first plan stays right through all trials, because these
            // moves only carry goals from one route to another.
            expect_valid(in, next.routes, first.unserved);
            expect_scored(in, next);
            // The helpers use expectations, which do not stop the test. This ends it at the first
            // broken plan and names the seed and trial to replay.
            if (::testing::Test::HasFailure())
                FAIL() << "seed " << seed << " trial " << trial;
            r = next;
        }
        // Guards against an empty success: if nearly all moves were refused, the checks above
        // would hardly run. The next line asks the same of the refusals.
        EXPECT_GT(taken, 100) << "seed " << seed;
        EXPECT_GT(refused, 0) << "seed " << seed << ": capabilities and balls never refused a move";
    }
}

/// A refused move is one that would break a capability or the balls.
TEST(BetweenRoutes, AMoveIsRefusedOnlyWhenItBreaksACapabilityOrTheBalls) {
    const Instance in = random_instance(5, 40, 4);
    const Plan first = plan_of(in);
    const Route_moves::Routes r = Route_moves::routes_of(in, first.routes);
    std::mt19937 rng(5);
    for (int trial = 0; trial < 400; ++trial) {
        int a = static_cast<int>(rng() % 4), b = (a + 1 + static_cast<int>(rng() % 3)) % 4;
        const auto &ra = r.routes[a], &rb = r.routes[b];
        Route_moves::Tails m{a, static_cast<int>(rng() % (ra.size() + 1)), b,
                             static_cast<int>(rng() % (rb.size() + 1))};
        std::vector<std::vector<int>> routes = r.routes;
        // ra and rb refer to the routes in r, not to this copy. Route a can therefore be
        // overwritten first and its old tail still be read for route b.
        routes[a].assign(ra.begin(), ra.begin() + m.cut_a);
        routes[a].insert(routes[a].end(), rb.begin() + m.cut_b, rb.end());
        routes[b].assign(rb.begin(), rb.begin() + m.cut_b);
        routes[b].insert(routes[b].end(), ra.begin() + m.cut_a, ra.end());
        bool fits = true;
        for (int x : {a, b}) {
            int drops = 0;
            for (int k : routes[x]) {
                fits = fits && in.can_serve(x, k);
                drops += in.drop[k] ? 1 : 0;
            }
            fits = fits && drops <= in.vehicles[x].balls;
        }
        // Compared both ways: a move that fits must be given times, and one that breaks a limit
        // must get none. r itself never changes, so all trials start from the first plan.
        EXPECT_EQ(Route_moves::times_after(in, r, m).has_value(), fits) << "trial " << trial;
    }
}

TEST(BetweenRoutes, BalanceKeepsAValidPlanAndNeverRaisesTheLongestRoute) {
    for (auto [seed, goals, acs] : {std::tuple{1u, 60, 3}, std::tuple{2u, 150, 5}, std::tuple{3u, 80, 4}}) {
        // Only the second case, 150 goals for 5 aircraft, has aircraft that are all alike; the
        // others must also respect video and balls while balancing.
        const Instance in = random_instance(seed, goals, acs, 0.1, seed != 2);
        const Plan first = plan_of(in);
        Route_search::Hooks hooks;
        Route_search::Ticker ticker(hooks);
        const Route_moves::Near near = Route_moves::nearest(in, 40, ticker);
        Route_moves::Routes r = Route_moves::routes_of(in, first.routes);
        // From a worse plan than the first: its routes cut and joined anew.
        std::mt19937 rng(seed);
        for (int n = 0; n < 20; ++n) {
            int a = static_cast<int>(rng() % acs), b = (a + 1) % acs;
            Route_moves::Tails m{a, static_cast<int>(rng() % (r.routes[a].size() + 1)), b,
                                 static_cast<int>(rng() % (r.routes[b].size() + 1))};
            if (auto after = Route_moves::times_after(in, r, m))
                Route_moves::apply(in, r, m, *after);
        }
        // Taken after the cuts and joins above, so the comparison is with the spoilt plan that
        // balance receives, not with the first plan.
        std::vector<Ticks> before = r.times;
        Route_moves::balance(in, r, near, ticker);
        expect_valid(in, r.routes, first.unserved);
        expect_scored(in, r);
        std::vector<Ticks> after = r.times;
        // Longest first, so the vectors compare by the longest route, then the second longest, and
        // so on. {90, 70, 60} is below {90, 80, 10} although its sum is larger.
        std::sort(before.rbegin(), before.rend());
        std::sort(after.rbegin(), after.rend());
        EXPECT_LE(after, before) << "seed " << seed;
        EXPECT_LE(after.front(), before.front()) << "seed " << seed;
    }
}

// ---------------------------------------------------------------- bounds

TEST(LowerBound, IsNeverAboveTheProvedOptimum) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const bool mixed = seed % 2 == 0;
        // Sizes stay small enough for the exact search: 7 to 11 goals and 1 to 3 aircraft. Seed 4,
        // for example, gives 11 goals, 2 aircraft, a skew of 0.4 and mixed capabilities.
        const Instance in = random_instance(seed, 7 + static_cast<int>(seed % 5), 1 + static_cast<int>(seed % 3),
                                            seed % 3 == 0 ? 0.0 : 0.4, mixed);
        ASSERT_TRUE(Route_search::exact_fits(in));
        Route_search::Hooks hooks;
        const auto optimum = Route_search::exact(in, hooks);
        ASSERT_TRUE(optimum);
        const Route_search::Cost best = Route_search::cost_of(in, *optimum);
        const Route_bound::Bound b = Route_bound::lower_bound(in, hooks);
        // The unserved part must match exactly, while the longest route need only stay at or under
        // the optimum. The last check rules out a bound of zero, which would pass the second one
        // trivially.
        EXPECT_EQ(b.unserved, best.unserved) << "seed " << seed;
        EXPECT_LE(b.longest, best.longest) << "seed " << seed;
        EXPECT_GT(b.longest, 0) << "seed " << seed;
    }
}

/// Goals near home and one far away: the far goal's round trip is the
/// longest route of the best plan, and the search says so and ends. The
/// time limit is a minute: ending at the bound is what makes it return.
TEST(LowerBound, APlanAtTheBoundEndsTheSearchProved) {
    for (int goals : {20, 60, 200}) {
        std::mt19937 rng(goals);
        std::uniform_real_distribution<double> near(-300.0, 300.0);
        std::vector<std::pair<double, double>> where;
        for (int k = 0; k + 1 < goals; ++k)
            where.push_back({near(rng), near(rng)});
        where.push_back({9000.0, 0.0});
        // Nodes are the goals, then one stop and one start for each aircraft: 20 goals and 4
        // aircraft make 28 nodes. All stops and starts lie at the origin, so the far goal costs 2
        // * 9000 there and back.
        const int acs = 4, g = goals, n = g + 2 * acs;
        Model::Planning_times times;
        times.scores.assign(g, 1);
        auto pos = [&](int i) { return i < g ? where[i] : std::pair<double, double>{0.0, 0.0}; };
        std::vector<std::vector<double>> m(n, std::vector<double>(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                m[i][j] = std::hypot(pos(i).first - pos(j).first, pos(i).second - pos(j).second);
        times.seconds.assign(acs, m);
        Model::Options options;
        options.time_limit = std::chrono::seconds(60);
        // Set to the other ending beforehand, so the check below passes only if the solver writes
        // its own outcome.
        Model::Outcome outcome = Model::Outcome::time_limit_reached;
        options.outcome = &outcome;
        std::string trace;
        int saved = 0;
        Model::cp_solve([&](const Model::Solution&) { ++saved; }, nullptr, std::vector<int>(g, Model::identify_code),
                        std::vector<int>(acs, 0), std::vector<bool>(acs, true), times,
                        [&](const std::string& line) { trace = line; }, options);
        EXPECT_EQ(outcome, Model::Outcome::optimum_proved) << goals << " goals";
        EXPECT_THAT(trace, ::testing::HasSubstr("longest route at its lower bound, optimum proved")) << goals;
        EXPECT_GE(saved, 1);
    }
}

/// With a share of the time for the Gecode repair, every plan reported
/// is still valid and better than the one before.
TEST(Improvement, WithTheGecodeRepairEveryPlanIsValidAndBetter) {
    const Instance in = random_instance(21, 24, 4);
    Plan plan = plan_of(in);
    // Starting from the cost of the first plan makes the first report beat it too, not only the
    // later ones beat each other.
    Route_search::Cost last = Route_search::cost_of(in, plan);
    int reported = 0;
    Route_search::Hooks hooks;
    hooks.improved = [&](const Plan& p, const Route_search::Cost& c) {
        expect_valid(in, p.routes, p.unserved);
        EXPECT_EQ(Route_search::cost_of(in, p), c);
        EXPECT_LT(c, last);
        last = c;
        ++reported;
    };
    hooks.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    Route_search::improve(in, plan, hooks, 1, 0.2, nullptr, Cp_model::search_repair());
    EXPECT_GE(reported, 1);
    // improve works on plan in place: when it returns, plan must cost the same as the last
    // improvement reported.
    EXPECT_EQ(Route_search::cost_of(in, plan), last);
}

// ------------------------------------------------------------- anytime

/// The improvements of one run, as the search reports them.
std::vector<Route_search::Cost> course(const Instance& in, unsigned seed, std::chrono::milliseconds time) {
    Plan plan = plan_of(in);
    std::vector<Route_search::Cost> found;
    Route_search::Hooks hooks;
    hooks.improved = [&](const Plan&, const Route_search::Cost& c) { found.push_back(c); };
    // The clock starts after the first plan is built, so the whole of the given time goes to the
    // improvement.
    hooks.deadline = std::chrono::steady_clock::now() + time;
    Route_search::improve(in, plan, hooks, seed, 0.0);
    return found;
}

/// Its course does not depend on the time given: a short run's
/// improvements are the first ones of a longer run's (without the Gecode
/// repair, whose share is of the time).
TEST(Anytime, AShortRunIsTheStartOfALongerOne) {
    const Instance in = random_instance(11, 70, 4);
    const auto brief = course(in, 3, std::chrono::milliseconds(150));
    const auto longer = course(in, 3, std::chrono::milliseconds(450));
    ASSERT_FALSE(brief.empty());
    // std::equal below reads as many elements from the longer run as the brief one has, so the
    // length must be settled first. The check for an empty brief run keeps the comparison from
    // passing on nothing.
    ASSERT_GE(longer.size(), brief.size());
    EXPECT_TRUE(std::equal(brief.begin(), brief.end(), longer.begin()));
}

TEST(Anytime, SeedsTakeDifferentWays) {
    // Both runs share the instance, and so the first plan; what differs is the seed given to
    // improve.
    const Instance in = random_instance(12, 70, 4);
    const auto one = course(in, 1, std::chrono::milliseconds(100));
    const auto two = course(in, 2, std::chrono::milliseconds(100));
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    EXPECT_NE(one, two);
}

}  // namespace
