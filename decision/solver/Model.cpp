#include "decision/solver/Model.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "decision/solver/Cp_model.h"
#include "decision/solver/Route_search.h"
#include "errors/Errors.h"

namespace Model {
namespace {

using Route_search::Ticks;

[[noreturn]] void invalid(const std::string& text) {
    throw errors::InvalidArgument("Model.cp_solve: " + text);
}

/// The largest sum of scores accepted.
constexpr long long max_score_sum = 2147483646;
/// The longest route the search's integers hold safely, in seconds.
constexpr double max_route_seconds = 1.0e12;

struct Nodes {
    int goals = 0, acs = 0;
    int size() const { return goals + 2 * acs; }
    int stop(int i) const { return goals + i; }
    int start(int i) const { return goals + acs + i; }
    bool is_goal(int k) const { return k < goals; }
    /// The legs a route may fly: from a goal or start node to a goal or stop node.
    bool is_used_leg(int i, int j) const { return (is_goal(i) || i >= start(0)) && j < start(0) && i != j; }
};

Ticks ticks_of(double seconds) { return static_cast<Ticks>(std::llround(seconds / tick_seconds)); }

void check_shapes(const Nodes& n, const std::vector<int>& kinds, const std::vector<int>& counts,
                  const std::vector<bool>& flags, const Planning_times& times) {
    if (counts.size() != flags.size()) invalid("counts and flags differ in length");
    for (int k : kinds)
        if (k != drop_code && k != search_code && k != identify_code) invalid("unknown goal kind " + std::to_string(k));
    if (times.seconds.size() != counts.size() || times.scores.size() != kinds.size())
        invalid("planning times do not match the nodes");
    for (const auto& matrix : times.seconds) {
        if (matrix.size() != static_cast<std::size_t>(n.size())) invalid("planning times do not match the nodes");
        for (const auto& row : matrix)
            if (row.size() != static_cast<std::size_t>(n.size())) invalid("planning times do not match the nodes");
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
        long long score = std::max(times.scores[k], 0L);
        if (score > max_score_sum) invalid("scores too large");
        score_sum += score;
        if (score_sum > max_score_sum) invalid("scores too large");
        in.scores.push_back(score);
    }
    const int g = n.goals;
    double longest_leg_sum = 0.0;
    for (int a = 0; a < n.acs; ++a) {
        const auto& m = times.seconds[a];
        double longest = 0.0;
        for (int i = 0; i < n.size(); ++i) {
            ticker.tick();
            for (int j = 0; j < n.size(); ++j) {
                if (!n.is_used_leg(i, j)) continue;
                double s = m[i][j];
                if (!std::isfinite(s) || s < 0.0 || s > max_leg_seconds) invalid("planning time out of range");
                longest = std::max(longest, s);
            }
        }
        longest_leg_sum = std::max(longest_leg_sum, longest * (g + 1));
        Route_search::Vehicle v;
        v.goals = g;
        v.video = flags[a];
        v.balls = std::max(counts[a], 0);
        v.between.resize(static_cast<std::size_t>(g) * g, 0);
        for (int i = 0; i < g; ++i)
            for (int j = 0; j < g; ++j)
                if (i != j) v.between[static_cast<std::size_t>(i) * g + j] = ticks_of(m[i][j]);
        for (int k = 0; k < g; ++k) {
            v.from_start.push_back(ticks_of(m[n.start(a)][k]));
            v.to_stop.push_back(ticks_of(m[k][n.stop(a)]));
        }
        v.empty = ticks_of(m[n.start(a)][n.stop(a)]);
        in.vehicles.push_back(std::move(v));
    }
    if (longest_leg_sum > max_route_seconds) invalid("planning times too large");
    return in;
}

/// The circuit of a plan (see the header).
Solution solution_of(const Route_search::Instance& in, const Route_search::Plan& plan) {
    Nodes n{in.goals(), in.acs()};
    Solution s(n.size());
    for (int a = 0; a < n.acs; ++a) {
        int at = n.start(a);
        for (int k : plan.routes[a]) {
            s[at] = k;
            at = k;
        }
        s[at] = n.stop(a);
        if (a + 1 < n.acs) s[n.stop(a)] = n.start(a + 1);
    }
    int at = n.stop(n.acs - 1);
    for (int k : plan.unserved) {
        s[at] = k;
        at = k;
    }
    s[at] = n.start(0);
    return s;
}

Solution unserved_circuit(int goals) {
    Solution s(goals);
    for (int k = 0; k < goals; ++k) s[k] = (k + 1) % goals;
    return s;
}

}  // namespace

void cp_solve(const Solution_callback& save, const Progress_callback& progress, const std::vector<int>& kinds,
              const std::vector<int>& counts, const std::vector<bool>& flags, const Planning_times& times,
              const Trace_callback& trace, const Options& options) {
    Route_search::Hooks hooks;
    hooks.progress = progress;
    hooks.progress_every = std::max(options.progress_every, std::chrono::milliseconds(1));
    hooks.deadline = std::chrono::steady_clock::now() + options.time_limit;
    Route_search::Ticker reading(hooks);
    const Route_search::Instance in = instance_of(kinds, counts, flags, times, reading);
    if (in.acs() == 0) {
        save(unserved_circuit(in.goals()));
        if (options.outcome) *options.outcome = Outcome::optimum_proved;
        if (trace) trace("no aircraft: every goal unserved\n");
        return;
    }
    int solutions = 0;
    hooks.improved = [&](const Route_search::Plan& plan, const Route_search::Cost&) {
        ++solutions;
        save(solution_of(in, plan));
    };

    Route_search::Plan plan = Route_search::first_plan(in, hooks);
    Route_search::Cost cost = Route_search::cost_of(in, plan);
    hooks.improved(plan, cost);
    bool proved = false;
    if (!Route_search::anything_to_serve(in)) {
        proved = true;  // every plan serves nothing; the first flies least
    } else if (Route_search::exact_fits(in)) {
        if (auto best = Route_search::exact(in, hooks)) {
            proved = true;
            Route_search::Cost best_cost = Route_search::cost_of(in, *best);
            if (best_cost < cost) hooks.improved(*best, best_cost);
        }
    } else if (in.goals() <= Cp_model::exact_goals) {
        // Half the time to improve, then the Gecode branch and bound under
        // the best plan's bound proves it or finds better.
        Route_search::Hooks first_part = hooks;
        first_part.deadline = std::chrono::steady_clock::now() + options.time_limit / 2;
        Route_search::improve(in, plan, first_part, options.seed);
        hooks.last_progress = first_part.last_progress;
        Cp_model::Result r = Cp_model::solve(in, &plan, hooks);
        proved = r.complete;
        if (r.refused) Route_search::improve(in, plan, hooks, options.seed + 1);
    } else {
        Route_search::improve(in, plan, hooks, options.seed);
    }
    if (options.outcome) *options.outcome = proved ? Outcome::optimum_proved : Outcome::time_limit_reached;
    if (trace) {
        std::ostringstream line;
        line << "solutions=" << solutions << (proved ? " optimum proved" : " time limit reached") << "\n";
        trace(line.str());
    }
}

void cp_solve(const Solution_callback& save, const Progress_callback& progress, const Problem& problem,
              const Trace_callback& trace, const Options& options) {
    cp_solve(save, progress, problem.kinds, problem.counts, problem.flags, problem.times, trace, options);
}

}  // namespace Model
