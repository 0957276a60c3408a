/*
 * Plans routes for several aircraft as a Gecode constraint model, either for a whole instance
 * (solve) or for part of an existing plan while the rest stays as it is (repair). Both turn their
 * input into a Problem of items and integer legs, which finish_problem checks for size and
 * find_alike marks for symmetry, and pass it to run. There a Routing space is searched by branch
 * and bound, and each solution is turned back from nodes into goals. The Problem must be complete
 * before Routing is built, as the clones made during the search share it.
 */
#include "decision/solver/Cp_model.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

#include <gecode/int.hh>
#include <gecode/minimodel.hh>
#include <gecode/search.hh>

namespace Cp_model {
namespace {

using namespace Gecode;
using Route_search::Cost;
using Route_search::Instance;
using Route_search::Plan;
using Route_search::Ticks;

// Sums are built in long long and compared with this before they are narrowed to int, so an
// instance too large for Gecode's integer variables is refused instead of overflowing.
constexpr long long int_max = Int::Limits::max;

/// An item: one goal, or a chain of goals fixed on one aircraft.
struct Item {
    // In visiting order: legs enter the item at its first goal and leave it from the last, so a
    // chain keeps its inner order wherever it lands in a route.
    std::vector<int> goals;
    int fixed = -1;  ///< the index (into the aircraft) of its aircraft, or -1: free
    int balls = 0;
    // What leaving the item unserved costs. A chain keeps 0, which does no harm because a fixed
    // item is not given the unserved owner.
    long long score = 0;
};

/// The (sub-)problem in the model's integers.
struct Problem {
    std::vector<Item> items;
    std::vector<int> aircraft;               ///< the aircraft of the model (indices into the instance)
    std::vector<std::vector<bool>> may_own;  ///< may_own[i][b]
    std::vector<std::vector<int>> legs;      ///< legs[b][i * nodes + j], ticks
    std::vector<int> balls;                  ///< per aircraft
    // horizon bounds a route's time from above, floor is the longest route among the aircraft kept
    // out of the model, and score_sum is the most that can be left unserved.
    int horizon = 0, floor = 0, score_sum = 0;
    /// alike_next[b]: aircraft b and b+1 are interchangeable (same legs,
    /// capabilities and balls, no chain fixed on either).
    std::vector<bool> alike_next;
    /// What the plan outside the model adds to the cost.
    long long outside_unserved = 0;
    // The longest route outside needs no field of this kind, since floor already brings it into
    // the makespan.
    Ticks outside_total = 0;

