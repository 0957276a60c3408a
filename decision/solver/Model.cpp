/*
 * Turns the planner's times, scores and aircraft data into a checked integer problem, searches it
 * and hands each improved plan to the caller as a circuit of successor nodes. Input is validated
 * and converted first, then a quick first plan is saved, and only then does the search try to
 * improve on it or prove it optimal, by a method chosen from the problem's size. One set of hooks
 * carries the deadline, the progress calls and the plan callback through these stages, so they
 * share a single time budget. Running out of time before the first plan throws; later it only
 * leaves the outcome unproved.
 */
#include "decision/solver/Model.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "decision/solver/Cp_model.h"
#include "decision/solver/Route_bound.h"
#include "decision/solver/Route_search.h"
#include "errors/Errors.h"

namespace Model {
namespace {

using Route_search::Ticks;

[[noreturn]] void invalid(const std::string& text) { throw errors::InvalidArgument("Model.cp_solve: " + text); }

/// The largest sum of scores accepted.
constexpr long long max_score_sum = 2147483646;
/// The longest route the search's integers hold safely, in seconds.
constexpr double max_route_seconds = 1.0e12;

// Node numbering shared by the time matrices and the saved circuits. With 3 goals and 2 aircraft,
// the goals are 0 to 2, the stops 3 and 4, the starts 5 and 6, and size() is 7.
struct Nodes {
    int goals = 0, acs = 0;
    int size() const { return goals + 2 * acs; }
    int stop(int i) const { return goals + i; }
    int start(int i) const { return goals + acs + i; }
    bool is_goal(int k) const { return k < goals; }
};

[[noreturn]] void out_of_time(const Nodes& n) {
    throw Out_of_time("out of time finding the first plan of " + std::to_string(n.goals) + " goals and " +
                      std::to_string(n.acs) + " aircraft");
}

// Rounds each leg to the nearest tick. Callers pass the value through the range check first,
// because llround has no defined result for NaN or values too large for it.
Ticks ticks_of(double seconds) { return static_cast<Ticks>(std::llround(seconds / tick_seconds)); }

// Must run before the matrices are read, since instance_of indexes them without bounds checks.
void check_shapes(const Nodes& n, const std::vector<int>& kinds, const std::vector<int>& counts,
                  const std::vector<bool>& flags, const Planning_times& times) {
    if (counts.size() != flags.size())
        invalid("counts and flags differ in length");
    for (int k : kinds)
        if (k != drop_code && k != search_code && k != identify_code)
            invalid("unknown goal kind " + std::to_string(k));
    // A single matrix may serve all aircraft. Without aircraft this is false, so the list of
    // matrices must then be empty.
    const bool one_for_all = times.seconds.size() == 1 && !counts.empty();
    if ((times.seconds.size() != counts.size() && !one_for_all) || times.scores.size() != kinds.size())
        invalid("planning times do not match the nodes");
    for (const auto& matrix : times.seconds) {
        if (matrix.size() != static_cast<std::size_t>(n.size()))
            invalid("planning times do not match the nodes");
        for (const auto& row : matrix)
            if (row.size() != static_cast<std::size_t>(n.size()))
                invalid("planning times do not match the nodes");
    }
}

/// The problem in the search's ticks, every input checked.
Route_search::Instance instance_of(const std::vector<int>& kinds, const std::vector<int>& counts,
                                   const std::vector<bool>& flags, const Planning_times& times,
                                   Route_search::Ticker& ticker) {
    Nodes n{static_cast<int>(kinds.size()), static_cast<int>(counts.size())};
    check_shapes(n, kinds, counts, flags, times);
    Route_search::Instance in;
    long long score_sum = 0;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        in.drop.push_back(kinds[k] == drop_code);
        // A negative score counts as 0. Each score is compared with the limit before it is added,
        // so the running sum cannot overflow.
        long long score = std::max(times.scores[k], 0L);
        if (score > max_score_sum)
            invalid("scores too large");
        score_sum += score;
        if (score_sum > max_score_sum)
            invalid("scores too large");
        in.scores.push_back(score);
    }
    const int g = n.goals;
    double longest_leg_sum = 0.0;
    auto checked = [](double s) {
        if (!std::isfinite(s) || s < 0.0 || s > max_leg_seconds)
            invalid("planning time out of range");
        return s;
    };
    // The legs between goals, checked and in ticks once per matrix; alike
    // tables held once.
    std::vector<Route_search::Leg_table> tables;
    std::vector<double> longest_between;
    for (std::size_t t = 0; t < times.seconds.size(); ++t) {
        const auto& m = times.seconds[t];
        // Reserved whole, its pages touched row by row: cut short, it has
        // not paid for the rows it did not reach.
        std::vector<Ticks> cells;
        cells.reserve(static_cast<std::size_t>(g) * g);
        double longest = 0.0;
        for (int i = 0; i < g; ++i) {
            if (ticker.late(g, 1))
                out_of_time(n);
            // Grows within the reserved space, so no row is copied again. The diagonal keeps its
            // 0, and the input's diagonal is neither read nor checked.
            cells.resize(cells.size() + g, 0);
            for (int j = 0; j < g; ++j)
                if (i != j) {
                    longest = std::max(longest, checked(m[i][j]));
                    cells[static_cast<std::size_t>(i) * g + j] = ticks_of(m[i][j]);
                }
        }
        Route_search::Leg_table table(std::move(cells));
        for (const auto& earlier : tables)
            if (earlier == table)
                table = earlier;
        // Stored even when equal to an earlier one, so that tables and longest_between keep one
        // entry per input matrix and the index t below stays valid.
        tables.push_back(table);
        longest_between.push_back(longest);
    }
    for (int a = 0; a < n.acs; ++a) {
        const std::size_t t = times.seconds.size() == 1 ? 0 : a;
        const auto& m = times.seconds[t];
        if (ticker.late(g, 1))
            out_of_time(n);
        double longest = std::max(longest_between[t], checked(m[n.start(a)][n.stop(a)]));
        Route_search::Vehicle v;
        v.goals = g;
        v.video = flags[a];
        v.balls = std::max(counts[a], 0);
        v.between = tables[t];
        for (int k = 0; k < g; ++k) {
            longest = std::max({longest, checked(m[n.start(a)][k]), checked(m[k][n.stop(a)])});
            v.from_start.push_back(ticks_of(m[n.start(a)][k]));
            v.to_stop.push_back(ticks_of(m[k][n.stop(a)]));
        }
        v.empty = ticks_of(m[n.start(a)][n.stop(a)]);
        // A route over all g goals has g + 1 legs, so this bounds the aircraft's longest route: 3
        // goals and a longest leg of 100 s give 400 s. The largest such bound of the aircraft is
        // kept, not their sum.
        longest_leg_sum = std::max(longest_leg_sum, longest * (g + 1));
        in.vehicles.push_back(std::move(v));
    }
    if (longest_leg_sum > max_route_seconds)
        invalid("planning times too large");
    return in;
}

/// The circuit of a plan (see the header).
Solution solution_of(const Route_search::Instance& in, const Route_search::Plan& plan) {
    // Needs at least one aircraft, and each goal once in a route or in unserved. For 3 goals, 2
    // aircraft, routes {2, 0} and {} and goal 1 unserved, the circuit is 5, 2, 0, 3, 6, 4, 1 and
    // back to 5, stored as {3, 5, 0, 6, 1, 2, 4}.
    Nodes n{in.goals(), in.acs()};
    Solution s(n.size());
    for (int a = 0; a < n.acs; ++a) {
        int at = n.start(a);
        for (int k : plan.routes[a]) {
            s[at] = k;
            at = k;
        }
        s[at] = n.stop(a);
        if (a + 1 < n.acs)
            s[n.stop(a)] = n.start(a + 1);
    }
    // The unserved goals sit between the last stop and the first start; with none, that stop leads
    // straight to start 0.
    int at = n.stop(n.acs - 1);
    for (int k : plan.unserved) {
        s[at] = k;
        at = k;
    }
    s[at] = n.start(0);
    return s;
}

// Without aircraft there are no start or stop nodes, so the goals form a ring: 0, 1, 2, 0 for
// three. A single goal points to itself, and no goals give an empty circuit.
Solution unserved_circuit(int goals) {
    Solution s(goals);
    for (int k = 0; k < goals; ++k)
        s[k] = (k + 1) % goals;
    return s;
}

}  // namespace

