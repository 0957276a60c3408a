/*
 * Splits goals among vehicles and orders each route. first_plan builds a plan by greedy insertion,
 * exact solves small instances by dynamic programming over sets of goals held as bit masks, and
 * improve anneals a given plan by taking goals out and putting them back. The heuristics work on
 * State, which keeps route times and ball counts beside the routes; insertion adjusts them step by
 * step, so those times must be right before any goal goes in. A Ticker passes through the long
 * loops and stays late once it has seen the deadline: exact and the insertion phase of first_plan
 * then give up without a plan, while improve keeps its best.
 */
#include "decision/solver/Route_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>

#include "decision/solver/Route_bound.h"
#include "decision/solver/Route_moves.h"

namespace Route_search {

// Index -1 stands for both the start and the stop. A route of goals 4 and 7 costs leg(-1, 4) +
// leg(4, 7) + leg(7, -1), and an empty one costs leg(-1, -1), the same value best_place subtracts
// when it fills an empty route.
Ticks route_time(const Vehicle& v, const std::vector<int>& route) {
    Ticks t = 0;
    int at = -1;
    for (int k : route) {
        t += v.leg(at, k);
        at = k;
    }
    return t + v.leg(at, -1);
}

// Adds up every route from its legs, where State::cost reads stored times. The unserved part is a
// sum of scores, not a count of goals. p.routes needs an entry for each aircraft, even if it is
// empty.
Cost cost_of(const Instance& in, const Plan& p) {
    Cost c;
    for (int a = 0; a < in.acs(); ++a) {
        Ticks t = route_time(in.vehicles[a], p.routes[a]);
        c.longest = std::max(c.longest, t);
        c.total += t;
    }
    for (int k : p.unserved)
        c.unserved += in.scores[k];
    return c;
}

using Clock = std::chrono::steady_clock;

// A last_progress still at the clock's zero counts as unset and starts now, so the first report
// waits a full interval. One already set is kept, so tickers made one after another on the same
// hooks share one rhythm of reports.
Ticker::Ticker(const Hooks& hooks) : hooks_(hooks) {
    if (hooks.last_progress == Clock::time_point{})
        hooks.last_progress = Clock::now();
}

// Reads the clock at once and restarts the work count, so that late() looks again only after
// another full work_between_looks.
bool Ticker::tick(long steps) {
    steps_ += steps;
    work_ = 0;
    auto now = Clock::now();
    if (now >= hooks_.last_progress + hooks_.progress_every) {
        hooks_.last_progress = now;
        if (hooks_.progress)
            hooks_.progress(steps_);
    }
    // Sticky: once the deadline has been seen, every later question gets the same answer, and
    // nested loops all unwind.
    late_ = late_ || now >= hooks_.deadline;
    return late_;
}

// Work decides when the clock is read, steps only feed the progress report. With a threshold of
// 1000, calls of 300 units reach the clock at the fourth. In between the answer is that of the
// last look, so work_between_looks bounds how much work can pass before the deadline is noticed.
bool Ticker::late(long work, long steps) {
    work_ += work;
    if (work_ < hooks_.work_between_looks) {
        steps_ += steps;
        return late_;
    }
    return tick(steps);
}

namespace {

/// A plan being worked on, with each route's time and balls used.
struct State : Route_moves::Routes {
    std::vector<int> unserved;