    int count() const { return static_cast<int>(items.size()); }
    int acs() const { return static_cast<int>(aircraft.size()); }
    // Items come first, then the stops, then the starts. With 3 items and 2 aircraft the 7 nodes
    // are items 0 to 2, stops 3 and 4, starts 5 and 6; the comparisons with start(0) rely on this
    // order.
    int nodes() const { return count() + 2 * acs(); }
    int stop(int b) const { return count() + b; }
    int start(int b) const { return count() + acs() + b; }
    bool is_item(int k) const { return k < count(); }
    bool is_used_leg(int i, int j) const { return (is_item(i) || i >= start(0)) && j < start(0) && i != j; }
    int leg(int b, int i, int j) const { return legs[b][static_cast<std::size_t>(i) * nodes() + j]; }
};

/// Builds the legs and the horizon; false when they do not fit.
bool finish_problem(const Instance& in, Problem& p) {
    const int n = p.nodes(), acs = p.acs();
    // Time from an item's first goal to its last, 0 for a single goal. It is added to the legs
    // into the item, so the time of an item node is the moment its last goal is reached.
    auto inner = [&](const Route_search::Vehicle& v, const Item& item) {
        Ticks t = 0;
        for (std::size_t q = 1; q < item.goals.size(); ++q)
            t += v.leg(item.goals[q - 1], item.goals[q]);
        return t;
    };
    long long horizon = 0;
    // Slot j holds the longest leg into item j, slot count() the longest into a stop. A route
    // enters an item at most once and ends at one stop, so the sum bounds its time: 30 and 40 into
    // two items and 25 into a stop give a horizon of 95.
    std::vector<long long> longest_into(n, 0);
    for (int b = 0; b < acs; ++b) {
        const Route_search::Vehicle& v = in.vehicles[p.aircraft[b]];
        std::vector<int> legs(static_cast<std::size_t>(n) * n, 0);
        std::vector<Ticks> inside(p.count());
        for (int i = 0; i < p.count(); ++i)
            inside[i] = p.may_own[i][b] ? inner(v, p.items[i]) : 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Pairs skipped here and below keep a leg of 0. The successor and owner domains
                // keep them out of routes, not their length.
                if (!p.is_used_leg(i, j))
                    continue;
                if (j >= p.count() && j != p.stop(b))
                    continue;  // another aircraft's stop
                if (i >= p.start(0) && i != p.start(b))
                    continue;
                if ((i < p.count() && !p.may_own[i][b]) || (j < p.count() && !p.may_own[j][b]))
                    continue;
                // -1 stands for the aircraft's own start or stop, so -1 to -1 is the leg of an
                // empty route.
                int from = i < p.count() ? p.items[i].goals.back() : -1;
                int to = j < p.count() ? p.items[j].goals.front() : -1;
                Ticks t = v.leg(from, to) + (j < p.count() ? inside[j] : 0);
                if (t > int_max)
                    return false;
                legs[static_cast<std::size_t>(i) * n + j] = static_cast<int>(t);
                longest_into[j < p.count() ? j : p.count()] =
                    std::max<long long>(longest_into[j < p.count() ? j : p.count()], t);
            }
        p.legs.push_back(std::move(legs));
    }
    for (int j = 0; j <= p.count(); ++j)
        horizon += longest_into[j];
    horizon = std::max<long long>(horizon, p.floor);
    // total_ ranges up to the horizon times the number of aircraft, so that product has to fit,
    // not just the horizon.
    if (horizon * std::max(acs, 1) > int_max - 1)
        return false;
    p.horizon = static_cast<int>(horizon);
    long long scores = 0;
    for (const Item& item : p.items)
        scores += item.score;
    if (scores > int_max)
        return false;
    p.score_sum = static_cast<int>(scores);
    return true;
}

bool same_vehicle(const Route_search::Vehicle& x, const Route_search::Vehicle& y) {
    return x.between == y.between && x.from_start == y.from_start && x.to_stop == y.to_stop && x.empty == y.empty &&
           x.video == y.video && x.balls == y.balls;
}

void find_alike(const Instance& in, Problem& p) {
    p.alike_next.assign(p.acs(), false);
    for (int b = 0; b + 1 < p.acs(); ++b) {
        bool fixed = false;
        for (const Item& item : p.items)
            fixed = fixed || item.fixed == b || item.fixed == b + 1;
        // Comparing neighbours is enough: three equal aircraft in a row give two marks, which
        // together order all three. A chain fixed on one of them would tell them apart, so their
        // routes could not be swapped freely.
        p.alike_next[b] = !fixed && same_vehicle(in.vehicles[p.aircraft[b]], in.vehicles[p.aircraft[b + 1]]);
    }
}

Item goal_item(const Instance& in, int k) {
    Item item;
    item.goals = {k};
    item.balls = in.drop[k] ? 1 : 0;
    item.score = in.scores[k];
    return item;
}

/// The routing model; see the header for its variables and constraints.
class Routing : public IntLexMinimizeSpace {
public:
    Routing(std::shared_ptr<const Problem> problem, const Cost* bound) : problem_(std::move(problem)) {
        const Problem& p = *problem_;
        // unserved is the owner number just past the last aircraft: with 2 aircraft, owners 0 and
        // 1 fly and 2 means left out.
        const int n = p.nodes(), g = p.count(), a_count = p.acs(), unserved = a_count;
        succ_ = IntVarArray(*this, n, 0, n - 1);
        owner_ = IntVarArray(*this, n, 0, a_count);
        time_ = IntVarArray(*this, n, 0, p.horizon);
        left_out_ = IntVar(*this, 0, p.score_sum);
        makespan_ = IntVar(*this, p.floor, p.horizon);
        total_ = IntVar(*this, 0, p.horizon * a_count);

        post_successor_domains(p);
        // One circuit holds all routes and the unserved items. With 3 items and 2 aircraft,
        // 5-0-2-3-6-4-1-5 means that aircraft 0 serves items 0 and 2, aircraft 1 goes straight to
        // its stop, and item 1 is left out.
        circuit(*this, succ_, IPL_DOM);

        for (int b = 0; b < a_count; ++b) {
            rel(*this, owner_[p.stop(b)], IRT_EQ, b);
            rel(*this, owner_[p.start(b)], IRT_EQ, b);
            rel(*this, time_[p.start(b)], IRT_EQ, 0);
        }
        for (int k = 0; k < g; ++k) {
            IntArgs allowed;
            for (int b = 0; b < a_count; ++b)
                if (p.may_own[k][b])
                    allowed << b;
            // A free goal that no aircraft can serve keeps unserved as its one value, so the model
            // stays solvable.
            if (p.items[k].fixed < 0)
                allowed << unserved;
            dom(*this, owner_[k], IntSet(allowed));
        }

        // The owner a node must have, judged by the node after it: an item passes on its own
        // owner, a stop demands its aircraft, and a start means unserved, because among items and
        // starts only the last unserved item leads to one. A route begun at start b can therefore
        // close only at stop b.
        IntVarArgs next_owner(n);
        for (int k = 0; k < n; ++k) {
            if (p.is_item(k))
                next_owner[k] = owner_[k];
            else if (k < p.start(0))
                next_owner[k] = IntVar(*this, k - g, k - g);
            else
                next_owner[k] = IntVar(*this, unserved, unserved);
        }
        IntVarArgs all_legs;
        for (int k = 0; k < n; ++k) {
            // The link out of a stop changes owner and sets time back to 0, so neither rule below
            // may be posted for it.
            if (!p.is_item(k) && k < p.start(0))
                continue;  // stop nodes
            element(*this, next_owner, succ_[k], owner_[k]);
            IntArgs legs(n * (a_count + 1));
            // The extra last row, for unserved, is all zero: time stands still along the unserved
            // chain, which must arrive at start 0 with time 0. element reads entry owner * n +
            // successor.
            for (int b = 0; b <= a_count; ++b)
                for (int j = 0; j < n; ++j)
                    legs[b * n + j] = b < a_count && p.is_used_leg(k, j) ? p.leg(b, k, j) : 0;
            IntVar leg(*this, 0, p.horizon);
            element(*this, IntSharedArray(legs), succ_[k], n, owner_[k], a_count + 1, leg);
            element(*this, time_, succ_[k], expr(*this, time_[k] + leg));
            all_legs << leg;
        }

        post_predecessors(p);
        post_balls(p);

        BoolVarArgs out;
        IntArgs scores;
        for (int k = 0; k < g; ++k) {
            out << expr(*this, owner_[k] == unserved);
            scores << static_cast<int>(p.items[k].score);
        }
        if (g > 0)
            linear(*this, scores, out, IRT_EQ, left_out_);
        else
            rel(*this, left_out_, IRT_EQ, 0);

        IntVarArgs finish(a_count);
        for (int b = 0; b < a_count; ++b)
            finish[b] = time_[p.stop(b)];
        IntVarArgs tops = finish;
        // The floor joins the maximum as a constant, so shortening routes already below the
        // longest outside route gains nothing on the makespan and counts only in the total.
        tops << IntVar(*this, p.floor, p.floor);
        max(*this, tops, makespan_);
        rel(*this, sum(finish) == total_);

        // Redundant: the legs flown add up to the aircraft's finish times,
        // none of which exceeds the makespan.
        rel(*this, sum(all_legs) == total_);
        rel(*this, total_ <= a_count * makespan_);
        post_path_bounds(p);

        // Interchangeable aircraft: their routes in the order of their
        // first node (an empty route, going to its stop, comes last).
        for (int b = 0; b + 1 < a_count; ++b)
            if (p.alike_next[b])
                rel(*this, succ_[p.start(b)], IRT_LE, succ_[p.start(b + 1)]);
        if (bound)
            post_bound(p, *bound);

        auto nearest = [](const Space& home, IntVar x, int k) {
            return static_cast<const Routing&>(home).nearest_value(x, k);
        };
        // Successors are decided first, smallest domain first. The two later branchings fix
        // whatever propagation has left open, since routes() reads values that must be assigned by
        // then.
        branch(*this, succ_, INT_VAR_SIZE_MIN(), INT_VAL(nearest));
        branch(*this, owner_, INT_VAR_NONE(), INT_VAL_MIN());
        branch(*this, time_, INT_VAR_NONE(), INT_VAL_MIN());
    }

