/*
 * Assigns goals to aircraft and orders them, as one closed tour over numbered nodes searched by
 * Gecode's branch and bound. cp_solve lets problem_of check and scale the input, builds a Routing
 * space from it, and passes each solution found to the save callback as the list of successors.
 * The tour visits the aircraft in turn, each from its start node through its goals to its stop
 * node, and ends with the unserved goals. Less score left out counts first, then an earlier last
 * finish. Progress_stop handles progress calls, the time limit and callback errors during the
 * search.
 */
#include "Model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>

#include <gecode/int.hh>
#include <gecode/minimodel.hh>
#include <gecode/search.hh>

#include "errors/Errors.h"

namespace Model {
namespace detail {

using namespace Gecode;

[[noreturn]] void invalid(const std::string& text) {
    throw errors::InvalidArgument("Model.cp_solve: " + text);
}

/// The problem in the model's integers, checked once.
struct Problem {
    int goals = 0;
    int acs = 0;
    // Goals are numbered first, then one stop node per aircraft, then one start node per aircraft.
    // With 3 goals and 2 aircraft: goals 0 to 2, stops 3 and 4, starts 5 and 6. Tests such as j <
    // start(0) depend on this order.
    int nodes = 0;
    std::vector<int> kinds;
    std::vector<int> counts;  // clamped to >= 0
    std::vector<bool> flags;
    std::vector<int> scores;  // clamped to >= 0
    // legs[a][i * nodes + j] in ticks
    std::vector<std::vector<int>> legs;
    int horizon = 0;      // an upper bound of any route's time, in ticks
    int total_score = 0;  // sum of scores