    // Times and ball counts are derived from the routes, so they agree with them wherever the plan
    // came from; the unserved list is copied as given.
    State(const Instance& in, const Plan& p)
        : Route_moves::Routes(Route_moves::routes_of(in, p.routes)), unserved(p.unserved) {}
    Plan plan() const { return {routes, unserved}; }
    // Right only while the stored times are: after ruin they are out of date until recreate has
    // computed the changed routes again.
    Cost cost(const Instance& in) const {
        Cost c;
        for (Ticks t : times) {
            c.longest = std::max(c.longest, t);
            c.total += t;
        }
        for (int k : unserved)
            c.unserved += in.scores[k];
        return c;
    }
    Ticks longest() const { return times.empty() ? 0 : *std::max_element(times.begin(), times.end()); }
};

// A route of -1 means no place was found. The position is the index the goal will have, so the
// route's length means appending. The delta holds only while that route stays as it was when the
// place was found.
struct Place {
    int route = -1, position = 0;
    Ticks delta = 0;
};

/// The place that raises the longest route least, then adds least time;
/// with `skip` set, each place is passed over with that chance (blinks).
Place best_place(const Instance& in, const State& s, int k, std::mt19937* rng = nullptr, unsigned skip_in_100 = 0) {
    // A route that stays below the current longest ties with every other such route, and the tie
    // goes to the smaller delta. With times 100 and 60, adding 5 to the first gives a top of 105
    // and adding 20 to the second leaves 100, so the second wins despite its larger delta.
    const Ticks longest = s.longest();
    Place best;
    Ticks best_top = 0;
    for (int a = 0; a < in.acs(); ++a) {
        if (!in.can_serve(a, k))
            continue;
        const Vehicle& v = in.vehicles[a];
        // Only drops use up balls; other goals may join a route whose balls are all spent.
        if (in.drop[k] && s.balls_used[a] >= v.balls)
            continue;
        const auto& r = s.routes[a];
        const int length = static_cast<int>(r.size());
        for (int p = 0; p <= length; ++p) {
            // Without a generator or a chance nothing is drawn, so those calls are deterministic
            // and leave the random sequence alone. With blinks even the last possible place can be
            // passed over, which is why recreate asks again without them.
            if (rng && skip_in_100 && (*rng)() % 100 < skip_in_100)
                continue;
            int prev = p == 0 ? -1 : r[p - 1], next = p == length ? -1 : r[p];
            // Two new legs replace one: legs of 30 and 40 in place of one of 50 add 20.
            Ticks delta = v.leg(prev, k) + v.leg(k, next) - v.leg(prev, next);
            Ticks top = std::max(s.times[a] + delta, longest);
            if (best.route < 0 || top < best_top || (top == best_top && delta < best.delta)) {
                best = {a, p, delta};
                best_top = top;
            }
        }
    }
    return best;
}

// Goals behind the position move up by one, so places found earlier in this route and the index
// kept by place_route no longer hold afterwards.
void insert_at(const Instance& in, State& s, int k, const Place& p) {
    s.routes[p.route].insert(s.routes[p.route].begin() + p.position, k);
    s.times[p.route] += p.delta;
    if (in.drop[k])
        ++s.balls_used[p.route];
}

/// 2-opt (segment reversal) and or-opt (moving 1 to 3 goals) inside one
/// route, first improvement, until neither helps or the deadline has
/// come. Returns the route's time.
Ticks polish_route(const Vehicle& v, std::vector<int>& r, Ticker& ticker) {
    std::vector<Ticks> forward, backward;
    bool better = true;
    // Each turn makes at most one move and then rebuilds the sums. A move must strictly shorten
    // the route, so the loop cannot go round in circles.
    while (better && !ticker.late(static_cast<long>(r.size()))) {
        better = false;
        const int length = static_cast<int>(r.size());
        if (length < 2)
            break;
        // Running sums of the legs flown in route order and against it, as a leg may differ by
        // direction. With legs 10 and 12 forwards and 11 and 9 backwards they are 0, 10, 22 and 0,
        // 11, 20: reversing all three goals changes the inner time from 22 to 20, before the two
        // outer legs are counted.
        forward.assign(length, 0);
        backward.assign(length, 0);
        for (int p = 1; p < length; ++p) {
            forward[p] = forward[p - 1] + v.leg(r[p - 1], r[p]);
            backward[p] = backward[p - 1] + v.leg(r[p], r[p - 1]);
        }
        for (int i = 0; i < length - 1 && !better; ++i) {
            // No move is half made here, so the route is whole and holds the improvements made so
            // far.
            if (ticker.late(length))
                return route_time(v, r);
            int prev = i == 0 ? -1 : r[i - 1];
            for (int j = i + 1; j < length; ++j) {
                int next = j == length - 1 ? -1 : r[j + 1];
                Ticks before = v.leg(prev, r[i]) + (forward[j] - forward[i]) + v.leg(r[j], next);
                Ticks after = v.leg(prev, r[j]) + (backward[j] - backward[i]) + v.leg(r[i], next);
                if (after < before) {
                    std::reverse(r.begin() + i, r.begin() + j + 1);
                    better = true;
                    break;
                }
            }
        }
        // Back to reversals after each success; segments are moved only in a route that no
        // reversal shortens.
        if (better)
            continue;
        for (int size = 1; size <= 3 && !better; ++size)
            for (int i = 0; i + size <= length && !better; ++i) {
                if (ticker.late(length))
                    return route_time(v, r);
                int prev = i == 0 ? -1 : r[i - 1], next = i + size == length ? -1 : r[i + size];
                int first = r[i], last = r[i + size - 1];
                // Time saved by closing the gap the segment leaves, compared below with the time
                // its new place costs. The segment keeps its direction, so its inner legs cancel
                // out: a gain of 30 against a cost of 25 shortens the route by 5.
                Ticks gain = v.leg(prev, first) + v.leg(last, next) - v.leg(prev, next);
                // Reads the route as if the segment were already gone, without touching it. For
                // route 5 8 2 9 with i = 1 and size = 2, rest(0) is 5 and rest(1) is 9.
                auto rest = [&](int x) { return x < i ? r[x] : r[x + size]; };
                const int rest_length = length - size;
                for (int q = 0; q <= rest_length; ++q) {
                    // Index i of the shortened route is where the segment came from, so this would
                    // be no move.
                    if (q == i)
                        continue;
                    int u = q == 0 ? -1 : rest(q - 1), w = q == rest_length ? -1 : rest(q);
                    Ticks cost = v.leg(u, first) + v.leg(last, w) - v.leg(u, w);
                    if (cost < gain) {
                        // The segment is copied before the erase, and the insertion comes after it
                        // because q counts positions in the route without the segment.
                        std::vector<int> segment(r.begin() + i, r.begin() + i + size);
                        r.erase(r.begin() + i, r.begin() + i + size);
                        r.insert(r.begin() + q, segment.begin(), segment.end());
                        better = true;
                        break;
                    }
                }
            }
    }
    return route_time(v, r);
}

/// Farthest first: the round trip from the start of the first aircraft
/// that may serve the goal.
Ticks reach_of(const Instance& in, int k) {
    for (int a = 0; a < in.acs(); ++a)
        if (in.can_serve(a, k))
            return in.vehicles[a].from_start[k] + in.vehicles[a].to_stop[k];
    return 0;
}

bool servable(const Instance& in, int k) {
    for (int a = 0; a < in.acs(); ++a)
        if (in.can_serve(a, k))
            return true;
    return false;
}

}  // namespace

// Returns nothing only when the deadline comes before every goal has been tried. Nothing here is
// random, so the same instance gives the same plan unless the deadline cuts in.
std::optional<Plan> first_plan(const Instance& in, const Hooks& hooks) {
    Ticker ticker(hooks);
    const int g = in.goals();
    Plan empty{std::vector<std::vector<int>>(in.acs()), {}};
    State s(in, empty);
    // Balls: the drops kept are the best scored, as many as the fleet has.
    long long balls = 0;
    for (const Vehicle& v : in.vehicles)
        balls += v.balls;
    std::vector<int> drops, others;
    for (int k = 0; k < g; ++k) {
        if (!servable(in, k))
            s.unserved.push_back(k);
        else
            (in.drop[k] ? drops : others).push_back(k);
    }
    // The sort is stable, so equal scores keep the order of their indices. With 3 balls in the
    // fleet and drops scored 9, 5, 5 and 2, the one scored 2 is left unserved before any placing
    // starts.
    std::stable_sort(drops.begin(), drops.end(), [&](int x, int y) { return in.scores[x] > in.scores[y]; });
    if (static_cast<long long>(drops.size()) > balls) {
        s.unserved.insert(s.unserved.end(), drops.begin() + balls, drops.end());
        drops.resize(static_cast<std::size_t>(balls));
    }
    std::vector<int> order = others;
    order.insert(order.end(), drops.begin(), drops.end());
    std::vector<Ticks> reach(g, 0);
    for (int k : order)
        reach[k] = reach_of(in, k);
    // Far goals shape the routes first, and nearer ones then often fit in with short detours. On
    // equal reach the goals without a drop go first, as they stand first in the list and the sort
    // is stable.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return reach[x] > reach[y]; });
    // A route of n goals has n + 1 places, so all routes together have at most placed + acs of
    // them: 13 for 10 goals on 3 aircraft. That sum is the work told to the ticker.
    long placed = 0;
    for (int k : order) {
        // best_place looks at every place of every route.
        if (ticker.late(placed + in.acs(), 1))
            return std::nullopt;
        ++placed;
        Place p = best_place(in, s, k);
        if (p.route < 0)
            s.unserved.push_back(k);  // cannot happen: balls were counted
        else
            insert_at(in, s, k, p);
    }
    // Every goal is placed: from here on the plan is complete, and the
    // deadline only cuts its polish short.
    for (int a = 0; a < in.acs() && !ticker.late(1, 1); ++a)
        s.times[a] = polish_route(in.vehicles[a], s.routes[a], ticker);
    std::sort(s.unserved.begin(), s.unserved.end());
    return s.plan();
}

bool anything_to_serve(const Instance& in) {
    for (int k = 0; k < in.goals(); ++k)
        if (servable(in, k))
            return true;
    return false;
}

// ---------------------------------------------------------------- exact

bool exact_fits(const Instance& in) {
    // Each goal is in the part one aircraft takes, in the rest of the set or outside the set, so a
    // pass looks at 3^g pairs per aircraft. With 16 goals that is about 43 million, which admits 6
    // aircraft (258 million) but not 7 (301 million). exact does not check this itself, so the
    // caller has to ask first.
    const int g = in.goals();
    if (g > 16)
        return false;
    double work = in.acs() * std::pow(3.0, g);
    return work <= 3e8;
}

namespace {

/// Held-Karp over the goals of `goals` for one vehicle: the best order
/// (nothing of use once the ticker tells the deadline has come).
std::vector<int> best_order(const Vehicle& v, const std::vector<int>& goals, Ticker& ticker) {
    const int n = static_cast<int>(goals.size());
    if (n <= 1)
        return goals;
    const std::size_t full = std::size_t{1} << n;
    // h[set * n + j] is the least time from the start through all goals of the set, ending at
    // goals[j]; parent holds the goal before it. Bits count positions in `goals`, not goals of the
    // instance.
    std::vector<Ticks> h(full * n, unreachable);
    std::vector<int> parent(full * n, -1);
    for (int j = 0; j < n; ++j)
        h[(std::size_t{1} << j) * n + j] = v.from_start[goals[j]];
    // Adding a goal gives a larger number, so counting upwards finishes each set before it is
    // extended.
    for (std::size_t set = 1; set < full; ++set) {
        // The clock is looked at every 1024 sets, so lists of up to 10 goals are ordered without a
        // look.
        if ((set & 1023) == 0 && ticker.tick(1024))
            return {};
        for (int j = 0; j < n; ++j) {
            Ticks here = h[set * n + j];
            if (!(set >> j & 1) || here >= unreachable)
                continue;
            for (int k = 0; k < n; ++k) {
                if (set >> k & 1)
                    continue;
                std::size_t next = set | std::size_t{1} << k;
                Ticks t = here + v.leg(goals[j], goals[k]);
                if (t < h[next * n + k]) {
                    h[next * n + k] = t;
                    parent[next * n + k] = j;
                }
            }
        }
    }
    std::size_t set = full - 1;
    int last = 0;
    Ticks best = unreachable;
    for (int j = 0; j < n; ++j) {
        Ticks t = h[set * n + j] + v.to_stop[goals[j]];
        if (t < best) {
            best = t;
            last = j;
        }
    }
    std::vector<int> order;
    // Walks the parents back from the best last goal. A set of one goal has parent -1, which ends
    // the loop; the order comes out last goal first and is turned round below.
    while (last >= 0) {
        order.push_back(goals[last]);
        // The parent belongs to the set that still holds the last goal, so it is read before that
        // bit is cleared.
        int before = parent[set * n + last];
        set &= ~(std::size_t{1} << last);
        last = before;
    }
    std::reverse(order.begin(), order.end());
    return order;
}

/// route[S]: the shortest route of this vehicle over exactly the goals of
/// S, unreachable when it may not serve them all.
std::vector<Ticks> route_table(const Instance& in, const Vehicle& v, int a, Ticker& ticker, bool& late) {
    const int g = in.goals();
    const std::size_t full = std::size_t{1} << g;
    unsigned allowed = 0, drops = 0;
    for (int k = 0; k < g; ++k) {
        if (in.can_serve(a, k))
            allowed |= 1u << k;
        if (in.drop[k])
            drops |= 1u << k;
    }
    std::vector<Ticks> route(full, unreachable);
    route[0] = v.empty;
    if (g == 0)
        return route;
    std::vector<Ticks> h(full * g, unreachable);
    for (int k = 0; k < g; ++k)
        if (allowed >> k & 1)
            h[(std::size_t{1} << k) * g + k] = v.from_start[k];
    long work = 0;
    for (std::size_t set = 1; set < full; ++set) {
        // A set with a goal this aircraft may not serve keeps its unreachable entry, and so takes
        // no part in the passes of exact.
        if ((set & ~static_cast<std::size_t>(allowed)) != 0)
            continue;
        // The table is only partly filled at this point; the caller must look at the flag before
        // using it.
        if ((++work & 1023) == 0 && ticker.tick(1024)) {
            late = true;
            return route;
        }
        Ticks best = unreachable;
        for (int j = 0; j < g; ++j) {
            Ticks here = h[set * g + j];
            if (!(set >> j & 1) || here >= unreachable)
                continue;
            best = std::min(best, here + v.to_stop[j]);
            for (int k = 0; k < g; ++k) {
                if ((set >> k & 1) || !(allowed >> k & 1))
                    continue;
                Ticks& there = h[(set | std::size_t{1} << k) * g + k];
                there = std::min(there, here + v.between[static_cast<std::size_t>(j) * g + k]);
            }
        }
        // The ball limit applies to the finished route, not to the paths in h. With 2 balls, a set
        // with 3 drops stays unreachable.
        if (std::popcount(static_cast<unsigned>(set) & drops) <= v.balls)
            route[set] = best;
    }
    return route;
}

// Vehicles equal here share one table, so whatever route_table comes to depend on must be compared
// here as well.
bool same_vehicle(const Vehicle& x, const Vehicle& y) {
    return x.between == y.between && x.from_start == y.from_start && x.to_stop == y.to_stop && x.empty == y.empty &&
           x.video == y.video && x.balls == y.balls;
}

}  // namespace

// Finds first the least score left unserved, then the shortest longest route for it, then the
// least total time within that limit. The tables hold times only; the split among aircraft and the
// order of each route are rebuilt at the end.
std::optional<Plan> exact(const Instance& in, const Hooks& hooks) {
    Ticker ticker(hooks);
    const int g = in.goals(), acs = in.acs();
    const std::size_t full = std::size_t{1} << g;
    bool late = false;
    // One route table per kind of vehicle.
    std::vector<int> kind_of(acs);
    std::vector<std::vector<Ticks>> tables;
    std::vector<int> table_vehicle;
    for (int a = 0; a < acs; ++a) {
        kind_of[a] = -1;
        for (std::size_t t = 0; t < tables.size(); ++t)
            if (same_vehicle(in.vehicles[a], in.vehicles[table_vehicle[t]]))
                kind_of[a] = static_cast<int>(t);
        if (kind_of[a] >= 0)
            continue;
        kind_of[a] = static_cast<int>(tables.size());
        tables.push_back(route_table(in, in.vehicles[a], a, ticker, late));
        table_vehicle.push_back(a);
        if (late)
            return std::nullopt;
    }
    // Pass 1: best longest route for each served set, over all aircraft.
    std::vector<Ticks> longest(full, unreachable), next(full);
    // With no aircraft only the empty set can be served. After each turn, longest[set] is the
    // smallest longest route with which the aircraft so far serve exactly that set.
    longest[0] = 0;
    long work = 0;
    for (int a = 0; a < acs; ++a) {
        const std::vector<Ticks>& route = tables[kind_of[a]];
        for (std::size_t set = 0; set < full; ++set) {
            Ticks best = unreachable;
            // Visits every subset of the set, from the whole down to the empty one: 101 gives 101,
            // 100, 001, 000. The empty subset must be handled before leaving, since one step
            // further would wrap round to the full set.
            for (std::size_t part = set;; part = (part - 1) & set) {
                Ticks rest = longest[set ^ part], mine = route[part];
                if (rest < unreachable && mine < unreachable)
                    best = std::min(best, std::max(rest, mine));
                if ((++work & 4095) == 0 && ticker.tick(4096))
                    return std::nullopt;
                if (part == 0)
                    break;
            }
            // Written to a second array, because entries of smaller sets are read again for larger
            // ones; overwriting them would let the same aircraft fly two routes.
            next[set] = best;
        }
        std::swap(longest, next);
    }
    std::vector<long long> score(full, 0);
    long long all = 0;
    for (int k = 0; k < g; ++k)
        all += in.scores[k];
    // set & (set - 1) drops the lowest goal and so is a smaller number, already summed: the score
    // of 110 is that of 100 plus the score of goal 1.
    for (std::size_t set = 1; set < full; ++set)
        score[set] = score[set & (set - 1)] + in.scores[std::countr_zero(static_cast<unsigned>(set))];
    long long least_left = all;
    Ticks best_longest = unreachable;
    for (std::size_t set = 0; set < full; ++set) {
        if (longest[set] >= unreachable)
            continue;
        long long left = all - score[set];
        // Score comes before time: a set leaving 2 points with a longest route of 900 beats one
        // leaving 3 points with 500.
        if (left < least_left || (left == least_left && longest[set] < best_longest)) {
            least_left = left;
            best_longest = longest[set];
        }
    }
    // Pass 2: least total time with no route above best_longest.
    std::vector<std::vector<Ticks>> total(acs + 1, std::vector<Ticks>(full, unreachable));
    // total[a][set] is the least summed time for the first a aircraft to serve exactly the set
    // within the limit. Unlike in pass 1 every layer is kept, as the way back needs them.
    total[0][0] = 0;
    for (int a = 0; a < acs; ++a) {
        const std::vector<Ticks>& route = tables[kind_of[a]];
        for (std::size_t set = 0; set < full; ++set) {
            Ticks best = unreachable;
            for (std::size_t part = set;; part = (part - 1) & set) {
                Ticks rest = total[a][set ^ part], mine = route[part];
                if (rest < unreachable && mine <= best_longest)
                    best = std::min(best, rest + mine);
                if ((++work & 4095) == 0 && ticker.tick(4096))
                    return std::nullopt;
                if (part == 0)
                    break;
            }
            total[a + 1][set] = best;
        }
    }
    std::size_t chosen = 0;
    Ticks least_total = unreachable;
    // Several sets can leave the same least score, for instance when a goal scores 0; the total
    // decides among them.
    for (std::size_t set = 0; set < full; ++set)
        if (all - score[set] == least_left && total[acs][set] < least_total) {
            least_total = total[acs][set];
            chosen = set;
        }
    Plan plan{std::vector<std::vector<int>>(acs), {}};
    for (int k = 0; k < g; ++k)
        if (!(chosen >> k & 1))
            plan.unserved.push_back(k);
    std::size_t set = chosen;
    // From the last aircraft to the first, looks for a part whose time plus the rest gives exactly
    // the stored total. The part that set the minimum does, being the same sum of the same values;
    // its goals then leave the set for the aircraft before.
    for (int a = acs - 1; a >= 0; --a) {
        const std::vector<Ticks>& route = tables[kind_of[a]];
        for (std::size_t part = set;; part = (part - 1) & set) {
            Ticks rest = total[a][set ^ part], mine = route[part];
            if (rest < unreachable && mine <= best_longest && rest + mine == total[a + 1][set]) {
                std::vector<int> goals;
                for (int k = 0; k < g; ++k)
                    if (part >> k & 1)
                        goals.push_back(k);
                // best_order returns an empty order when the deadline comes, so the ticker is
                // asked before the plan may be used.
                plan.routes[a] = best_order(in.vehicles[a], goals, ticker);
                if (ticker.passed())
                    return std::nullopt;
                set ^= part;
                break;
            }
            if (part == 0)
                break;
        }
    }
    return plan;
}

// ---------------------------------------------------------------- improve

namespace {

// One search over one plan. Each step copies the current state, thins it with ruin, refills it
// with recreate and then accepts or drops it. changed_ carries the touched routes from ruin to
// recreate, so the two must run as a pair.
class Improver {
public:
    // The instance, hooks and repair are kept by reference and must outlive the object. An empty
    // repair sets the share to 0, so it is not called.
    Improver(const Instance& in, const Hooks& hooks, unsigned seed, double share, const Repair& repair)
        : in_(in), hooks_(hooks), ticker_(hooks), rng_(seed), cp_share_(repair ? share : 0.0), repair_(repair) {}