    // Gecode clones the space during the search, so each variable member needs its update here;
    // one left out would still refer to the space it was copied from.
    Routing(Routing& other) : IntLexMinimizeSpace(other), problem_(other.problem_) {
        succ_.update(*this, other.succ_);
        owner_.update(*this, other.owner_);
        time_.update(*this, other.time_);
        left_out_.update(*this, other.left_out_);
        makespan_.update(*this, other.makespan_);
        total_.update(*this, other.total_);
    }

    Space* copy() override { return new Routing(*this); }
    // The order sets the priority: a later value counts only when those before it are equal, so
    // (0, 90, 200) beats (5, 40, 60).
    IntVarArgs cost() const override { return IntVarArgs({left_out_, makespan_, total_}); }

    /// Routes per model aircraft (items in order) and the unserved items.
    std::vector<std::vector<int>> routes() const {
        const Problem& p = *problem_;
        // The extra last list takes the unserved items by index, as their order in the circuit
        // means nothing.
        std::vector<std::vector<int>> r(p.acs() + 1);
        for (int b = 0; b < p.acs(); ++b)
            for (int k = succ_[p.start(b)].val(); p.is_item(k); k = succ_[k].val())
                r[b].push_back(k);
        for (int k = 0; k < p.count(); ++k)
            if (owner_[k].val() == p.acs())
                r[p.acs()].push_back(k);
        return r;
    }

private:
    void post_successor_domains(const Problem& p) {
        const int g = p.count(), a_count = p.acs();
        IntArgs item_nodes;
        for (int k = 0; k < g; ++k)
            item_nodes << k;
        for (int k = 0; k < g; ++k) {
            IntArgs next;
            for (int j = 0; j < g; ++j)
                if (j != k)
                    next << j;
            for (int b = 0; b < a_count; ++b)
                next << p.stop(b);
            // Start 0 follows the last unserved item and so closes the circuit.
            next << p.start(0);
            dom(*this, succ_[k], IntSet(next));
        }
        // Each stop but the last leads to the next aircraft's start. Only the last stop has a
        // choice: the first unserved item, or start 0 when nothing is left out.
        for (int b = 0; b + 1 < a_count; ++b)
            rel(*this, succ_[p.stop(b)], IRT_EQ, p.start(b + 1));
        IntArgs after_last = item_nodes;
        after_last << p.start(0);
        dom(*this, succ_[p.stop(a_count - 1)], IntSet(after_last));
        for (int b = 0; b < a_count; ++b) {
            IntArgs first = item_nodes;
            first << p.stop(b);
            dom(*this, succ_[p.start(b)], IntSet(first));
        }
    }

