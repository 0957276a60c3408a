#pragma once
/// The constraint model of the planner on Gecode: the exact branch and
/// bound, and the repair operator of the large-neighbourhood search. Pure
/// logic: no I/O, no threads; the hooks run in the caller's thread.
///
/// The model, over "items" (a goal, or in a repair a chain of goals kept in
/// its order on its aircraft) and the aircraft it is given, for I items and
/// B aircraft:
///   nodes 0 .. I-1 the items, I .. I+B-1 the stop nodes, I+B .. I+2B-1
///   the start nodes; succ (one circuit over every node: start_b -> its
///   items -> stop_b -> start_{b+1}, stop_{B-1} -> the unserved items ->
///   start_0), owner (the aircraft of each node, B for unserved; a goal's
///   owner is one that may serve it, a chain's is its own aircraft),
///   time (arrival, propagated along succ by element constraints over the
///   owner's legs), balls counted per aircraft; redundant: the
///   predecessor channel with the same times seen backwards, the legs
///   adding up to the finish times, and shortest-path bounds on the time a
///   goal is reached and its route ends.
/// Objective, lexicographic (Gecode's IntLexMinimizeSpace, one branch and
/// bound): score left unserved, then the longest route, then the sum of
/// the routes' times, all in ticks (1 ms) as in Route_search. Branching:
/// successors, smallest domain first, nearest value (the cheapest leg for
/// the aircraft that may still own the node; the unserved chain empty
/// first).
///
/// Gecode's integers are 32-bit. The model bounds every route by the
/// horizon, the sum over the items of the longest leg into each plus the
/// longest way home; when B times the horizon (or the longest route of the
/// aircraft left out of a repair) exceeds 2^31 - 2 ticks (about 24 days of
/// summed flight), the model refuses: `refused` is set, nothing is
/// searched, and the planner goes on without it. No scaling: a scaled
/// model would prove optima of other times than the ones reported.
///
/// A bound (an incumbent plan) admits only plans strictly better than it.

#include <chrono>
#include <optional>
#include <vector>

#include "decision/solver/Route_search.h"

namespace Cp_model {

struct Limits {
    /// The search gives up after this many nodes (0: no limit) or at this
    /// time; Hooks::deadline also ends it.
    long nodes = 0;
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
};

struct Result {
    /// The best plan found (only plans better than the bound count).
    std::optional<Route_search::Plan> best;
    /// The search space was exhausted: best is the optimum of the
    /// (sub-)problem, or, when none was found, the bound is.
    bool complete = false;
    /// The model does not fit 32-bit integers (see above): nothing searched.
    bool refused = false;
    long nodes = 0;
};

/// Up to how many goals the exact branch and bound is used where the subset
/// dynamic program does not fit (Model.h tells when).
inline constexpr int exact_goals = 16;

/// Branch and bound over the whole problem: every goal, every aircraft.
/// With `bound`, only plans strictly better than it; each plan found,
/// better than the one before, is passed to hooks.improved. Calls
/// hooks.progress at least every hooks.progress_every; an exception from
/// a hook ends the search and passes through unchanged.
Result solve(const Route_search::Instance& in, const Route_search::Plan* bound, const Route_search::Hooks& hooks,
             const Limits& limits = {});

/// The repair of the large-neighbourhood search: keeps the routes of the
/// aircraft not in `aircraft` as they are in `incumbent`, and in the
/// routes of `aircraft` keeps the goals not in `relaxed` in their order
/// (as fixed chains, each on its aircraft); the goals of `relaxed` (from
/// those routes, or unserved in `incumbent`; others are ignored) may go
/// anywhere in those routes or stay unserved. Returns the best plan
/// strictly better than `incumbent`, if found within the limits; reports
/// nothing through hooks.improved (the caller decides). Progress and
/// exceptions as solve.
Result repair(const Route_search::Instance& in, const Route_search::Plan& incumbent, const std::vector<int>& aircraft,
              const std::vector<int>& relaxed, const Route_search::Hooks& hooks, const Limits& limits);

/// repair as Route_search::improve takes it, at most
/// Route_search::cp_repair_nodes nodes.
Route_search::Repair search_repair();

}  // namespace Cp_model