    int stop(int i) const { return goals + i; }
    int start(int i) const { return goals + acs + i; }
    bool is_goal(int k) const { return k < goals; }
    // A drop needs a count above zero; the other two kinds depend on the aircraft's flag alone.
    bool can_serve(int a, int k) const {
        if (kinds[k] == drop_code) return counts[a] > 0;
        return flags[a];
    }
    int leg(int a, int i, int j) const { return legs[a][i * nodes + j]; }
};

// Time passes only from a goal or start node to a goal or stop node. Other links, such as a stop
// to the next start, merely hold the tour together.
bool is_used_leg(const Problem& p, int i, int j) {
    bool from = p.is_goal(i) || i >= p.start(0);
    bool to = j < p.start(0);
    return from && to && i != j;
}

// Throws InvalidArgument at the first mismatch or value out of range, so that the model can index
// its tables and narrow to int without checking again.
Problem problem_of(const std::vector<int>& kinds, const std::vector<int>& counts,
                   const std::vector<bool>& flags, const Planning_times& times) {
    Problem p;
    if (counts.size() != flags.size()) invalid("counts and flags differ in length");
    for (int k : kinds)
        if (k != drop_code && k != search_code && k != identify_code)
            invalid("unknown goal kind " + std::to_string(k));
    p.goals = static_cast<int>(kinds.size());
    p.acs = static_cast<int>(counts.size());
    p.nodes = p.goals + 2 * p.acs;
    p.kinds = kinds;
    p.flags = flags;
    for (int c : counts) p.counts.push_back(std::max(c, 0));
    if (times.seconds.size() != counts.size() || times.scores.size() != kinds.size())
        invalid("planning times do not match the nodes");
    for (const auto& matrix : times.seconds) {
        if (matrix.size() != static_cast<std::size_t>(p.nodes)) invalid("planning times do not match the nodes");
        for (const auto& row : matrix)
            if (row.size() != static_cast<std::size_t>(p.nodes)) invalid("planning times do not match the nodes");
    }
    // Sums are kept in long long and checked after each addition, because the total becomes the
    // upper bound of left_out_ and must fit a Gecode integer.
    const long long int_max = Int::Limits::max;
    long long score_sum = 0;
    for (long s : times.scores) {
        long long clamped = std::max(s, 0L);
        if (clamped > int_max) invalid("scores too large");
        p.scores.push_back(static_cast<int>(clamped));
        score_sum += clamped;
        if (score_sum > int_max) invalid("scores too large");
    }
    p.total_score = static_cast<int>(score_sum);

    long long horizon = 0;
    for (int a = 0; a < p.acs; ++a) {
        std::vector<int> legs(static_cast<std::size_t>(p.nodes) * p.nodes, 0);
        for (int i = 0; i < p.nodes; ++i)
            for (int j = 0; j < p.nodes; ++j) {
                // Entries for unused pairs are not examined, so they may hold anything, even NaN;
                // their ticks stay 0.
                if (!is_used_leg(p, i, j)) continue;
                double s = times.seconds[a][i][j];
                // The range is checked before lround, whose result could not be relied on for an
                // infinite or huge value.
                if (!std::isfinite(s) || s < 0.0 || s > max_leg_seconds) invalid("planning time out of range");
                legs[i * p.nodes + j] = static_cast<int>(std::lround(s / tick_seconds));
            }
        p.legs.push_back(std::move(legs));
    }
    // A route takes at most the longest leg into each goal plus the way home.
    for (int j = 0; j <= p.goals && p.acs > 0; ++j) {
        // The last round, j == goals, covers the way home. With longest legs of 40 and 60 ticks
        // into two goals and 50 home, the horizon is 150.
        int longest = 0;
        for (int a = 0; a < p.acs; ++a)
            for (int i = 0; i < p.nodes; ++i) {
                int to = j < p.goals ? j : p.stop(a);
                if (is_used_leg(p, i, to)) longest = std::max(longest, p.leg(a, i, to));
            }
        horizon += longest;
        // Half the limit leaves room for time + leg, where each term may reach the horizon.
        if (horizon > int_max / 2) invalid("planning times too large");
    }
    p.horizon = static_cast<int>(horizon);
    return p;
}

/// The routing model; see the header for its variables and constraints.
class Routing : public IntLexMinimizeSpace {
public:
    // Needs at least one aircraft, as it refers to the last stop node and takes a maximum over the
    // finish times. cp_solve answers the case of none before getting here.
    explicit Routing(std::shared_ptr<const Problem> problem) : problem_(std::move(problem)) {
        const Problem& p = *problem_;
        const int n = p.nodes, g = p.goals, a_count = p.acs, unserved = a_count;
        succ_ = IntVarArray(*this, n, 0, n - 1);
        // The value a_count, one past the last aircraft, marks a goal as unserved.
        owner_ = IntVarArray(*this, n, 0, a_count);
        time_ = IntVarArray(*this, n, 0, p.horizon);
        left_out_ = IntVar(*this, 0, p.total_score);
        makespan_ = IntVar(*this, 0, p.horizon);

        post_successor_domains(p);
        // A single loop through all nodes rules out separate rings of goals that no aircraft
        // reaches.
        circuit(*this, succ_, IPL_DOM);

        for (int i = 0; i < a_count; ++i) {
            rel(*this, owner_[p.stop(i)], IRT_EQ, i);
            rel(*this, owner_[p.start(i)], IRT_EQ, i);
            rel(*this, time_[p.start(i)], IRT_EQ, 0);
        }
        for (int k = 0; k < g; ++k) {
            IntArgs allowed;
            for (int a = 0; a < a_count; ++a)
                if (p.can_serve(a, k)) allowed << a;
            // Staying unserved is open to each goal, so goals beyond the aircraft's means do not
            // make the model infeasible.
            allowed << unserved;
            dom(*this, owner_[k], IntSet(allowed));
        }

        // The owner a node must have, looked up by its successor. A goal hands back its own owner,
        // stop node i demands i, and a start node demands unserved. So goals leading to stop 1
        // belong to aircraft 1, and the chain that closes the tour at start 0 is unserved.
        IntVarArgs next_owner(n);
        for (int k = 0; k < n; ++k) {
            if (p.is_goal(k)) next_owner[k] = owner_[k];
            else if (k < p.start(0)) next_owner[k] = IntVar(*this, k - g, k - g);
            else next_owner[k] = IntVar(*this, unserved, unserved);
        }
        IntVarArgs all_legs;
        for (int k = 0; k < n; ++k) {
            // A stop node passes on neither owner nor time: the next aircraft begins again at 0.
            if (!p.is_goal(k) && k < p.start(0)) continue;  // stop nodes
            element(*this, next_owner, succ_[k], owner_[k]);
            // One row per owner, one column per successor. The extra row for unserved is all
            // zeros, and since that chain ends at start 0, whose time is 0, unserved goals get
            // time 0 as well.
            IntArgs legs(n * (a_count + 1));
            for (int a = 0; a <= a_count; ++a)
                for (int j = 0; j < n; ++j)
                    legs[a * n + j] = a < a_count && is_used_leg(p, k, j) ? p.leg(a, k, j) : 0;
            IntVar leg(*this, 0, p.horizon);
            element(*this, IntSharedArray(legs), succ_[k], n, owner_[k], a_count + 1, leg);
            // Arrival at the successor is the time here plus the leg: a first leg of 40 and a leg
            // home of 25 give times 0, 40 and 65.
            element(*this, time_, succ_[k], expr(*this, time_[k] + leg));
            all_legs << leg;
        }

        post_predecessors(p);
        post_capacities(p);

        BoolVarArgs out(g);
        for (int k = 0; k < g; ++k) out[k] = expr(*this, owner_[k] == unserved);
        IntArgs scores;  // built by hand: Gecode's vector constructor reads element 0 of an empty vector
        for (int score : p.scores) scores << score;
        linear(*this, scores, out, IRT_EQ, left_out_);

        IntVarArgs finish(a_count);
        for (int i = 0; i < a_count; ++i) finish[i] = time_[p.stop(i)];
        max(*this, finish, makespan_);

        // Redundant: the legs flown add up to the aircraft's finish times,
        // none of which exceeds the makespan.
        rel(*this, sum(all_legs) == sum(finish));
        rel(*this, sum(finish) <= a_count * makespan_);
        post_path_bounds(p);

        auto nearest = [problem = problem_](const Space&, IntVar x, int k) { return nearest_value(*problem, x, k); };
        branch(*this, succ_, INT_VAR_SIZE_MIN(), INT_VAL(nearest));
        // Fixed successors already determine owners and times through the constraints; these
        // branchings make sure that each is assigned before a space counts as a solution.
        branch(*this, owner_, INT_VAR_NONE(), INT_VAL_MIN());
        branch(*this, time_, INT_VAR_NONE(), INT_VAL_MIN());
    }

