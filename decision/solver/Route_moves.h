#pragma once
/// The local moves of the route search, each with its change of time
/// computed incrementally: within one route (2-opt reversals, or-opt
/// shifts of segments, either way round) and between two routes
/// (relocate, swap and cross-exchange of segments, 2-opt* exchange of
/// tails). Neighbour lists keep them near linear in the goals: only the
/// moves that bring a goal next to one of its nearest are tried on long
/// routes. Pure logic, no I/O.

#include <optional>
#include <utility>
#include <vector>

#include "decision/solver/Route_search.h"

namespace Route_moves {

using Route_search::Instance;
using Route_search::Ticks;
using Route_search::Vehicle;

/// Each goal's nearest goals, nearest first (legs both ways, the first
/// aircraft's), at most `keep` of them; once the ticker tells the deadline
/// has come, the goals not reached yet have none.
using Near = std::vector<std::vector<int>>;
Near nearest(const Instance& in, int keep, Route_search::Ticker& ticker);

// ------------------------------------------------------------ one route

/// Reverses route[first..last] (first < last).
struct Reversal {
    int first = 0, last = 0;
};

/// Takes route[first, first + size) out and puts it back so that it
/// starts at index `to` of the route without it (0 .. length - size),
/// reversed or not. to == first and not reversed is no move.
struct Shift {
    int first = 0, size = 1, to = 0;
    bool reversed = false;
};

/// A route with its legs summed both ways, so that a move's change of
/// time is found in constant time.
class Route_legs {
public:
    Route_legs(const Vehicle& v, const std::vector<int>& route);
    Ticks change(const Reversal& m) const;
    Ticks change(const Shift& m) const;
    const std::vector<int>& route() const { return route_; }

private:
    int at(int p) const { return p < 0 || p >= length() ? -1 : route_[p]; }
    int length() const { return static_cast<int>(route_.size()); }
    /// Legs of route[i..j] flown forwards / backwards (j >= i).
    Ticks along(int i, int j) const { return forward_[j] - forward_[i]; }
    Ticks against(int i, int j) const { return backward_[j] - backward_[i]; }

    const Vehicle& v_;
    const std::vector<int>& route_;
    std::vector<Ticks> forward_, backward_;
};

void apply(std::vector<int>& route, const Reversal& m);
void apply(std::vector<int>& route, const Shift& m);

/// Or-opt and 2-opt until neither improves, first improvement: every
/// position on routes of up to exhaustive_length goals (segments of 1 to
/// 3 goals), and on longer ones the moves that put a segment (of up to
/// longest_segment goals) or a reversal's end next to one of the
/// nearest goals of its end, looked for around the goals whose
/// neighbours in the route changed since `was` (the route as it was
/// last polished; every goal when not given). With a ticker, stops once
/// it tells the deadline has come (the route as it is then: every move
/// taken shortened it). Returns the route's time.
inline constexpr int exhaustive_length = 40;
inline constexpr int longest_segment = 10;
inline constexpr int near_tried = 10;
Ticks polish(const Vehicle& v, std::vector<int>& route, const Near& near, const std::vector<int>* was = nullptr,
             Route_search::Ticker* ticker = nullptr);

// ---------------------------------------------------------- two routes

/// The routes of a plan with each one's time and balls used.
struct Routes {
    std::vector<std::vector<int>> routes;
    std::vector<Ticks> times;
    std::vector<int> balls_used;
};
Routes routes_of(const Instance& in, const std::vector<std::vector<int>>& routes);

/// Segment x = routes[a][first_a, first_a + size_a) and segment y =
/// routes[b][first_b, first_b + size_b) change places (x goes where y was
/// in b, y where x was in a), each reversed or not. Sizes may be 0: a
/// relocation (one of them empty), a swap (both 1), a cross-exchange.
struct Exchange {
    int a = 0, first_a = 0, size_a = 0;
    int b = 1, first_b = 0, size_b = 0;
    bool reverse_a = false, reverse_b = false;  ///< x reversed in b, y reversed in a
};

/// Route a keeps routes[a][0, cut_a) and takes routes[b][cut_b, ...);
/// route b keeps routes[b][0, cut_b) and takes routes[a][cut_a, ...).
struct Tails {
    int a = 0, cut_a = 0, b = 1, cut_b = 0;
};

/// The two routes' times after the move, or nothing when it breaks a
/// capability or the balls.
std::optional<std::pair<Ticks, Ticks>> times_after(const Instance& in, const Routes& r, const Exchange& m);
std::optional<std::pair<Ticks, Ticks>> times_after(const Instance& in, const Routes& r, const Tails& m);
void apply(const Instance& in, Routes& r, const Exchange& m, std::pair<Ticks, Ticks> times);
void apply(const Instance& in, Routes& r, const Tails& m, std::pair<Ticks, Ticks> times);

/// Moves between the longest route and the others, each bringing a goal
/// of the longest next to one of its nearest goals in another route,
/// taken when the longer of the two routes gets shorter (or stays and
/// their sum shrinks), each followed by polish of both, until none
/// helps or the ticker tells the deadline has come (the moves taken so far
/// kept). The times sorted from the longest only go down. Returns whether
/// anything changed. Calls ticker.tick between passes.
bool balance(const Instance& in, Routes& r, const Near& near, Route_search::Ticker& ticker);

}  // namespace Route_moves
