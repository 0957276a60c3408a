/*
 * Checks the constraint model of the route problem against results found without it: the optimum
 * of the exact search, and a count of where each goal ended up. Problems come from
 * random_instance, a starting plan from first_plan, and solve or repair then look for something
 * strictly better. In their result, best is empty when no better plan was found, complete tells
 * that the search was exhausted, and refused that the problem was not taken on. Two tests cover
 * the early ends: a hook that raises, a deadline, and times that are too large.
 */
#include "decision/solver/Cp_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "decision/solver/Route_search.h"

namespace {

using Route_search::Cost;
using Route_search::Instance;
using Route_search::Plan;

/// Goals at random around the base at (0, 0); aircraft of random balls and
/// video at different speeds (all alike when `alike`); times in ticks.
Instance random_instance(unsigned seed, int goals, int acs, bool alike = false) {
    // All draws come from this one generator, so adding, removing or reordering a draw changes the
    // rest of the instance for every seed.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-2000.0, 2000.0);
    std::vector<std::pair<double, double>> where;
    Instance in;
    for (int k = 0; k < goals; ++k) {
        where.push_back({coord(rng), coord(rng)});
        in.drop.push_back(rng() % 3 == 0);
        in.scores.push_back(static_cast<long long>(1 + rng() % 9));
    }
    auto ticks = [&](std::pair<double, double> from, std::pair<double, double> to, double speed) {
        // From (0, 0) to (300, 400) at speed 10 this gives 500 / 10 * 1000 = 50000 ticks.
        return static_cast<Route_search::Ticks>(
            std::llround(std::hypot(from.first - to.first, from.second - to.second) / speed * 1000.0));
    };
    for (int a = 0; a < acs; ++a) {
        Route_search::Vehicle v;
        double speed = alike ? 10.0 : 10.0 + 5.0 * a;
        v.goals = goals;
        v.video = alike || rng() % 3 != 0;
        // With 0 to 2 balls each, the aircraft may be unable to serve every drop, so a valid plan
        // can have unserved goals.
        v.balls = alike ? 1 : static_cast<int>(rng() % 3);
        // The table is filled row by row: the time from goal i to goal j lands at index i * goals
        // + j.
        for (int i = 0; i < goals; ++i)
            for (int j = 0; j < goals; ++j)
                v.between.push_back(i == j ? 0 : ticks(where[i], where[j], speed));
        for (int k = 0; k < goals; ++k) {
            v.from_start.push_back(ticks({0, 0}, where[k], speed));
            v.to_stop.push_back(ticks(where[k], {0, 0}, speed));
        }
        in.vehicles.push_back(v);
    }
    return in;
}

/// Every goal exactly once (in a route or unserved), served by an aircraft
/// that may, within its balls.
void expect_valid(const Instance& in, const Plan& p, const std::string& what) {
    std::vector<int> seen(in.goals(), 0);
    ASSERT_EQ(static_cast<int>(p.routes.size()), in.acs()) << what;
    for (int a = 0; a < in.acs(); ++a) {
        int balls = 0;
        for (int k : p.routes[a]) {
            // Must come before the count, which would otherwise write outside seen. A failed
            // ASSERT leaves only this function; the calling test goes on.
            ASSERT_TRUE(k >= 0 && k < in.goals()) << what;
            ++seen[k];
            EXPECT_TRUE(in.can_serve(a, k)) << what << ": aircraft " << a << " may not serve goal " << k;
            balls += in.drop[k] ? 1 : 0;
        }
        EXPECT_LE(balls, in.vehicles[a].balls) << what << ": aircraft " << a;
    }
    for (int k : p.unserved) {
        ASSERT_TRUE(k >= 0 && k < in.goals()) << what;
        ++seen[k];
    }
    // A count of 0 is a goal the plan lost, 2 or more a goal served twice or both served and
    // listed as unserved.
    for (int k = 0; k < in.goals(); ++k)
        EXPECT_EQ(seen[k], 1) << what << ": goal " << k;
}

Cost optimum_of(const Instance& in) {
    Route_search::Hooks hooks;
    EXPECT_TRUE(Route_search::exact_fits(in));
    auto best = Route_search::exact(in, hooks);
    EXPECT_TRUE(best);
    return Route_search::cost_of(in, *best);
}

struct Size {
    int goals, acs;
    bool alike;
};

/// The Gecode model's proved optimum equals the subset dynamic program's,
/// with and without a bound; under the optimum itself as the bound it
/// proves that nothing is better.
TEST(CpModel, ProvedOptimumEqualsTheDynamicProgram) {
    // The sizes stay small enough for the exact search that gives the reference. In the last one
    // the aircraft are identical, so many plans differ only in which aircraft flies which route.
    const Size sizes[] = {{4, 2, false}, {6, 2, false}, {5, 3, false}, {6, 3, false}, {5, 4, false}, {7, 3, true}};
    for (unsigned seed = 1; seed <= 8; ++seed)
        for (Size size : sizes) {
            const std::string what = "seed " + std::to_string(seed) + " goals " + std::to_string(size.goals) + " acs " +
                                     std::to_string(size.acs);
            Instance in = random_instance(seed, size.goals, size.acs, size.alike);
            const Cost optimum = optimum_of(in);
            Route_search::Hooks hooks;
            // Starts above any cost to be met, so that the first plan reported passes the strict
            // comparison in the hook.
            Cost last{INT64_MAX, 0, 0};
            hooks.improved = [&](const Plan& p, const Cost& c) {
                expect_valid(in, p, what);
                EXPECT_EQ(c, Route_search::cost_of(in, p)) << what;
                EXPECT_LT(c, last) << what;
                last = c;
            };
            Cp_model::Result free = Cp_model::solve(in, nullptr, hooks);
            ASSERT_TRUE(free.complete && free.best) << what;
            EXPECT_EQ(Route_search::cost_of(in, *free.best), optimum) << what;

            Plan first = Route_search::first_plan(in, hooks).value();
            // Set again after first_plan, since the hook is shared: the bounded search may report
            // only plans that beat the one it was given.
            last = Route_search::cost_of(in, first);
            Cp_model::Result bounded = Cp_model::solve(in, &first, hooks);
            EXPECT_TRUE(bounded.complete) << what;
            // When the greedy plan is already optimal there is nothing better to find, so a
            // missing best is an error only above the optimum.
            if (last > optimum) {
                ASSERT_TRUE(bounded.best) << what;
            }
            if (bounded.best) {
                EXPECT_EQ(Route_search::cost_of(in, *bounded.best), optimum) << what;
            }

            // Here last still holds what the bounded run reached, so the hook would also fail on a
            // plan that merely equals the optimum.
            Cp_model::Result at_optimum = Cp_model::solve(in, &*free.best, hooks);
            EXPECT_TRUE(at_optimum.complete) << what;
            EXPECT_FALSE(at_optimum.best) << what << ": a plan better than the optimum";
        }
}

/// Repairs of random neighbourhoods, one after the other on the plan they
/// return: each plan is valid and strictly better than the one repaired;
/// with every route and goal relaxed on a small problem, the repair
/// reaches the optimum.
TEST(CpModel, RepairNeverReturnsAWorseOrInvalidPlan) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        // Odd seeds give aircraft of different kinds, even seeds identical ones.
        Instance in = random_instance(seed, 30, 4, seed % 2 == 0);
        Route_search::Hooks hooks;
        Plan plan = Route_search::first_plan(in, hooks).value();
        std::mt19937 rng(seed);
        int better = 0;
        for (int round = 0; round < 40; ++round) {
            // About half the aircraft and a quarter of the goals are drawn, independently of each
            // other. Either list can come out empty, and repair has to cope with that too.
            std::vector<int> aircraft, relaxed;
            for (int a = 0; a < in.acs(); ++a)
                if (rng() % 2 == 0)
                    aircraft.push_back(a);
            for (int k = 0; k < in.goals(); ++k)
                if (rng() % 4 == 0)
                    relaxed.push_back(k);
            Cp_model::Limits limits;
            // A repair may use up its nodes without finding a better plan; the round then leaves
            // the plan as it was.
            limits.nodes = 2000;
            Cp_model::Result r = Cp_model::repair(in, plan, aircraft, relaxed, hooks, limits);
            ASSERT_FALSE(r.refused);
            if (!r.best)
                continue;
            const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            expect_valid(in, *r.best, what);
            EXPECT_LT(Route_search::cost_of(in, *r.best), Route_search::cost_of(in, plan)) << what;
            // This holds even when goals of such a route were drawn into relaxed: relaxing a goal
            // does not open the route of an aircraft that is not listed.
            for (int a = 0; a < in.acs(); ++a)
                if (std::find(aircraft.begin(), aircraft.end(), a) == aircraft.end()) {
                    EXPECT_EQ(r.best->routes[a], plan.routes[a])
                        << what << ": a route outside the neighbourhood changed";
                }
            plan = *r.best;
            ++better;
        }
        // Without this the test would pass even if repair never returned a plan, as every check
        // above is skipped then.
        EXPECT_GT(better, 0) << "seed " << seed << ": no repair ever improved the greedy plan";
    }
    for (unsigned seed = 1; seed <= 6; ++seed) {
        Instance in = random_instance(seed, 7, 3);
        Route_search::Hooks hooks;
        Plan plan = Route_search::first_plan(in, hooks).value();
        // These lists must name every aircraft and goal of the 7 by 3 instance; with anything left
        // fixed, the optimum could be out of reach.
        std::vector<int> everyone{0, 1, 2}, all_goals{0, 1, 2, 3, 4, 5, 6};
        Cp_model::Result r = Cp_model::repair(in, plan, everyone, all_goals, hooks, {});
        EXPECT_TRUE(r.complete);
        // After a complete search an empty best means that the plan given was already optimal, so
        // its own cost is compared.
        const Cost reached = r.best ? Route_search::cost_of(in, *r.best) : Route_search::cost_of(in, plan);
        EXPECT_EQ(reached, optimum_of(in)) << "seed " << seed;
    }
}