    // The search copies spaces, and each variable must be updated into the copy, so a new variable
    // member needs a line here too. The problem is shared between copies because it never changes.
    Routing(Routing& other) : IntLexMinimizeSpace(other), problem_(other.problem_) {
        succ_.update(*this, other.succ_);
        owner_.update(*this, other.owner_);
        time_.update(*this, other.time_);
        left_out_.update(*this, other.left_out_);
        makespan_.update(*this, other.makespan_);
    }

    Space* copy() override { return new Routing(*this); }
    // Compared in this order: nothing left out with makespan 900 beats 5 left out with makespan
    // 100.
    IntVarArgs cost() const override { return IntVarArgs({left_out_, makespan_}); }

    // Call only on a space the engine returned, as val() needs assigned variables.
    Solution solution() const {
        Solution s;
        for (int k = 0; k < succ_.size(); ++k) s.push_back(succ_[k].val());
        return s;
    }
    int left_out() const { return left_out_.val(); }
    int makespan() const { return makespan_.val(); }

private:
    void post_successor_domains(const Problem& p) {
        const int g = p.goals, a_count = p.acs;
        IntArgs goal_nodes;
        for (int k = 0; k < g; ++k) goal_nodes << k;
        for (int k = 0; k < g; ++k) {
            IntArgs next = goal_nodes;
            for (int i = 0; i < a_count; ++i) next << p.stop(i);
            // Going to start 0 from a goal closes the unserved chain.
            next << p.start(0);
            dom(*this, succ_[k], IntSet(next));
        }
        // Fixing the order of the aircraft keeps the same routes from appearing as several
        // different tours.
        for (int i = 0; i + 1 < a_count; ++i) rel(*this, succ_[p.stop(i)], IRT_EQ, p.start(i + 1));
        IntArgs after_last = goal_nodes;
        // Taken when no goal is unserved.
        after_last << p.start(0);
        dom(*this, succ_[p.stop(a_count - 1)], IntSet(after_last));
        for (int i = 0; i < a_count; ++i) {
            IntArgs first = goal_nodes;
            // A start node leading straight to its own stop node is an aircraft without goals.
            first << p.stop(i);
            dom(*this, succ_[p.start(i)], IntSet(first));
        }
    }