    /// The same times seen from the other side: pred[j], the node before
    /// j, gives time[j] = time[pred[j]] + leg(owner[j], pred[j], j). Stop
    /// nodes count as time 0 there, as the only items after a stop node
    /// are the unserved ones, whose time is 0.
    void post_predecessors(const Problem& p) {
        const int n = p.nodes(), a_count = p.acs();
        IntVarArray pred(*this, n, 0, n - 1);
        channel(*this, succ_, pred, IPL_DOM);
        IntVarArgs before_time(n);
        for (int k = 0; k < n; ++k)
            before_time[k] = p.is_item(k) || k >= p.start(0) ? time_[k] : IntVar(*this, 0, 0);
        // Starts are skipped: their time is fixed at 0, and what comes before them is a stop or an
        // unserved item, not a flown leg.
        for (int j = 0; j < p.start(0); ++j) {
            IntArgs legs(n * (a_count + 1));
            for (int b = 0; b <= a_count; ++b)
                for (int i = 0; i < n; ++i)
                    legs[b * n + i] = b < a_count && p.is_used_leg(i, j) ? p.leg(b, i, j) : 0;
            IntVar leg(*this, 0, p.horizon);
            element(*this, IntSharedArray(legs), pred[j], n, owner_[j], a_count + 1, leg);
            element(*this, before_time, pred[j], expr(*this, time_[j] - leg));
        }
    }