/// A restart or end request, as the planning thread makes it (the progress
/// hook raises), ends a long repair and passes through; so does the
/// deadline.
TEST(CpModel, RequestAndDeadlineEndTheRepair) {
    // The problem has to be large enough that the search is still running at the third progress
    // call and after 20 ms; on a smaller one the checks below would fail.
    Instance in = random_instance(9, 40, 3, true);
    Route_search::Hooks hooks;
    Plan plan = Route_search::first_plan(in, hooks).value();
    std::vector<int> all_goals(in.goals());
    for (int k = 0; k < in.goals(); ++k)
        all_goals[k] = k;
    struct Restart {};
    hooks.progress_every = std::chrono::milliseconds(1);
    int calls = 0;
    // Raises at the third call only. A count of exactly 3 afterwards shows that the search did not
    // call the hook again once it had raised.
    hooks.progress = [&](long) {
        if (++calls == 3)
            throw Restart{};
    };
    EXPECT_THROW(Cp_model::repair(in, plan, {0, 1, 2}, all_goals, hooks, {}), Restart);
    EXPECT_EQ(calls, 3);
    calls = 0;
    EXPECT_THROW(Cp_model::solve(in, &plan, hooks), Restart);
    EXPECT_EQ(calls, 3);

    hooks.progress = nullptr;
    // The deadline is a point in time, not a duration, so it is set just before the call it is
    // meant to cut.
    hooks.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    Cp_model::Result r = Cp_model::repair(in, plan, {0, 1, 2}, all_goals, hooks, {});
    EXPECT_FALSE(r.complete);
}

/// Times the 32-bit model cannot hold: refused, nothing searched.
TEST(CpModel, RefusesTimesBeyondItsIntegers) {
    Instance in = random_instance(3, 30, 3, true);
    // Only the times between goals grow. A leg of 2000 units at speed 10 is 200000 ticks, now
    // 200000000, and eleven such legs already pass the 32-bit limit of 2147483647.
    for (auto& v : in.vehicles)
        for (auto& t : v.between)
            t *= 1000;
    Route_search::Hooks hooks;
    Plan plan = Route_search::first_plan(in, hooks).value();
    EXPECT_TRUE(Cp_model::solve(in, nullptr, hooks).refused);
    // Relaxing only four goals does not help: the times of the whole instance decide.
    EXPECT_TRUE(Cp_model::repair(in, plan, {0, 1, 2}, {0, 1, 2, 3}, hooks, {}).refused);
}

}  // namespace
