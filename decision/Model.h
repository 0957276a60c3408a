#pragma once
/// The constraint solver of the planning thread: assigns goals to aircraft
/// and orders each aircraft's goals, on Gecode.
///
/// Nodes, for G goals and A aircraft (the order of the arrays given):
///   0 .. G-1        goal k
///   G .. G+A-1      stop node of aircraft i (G+i)
///   G+A .. G+2A-1   start node of aircraft i (G+A+i)
/// A solution is an array of G+2A node numbers: entry k is the node that
/// follows node k.
///
/// The model (A >= 1):
/// - succ[k], the node after k, forms ONE circuit over the G+2A nodes
///   (circuit, domain propagation). Stop node i leads to the start node of
///   aircraft i+1 for i < A-1, so the circuit splits into one route per
///   aircraft: start_i -> its goals -> stop_i. The goals that no aircraft
///   serves form a chain stop_{A-1} -> unserved goals -> start_0; a route
///   walk from a start node never meets them.
/// - owner[k] in 0..A is the aircraft that serves goal k, A meaning
///   "unserved". It is propagated along successors:
///   owner[k] = next_owner[succ[k]] for goals and start nodes, where
///   next_owner is owner[j] for a goal j, i for stop_i and A for start_0
///   (leading back to start_0 means the goal is on the unserved chain).
/// - Capabilities: a drop goal (code 0) only on aircraft whose count is
///   positive, and at most count[i] drop goals on aircraft i; search (1)
///   and identify (2) goals only on aircraft whose flag is set. A goal no
///   aircraft can serve is forced onto the unserved chain; the problem
///   never fails for lack of capability.
/// - Times in tenths of a second (tick_seconds): time[start_i] = 0 and, for a goal or a start
///   node k, time[succ[k]] = time[k] + leg(owner[k], k, succ[k]) (a matrix
///   element constraint; legs of unserved goals are 0). time[stop_i] is the
///   time aircraft i finishes.
/// - Redundant, for propagation: pred = inverse of succ (channel) with
///   time[j] = time[pred[j]] + leg(owner[j], pred[j], j); the legs flown add
///   up to the finish times, whose sum is at most A * makespan; a goal
///   served by aircraft a is reached no sooner than the shortest path to it
///   from start_a, and a finishes no sooner than that goal's time plus the
///   shortest path from it to stop_a (shortest paths over a's legs).
/// - Objective, lexicographic branch and bound: first the total score of
///   the goals left unserved, then the makespan max_i time[stop_i].
/// - Branching: successors, smallest domain first, trying the nearest
///   goal first, then stop nodes, then the unserved chain.
///
/// With no aircraft (A = 0) every goal is unserved: the one solution is
/// the circuit 0 -> 1 -> ... -> G-1 -> 0 (empty for G = 0), reported at once.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Model {

/// Kind codes of goals.
inline constexpr int drop_code = 0;
inline constexpr int search_code = 1;
inline constexpr int identify_code = 2;

/// Entry k: the node following node k.
using Solution = std::vector<int>;
using Solution_callback = std::function<void(const Solution&)>;
/// Called with the number of search nodes explored so far.
using Progress_callback = std::function<void(long)>;
/// Called once at the end of a search with a line of statistics.
using Trace_callback = std::function<void(const std::string&)>;

/// What the solver knows of times and worth.
struct Planning_times {
    /// seconds[a][i][j]: time in seconds for aircraft a to fly from node i
    /// to node j and then serve j (sweeping a search rectangle, say). Only
    /// the entries from a goal or start node to a goal or stop node are
    /// read; each must be finite, >= 0 and below max_leg_seconds.
    /// One G+2A by G+2A matrix per aircraft.
    std::vector<std::vector<std::vector<double>>> seconds;
    /// Worth of each goal (one per goal); what is left unserved costs its
    /// score. Scores below zero count as zero.
    std::vector<long> scores;
};

/// The longest leg accepted (100 000 s, a bit over a day).
inline constexpr double max_leg_seconds = 1.0e5;
/// The model's unit of time (0.1 s); legs are rounded to it.
inline constexpr double tick_seconds = 0.1;

struct Options {
    /// The search returns after this time even if the best plan is not
    /// proved (default 5 s).
    std::chrono::milliseconds time_limit{5000};
    /// The progress callback is called every this many search nodes (1000).
    long progress_nodes = 1000;
};

/// Searches for the best plans. Calls `save` with each improving solution
/// and `progress` every Options::progress_nodes nodes, both in the calling
/// thread; `trace` once at the end. Returns when the best plan is proved or
/// the time limit is reached. An exception thrown by any callback ends the
/// search and propagates to the caller unchanged (the search is torn down
/// cleanly first).
///
/// Raises errors::InvalidArgument:
/// - "Model.cp_solve: counts and flags differ in length"
/// - "Model.cp_solve: unknown goal kind <code>"
/// - "Model.cp_solve: planning times do not match the nodes"
/// - "Model.cp_solve: planning time out of range"
/// - "Model.cp_solve: planning times too large" (the longest route could
///   overflow the solver's integers)
/// - "Model.cp_solve: scores too large"
void cp_solve(const Solution_callback& save, const Progress_callback& progress,
              const std::vector<int>& kinds, const std::vector<int>& counts,
              const std::vector<bool>& flags, const Planning_times& times,
              const Trace_callback& trace, const Options& options = {});

}  // namespace Model
