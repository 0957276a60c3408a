// Every part of the route search stops soon after its deadline and gives
// back what it has. The deadline is made to pass at the k-th look at the
// clock, for k from the first look to the last of a run that is not cut:
// the search is the same up to that look whatever the clock says, so each
// cut falls at a known point of it. Looks come every few units of work
// here (Hooks::work_between_looks), so that small problems have many.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "decision/solver/Model.h"
#include "decision/solver/Route_bound.h"
#include "decision/solver/Route_moves.h"
#include "decision/solver/Route_search.h"

namespace {

using Route_search::Hooks;
using Route_search::Instance;
using Route_search::Plan;
using Route_search::Ticks;
using Route_search::Vehicle;

/// Goals at random in a square and `acs` aircraft from its centre; with
/// `mixed`, a quarter of the goals are drops, the aircraft fly at several
/// speeds and not all carry video or balls.
Instance instance_of(unsigned seed, int goals, int acs, bool mixed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(0.0, 1000.0);
    std::vector<std::pair<double, double>> at(goals);
    for (auto& p : at)
        p = {coord(rng), coord(rng)};
    Instance in;
    for (int k = 0; k < goals; ++k) {
        in.drop.push_back(mixed && k % 4 == 0);
        in.scores.push_back(1 + k % 5);
    }
    auto ticks = [](std::pair<double, double> p, std::pair<double, double> q, double speed) {
        return static_cast<Ticks>(std::llround(std::hypot(p.first - q.first, p.second - q.second) / speed));
    };
    const std::pair<double, double> home{500.0, 500.0};
    for (int a = 0; a < acs; ++a) {
        const double speed = mixed ? 1.0 + 0.25 * a : 1.0;
        Vehicle v;
        v.goals = goals;
        if (a > 0 && !mixed) {
            v.between = in.vehicles[0].between;
        } else {
            for (int i = 0; i < goals; ++i)
                for (int j = 0; j < goals; ++j)
                    v.between.push_back(i == j ? 0 : ticks(at[i], at[j], speed));
        }
        for (int k = 0; k < goals; ++k) {
            v.from_start.push_back(ticks(home, at[k], speed));
            v.to_stop.push_back(ticks(at[k], home, speed));
        }
        v.video = !mixed || a % 3 != 1;
        v.balls = mixed && a % 3 != 2 ? goals : 0;
        in.vehicles.push_back(v);
    }
    return in;
}

/// Hooks that look at the clock every `every` units of work, call progress
/// at every look, and whose deadline passes at the k-th look (never for
/// k = 0). Not to be copied: progress moves this object's deadline.
struct Cut {
    explicit Cut(long k, long every = 64) : at(k) {
        hooks.work_between_looks = every;
        hooks.progress_every = std::chrono::milliseconds(0);
        hooks.progress = [this](long) {
            if (++looks == at)
                hooks.deadline = std::chrono::steady_clock::time_point::min();  // passed at this very look
        };
    }
    Cut(const Cut&) = delete;
    Cut& operator=(const Cut&) = delete;

    bool reached() const { return at > 0 && looks >= at; }
    /// The looks after the one at which the deadline passed.
    long looks_after() const { return reached() ? looks - at : 0; }