    /// Shortest paths over each aircraft's legs: an item it serves is
    /// reached no sooner than the shortest path from its start, and its
    /// route ends no sooner than that plus the shortest path home.
    void post_path_bounds(const Problem& p) {
        const int n = p.nodes();
        // Held in long long, so adding two of these below cannot overflow, and the minimum keeps
        // entries from growing past it.
        const long long unreachable = std::numeric_limits<int>::max();
        for (int b = 0; b < p.acs(); ++b) {
            std::vector<long long> d(static_cast<std::size_t>(n) * n, unreachable);
            auto at = [&](int i, int j) -> long long& { return d[static_cast<std::size_t>(i) * n + j]; };
            for (int i = 0; i < n; ++i) {
                at(i, i) = 0;
                for (int j = 0; j < n; ++j) {
                    bool mine_i = p.is_item(i) ? p.may_own[i][b] : i == p.start(b);
                    bool mine_j = p.is_item(j) ? p.may_own[j][b] : j == p.stop(b);
                    if (p.is_used_leg(i, j) && mine_i && mine_j)
                        at(i, j) = p.leg(b, i, j);
                }
            }
            // m has to be the outermost loop: after step m the table holds the shortest paths
            // whose inner nodes are among items 0 to m.
            for (int m = 0; m < p.count(); ++m)  // paths pass through items only
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        at(i, j) = std::min(at(i, j), at(i, m) + at(m, j));
            for (int k = 0; k < p.count(); ++k) {
                if (!p.may_own[k][b])
                    continue;
                long long head = at(p.start(b), k), tail = at(k, p.stop(b));
                if (head >= unreachable || tail >= unreachable)
                    continue;
                BoolVar mine = expr(*this, owner_[k] == b);
                // Both bounds hold only if b owns the item and say nothing otherwise. With a head
                // of 12 and a tail of 20, owning it means reaching it at 12 or later and the stop
                // at least 20 after that.
                rel(*this, time_[k], IRT_GQ, static_cast<int>(head), Reify(mine, RM_IMP));
                linear(*this, IntArgs({1, -1}), IntVarArgs({time_[p.stop(b)], time_[k]}), IRT_GQ,
                       static_cast<int>(tail), Reify(mine, RM_IMP));
            }
        }
    }

    void post_balls(const Problem& p) {
        for (int b = 0; b < p.acs(); ++b) {
            IntArgs weights;
            BoolVarArgs mine;
            int needed = 0;
            for (int k = 0; k < p.count(); ++k)
                if (p.items[k].balls > 0 && p.may_own[k][b]) {
                    weights << p.items[k].balls;
                    mine << expr(*this, owner_[k] == b);
                    needed += p.items[k].balls;
                }
            // No limit is needed when the aircraft could serve all of its possible drops: 3 wanted
            // with 4 carried posts nothing, 5 wanted posts a limit of 4.
            if (needed > p.balls[b])
                linear(*this, weights, mine, IRT_LQ, p.balls[b]);
        }
    }

