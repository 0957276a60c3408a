#pragma once
/// The search behind Model::cp_solve: plans of goals for a fleet, in whole
/// ticks of time, without any solver library. Pure logic: no I/O, no
/// threads; the callbacks run in the caller's thread.
///
/// A plan gives every aircraft an ordered route of goals (it leaves its
/// start, serves them in order, ends at its stop) and leaves the other
/// goals unserved. Plans are compared by their Cost, lexicographically:
/// first the total score of the goals left unserved, then the longest
/// route, then the sum of every route's time.
///
/// Three searches, used by Model::cp_solve in this order:
/// - first_plan: greedy insertion, farthest goal first, into the route and
///   place that raise the longest route least (then add least time), then
///   a local search inside each route. It serves every goal that some
///   aircraft may serve, except the drop goals beyond the fleet's balls
///   (the lowest scores are left out), in O(G^2 (G + A)) at most.
/// - exact: dynamic programming over goal subsets, the proved optimum of
///   the full Cost. Used when exact_fits (up to 16 goals, with a bound on
///   the work: A * 3^G <= 3e8 steps).
/// - improve: epochs of simulated annealing (acceptance on longest +
///   total / 100, from 3 % of the best longest route, less beyond 200
///   goals, to 0.1 %), the first
///   of first_epoch steps, each next one twice as long and from the best
///   plan so far: the course does not depend on the deadline. A step is a
///   ruin and recreate (strings of neighbouring goals, or part of the
///   longest route, are taken out and put back by the same insertion with
///   random choices, beyond 150 goals only next to their nearest goals),
///   Route_moves::polish of the routes it changed and, on plans within
///   0.2 % of the best, Route_moves::balance. Ends early when a plan meets
///   the lower bound given.
///   Used for the problems exact does not fit, until the deadline.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Route_bound {
struct Bound;
}

namespace Route_search {

using Ticks = std::int64_t;
inline constexpr Ticks unreachable = INT64_MAX / 4;

/// The legs between goals, row by row, shared by the copies (aircraft
/// that fly alike hold one table): a change to one copy's cells gives it
/// cells of its own first.
class Leg_table {
public:
    Leg_table() : cells_(std::make_shared<std::vector<Ticks>>()) {}
    explicit Leg_table(std::vector<Ticks> cells) : cells_(std::make_shared<std::vector<Ticks>>(std::move(cells))) {}
    Ticks operator[](std::size_t i) const { return (*cells_)[i]; }
    std::size_t size() const { return cells_->size(); }
    void push_back(Ticks t) { own().push_back(t); }
    std::vector<Ticks>::iterator begin() { return own().begin(); }
    std::vector<Ticks>::iterator end() { return own().end(); }
    /// Whether both copies hold the one table.
    bool shares(const Leg_table& other) const { return cells_ == other.cells_; }
    friend bool operator==(const Leg_table& x, const Leg_table& y) {
        return x.cells_ == y.cells_ || *x.cells_ == *y.cells_;
    }

private:
    std::vector<Ticks>& own() {
        if (cells_.use_count() > 1)
            cells_ = std::make_shared<std::vector<Ticks>>(*cells_);
        return *cells_;
    }
    std::shared_ptr<std::vector<Ticks>> cells_;
};

/// One aircraft as the search sees it: its legs, in ticks (>= 0), each the
/// time to fly from the one node to the other and then serve the second.
struct Vehicle {
    int goals = 0;
    Leg_table between;              ///< between[i * goals + j]: goal i to goal j
    std::vector<Ticks> from_start;  ///< start to goal j
    std::vector<Ticks> to_stop;     ///< goal i to stop
    Ticks empty = 0;                ///< start to stop (the route that serves nothing)
    bool video = false;             ///< may serve search and identify goals
    int balls = 0;                  ///< drop goals it may serve (>= 0)

    /// i = -1: start, j = -1: stop.
    Ticks leg(int i, int j) const {
        if (i < 0)
            return j < 0 ? empty : from_start[j];
        if (j < 0)
            return to_stop[i];
        return between[static_cast<std::size_t>(i) * goals + j];
    }
};

struct Instance {
    std::vector<bool> drop;         ///< per goal: a drop goal (needs a ball) or not (needs video)
    std::vector<long long> scores;  ///< per goal, >= 0
    std::vector<Vehicle> vehicles;

