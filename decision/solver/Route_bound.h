#pragma once
/// Lower bounds of the best plan's cost, so that the search can tell when
/// a plan is the best there is and stop. Pure logic, no I/O.
///
/// The least score left unserved is exact: the goals no aircraft may
/// serve, and the lowest scored drops beyond the fleet's balls. The
/// longest route of any plan that leaves no more unserved is at least:
/// - for each goal every such plan serves (some aircraft may serve it, its
///   score is above 0, and it is not a drop in a fleet short of balls),
///   the shortest way from an aircraft's start through it to its stop,
///   for the aircraft that may serve it (shortest paths over the legs, so
///   that legs breaking the triangle inequality keep it a bound);
/// - the least total of the routes over the number of aircraft, the total
///   at least the largest of: the least leg into each such goal plus the
///   least last leg of each aircraft; the same with the legs out; and,
///   when every goal served is such a goal, the least spanning tree of
///   the goals and one node for every start and stop (each route is a
///   closed walk through it), each edge its shortest leg either way.
/// All in the search's ticks: a bound of the problem the search solves.

#include "decision/solver/Route_search.h"

namespace Route_bound {

struct Bound {
    long long unserved = 0;
    Route_search::Ticks longest = 0;
};

/// O(A G^2) for A kinds of aircraft and G goals; calls hooks.progress as
/// the searches do. When the deadline comes before it is done, the longest
/// route's bound is 0 (the least unserved score is found first).
Bound lower_bound(const Route_search::Instance& in, const Route_search::Hooks& hooks);

/// Whether a plan of this cost is proved to have the least unserved
/// score and, with it, the least longest route.
inline bool meets(const Route_search::Cost& c, const Bound& b) {
    return c.unserved <= b.unserved && c.longest <= b.longest;
}

}  // namespace Route_bound