    /// Strictly better than the bound, lexicographically.
    void post_bound(const Problem& p, const Cost& bound) {
        // Takes the part outside the model off the bound; the longest route stays whole because
        // makespan_ includes the floor. A bound of (7, 90, 200) with 4 unserved and 60 flown
        // outside leaves (3, 90, 140) to beat.
        long long left = bound.unserved - p.outside_unserved;
        long long longest = bound.longest, total = bound.total - p.outside_total;
        if (left < 0)
            left = -1;  // nothing is better than a plan this good
        auto clamp = [](long long v) { return static_cast<int>(std::clamp<long long>(v, -1, int_max - 1)); };
        // IRT_LE is strictly less in Gecode, so a plan that merely equals the bound is no
        // solution.
        rel(*this, IntVarArgs({left_out_, makespan_, total_}), IRT_LE,
            IntArgs({clamp(left), clamp(longest), clamp(total)}));
    }

    /// Nearest item first: the cheapest leg over the aircraft that may
    /// still own k; then a stop node; last the start of the unserved chain
    /// (but from the last stop node, the unserved chain empty first).
    int nearest_value(IntVar x, int k) const {
        const Problem& p = *problem_;
        if (k == p.stop(p.acs() - 1) && x.in(p.start(0)))
            return p.start(0);
        int best = x.min();
        long long best_rank = std::numeric_limits<long long>::max();
        // Legs stay below 2^31, so while an aircraft may still own k, 2^40 ranks stops behind
        // items and 2^50 ranks start 0 behind both. Equal ranks go to the smaller node, as values
        // come in ascending order and the comparison is strict.
        const long long stop_penalty = 1LL << 40, unserved_penalty = 1LL << 50;
        for (IntVarValues v(x); v(); ++v) {
            int j = v.val();
            long long rank;
            if (j >= p.start(0)) {
                rank = unserved_penalty;
            } else {
                long long cheapest = unserved_penalty;
                for (IntVarValues b(owner_[k]); b(); ++b)
                    if (b.val() < p.acs() && p.is_used_leg(k, j))
                        cheapest = std::min<long long>(cheapest, p.leg(b.val(), k, j));
                rank = cheapest + (p.is_item(j) ? 0 : stop_penalty);
            }
            if (rank < best_rank) {
                best_rank = rank;
                best = j;
            }
        }
        return best;
    }

    std::shared_ptr<const Problem> problem_;
    IntVarArray succ_, owner_, time_;
    IntVar left_out_, makespan_, total_;
};

/// Calls the progress hook (through a Ticker) and ends the search at the
/// deadline or the limits. An exception from the hook must not cross the
/// engine: it is kept and the search told to stop, then rethrown.
class Progress_stop : public Search::Stop {
public:
    Progress_stop(const Route_search::Hooks& hooks, const Limits& limits) : ticker_(hooks), limits_(limits) {}

    // Asked by the engine as it searches. Once an exception is stored the hook is not called
    // again, and the answer stays true until the engine gives up.
    bool stop(const Search::Statistics& s, const Search::Options&) override {
        if (error_)
            return true;
        try {
            if (ticker_.tick())
                return true;
        } catch (...) {
            error_ = std::current_exception();
            return true;
        }
        // A node limit of 0 or less means none, and time_point::max means no deadline, in which
        // case the clock is not read.
        if (limits_.nodes > 0 && static_cast<long>(s.node) >= limits_.nodes)
            return true;
        return limits_.until != std::chrono::steady_clock::time_point::max() &&
               std::chrono::steady_clock::now() >= limits_.until;
    }