    int goals() const { return static_cast<int>(drop.size()); }
    int acs() const { return static_cast<int>(vehicles.size()); }
    bool can_serve(int a, int k) const { return drop[k] ? vehicles[a].balls > 0 : vehicles[a].video; }
};

struct Cost {
    long long unserved = 0;  ///< score left unserved
    Ticks longest = 0;
    Ticks total = 0;
    friend auto operator<=>(const Cost&, const Cost&) = default;
};

struct Plan {
    std::vector<std::vector<int>> routes;  ///< one per aircraft, goals in flying order
    std::vector<int> unserved;
};

Ticks route_time(const Vehicle& v, const std::vector<int>& route);
Cost cost_of(const Instance& in, const Plan& p);

/// The units of work (a leg, a place or a move looked at) done between two
/// looks at the clock by Ticker::late: about a millisecond at most.
inline constexpr long work_between_looks = 1 << 18;

/// What a search reports and when it must stop.
struct Hooks {
    /// improve: every plan better than the best so far.
    std::function<void(const Plan&, const Cost&)> improved;
    /// Called with the steps done so far, at least every progress_every of
    /// search time. An exception from any hook ends the search and passes
    /// through unchanged.
    std::function<void(long)> progress;
    std::chrono::milliseconds progress_every{10};
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    /// How much work Ticker::late lets pass between two looks at the clock.
    long work_between_looks = Route_search::work_between_looks;
    /// When progress was last called (or the first search started): the
    /// searches run one after the other share it, so the gap holds across.
    mutable std::chrono::steady_clock::time_point last_progress{};
};

/// Calls the progress hook once progress_every has passed since its last
/// call (Hooks::last_progress) and tells when the deadline has come. Once
/// it has told so, it says so at every call (and still looks at the clock
/// as often as before: a caller that went on would be seen doing so).
class Ticker {
public:
    explicit Ticker(const Hooks& hooks);
    /// `steps` more steps done; looks at the clock; true once the deadline
    /// has passed.
    bool tick(long steps = 1);
    /// `work` more units of work done (and `steps` more steps): looks at
    /// the clock as tick does once Hooks::work_between_looks units have
    /// been done since it last looked, so that a loop of small pieces of
    /// work pays for the clock rarely and still sees the deadline after a
    /// bounded amount of work; true once the deadline has passed.
    bool late(long work, long steps = 0);
    /// Whether a look has found the deadline passed (without looking).
    bool passed() const { return late_; }
    long steps() const { return steps_; }

private:
    const Hooks& hooks_;
    long steps_ = 0;
    long work_ = 0;  ///< since the clock was last looked at
    bool late_ = false;
};

/// The greedy plan described above; not passed to improved (the caller
/// reports it). One step per goal placed, then one per route polished.
/// Nothing when the deadline comes before every goal is placed; once they
/// are, the deadline only cuts the polish short (the plan as it is then).
std::optional<Plan> first_plan(const Instance& in, const Hooks& hooks);

/// Whether some aircraft may serve some goal (if not, the first plan,
/// serving nothing, is the best).
bool anything_to_serve(const Instance& in);

/// Whether exact is used for this instance.
bool exact_fits(const Instance& in);
/// The optimum, or nothing when the deadline came first. Calls progress
/// often; reports nothing through improved.
std::optional<Plan> exact(const Instance& in, const Hooks& hooks);

/// The share of the improvement's time that Model::cp_solve gives to the
/// Gecode repair (Cp_model::search_repair), and its neighbourhoods: from
/// cp_relaxed_least to cp_relaxed_most goals relaxed, at most
/// cp_repair_nodes nodes or cp_repair_time per repair. With a share, the
/// repair runs from the second epoch on, in turns with ruin and recreate,
/// until it has had this share of the time elapsed.
/// None by default: measured (bench/planning/compare, shares 0, 0.05 and
/// 0.1), it found no improvement on the benchmark's plans once ruin and
/// recreate had worked on them, and its turns, counted in time, make the
/// search's course depend on the machine's speed, where without it the
/// course is the same for every deadline (the plan at 10 s of a 60 s run
/// is the plan of a 10 s run).
inline constexpr double cp_share = 0.0;
inline constexpr int cp_relaxed_least = 6, cp_relaxed_most = 12;
inline constexpr long cp_repair_nodes = 3000;
inline constexpr std::chrono::milliseconds cp_repair_time{30};

/// A repair of part of a plan by another search, given to improve by its
/// caller (Model gives the Gecode model's, Cp_model::search_repair): the
/// goals `relaxed` of the routes of `aircraft` put back the best way it
/// finds, better than `incumbent`, by `until`; `refused` when the
/// instance is beyond it. The search itself needs no solver library.
struct Repaired {
    std::optional<Plan> best;
    bool refused = false;
};
using Repair = std::function<Repaired(const Instance& in, const Plan& incumbent, const std::vector<int>& aircraft,
                                      const std::vector<int>& relaxed, const Hooks& hooks,
                                      std::chrono::steady_clock::time_point until)>;

/// Improves `best` until the deadline, reporting every improvement, or
/// until a plan meets `bound` (then true: `best` is proved the best).
/// Every part of it (the neighbour lists, each pass of the moves, each
/// step) looks at the deadline after a bounded amount of work and gives
/// back the best plan so far.
/// Deterministic for a given seed (apart from where the deadline falls),
/// and anytime: its course does not depend on the deadline.
/// `share`: the part of the time given to `repair` (0, or no repair: none).
bool improve(const Instance& in, Plan& best, const Hooks& hooks, unsigned seed = 1, double share = cp_share,
             const Route_bound::Bound* bound = nullptr, const Repair& repair = {});

}  // namespace Route_search
