#pragma once
/// The solver of the planning thread: assigns goals to aircraft
/// and orders each aircraft's goals.
///
/// Nodes, for G goals and A aircraft (the order of the arrays given):
///   0 .. G-1        goal k
///   G .. G+A-1      stop node of aircraft i (G+i)
///   G+A .. G+2A-1   start node of aircraft i (G+A+i)
/// A solution is an array of G+2A node numbers: entry k is the node that
/// follows node k.
///
/// How the best plans are searched (modules Route_search, Route_moves,
/// Route_bound and Cp_model, the last the Gecode constraint model):
/// - First, at once, a greedy plan: goals inserted farthest first where
///   they raise the longest route least, then a local search inside each
///   route. It serves every goal that some aircraft may serve (a drop goal
///   needs an aircraft with balls, a search or identify goal one with its
///   flag set); when the fleet has fewer balls than drop goals, the lowest
///   scored drops are left out. This is the first solution reported.
/// - Then lower bounds of the cost (Route_bound.h: the least score left
///   unserved, and the longest route at least the shortest trip through
///   the farthest goal, and the least total over the aircraft). A plan
///   that meets them ends the search at once ("longest route at its lower
///   bound, optimum proved"): its unserved score and longest route are the
///   least there are (the total, the last criterion, is not searched
///   further).
/// - Up to 16 goals (and at most A * 3^G = 3e8 steps of work): an exact
///   dynamic program over goal subsets proves the optimum, reported if it
///   is better than the first plan; the search then returns ("optimum
///   proved"). The example mission (7 goals) takes milliseconds, 15 goals
///   and 2 aircraft well under a second.
/// - Up to 16 goals when the program does not fit (7 aircraft and more at
///   16 goals): half the time limit to the improvement below, then the
///   Gecode branch and bound over the whole problem, bounded by the best
///   plan (only strictly better plans), each better plan reported; when it
///   exhausts the search, "optimum proved". (Beyond 16 goals it would not
///   finish: it proves 8 goals and 2 aircraft in about 10 000 nodes, a
///   quarter of a second, and its nodes grow several-fold per goal.)
/// - Larger problems: the improvement until the time limit or the bound,
///   every improvement reported ("time limit reached"): epochs of
///   annealing, each twice as long as the one before and each from the
///   best plan so far (what it has found at any moment does not depend on
///   the time limit), over ruin and recreate with a local search inside
///   the routes changed and, on the plans near the best, moves between the
///   longest route and the others (Route_moves.h).
/// - Gecode's integers are 32-bit: when the times could overflow them
///   (routes summing to more than about 24 days, see Cp_model.h), the
///   Gecode searches are left out and ruin and recreate has all the time.
/// - When no aircraft may serve any goal, the first plan (every route
///   empty) is the best: "optimum proved" at once.
/// Progress is called at least every Options::progress_every in every one
/// of them (the Gecode searches call it from their stop object).
///
/// The time limit holds at every size: each of the parts above (reading
/// the times into the search's ticks, placing the goals of the first plan
/// and polishing its routes, the bounds, the neighbour lists, each pass of
/// the moves, each step of the improvement) looks at the clock after a
/// bounded amount of work (Route_search::work_between_looks) and gives
/// back what it has: the search returns about when its time is up, with
/// the best plan so far. When the time is up before every goal of the
/// first plan is placed, there is no plan: cp_solve raises Out_of_time,
/// having saved nothing. A small problem is planned whole before the clock
/// is first looked at, so it gets its first plan however short the time.
///
/// Objective, lexicographic: first the total score of the goals left
/// unserved, then the longest route (the time the last aircraft is back),
/// then the sum of every aircraft's route time. A route's time is the sum
/// of its legs, each rounded to the tick (1 ms), so it is off by at most
/// half a millisecond per leg (under 0.01 % for a route of 50 legs of 5 s
/// and more); the route that serves nothing takes the leg from start to
/// stop.
///
/// With no aircraft (A = 0) every goal is unserved: the one solution is
/// the circuit 0 -> 1 -> ... -> G-1 -> 0 (empty for G = 0), reported at once.
///
/// The solution's circuit: start_i -> its goals -> stop_i -> start_{i+1},
/// and stop_{A-1} -> the unserved goals, in increasing order -> start_0.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "errors/Errors.h"