    /// The same times seen from the other side: pred[j], the node before
    /// j, gives time[j] = time[pred[j]] + leg(owner[j], pred[j], j). Stop
    /// nodes count as time 0 there, as the only goals after a stop node are
    /// the unserved ones, whose time is 0.
    void post_predecessors(const Problem& p) {
        const int n = p.nodes, a_count = p.acs;
        IntVarArray pred(*this, n, 0, n - 1);
        // Ties the two arrays together: succ[i] is j exactly when pred[j] is i.
        channel(*this, succ_, pred, IPL_DOM);
        IntVarArgs before_time(n);
        for (int k = 0; k < n; ++k)
            before_time[k] = p.is_goal(k) || k >= p.start(0) ? time_[k] : IntVar(*this, 0, 0);
        for (int j = 0; j < p.start(0); ++j) {
            IntArgs legs(n * (a_count + 1));
            for (int a = 0; a <= a_count; ++a)
                for (int i = 0; i < n; ++i)
                    legs[a * n + i] = a < a_count && is_used_leg(p, i, j) ? p.leg(a, i, j) : 0;
            IntVar leg(*this, 0, p.horizon);
            element(*this, IntSharedArray(legs), pred[j], n, owner_[j], a_count + 1, leg);
            element(*this, before_time, pred[j], expr(*this, time_[j] - leg));
        }
    }

    /// Shortest paths over the legs of each aircraft: a goal served by
    /// aircraft a is reached no sooner than the shortest path from start_a,
    /// and a's route ends no sooner than that plus the shortest path home.
    void post_path_bounds(const Problem& p) {
        const int n = p.nodes, a_count = p.acs;
        // Held in long long so that adding two unreachable distances does not overflow.
        const long long unreachable = std::numeric_limits<int>::max();
        for (int a = 0; a < a_count; ++a) {
            std::vector<long long> d(static_cast<std::size_t>(n) * n, unreachable);
            for (int i = 0; i < n; ++i) {
                d[i * n + i] = 0;
                for (int j = 0; j < n; ++j)
                    if (is_used_leg(p, i, j) && (p.is_goal(j) || j == p.stop(a))) d[i * n + j] = p.leg(a, i, j);
            }
            // Floyd-Warshall. The direct leg alone would not be a valid bound, since a detour may
            // be shorter: with 50 direct but 20 + 10 through another goal, the bound must be 30.
            for (int m = 0; m < p.goals; ++m)  // paths pass through goals only
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        d[i * n + j] = std::min(d[i * n + j], d[i * n + m] + d[m * n + j]);
            for (int k = 0; k < p.goals; ++k) {
                if (!p.can_serve(a, k)) continue;
                long long head = d[p.start(a) * n + k], tail = d[k * n + p.stop(a)];
                if (head >= unreachable || tail >= unreachable) continue;
                // The one-way implication enforces both bounds only if a owns the goal, and leaves
                // them open otherwise.
                BoolVar mine = expr(*this, owner_[k] == a);
                rel(*this, time_[k], IRT_GQ, static_cast<int>(head), Reify(mine, RM_IMP));
                linear(*this, IntArgs({1, -1}), IntVarArgs({time_[p.stop(a)], time_[k]}), IRT_GQ,
                       static_cast<int>(tail), Reify(mine, RM_IMP));
            }
        }
    }

    void post_capacities(const Problem& p) {
        IntVarArgs drop_owners;
        for (int k = 0; k < p.goals; ++k)
            if (p.kinds[k] == drop_code) drop_owners << owner_[k];
        if (drop_owners.size() == 0) return;
        // A limit that cannot bind is not posted, such as a count of 5 with 3 drops.
        for (int a = 0; a < p.acs; ++a)
            if (p.counts[a] < drop_owners.size()) count(*this, drop_owners, a, IRT_LQ, p.counts[a]);
    }

    /// Nearest goal first (cheapest leg over the aircraft that may still
    /// serve from k), then a stop node, then the unserved chain.
    static int nearest_value(const Problem& p, IntVar x, int k) {
        int best = x.min();
        long long best_rank = std::numeric_limits<long long>::max();
        // Legs fit in an int, so the penalties keep the three classes apart: a goal 120 ticks away
        // ranks 120, a stop 30 away 2^40 + 30, a start node 2^50.
        const long long stop_penalty = 1LL << 40, unserved_penalty = 1LL << 50;
        for (IntVarValues v(x); v(); ++v) {
            int j = v.val();
            long long rank;
            if (j >= p.start(0)) {
                rank = unserved_penalty;
            } else {
                // From a stop node no leg is used, so all goals tie at this value, still ahead of
                // start 0, and the lowest number wins.
                long long cheapest = std::numeric_limits<int>::max();
                for (int a = 0; a < p.acs; ++a)
                    if (is_used_leg(p, k, j)) cheapest = std::min<long long>(cheapest, p.leg(a, k, j));
                rank = cheapest + (p.is_goal(j) ? 0 : stop_penalty);
            }
            if (rank < best_rank) {
                best_rank = rank;
                best = j;
            }
        }
        return best;
    }

