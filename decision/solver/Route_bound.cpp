/*
 * Computes a floor under the cost of a plan, against which the search can tell that a plan cannot
 * be improved. Control runs once through bound_into, which adds to a Bound that starts at zero:
 * first the unserved score, which needs no clock, then the longest route. The second part takes
 * two Dijkstra runs per distinct set of legs, then sums of least legs and, where it applies, a
 * spanning tree. A helper that finds the deadline passed throws Late, and lower_bound catches it,
 * so no half-done minimum is handed on.
 */
#include "decision/solver/Route_bound.h"

#include <algorithm>
#include <vector>

namespace Route_bound {

using Route_search::Instance;
using Route_search::Ticks;
using Route_search::unreachable;
using Route_search::Vehicle;

namespace {

/// Thrown by the parts below once the ticker tells the deadline has come.
struct Late {};

// Called ahead of the loop whose work it counts, so that a late search stops before that loop and
// not after it.
void look(Route_search::Ticker& ticker, long work) {
    if (ticker.late(work, 1))
        throw Late{};
}

/// Shortest ways over the goals: from the start to each goal (`outward`)
/// or from each goal to the stop. Dense Dijkstra, O(G^2).
std::vector<Ticks> shortest(const Vehicle& v, bool outward, Route_search::Ticker& ticker) {
    const int g = v.goals;
    std::vector<Ticks> d(g);
    std::vector<bool> done(g, false);
    // The direct leg is the first guess, replaced when a way over other goals is shorter. With 10
    // from the start to goal 0, 3 to goal 1 and a leg of 4 from 1 to 0, goal 0 ends at 7.
    for (int k = 0; k < g; ++k)
        d[k] = outward ? v.from_start[k] : v.to_stop[k];
    for (int round = 0; round < g; ++round) {
        look(ticker, 2L * g);
        // Each round finishes one goal and there are g rounds, so a goal is still open here and
        // best does not stay -1.
        int best = -1;
        for (int k = 0; k < g; ++k)
            if (!done[k] && (best < 0 || d[k] < d[best]))
                best = k;
        done[best] = true;
        for (int k = 0; k < g; ++k)
            if (!done[k])
                d[k] = std::min(d[k], d[best] + (outward ? v.leg(best, k) : v.leg(k, best)));
    }
    return d;
}

// Balls are not compared, so aircraft with the same legs may still differ in what they can serve;
// bound_into therefore asks can_serve per aircraft.
bool same_legs(const Vehicle& x, const Vehicle& y) {
    return x.between == y.between && x.from_start == y.from_start && x.to_stop == y.to_stop && x.empty == y.empty;
}

// Prim's algorithm with edges worked out on demand: link[k] is the cheapest edge found so far from
// the tree to node k.
Ticks least_spanning_tree(const Instance& in, const std::vector<int>& goals, const std::vector<int>& kinds,
                          Route_search::Ticker& ticker) {
    // Node 0 is every start and stop; node p + 1 is goals[p].
    const int n = static_cast<int>(goals.size()) + 1;
    // Needs i < j, because only i is tested for being node 0; the call below orders its arguments
    // with min and max for this.
    auto edge = [&](int i, int j) {
        Ticks w = unreachable;
        for (int a : kinds) {
            const Vehicle& v = in.vehicles[a];
            if (i == 0)
                w = std::min({w, v.from_start[goals[j - 1]], v.to_stop[goals[j - 1]]});
            else
                w = std::min({w, v.leg(goals[i - 1], goals[j - 1]), v.leg(goals[j - 1], goals[i - 1])});
        }
        return w;
    };
    std::vector<Ticks> link(n, unreachable);
    std::vector<bool> in_tree(n, false);
    // Node 0 is picked first at no cost, so sum holds exactly the n - 1 edges of the tree.
    link[0] = 0;
    Ticks sum = 0;
    for (int round = 0; round < n; ++round) {
        look(ticker, static_cast<long>(n) * static_cast<long>(kinds.size() + 1));
        int best = -1;
        for (int k = 0; k < n; ++k)
            if (!in_tree[k] && (best < 0 || link[k] < link[best]))
                best = k;
        in_tree[best] = true;
        sum += link[best];
        for (int k = 0; k < n; ++k)
            if (!in_tree[k])
                link[k] = std::min(link[k], edge(std::min(best, k), std::max(best, k)));
    }
    return sum;
}

/// The bound into b: its unserved score first, then its longest route
/// (raises Late, b.longest not set, once the deadline has come).
void bound_into(const Instance& in, Route_search::Ticker& ticker, Bound& b) {
    const int g = in.goals(), acs = in.acs();
    // Returning here also keeps acs = 0 away from the division at the end.
    if (acs == 0) {
        for (long long s : in.scores)
            b.unserved += s;
        return;
    }
    long long balls = 0;
    for (const Vehicle& v : in.vehicles)
        balls += v.balls;
    std::vector<bool> servable(g, false);
    std::vector<long long> drop_scores;
    for (int k = 0; k < g; ++k) {
        for (int a = 0; a < acs && !servable[k]; ++a)
            servable[k] = in.can_serve(a, k);
        if (!servable[k])
            b.unserved += in.scores[k];
        else if (in.drop[k])
            drop_scores.push_back(in.scores[k]);
    }
    const bool balls_short = static_cast<long long>(drop_scores.size()) > balls;
    if (balls_short) {
        std::sort(drop_scores.begin(), drop_scores.end());
        // Scores 5, 2, 9 with 2 balls sort to 2, 5, 9; only p = 0 passes 0 + 2 < 3, so 2 is added.
        for (std::size_t p = 0; p + balls < drop_scores.size(); ++p)
            b.unserved += drop_scores[p];
    }
    // The goals every plan of that score serves.
    std::vector<int> forced;
    bool all_forced = true;
    for (int k = 0; k < g; ++k) {
        if (!servable[k])
            continue;
        // A goal of score 0 can be skipped for free, and a drop can give way to another when balls
        // are short. A route through such a goal may be shorter than the tree over the forced
        // goals allows, so one of them rules the tree out.
        if (in.scores[k] > 0 && !(in.drop[k] && balls_short))
            forced.push_back(k);
        else
            all_forced = false;
    }
    // One representative per kind of legs.
    std::vector<int> kinds, kind_of(acs);
    for (int a = 0; a < acs; ++a) {
        kind_of[a] = -1;
        for (std::size_t t = 0; t < kinds.size() && kind_of[a] < 0; ++t)
            if (same_legs(in.vehicles[a], in.vehicles[kinds[t]]))
                kind_of[a] = static_cast<int>(t);
        if (kind_of[a] < 0) {
            kind_of[a] = static_cast<int>(kinds.size());
            kinds.push_back(a);
        }
    }
    std::vector<std::vector<Ticks>> through(kinds.size());
    for (std::size_t t = 0; t < kinds.size(); ++t) {
        const Vehicle& v = in.vehicles[kinds[t]];
        // These ways may pass through goals the aircraft cannot serve; that can only shorten them,
        // so the bound still holds.
        std::vector<Ticks> out = shortest(v, true, ticker), back = shortest(v, false, ticker);
        through[t].resize(g);
        for (int k = 0; k < g; ++k)
            through[t][k] = out[k] + back[k];
    }
    Ticks longest = 0;
    Ticks into = 0, out_of = 0;
    for (int k : forced) {
        Ticks trip = unreachable, least_in = unreachable, least_out = unreachable;
        for (int a = 0; a < acs; ++a) {
            if (!in.can_serve(a, k))
                continue;
            const Vehicle& v = in.vehicles[a];
            trip = std::min(trip, through[kind_of[a]][k]);
            least_in = std::min(least_in, v.from_start[k]);
            least_out = std::min(least_out, v.to_stop[k]);
        }
        look(ticker, static_cast<long>(g) * static_cast<long>(kinds.size() + acs));
        for (int t = 0; t < static_cast<int>(kinds.size()); ++t) {
            const Vehicle& v = in.vehicles[kinds[t]];
            bool may = false;
            for (int a = 0; a < acs && !may; ++a)
                may = kind_of[a] == t && in.can_serve(a, k);
            if (!may)
                continue;
            for (int i = 0; i < g; ++i) {
                if (i == k)
                    continue;
                least_in = std::min(least_in, v.leg(i, k));
                least_out = std::min(least_out, v.leg(k, i));
            }
        }
        longest = std::max(longest, trip);
        into += least_in;
        out_of += least_out;
    }
    // Every aircraft's route has a last leg and a first one (the empty
    // route's one leg is both).
    for (int a = 0; a < acs; ++a) {
        look(ticker, g);
        const Vehicle& v = in.vehicles[a];
        // An aircraft may stay without goals, so the leg of its empty route is a candidate too.
        Ticks last = v.empty, first = v.empty;
        for (int k = 0; k < g; ++k)
            if (in.can_serve(a, k)) {
                last = std::min(last, v.to_stop[k]);
                first = std::min(first, v.from_start[k]);
            }
        into += last;
        out_of += first;
    }
    // A leg between two goals appears in both sums, so they cannot be added; each bounds the total
    // alone and the larger is kept.
    Ticks total = std::max(into, out_of);
    if (all_forced && !forced.empty())
        total = std::max(total, least_spanning_tree(in, forced, kinds, ticker));
    // Some route takes at least the average, rounded up to a whole tick: 10 ticks over 3 aircraft
    // give (10 + 2) / 3 = 4.
    longest = std::max(longest, (total + acs - 1) / acs);
    b.longest = longest;
}

}  // namespace

Bound lower_bound(const Instance& in, const Route_search::Hooks& hooks) {
    Route_search::Ticker ticker(hooks);
    Bound b;
    try {
        // b is filled in place, so the unserved score survives when Late is thrown.
        bound_into(in, ticker, b);
    } catch (const Late&) {
        b.longest = 0;  // what was found of it may not be a bound yet
    }
    return b;
}

}  // namespace Route_bound