    // True only when the best plan meets the bound; without a bound it is false. Having nothing to
    // serve also gives false and leaves the plan as it was.
    bool run(Plan& best_plan, const Route_bound::Bound* bound) {
        if (!anything_to_serve(in_))
            return false;
        bound_ = bound;
        neighbours_ = Route_moves::nearest(in_, 40, ticker_);
        best_state_.emplace(in_, best_plan);
        best_ = best_state_->cost(in_);
        if (proved())
            return true;
        if (ticker_.passed())
            return report(best_plan, false);  // the neighbour lists are not whole
        // The moves between routes on the plan given, before any ruin.
        State current = *best_state_;
        Route_moves::balance(in_, current, neighbours_, ticker_);
        if (keep_if_best(current, current.cost(in_)) && proved())
            return report(best_plan, true);
        Cost now = best_;
        // Starts just above 0 to keep the logarithm finite: the largest factor on the temperature
        // is about 27.6.
        std::uniform_real_distribution<double> unit(1e-12, 1.0);
        const auto start = Clock::now();
        Clock::duration in_repair{};
        // Epochs of annealing, each twice as long as the one before, each
        // from the best plan so far and cooling from hot to cold: what the
        // search has found at any moment does not depend on the time it
        // was given, and the epochs take different ways from the best.
        long epoch_start = 0, epoch_length = first_epoch, step = 0;
        int epoch = 0;
        // 3 % up to 200 goals and 1 % at 600, but at least twice the cold share, a floor reached
        // at 3,000 goals, so that each epoch still cools.
        const double hot_share = std::max(2 * cold_share, 0.03 * std::min(1.0, 200.0 / in_.goals()));
        double hot = hot_share * scale(), cold = cold_share * scale();
        while (!ticker_.passed() && !ticker_.tick()) {
            // Epochs of 1000, 2000 and 4000 steps start at steps 0, 1000 and 3000. Both
            // temperatures are taken again from the best longest route, which may have shrunk.
            if (step - epoch_start >= epoch_length) {
                ++epoch;
                epoch_start = step;
                epoch_length *= 2;
                current = *best_state_;
                now = best_;
                hot = hot_share * scale();
                cold = cold_share * scale();
            }
            const double fraction = static_cast<double>(step - epoch_start) / static_cast<double>(epoch_length);
            // Falls by a constant factor per step: from 3 % to 0.1 %, halfway through it is about
            // 0.55 %, not the mean of the two.
            const double temperature = hot * std::pow(cold / hot, fraction);
            ++step;
            const auto now_time = Clock::now();
            // The repair from the second epoch on: ruin and recreate alone
            // first, where it gains most (measured).
            if (cp_share_ > 0 && epoch >= 1 && in_repair < (now_time - start) * cp_share_) {
                // The Gecode repair: only strictly better plans come back.
                std::optional<State> repaired = repair(current);
                // Counted whether or not a plan came back, so fruitless repairs use up the share
                // too. With a share of 0.25, at 60 seconds another starts only if repairs have
                // taken less than 15.
                in_repair += Clock::now() - now_time;
                if (!repaired)
                    continue;
                current = std::move(*repaired);
                now = current.cost(in_);
                if (keep_if_best(current, now) && proved())
                    return report(best_plan, true);
                continue;
            }
            // Works on a copy: a refused candidate is simply dropped, and recreate compares its
            // routes with those of the untouched current state.
            State candidate = current;
            recreate(candidate, ruin(candidate), current);
            // Near means within a 500th: with a best of 50000, up to 50100. balance alters the
            // candidate, so its cost is then taken again.
            Cost cost = candidate.cost(in_);
            // The moves between routes on the candidates near the best.
            if (cost.unserved == best_.unserved && cost.longest <= best_.longest + best_.longest / 500 &&
                Route_moves::balance(in_, candidate, neighbours_, ticker_))
                cost = candidate.cost(in_);
            // Less unserved score is taken at once and more is refused. On equal score a rise in
            // value passes with chance exp(-rise / temperature): a rise as large as the
            // temperature passes about 37 times in 100.
            bool take = cost.unserved < now.unserved || (cost.unserved == now.unserved &&
                                                         value(cost) < value(now) - temperature * std::log(unit(rng_)));
            if (!take)
                continue;
            current = std::move(candidate);
            now = cost;
            if (keep_if_best(current, now) && proved())
                return report(best_plan, true);
        }
        return report(best_plan, false);
    }

private:
    /// Steps of the first epoch of annealing.
    static constexpr long first_epoch = 1000;
    /// The end temperature of every epoch, as a share of the best longest
    /// route. Each starts from 3 % of it up to 200 goals and less beyond
    /// (3 % x 200 / G: a step changes the longest route less where routes
    /// are long; measured at 500 and 1,000 goals).
    static constexpr double cold_share = 0.001;
    /// Beyond this many goals, goals are put back only next to their
    /// nearest (near_insertion_tried of them) or at the ends of a route.
    static constexpr int near_insertion_above = 150, near_insertion_tried = 30;