// Adds the input matrices, the tick tables between goals, and each aircraft's legs from its start
// and to its stop. Equal tables are counted separately, so sharing them only lowers the real use.
// 100 goals, 2 aircraft and 1 matrix give 104 * 104 doubles plus 10000 and 400 ticks.
double planning_bytes(double goals, double acs, double matrices) {
    const double nodes = goals + 2 * acs;
    return matrices * nodes * nodes * sizeof(double) + matrices * goals * goals * sizeof(Ticks) +
           acs * 2 * goals * sizeof(Ticks);
}

// A quarter of physical memory, at most 4 GiB: a machine with 8 GiB gives 2 GiB. If sysconf cannot
// tell, the 4 GiB stand.
double planning_memory_cap() {
    const double most = 4.0 * 1024 * 1024 * 1024;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return most;
    return std::min(most, static_cast<double>(pages) * static_cast<double>(page) / 4);
}

void cp_solve(const Solution_callback& save, const Progress_callback& progress, const std::vector<int>& kinds,
              const std::vector<int>& counts, const std::vector<bool>& flags, const Planning_times& times,
              const Trace_callback& trace, const Options& options) {
    Route_search::Hooks hooks;
    hooks.progress = progress;
    hooks.progress_every = std::max(options.progress_every, std::chrono::milliseconds(1));
    // Set before the input is read, so converting large matrices also uses up the time limit.
    hooks.deadline = std::chrono::steady_clock::now() + options.time_limit;
    Route_search::Ticker reading(hooks);
    const Route_search::Instance in = instance_of(kinds, counts, flags, times, reading);
    // Handled apart because solution_of needs a last stop and a first start.
    if (in.acs() == 0) {
        save(unserved_circuit(in.goals()));
        if (options.outcome)
            *options.outcome = Outcome::optimum_proved;
        if (trace)
            trace("no aircraft: every goal unserved\n");
        return;
    }
    int solutions = 0;
    // Captures the counter by reference, so copies of hooks still count into the same total.
    hooks.improved = [&](const Route_search::Plan& plan, const Route_search::Cost&) {
        ++solutions;
        save(solution_of(in, plan));
    };

    std::optional<Route_search::Plan> first = Route_search::first_plan(in, hooks);
    if (!first)
        out_of_time(Nodes{in.goals(), in.acs()});
    Route_search::Plan plan = std::move(*first);
    Route_search::Cost cost = Route_search::cost_of(in, plan);
    // Saved before any longer search, so the caller already holds a plan if time runs out later.
    hooks.improved(plan, cost);
    bool proved = false, at_bound = false;
    const Route_bound::Bound bound = Route_bound::lower_bound(in, hooks);
    if (!Route_search::anything_to_serve(in)) {
        proved = true;  // every plan serves nothing; the first flies least
    } else if (Route_bound::meets(cost, bound)) {
        proved = at_bound = true;
    } else if (Route_search::exact_fits(in)) {
        // An empty result leaves the first plan standing, unproved. An optimum that merely equals
        // the first plan's cost proves it without being saved a second time.
        if (auto best = Route_search::exact(in, hooks)) {
            proved = true;
            Route_search::Cost best_cost = Route_search::cost_of(in, *best);
            if (best_cost < cost)
                hooks.improved(*best, best_cost);
        }
    } else if (in.goals() <= Cp_model::exact_goals) {
        // Half the time to improve, then the Gecode branch and bound under
        // the best plan's bound proves it or finds better.
        Route_search::Hooks first_part = hooks;
        first_part.deadline = std::chrono::steady_clock::now() + options.time_limit / 2;
        proved = at_bound = Route_search::improve(in, plan, first_part, options.seed, Route_search::cp_share, &bound,
                                                  Cp_model::search_repair());
        // first_part is a copy, so its progress time is carried back for the branch and bound to
        // continue from.
        hooks.last_progress = first_part.last_progress;
        if (!proved) {
            // Better plans reach save through hooks.improved, so r.best is not needed here. A
            // completed search that finds none proves the plan passed as bound.
            Cp_model::Result r = Cp_model::solve(in, &plan, hooks);
            proved = r.complete;
            if (r.refused)
                proved = at_bound = Route_search::improve(in, plan, hooks, options.seed + 1, 0.0, &bound);
        }
    } else {
        // Too many goals for either exact method: here only reaching the lower bound proves the
        // plan.
        proved = at_bound = Route_search::improve(in, plan, hooks, options.seed, Route_search::cp_share, &bound,
                                                  Cp_model::search_repair());
    }
    if (options.outcome)
        *options.outcome = proved ? Outcome::optimum_proved : Outcome::time_limit_reached;
    if (trace) {
        std::ostringstream line;
        // at_bound is never set without proved, so the line reads, for example, "solutions=3
        // longest route at its lower bound, optimum proved" or "solutions=3 time limit reached".
        line << "solutions=" << solutions << (at_bound ? " longest route at its lower bound," : "")
             << (proved ? " optimum proved" : " time limit reached") << "\n";
        trace(line.str());
    }
}

void cp_solve(const Solution_callback& save, const Progress_callback& progress, const Problem& problem,
              const Trace_callback& trace, const Options& options) {
    cp_solve(save, progress, problem.kinds, problem.counts, problem.flags, problem.times, trace, options);
}

}  // namespace Model