namespace Model {

/// Kind codes of goals.
inline constexpr int drop_code = 0;
inline constexpr int search_code = 1;
inline constexpr int identify_code = 2;

/// Entry k: the node following node k.
using Solution = std::vector<int>;
using Solution_callback = std::function<void(const Solution&)>;
/// Called with the number of search steps done so far.
using Progress_callback = std::function<void(long)>;
/// Called once at the end of a search with a line of statistics.
using Trace_callback = std::function<void(const std::string&)>;

/// What the solver knows of times and worth.
struct Planning_times {
    /// seconds[a][i][j]: time in seconds for aircraft a to fly from node i
    /// to node j and then serve j (sweeping a search rectangle, say). Only
    /// the legs aircraft a may fly are read (goal to goal, its start to a
    /// goal or to its stop, a goal to its stop); each must be finite, >= 0
    /// and below max_leg_seconds.
    /// One G+2A by G+2A matrix per aircraft, or a single one for all of
    /// them when they fly alike (it holds every start and stop node).
    /// Aircraft whose legs between goals are the same share one table of
    /// them in the search.
    std::vector<std::vector<std::vector<double>>> seconds;
    /// Worth of each goal (one per goal); what is left unserved costs its
    /// score. Scores below zero count as zero.
    std::vector<long> scores;
};

/// The matrix aircraft `a` flies by: its own, or the one for all.
inline const std::vector<std::vector<double>>& matrix_of(const Planning_times& times, std::size_t a) {
    return times.seconds[times.seconds.size() == 1 ? 0 : a];
}

/// Everything one search is given: per goal its kind code, per aircraft
/// the balls it may drop (`counts`) and whether it carries video
/// (`flags`), and the planning times over the nodes above. The fleet
/// builds it (decision/fleet/Problem.h); the solver reads nothing else.
struct Problem {
    std::vector<int> kinds;
    std::vector<int> counts;
    std::vector<bool> flags;
    Planning_times times;
};

/// The longest leg accepted (100 000 s, a bit over a day).
inline constexpr double max_leg_seconds = 1.0e5;
/// The search's unit of time (1 ms); legs are rounded to it.
inline constexpr double tick_seconds = 0.001;

/// How a search ended.
enum class Outcome { optimum_proved, time_limit_reached };

struct Options {
    /// The search returns after this time even if the best plan is not
    /// proved (default 5 s).
    std::chrono::milliseconds time_limit{5000};
    /// The progress callback is called at least this often (10 ms) while
    /// the search runs, at every problem size.
    std::chrono::milliseconds progress_every{10};
    /// Seed of the improvement's random choices (same seed, same choices).
    unsigned seed = 1;
    /// When set, told how the search ended, just before `trace` is called
    /// (a search that raises leaves it as it was).
    Outcome* outcome = nullptr;
};

/// About how many bytes planning `goals` goals for `acs` aircraft takes at
/// its peak: the `matrices` matrices of seconds handed to cp_solve
/// ((G+2A)^2 each) and the search's tables (the legs between goals in
/// ticks, once per matrix at most, and each aircraft's legs from its
/// start and to its stop).
double planning_bytes(double goals, double acs, double matrices);

/// The most planning_bytes a caller should let a problem take before it
/// builds the matrices: a quarter of the machine's memory, at most 4 GiB.
double planning_memory_cap();

/// Raised by cp_solve when its time limit comes before its first plan is
/// complete, having saved nothing: "out of time finding the first plan of
/// <G> goals and <A> aircraft".
class Out_of_time : public errors::Failure {
public:
    using Failure::Failure;
};

/// Searches for the best plans. Calls `save` with the first plan, then
/// with each better one, and `progress` at least every
/// Options::progress_every, both in the calling thread; `trace` once at
/// the end with a line of statistics ending "optimum proved" or "time
/// limit reached". Returns when the best plan is proved or the time limit
/// is reached. An exception thrown by any callback ends the search and
/// propagates to the caller unchanged. Raises Out_of_time (see above).
///
/// Raises errors::InvalidArgument:
/// - "Model.cp_solve: counts and flags differ in length"
/// - "Model.cp_solve: unknown goal kind <code>"
/// - "Model.cp_solve: planning times do not match the nodes"
/// - "Model.cp_solve: planning time out of range"
/// - "Model.cp_solve: planning times too large" (the longest route could
///   overflow the search's integers: more than 1e12 s)
/// - "Model.cp_solve: scores too large"
void cp_solve(const Solution_callback& save, const Progress_callback& progress, const std::vector<int>& kinds,
              const std::vector<int>& counts, const std::vector<bool>& flags, const Planning_times& times,
              const Trace_callback& trace, const Options& options = {});

/// The same search on a problem given whole.
void cp_solve(const Solution_callback& save, const Progress_callback& progress, const Problem& problem,
              const Trace_callback& trace, const Options& options = {});

}  // namespace Model