    // At least 1, so both temperatures stay above 0 and their ratio is defined even when the
    // longest route takes no time.
    double scale() const { return std::max<double>(1.0, static_cast<double>(best_.longest)); }
    bool proved() const { return bound_ && Route_bound::meets(best_, *bound_); }

    /// Takes the plan as the best if it is, and reports it; true then.
    bool keep_if_best(const State& s, const Cost& c) {
        if (!(c < best_))
            return false;
        // Cost and state change together, since proved reads the one and report hands out the
        // other.
        best_ = c;
        best_state_ = s;
        Plan p = s.plan();
        std::sort(p.unserved.begin(), p.unserved.end());
        if (hooks_.improved)
            hooks_.improved(p, best_);
        return true;
    }

    bool report(Plan& best_plan, bool end) {
        best_plan = best_state_->plan();
        std::sort(best_plan.unserved.begin(), best_plan.unserved.end());
        return end && proved();
    }

    /// What the annealing compares: the longest route, with a little of
    /// the total so that the other routes keep shrinking too.
    static double value(const Cost& c) { return static_cast<double>(c.longest) + static_cast<double>(c.total) / 100.0; }

    /// Relaxes a neighbourhood (the goals nearest a random goal, from at
    /// most three routes, and the unserved goals among them), keeps the
    /// rest of those routes as fixed chains and the other routes as they
    /// are, and re-optimises with the Gecode model under a node and time
    /// limit.
    std::optional<State> repair(const State& s) {
        std::vector<int> where(in_.goals(), -1);
        std::vector<int> served;
        for (int a = 0; a < in_.acs(); ++a)
            for (int k : s.routes[a]) {
                where[k] = a;
                served.push_back(k);
            }
        if (served.empty() && s.unserved.empty())
            return std::nullopt;
        int seed;
        const int longest = static_cast<int>(std::max_element(s.times.begin(), s.times.end()) - s.times.begin());
        // About half the repairs start on the longest route, the one that sets the cost; the
        // others start from any served goal, or from an unserved one when no route has goals.
        if (rng_() % 2 == 0 && !s.routes[longest].empty())
            seed = s.routes[longest][random_below(static_cast<int>(s.routes[longest].size()))];
        else if (!served.empty())
            seed = served[random_below(static_cast<int>(served.size()))];
        else
            seed = s.unserved[random_below(static_cast<int>(s.unserved.size()))];
        const int wanted = cp_relaxed_least + random_below(cp_relaxed_most - cp_relaxed_least + 1);
        std::vector<int> aircraft, relaxed;
        if (where[seed] >= 0)
            aircraft.push_back(where[seed]);
        // Taken nearest first. Once three aircraft are involved, goals of a fourth are passed
        // over, while unserved goals still join.
        for (int k : neighbours_[seed]) {
            if (static_cast<int>(relaxed.size()) >= wanted)
                break;
            int a = where[k];
            if (a >= 0 && std::find(aircraft.begin(), aircraft.end(), a) == aircraft.end()) {
                if (aircraft.size() >= 3)
                    continue;
                aircraft.push_back(a);
            }
            relaxed.push_back(k);
        }
        // An unserved seed with no served neighbour brings in no aircraft, so the longest route is
        // offered.
        if (aircraft.empty())
            aircraft.push_back(longest);
        std::sort(aircraft.begin(), aircraft.end());
        Repaired r = repair_(in_, s.plan(), aircraft, relaxed, hooks_, Clock::now() + cp_repair_time);
        if (r.refused)
            cp_share_ = 0;  // times beyond the model's integers: ruin and recreate only
        if (!r.best)
            return std::nullopt;
        // Times and balls are computed again from the routes that came back.
        return State(in_, *r.best);
    }