    Hooks hooks;
    long at = 0, looks = 0;
};

/// 1, 2, 3, 5, 8, ... up to `last`, and `last`.
std::vector<long> cut_points(long last) {
    std::set<long> points{last};
    for (double k = 1; k < last; k = std::max(k + 1, k * 1.5))
        points.insert(static_cast<long>(k));
    return {points.begin(), points.end()};
}

/// Runs `phase` with hooks cut at every point of a whole run (`whole`
/// looks: counted by a run not cut, or given for one that only the
/// deadline ends); each run must stop at the look where its deadline
/// passed, and `check` looks at what it gave back.
void cut_everywhere(long whole, const std::function<void(Cut&)>& phase) {
    ASSERT_GE(whole, 8) << "too few looks for the cuts to tell anything";
    for (long k : cut_points(whole)) {
        Cut cut(k);
        phase(cut);
        ASSERT_TRUE(cut.reached()) << "cut at look " << k << " of " << whole;
        EXPECT_EQ(cut.looks_after(), 0) << "it went on after the deadline it saw at look " << k << " of " << whole;
    }
}

long looks_of(const std::function<void(Cut&)>& phase) {
    Cut whole(0);
    phase(whole);
    return whole.looks;
}

/// Every goal served once or listed unserved, each by an aircraft that
/// may serve it, within its balls.
void expect_valid(const Instance& in, const Plan& p) {
    ASSERT_EQ(static_cast<int>(p.routes.size()), in.acs());
    std::vector<int> seen(in.goals(), 0);
    for (int a = 0; a < in.acs(); ++a) {
        int drops = 0;
        for (int k : p.routes[a]) {
            ++seen[k];
            EXPECT_TRUE(in.can_serve(a, k)) << "goal " << k << " on aircraft " << a;
            drops += in.drop[k] ? 1 : 0;
        }
        EXPECT_LE(drops, in.vehicles[a].balls) << "aircraft " << a;
    }
    for (int k : p.unserved)
        ++seen[k];
    for (int k = 0; k < in.goals(); ++k)
        EXPECT_EQ(seen[k], 1) << "goal " << k;
}

struct Sized {
    const char* name;
    int goals, acs;
    bool mixed;
};
// Long routes (polished along the neighbour lists) and short ones (every
// place tried), one kind of aircraft and several.
const Sized sizes[] = {{"long_routes", 300, 3, false}, {"short_routes", 120, 6, true}};

TEST(Deadline, FirstPlanIsNoneBeforeEveryGoalIsPlacedThenThePlanAsPolishedSoFar) {
    for (const Sized& s : sizes) {
        SCOPED_TRACE(s.name);
        const Instance in = instance_of(1, s.goals, s.acs, s.mixed);
        Hooks plain;
        const Plan whole = Route_search::first_plan(in, plain).value();
        const Route_search::Cost polished = Route_search::cost_of(in, whole);
        int none = 0, cut_short = 0;
        auto phase = [&](Cut& cut) {
            const std::optional<Plan> p = Route_search::first_plan(in, cut.hooks);
            if (!p) {
                ++none;
                return;
            }
            expect_valid(in, *p);
            EXPECT_EQ(p->unserved, whole.unserved);
            const Route_search::Cost c = Route_search::cost_of(in, *p);
            EXPECT_GE(c.total, polished.total);
            cut_short += c.total > polished.total ? 1 : 0;
        };
        cut_everywhere(looks_of(phase), phase);
        EXPECT_GT(none, 0) << "no cut fell while the goals were placed";
        EXPECT_GT(cut_short, 0) << "no cut fell in the polish";
    }
}

TEST(Deadline, BoundCutShortKeepsItsUnservedScoreAndIsStillABound) {
    for (const Sized& s : sizes) {
        SCOPED_TRACE(s.name);
        const Instance in = instance_of(2, s.goals, s.acs, s.mixed);
        Hooks plain;
        const Route_bound::Bound whole = Route_bound::lower_bound(in, plain);
        ASSERT_GT(whole.longest, 0);
        auto phase = [&](Cut& cut) {
            const Route_bound::Bound b = Route_bound::lower_bound(in, cut.hooks);
            EXPECT_EQ(b.unserved, whole.unserved);
            EXPECT_TRUE(b.longest == 0 || b.longest == whole.longest) << b.longest;
        };
        cut_everywhere(looks_of(phase), phase);
    }
}

TEST(Deadline, NeighbourListsPolishAndBalanceStopWithWhatTheyHave) {
    for (const Sized& s : sizes) {
        SCOPED_TRACE(s.name);
        const Instance in = instance_of(3, s.goals, s.acs, s.mixed);
        Hooks plain;
        Route_search::Ticker plain_ticker(plain);
        const Route_moves::Near near = Route_moves::nearest(in, 40, plain_ticker);
        const Plan first = Route_search::first_plan(in, plain).value();

        cut_everywhere(looks_of([&](Cut& cut) {
                           Route_search::Ticker ticker(cut.hooks);
                           Route_moves::nearest(in, 40, ticker);
                       }),
                       [&](Cut& cut) {
                           Route_search::Ticker ticker(cut.hooks);
                           const Route_moves::Near some = Route_moves::nearest(in, 40, ticker);
                           for (int k = 0; k < in.goals(); ++k)
                               EXPECT_TRUE(some[k].empty() || some[k] == near[k]) << "goal " << k;
                       });

        // A route of every goal at random: far from its local optimum.
        std::vector<int> shuffled(in.goals());
        std::iota(shuffled.begin(), shuffled.end(), 0);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
        if (s.mixed)
            shuffled.resize(Route_moves::exhaustive_length);
        const Vehicle& v = in.vehicles[0];
        const Ticks before = Route_search::route_time(v, shuffled);
        auto polish = [&](Cut& cut) {
            Route_search::Ticker ticker(cut.hooks);
            std::vector<int> route = shuffled;
            const Ticks t = Route_moves::polish(v, route, near, nullptr, &ticker);
            EXPECT_EQ(t, Route_search::route_time(v, route));
            EXPECT_LE(t, before);
            std::vector<int> sorted = route, was = shuffled;
            std::sort(sorted.begin(), sorted.end());
            std::sort(was.begin(), was.end());
            EXPECT_EQ(sorted, was);
        };
        cut_everywhere(looks_of(polish), polish);

        // The first plan's routes cut and joined anew: balance has work.
        Route_moves::Routes worse = Route_moves::routes_of(in, first.routes);
        std::mt19937 rng(3);
        for (int n = 0; n < 20; ++n) {
            const int a = static_cast<int>(rng() % in.acs()), b = (a + 1) % in.acs();
            Route_moves::Tails m{a, static_cast<int>(rng() % (worse.routes[a].size() + 1)), b,
                                 static_cast<int>(rng() % (worse.routes[b].size() + 1))};
            if (auto after = Route_moves::times_after(in, worse, m))
                Route_moves::apply(in, worse, m, *after);
        }
        const Ticks longest = *std::max_element(worse.times.begin(), worse.times.end());
        auto balance = [&](Cut& cut) {
            Route_search::Ticker ticker(cut.hooks);
            Route_moves::Routes r = worse;
            Route_moves::balance(in, r, near, ticker);
            expect_valid(in, Plan{r.routes, first.unserved});
            EXPECT_EQ(r.times, Route_moves::routes_of(in, r.routes).times);
            EXPECT_LE(*std::max_element(r.times.begin(), r.times.end()), longest);
        };
        cut_everywhere(looks_of(balance), balance);
    }
}

/// The improvement runs until its deadline: cut anywhere in its first
/// 600 looks (the neighbour lists, the first moves between routes, the
/// steps of ruin and recreate with their polish and moves), it gives back
/// the best plan it reported, or the plan it was given.
TEST(Deadline, ImprovementGivesBackTheBestPlanSoFar) {
    for (const Sized& s : sizes) {
        SCOPED_TRACE(s.name);
        const Instance in = instance_of(4, s.goals, s.acs, s.mixed);
        Hooks plain;
        const Plan first = Route_search::first_plan(in, plain).value();
        cut_everywhere(600, [&](Cut& cut) {
            Plan best = first;
            std::optional<Plan> reported;
            cut.hooks.improved = [&](const Plan& p, const Route_search::Cost& c) {
                expect_valid(in, p);
                EXPECT_EQ(Route_search::cost_of(in, p), c);
                reported = p;
            };
            EXPECT_FALSE(Route_search::improve(in, best, cut.hooks, 1));
            expect_valid(in, best);
            EXPECT_EQ(Route_search::cost_of(in, best), Route_search::cost_of(in, reported.value_or(first)));
        });
    }
}

TEST(Deadline, ExactSearchCutShortGivesNothing) {
    const Instance in = instance_of(5, 12, 2, true);
    ASSERT_TRUE(Route_search::exact_fits(in));
    Hooks plain;
    plain.work_between_looks = 64;
    ASSERT_TRUE(Route_search::exact(in, plain));
    auto phase = [&](Cut& cut) {
        const bool cut_short = cut.at > 0;
        EXPECT_NE(Route_search::exact(in, cut.hooks).has_value(), cut_short);
    };
    cut_everywhere(looks_of(phase), phase);
}

/// cp_solve with no time at all: a problem it cannot read into its ticks
/// in one stretch of work raises Out_of_time and saves nothing.
TEST(Deadline, NoTimeForTheFirstPlanIsOutOfTime) {
    const int g = 700, acs = 3, n = g + 2 * acs;
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> coord(0.0, 1000.0);
    std::vector<std::pair<double, double>> at(n);
    for (auto& p : at)
        p = {coord(rng), coord(rng)};
    Model::Planning_times times;
    times.scores.assign(g, 1);
    times.seconds.assign(1, std::vector<std::vector<double>>(n, std::vector<double>(n)));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            times.seconds[0][i][j] = std::hypot(at[i].first - at[j].first, at[i].second - at[j].second);
    Model::Options none;
    none.time_limit = std::chrono::milliseconds(0);
    int saved = 0;
    try {
        Model::cp_solve([&](const Model::Solution&) { ++saved; }, nullptr, std::vector<int>(g, Model::identify_code),
                        std::vector<int>(acs, 0), std::vector<bool>(acs, true), times, nullptr, none);
        ADD_FAILURE() << "no Out_of_time";
    } catch (const Model::Out_of_time& e) {
        EXPECT_STREQ(e.what(), "out of time finding the first plan of 700 goals and 3 aircraft");
    }
    EXPECT_EQ(saved, 0);
}

}  // namespace