    void rethrow_if_failed() const {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    Route_search::Ticker ticker_;
    // Kept by reference, so the limits must outlive the search.
    const Limits& limits_;
    std::exception_ptr error_;
};

/// Runs the branch and bound; `found` gets each plan, better than the last.
template <class Found>
Result run(const std::shared_ptr<const Problem>& p, const Plan& around, const Cost* bound,
           const Route_search::Hooks& hooks, const Limits& limits, Found found) {
    Result result;
    auto root = std::make_unique<Routing>(p, bound);
    Progress_stop stopper(hooks, limits);
    Search::Options options;
    options.threads = 1;  // hooks run in the calling thread
    options.stop = &stopper;
    // The engine works on a clone of the root, so the root can be dropped at once. Solutions
    // returned by next() belong to the caller.
    BAB<Routing> engine(root.get(), options);
    root.reset();
    while (true) {
        std::unique_ptr<Routing> solution(engine.next());
        if (!solution)
            break;
        std::vector<std::vector<int>> routes = solution->routes();
        // Begins with the part of the plan outside the model: only the model's aircraft get new
        // routes, and items left out join the goals already unserved.
        Plan plan = around;
        auto goals_of = [&](const std::vector<int>& items) {
            std::vector<int> goals;
            for (int i : items)
                goals.insert(goals.end(), p->items[i].goals.begin(), p->items[i].goals.end());
            return goals;
        };
        for (int b = 0; b < p->acs(); ++b)
            plan.routes[p->aircraft[b]] = goals_of(routes[b]);
        std::vector<int> left = goals_of(routes[p->acs()]);
        plan.unserved.insert(plan.unserved.end(), left.begin(), left.end());
        std::sort(plan.unserved.begin(), plan.unserved.end());
        result.best = plan;
        found(plan);
    }
    // Comes before the result is filled in: a stored exception also stopped the engine and would
    // otherwise pass for a limit reached.
    stopper.rethrow_if_failed();
    // next() gives null both when the search is exhausted and when it is stopped. If complete,
    // best is the optimum of the model or, when empty, shows that nothing beats the bound.
    result.complete = !engine.stopped();
    result.nodes = static_cast<long>(engine.statistics().node);
    return result;
}

}  // namespace

Result solve(const Instance& in, const Plan* bound, const Route_search::Hooks& hooks, const Limits& limits) {
    auto p = std::make_shared<Problem>();
    for (int a = 0; a < in.acs(); ++a) {
        p->aircraft.push_back(a);
        p->balls.push_back(in.vehicles[a].balls);
    }
    for (int k = 0; k < in.goals(); ++k) {
        p->items.push_back(goal_item(in, k));
        std::vector<bool> may(in.acs());
        for (int a = 0; a < in.acs(); ++a)
            may[a] = in.can_serve(a, k);
        p->may_own.push_back(may);
    }
    Result refused;
    refused.refused = true;
    // The circuit closes through start 0, so the model needs at least one aircraft.
    if (in.acs() == 0 || !finish_problem(in, *p))
        return refused;
    find_alike(in, *p);
    std::optional<Cost> cost;
    if (bound)
        cost = Route_search::cost_of(in, *bound);
    // Nothing lies outside the model here, so routes and unserved begin empty.
    Plan around{std::vector<std::vector<int>>(in.acs()), {}};
    return run(p, around, cost ? &*cost : nullptr, hooks, limits, [&](const Plan& plan) {
        if (hooks.improved)
            hooks.improved(plan, Route_search::cost_of(in, plan));
    });
}

Result repair(const Instance& in, const Plan& incumbent, const std::vector<int>& aircraft,
              const std::vector<int>& relaxed, const Route_search::Hooks& hooks, const Limits& limits) {
    auto p = std::make_shared<Problem>();
    std::vector<bool> is_relaxed(in.goals(), false), in_model(in.acs(), false);
    for (int k : relaxed)
        is_relaxed[k] = true;
    for (int a : aircraft)
        in_model[a] = true;
    // Aircraft not in the model keep their routes, and so does a relaxed goal that lies on one of
    // them: relaxing takes effect only on the model's routes and among the unserved.
    Plan around = incumbent;
    for (int a = 0; a < in.acs(); ++a) {
        if (!in_model[a]) {
            Ticks t = Route_search::route_time(in.vehicles[a], incumbent.routes[a]);
            // Capped at int_max so that the cast cannot wrap; the test on floor further down then
            // refuses the problem.
            p->floor = static_cast<int>(std::min<Ticks>(std::max<Ticks>(p->floor, t), int_max));
            p->outside_total += t;
            continue;
        }
        const int b = p->acs();
        p->aircraft.push_back(a);
        p->balls.push_back(in.vehicles[a].balls);
        around.routes[a].clear();
        Item chain;
        chain.fixed = b;
        // Neighbouring goals that are not relaxed merge into one item. A route 4, 7, 2, 9 with 7
        // relaxed gives the chain {4}, the free goal 7 and the chain {2, 9}; the search may
        // reorder these on the aircraft, move 7 to another or leave it out.
        auto close_chain = [&] {
            if (chain.goals.empty())
                return;
            p->items.push_back(chain);
            chain = Item{};
            chain.fixed = b;
        };
        for (int k : incumbent.routes[a]) {
            if (is_relaxed[k]) {
                close_chain();
                p->items.push_back(goal_item(in, k));
            } else {
                chain.goals.push_back(k);
                chain.balls += in.drop[k] ? 1 : 0;
            }
        }
        // Stores the chain that runs to the end of the route; without it those goals would vanish
        // from the new plan.
        close_chain();
    }
    around.unserved.clear();
    for (int k : incumbent.unserved) {
        bool servable = false;
        for (int a : p->aircraft)
            servable = servable || in.can_serve(a, k);
        // Only a goal that some aircraft of the model can serve is worth a node. The rest stay
        // unserved, and their scores are counted outside the model.
        if (is_relaxed[k] && servable) {
            p->items.push_back(goal_item(in, k));
        } else {
            around.unserved.push_back(k);
            p->outside_unserved += in.scores[k];
        }
    }
    for (const Item& item : p->items) {
        std::vector<bool> may(p->acs(), false);
        for (int b = 0; b < p->acs(); ++b)
            may[b] = item.fixed < 0 ? in.can_serve(p->aircraft[b], item.goals[0]) : item.fixed == b;
        p->may_own.push_back(may);
    }
    // Tested before the size check, because an empty model is a settled case and not a refused
    // one: the result is complete and holds no plan.
    if (p->acs() == 0) {  // nothing may change
        Result nothing;
        nothing.complete = true;
        return nothing;
    }
    Result refused;
    refused.refused = true;
    if (p->floor >= int_max || !finish_problem(in, *p))
        return refused;
    find_alike(in, *p);
    // The cost of the whole incumbent, outside part included, since post_bound does the
    // subtracting.
    const Cost bound = Route_search::cost_of(in, incumbent);
    // The improved hook is not called from here; the caller finds the last and best plan in the
    // result.
    return run(p, around, &bound, hooks, limits, [](const Plan&) {});
}

Route_search::Repair search_repair() {
    return [](const Route_search::Instance& in, const Route_search::Plan& incumbent, const std::vector<int>& aircraft,
              const std::vector<int>& relaxed, const Route_search::Hooks& hooks,
              std::chrono::steady_clock::time_point until) {
        Limits limits;
        limits.nodes = Route_search::cp_repair_nodes;
        limits.until = until;
        Result r = repair(in, incumbent, aircraft, relaxed, hooks, limits);
        // Passes on only the plan and the refusal, so the caller cannot tell an exhausted search
        // from one stopped at its limits.
        return Route_search::Repaired{std::move(r.best), r.refused};
    };
}

}  // namespace Cp_model