    // Gives 0 to n - 1; n must be above 0, as it divides.
    int random_below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    /// Takes goals out of the routes, returns them; marks the routes changed.
    std::vector<int> ruin(State& s) {
        changed_.assign(in_.acs(), false);
        std::vector<int> where(in_.goals(), -1);
        int served = 0;
        for (int a = 0; a < in_.acs(); ++a)
            for (int k : s.routes[a]) {
                where[k] = a;
                ++served;
            }
        std::vector<int> removed;
        if (served == 0)
            return removed;
        // Three tenths of the goals, but at least 3 and at most 40, and no more than are served:
        // 15 for 50 goals, 40 for 200, and 2 when only 2 are in routes.
        const int most = std::min(served, std::max(3, std::min(40, in_.goals() * 3 / 10)));
        const int wanted = most <= 1 ? 1 : 1 + random_below(most);
        int seed;
        unsigned how = rng_() % 10;
        if (how < 3) {  // part of the longest route
            int a = static_cast<int>(std::max_element(s.times.begin(), s.times.end()) - s.times.begin());
            if (s.routes[a].empty())
                return removed;
            seed = s.routes[a][random_below(static_cast<int>(s.routes[a].size()))];
        } else {
            // Ends because at least one goal is served, which was checked above.
            do
                seed = random_below(in_.goals());
            while (where[seed] < 0);
        }
        if (how == 9) {  // scattered goals
            std::vector<int> pool;
            for (int k = 0; k < in_.goals(); ++k)
                if (where[k] >= 0)
                    pool.push_back(k);
            std::shuffle(pool.begin(), pool.end(), rng_);
            // Only shortens the list, since wanted is at most the number of served goals.
            pool.resize(wanted);
            for (int k : pool)
                take_out(s, where[k], k, removed);
            return removed;
        }
        // Strings of neighbouring goals, at most one string per route.
        std::vector<bool> route_done(in_.acs(), false);
        for (int k : neighbours_[seed]) {
            if (static_cast<int>(removed.size()) >= wanted)
                break;
            int a = where[k];
            if (a < 0 || route_done[a])
                continue;
            route_done[a] = true;
            auto& r = s.routes[a];
            int length = static_cast<int>(r.size());
            int at = static_cast<int>(std::find(r.begin(), r.end(), k) - r.begin());
            int size = 1 + random_below(std::min({length, wanted - static_cast<int>(removed.size()), 10}));
            // The string holds goal k and stays inside the route. With length 6, k at index 5,
            // size 3 and a draw of 0, the start 5 is pulled back to 3 and indices 3 to 5 go.
            int first = std::clamp(at - random_below(size), 0, length - size);
            // Copied first, because take_out erases from this very route.
            std::vector<int> string(r.begin() + first, r.begin() + first + size);
            for (int q : string) {
                take_out(s, a, q, removed);
                where[q] = -1;
            }
        }
        return removed;
    }