    std::shared_ptr<const Problem> problem_;
    // For each node: the next one in the tour, the aircraft it belongs to, and the arrival time in
    // ticks since that aircraft's start.
    IntVarArray succ_, owner_, time_;
    IntVar left_out_, makespan_;
};

/// Calls the progress callback every few nodes and ends the search at the
/// time limit. An exception from the callback must not cross the engine:
/// it is kept and the search told to stop, then rethrown by the caller.
class Progress_stop : public Search::Stop {
public:
    // The time limit runs from this construction. The progress callback is held by reference and
    // must outlive the object.
    Progress_stop(const Progress_callback& progress, const Options& options)
        : progress_(progress),
          every_(std::max(options.progress_nodes, 1L)),
          deadline_(std::chrono::steady_clock::now() + options.time_limit) {}

    bool stop(const Search::Statistics& s, const Search::Options&) override {
        // Once an error is kept, the answer stays true and the callback is not called again.
        if (error_) return true;
        try {
            // The first check reports at once, as next_call_ starts at 0. With every_ at 100, a
            // report at node 7 puts the next at node 107 or later.
            if (static_cast<long>(s.node) >= next_call_) {
                next_call_ = static_cast<long>(s.node) + every_;
                if (progress_) progress_(static_cast<long>(s.node));
            }
        } catch (...) {
            error_ = std::current_exception();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline_) {
            timed_out_ = true;
            return true;
        }
        return false;
    }

    void rethrow_if_failed() const {
        if (error_) std::rethrow_exception(error_);
    }
    bool timed_out() const { return timed_out_; }

private:
    const Progress_callback& progress_;
    long every_;
    long next_call_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::exception_ptr error_;
    bool timed_out_ = false;
};

// Three goals give 1, 2, 0. With no goals the result is empty and the modulo is never evaluated.
Solution unserved_circuit(int goals) {
    Solution s(goals);
    for (int k = 0; k < goals; ++k) s[k] = (k + 1) % goals;
    return s;
}

}  // namespace detail

void cp_solve(const Solution_callback& save, const Progress_callback& progress, const std::vector<int>& kinds,
              const std::vector<int>& counts, const std::vector<bool>& flags, const Planning_times& times,
              const Trace_callback& trace, const Options& options) {
    auto problem = std::make_shared<const detail::Problem>(detail::problem_of(kinds, counts, flags, times));
    if (problem->acs == 0) {
        save(detail::unserved_circuit(problem->goals));
        if (trace) trace("no aircraft: every goal unserved\n");
        return;
    }
    auto root = std::make_unique<detail::Routing>(problem);
    detail::Progress_stop stopper(progress, options);
    Gecode::Search::Options search_options;
    search_options.threads = 1;  // callbacks run in the calling thread
    search_options.stop = &stopper;
    Gecode::BAB<detail::Routing> engine(root.get(), search_options);
    // The engine searches from its own clone, so the root can be freed first.
    root.reset();
    int solutions = 0;
    // Each solution is better than the one before, so the last one saved is the best. A null
    // result means the search is exhausted or was stopped; a time limit hit early may leave
    // nothing saved.
    while (true) {
        std::unique_ptr<detail::Routing> found(engine.next());
        if (!found) break;
        ++solutions;
        save(found->solution());
    }
    // Must come before the trace, which would otherwise report a search ended by a callback error
    // as proved optimal.
    stopper.rethrow_if_failed();
    if (trace) {
        Gecode::Search::Statistics st = engine.statistics();
        std::ostringstream line;
        line << "solutions=" << solutions << " nodes=" << st.node << " fails=" << st.fail
             << (stopper.timed_out() ? " time limit reached" : " optimum proved") << "\n";
        trace(line.str());
    }
}

}  // namespace Model