    /// Where each goal is in the plan (owner_ -1: not in a route).
    void place_goals(const State& s) {
        owner_.assign(in_.goals(), -1);
        position_.assign(in_.goals(), 0);
        for (int a = 0; a < in_.acs(); ++a)
            place_route(s, a);
    }
    // Called again after each insertion, as the goals behind it have moved. Goals only enter
    // routes at this stage, so no owner has to be cleared.
    void place_route(const State& s, int a) {
        for (int p = 0; p < static_cast<int>(s.routes[a].size()); ++p) {
            owner_[s.routes[a][p]] = a;
            position_[s.routes[a][p]] = p;
        }
    }

    /// As best_place, among the places next to the goal's nearest goals
    /// and at both ends of every route: O(A + nearest) instead of O(G).
    Place near_place(const State& s, int k) {
        const Ticks longest = s.longest();
        Place best;
        Ticks best_top = 0;
        auto consider = [&](int a, int p) {
            if (!in_.can_serve(a, k) || (in_.drop[k] && s.balls_used[a] >= in_.vehicles[a].balls))
                return;
            if (rng_() % 100 < 1)
                return;  // blinks
            const auto& r = s.routes[a];
            const int length = static_cast<int>(r.size());
            const Vehicle& v = in_.vehicles[a];
            int prev = p == 0 ? -1 : r[p - 1], next = p == length ? -1 : r[p];
            Ticks delta = v.leg(prev, k) + v.leg(k, next) - v.leg(prev, next);
            Ticks top = std::max(s.times[a] + delta, longest);
            if (best.route < 0 || top < best_top || (top == best_top && delta < best.delta)) {
                best = {a, p, delta};
                best_top = top;
            }
        };
        for (int a = 0; a < in_.acs(); ++a) {
            // On an empty route both ends are place 0, considered twice; a tie does not replace
            // the best.
            consider(a, 0);
            consider(a, static_cast<int>(s.routes[a].size()));
        }
        const int tried = std::min<int>(near_insertion_tried, static_cast<int>(neighbours_[k].size()));
        for (int n = 0; n < tried; ++n) {
            const int y = neighbours_[k][n], a = owner_[y];
            if (a < 0)
                continue;
            // Just before and just after the neighbour, the two places that put the goal beside
            // it.
            consider(a, position_[y]);
            consider(a, position_[y] + 1);
        }
        return best;
    }

    // The goal must be in the route. The route's time is left as it was; the mark tells recreate
    // to compute it again.
    void take_out(State& s, int a, int k, std::vector<int>& removed) {
        auto& r = s.routes[a];
        r.erase(std::find(r.begin(), r.end(), k));
        if (in_.drop[k])
            --s.balls_used[a];
        changed_[a] = true;
        removed.push_back(k);
    }

    /// Puts the pool back; `was` is the plan before the ruin.
    void recreate(State& s, std::vector<int> pool, const State& was) {
        // Goals left unserved earlier get another chance at every step.
        pool.insert(pool.end(), s.unserved.begin(), s.unserved.end());
        s.unserved.clear();
        for (int a = 0; a < in_.acs(); ++a)
            if (changed_[a])
                s.times[a] = route_time(in_.vehicles[a], s.routes[a]);
        // Shuffled before the stable sorts, so ties fall at random. Four times in ten the farthest
        // goals then go first, once in ten the nearest, and otherwise the random order stays.
        std::shuffle(pool.begin(), pool.end(), rng_);
        unsigned how = rng_() % 10;
        const Vehicle& v = in_.vehicles[0];
        auto reach = [&](int k) { return v.from_start[k] + v.to_stop[k]; };
        if (how < 4)
            std::stable_sort(pool.begin(), pool.end(), [&](int x, int y) { return reach(x) > reach(y); });
        else if (how < 5)
            std::stable_sort(pool.begin(), pool.end(), [&](int x, int y) { return reach(x) < reach(y); });
        // Sorted last and so the leading key: higher scores choose first, and the order by reach
        // decides only among equal scores.
        std::stable_sort(pool.begin(), pool.end(), [&](int x, int y) { return in_.scores[x] > in_.scores[y]; });
        const bool near_only = in_.goals() > near_insertion_above;
        if (near_only)
            place_goals(s);
        for (int k : pool) {
            Place p = near_only ? near_place(s, k) : best_place(in_, s, k, &rng_, 1);
            // Tries every place of every route without blinks, so a goal goes unserved only when
            // no aircraft can take it at this point.
            if (p.route < 0)
                p = best_place(in_, s, k);
            if (p.route < 0) {
                s.unserved.push_back(k);
                continue;
            }
            insert_at(in_, s, k, p);
            changed_[p.route] = true;
            if (near_only)
                place_route(s, p.route);
        }
        // Only touched routes are polished; their earlier form tells polish which goals have new
        // neighbours to look around.
        for (int a = 0; a < in_.acs(); ++a)
            if (changed_[a])
                s.times[a] = Route_moves::polish(in_.vehicles[a], s.routes[a], neighbours_, &was.routes[a], &ticker_);
    }

    const Instance& in_;
    const Hooks& hooks_;
    Ticker ticker_;
    std::mt19937 rng_;
    Route_moves::Near neighbours_;
    std::vector<int> owner_, position_;
    std::vector<bool> changed_;
    // Not constant: a refused repair sets it to 0 for the rest of the search.
    double cp_share_;
    const Repair& repair_;
    const Route_bound::Bound* bound_ = nullptr;
    // Empty until run gives it the plan to start from.
    std::optional<State> best_state_;
    Cost best_;
};

}  // namespace

// The seed fixes the random draws, but the clock decides how many steps are made and when a repair
// may start, so equal seeds can still end in different plans.
bool improve(const Instance& in, Plan& best, const Hooks& hooks, unsigned seed, double share,
             const Route_bound::Bound* bound, const Repair& repair) {
    return Improver(in, hooks, seed, share, repair).run(best, bound);
}

}  // namespace Route_search
