/*
 * Improves plans by local search, pricing each move from a few legs before changing anything.
 * Inside one route, polish tries reversals and shifts: every position on short routes, and only
 * places beside near goals on long ones. Between routes, balance repeatedly takes the longest
 * route, lets balance_step apply one exchange of segments or tails with another route, then
 * polishes the routes that changed. Pricing and applying are separate steps, so a move must be
 * applied to the same routes it was priced on. Routes keeps times and ball counts beside the
 * goals, and every change has to update all three. In legs, -1 stands for the start on the left
 * and the stop on the right.
 */
#include "decision/solver/Route_moves.h"

#include <algorithm>
#include <numeric>

namespace Route_moves {

// Ranks the other goals by the leg there plus the leg back, lower number first on a tie, so that
// the order is repeatable. The legs of the first aircraft stand for the whole fleet. When the
// ticker is late, the goals not reached keep empty lists, which the users of the lists allow for
// by taking the smaller of their own limit and the list's size.
Near nearest(const Instance& in, int keep, Route_search::Ticker& ticker) {
    const int g = in.goals();
    Near near(g);
    if (in.acs() == 0 || g == 0)
        return near;
    const Vehicle& v = in.vehicles[0];
    // A goal has g - 1 others; a larger keep would send partial_sort past the end of the list.
    keep = std::min(keep, g - 1);
    std::vector<int> others;
    for (int k = 0; k < g && !ticker.late(g, 1); ++k) {
        others.clear();
        for (int x = 0; x < g; ++x)
            if (x != k)
                others.push_back(x);
        auto both = [&](int x) { return v.leg(k, x) + v.leg(x, k); };
        auto closer = [&](int x, int y) { return both(x) < both(y) || (both(x) == both(y) && x < y); };
        std::partial_sort(others.begin(), others.begin() + keep, others.end(), closer);
        near[k].assign(others.begin(), others.begin() + keep);
    }
    return near;
}

// ------------------------------------------------------------ one route

Route_legs::Route_legs(const Vehicle& v, const std::vector<int>& route) : v_(v), route_(route) {
    // forward_[p] is the time from the first goal to place p, backward_[p] the time from place p
    // back to the first goal. A stretch flown either way is then the difference of two entries.
    // The sums describe the route as it is now, so they must be built again after a move.
    const int n = length();
    forward_.assign(std::max(n, 1), 0);
    backward_.assign(std::max(n, 1), 0);
    for (int p = 1; p < n; ++p) {
        forward_[p] = forward_[p - 1] + v.leg(route[p - 1], route[p]);
        backward_[p] = backward_[p - 1] + v.leg(route[p], route[p - 1]);
    }
}

// Legs may differ by direction, so the legs inside the stretch are priced again as well as the two
// at its ends. For route 4 7 9 and Reversal{1, 2}, legs 4-7, 7-9 and 9-stop give way to 4-9, 9-7
// and 7-stop. Below zero means shorter.
Ticks Route_legs::change(const Reversal& m) const {
    const int prev = at(m.first - 1), next = at(m.last + 1);
    const int first = route_[m.first], last = route_[m.last];
    Ticks before = v_.leg(prev, first) + along(m.first, m.last) + v_.leg(last, next);
    Ticks after = v_.leg(prev, last) + against(m.first, m.last) + v_.leg(first, next);
    return after - before;
}

Ticks Route_legs::change(const Shift& m) const {
    const int end = m.first + m.size - 1;
    const int prev = at(m.first - 1), next = at(end + 1);
    const int first = route_[m.first], last = route_[end];
    // What taking the segment out saves, once the gap it leaves is closed by a direct leg.
    Ticks removed = v_.leg(prev, first) + v_.leg(last, next) - v_.leg(prev, next);
    // The route without the segment, index x of it.
    auto rest = [&](int x) { return x < m.first ? route_[x] : route_[x + m.size]; };
    const int rest_length = length() - m.size;
    // m.to counts places in the route without the segment. For route 4 7 9 5 with first 1 and size
    // 2 the rest is 4 5, so to = 2 puts the segment between 5 and the stop, and w is -1.
    const int u = m.to == 0 ? -1 : rest(m.to - 1), w = m.to == rest_length ? -1 : rest(m.to);
    const int head = m.reversed ? last : first, tail = m.reversed ? first : last;
    Ticks added = v_.leg(u, head) + v_.leg(tail, w) - v_.leg(u, w);
    // The inner legs cancel out when the segment keeps its direction, so they are priced only when
    // it is turned.
    if (m.reversed)
        added += against(m.first, end) - along(m.first, end);
    return added - removed;
}

void apply(std::vector<int>& route, const Reversal& m) {
    std::reverse(route.begin() + m.first, route.begin() + m.last + 1);
}

// The segment is erased before it is inserted, because m.to is a place in the shortened route,
// just as change priced it.
void apply(std::vector<int>& route, const Shift& m) {
    std::vector<int> segment(route.begin() + m.first, route.begin() + m.first + m.size);
    route.erase(route.begin() + m.first, route.begin() + m.first + m.size);
    if (m.reversed)
        std::reverse(segment.begin(), segment.end());
    route.insert(route.begin() + m.to, segment.begin(), segment.end());
}

namespace {

/// One improving move on a short route, trying every position; false
/// when there is none.
bool improve_short(const Vehicle& v, std::vector<int>& r) {
    // Stops at the first gain, since legs no longer fits the route after a move; polish calls
    // again until no move is found.
    const int length = static_cast<int>(r.size());
    Route_legs legs(v, r);
    for (int i = 0; i + 1 < length; ++i)
        for (int j = i + 1; j < length; ++j)
            if (legs.change(Reversal{i, j}) < 0) {
                Route_moves::apply(r, Reversal{i, j});
                return true;
            }
    // At least one goal stays outside the segment, or there would be nowhere else to put it.
    for (int size = 1; size <= std::min(3, length - 1); ++size)
        for (int i = 0; i + size <= length; ++i)
            for (int to = 0; to <= length - size; ++to)
                for (bool reversed : {false, true}) {
                    // Putting a segment back as it was changes nothing, and a single goal reads
                    // the same both ways.
                    if ((to == i && !reversed) || (reversed && size == 1))
                        continue;
                    Shift m{i, size, to, reversed};
                    if (legs.change(m) < 0) {
                        Route_moves::apply(r, m);
                        return true;
                    }
                }
    return false;
}

/// The legs looked at around one goal of a long route: the reversals and
/// shifts tried (a move rebuilds the route's sums, its length more).
constexpr long work_around_goal = near_tried + 4 * 5 * longest_segment;

/// The improving moves on a long route that bring a goal next to one of
/// its nearest, looked for around the goals in `queue` (as a stack) and
/// around every goal whose neighbours in the route a move changes, until
/// none is left or the deadline has come.
void improve_long(const Vehicle& v, std::vector<int>& r, const Near& near, std::vector<int> queue,
                  Route_search::Ticker* ticker) {
    const int length = static_cast<int>(r.size());
    // Position -1 marks a goal that is not on this route. The neighbour arrays start at -2,
    // because -1 already means an end of the route.
    std::vector<int> position(v.goals, -1), before(v.goals, -2), after(v.goals, -2);
    std::vector<char> queued(v.goals, 0);
    auto place = [&] {
        for (int p = 0; p < length; ++p)
            position[r[p]] = p;
    };
    place();
    // queued mirrors the queue, so that a goal waiting there is not pushed a second time.
    for (int k : queue)
        queued[k] = 1;
    std::optional<Route_legs> legs;
    legs.emplace(v, r);
    // Applies the move only when it makes the route strictly shorter, which is what brings the
    // search to an end: equal moves could go round in circles. Afterwards the places and sums are
    // rebuilt for the new order, and the goals with a new neighbour are queued.
    auto take = [&](auto m) {
        if (legs->change(m) >= 0)
            return false;
        // The neighbours are noted before the move overwrites r. Goals inside a reversed stretch
        // count as changed too, as their two neighbours swap sides.
        for (int p = 0; p < length; ++p) {
            before[r[p]] = p == 0 ? -1 : r[p - 1];
            after[r[p]] = p + 1 == length ? -1 : r[p + 1];
        }
        Route_moves::apply(r, m);
        place();
        legs.emplace(v, r);
        for (int p = 0; p < length; ++p) {
            const int k = r[p];
            if ((before[k] != (p == 0 ? -1 : r[p - 1]) || after[k] != (p + 1 == length ? -1 : r[p + 1])) &&
                !queued[k]) {
                queued[k] = 1;
                queue.push_back(k);
            }
        }
        return true;
    };
    auto in_route = [&](int y) { return position[y] >= 0; };
    while (!queue.empty()) {
        // Without a ticker the work runs until the queue is empty. Stopping here, between moves,
        // leaves a complete route with the gains made so far.
        if (ticker && ticker->late(work_around_goal + length))
            return;
        const int x = queue.back();
        queue.pop_back();
        queued[x] = 0;
        if (!in_route(x))
            continue;
        const int i = position[x];
        const int tried = std::min<int>(near_tried, static_cast<int>(near[x].size()));
        // A move makes i and j out of date, so moved ends all the loops below, and x is looked at
        // afresh later.
        bool moved = false;
        for (int n = 0; n < tried && !moved; ++n) {
            const int y = near[x][n];
            if (!in_route(y))
                continue;
            const int j = position[y];
            // In route 4 7 9 5 with x = 4 at 0 and y = 9 at 2, Reversal{1, 2} gives 4 9 7 5. Goals
            // already side by side match neither case.
            if (j > i + 1)
                moved = take(Reversal{i + 1, j});  // x then y
            else if (j + 1 < i)
                moved = take(Reversal{j + 1, i});  // y then x
        }
        for (int size = 1; size <= std::min(longest_segment, length - 1) && !moved; ++size)
            for (int first : {i, i - size + 1}) {
                // The segment starts or ends with x. With both sides of y and both directions
                // tried below, x gets to stand right before and right after y.
                if (moved || first < 0 || first + size > length)
                    continue;
                for (int n = 0; n < std::min(tried, 5) && !moved; ++n) {
                    const int y = near[x][n];
                    if (!in_route(y))
                        continue;
                    const int j = position[y];
                    // A segment cannot be put next to a goal it contains.
                    if (j >= first && j < first + size)
                        continue;
                    // The place of y once the segment is out. With first 1, size 2 and y at 4, y
                    // moves to 2, so to = 2 puts the segment before it and to = 3 after it.
                    const int at = j < first ? j : j - size;
                    for (int to : {at, at + 1})
                        for (bool reversed : {false, true})
                            if (!moved && !(to == first && !reversed) && !(size == 1 && reversed))
                                moved = take(Shift{first, size, to, reversed});
                }
            }
        // x left the queue before its move, and it may have more to gain even if its own
        // neighbours stayed the same, as inside a shifted segment.
        if (moved && !queued[x]) {
            queued[x] = 1;
            queue.push_back(x);
        }
    }
}

}  // namespace

// Shortens the route in place and returns its time on every way out, so callers can store the
// result directly. `was` is the route before a change, and it limits the first look on a long
// route to the goals around that change; null looks around all of them.
Ticks polish(const Vehicle& v, std::vector<int>& route, const Near& near, const std::vector<int>* was,
             Route_search::Ticker* ticker) {
    const long length = static_cast<long>(route.size());
    if (ticker && ticker->passed())
        return Route_search::route_time(v, route);
    if (length <= exhaustive_length) {
        // One pass looks at every pair of places at most eight times.
        while (length >= 2 && !(ticker && ticker->late(8 * length * length)) && improve_short(v, route)) {
        }
        return Route_search::route_time(v, route);
    }
    std::vector<int> queue;
    if (!was) {
        // improve_long takes goals from the back, so the reversed order makes it begin with the
        // first goal of the route.
        queue.assign(route.rbegin(), route.rend());
    } else {
        // The goals whose neighbours in the route are not what they were.
        std::vector<int> before(v.goals, -2), after(v.goals, -2);
        // A goal that was not on the old route keeps -2, which matches no neighbour, so it is
        // queued.
        const int n = static_cast<int>(was->size()), length = static_cast<int>(route.size());
        for (int p = 0; p < n; ++p) {
            before[(*was)[p]] = p == 0 ? -1 : (*was)[p - 1];
            after[(*was)[p]] = p + 1 == n ? -1 : (*was)[p + 1];
        }
        for (int p = length - 1; p >= 0; --p) {
            const int k = route[p];
            if (before[k] != (p == 0 ? -1 : route[p - 1]) || after[k] != (p + 1 == length ? -1 : route[p + 1]))
                queue.push_back(k);
        }
    }
    improve_long(v, route, near, std::move(queue), ticker);
    return Route_search::route_time(v, route);
}

// ---------------------------------------------------------- two routes

Routes routes_of(const Instance& in, const std::vector<std::vector<int>>& routes) {
    // Times and ball counts are appended in aircraft order, so entry a of each belongs to
    // routes[a]; the two apply functions for route pairs keep them in step.
    Routes r{routes, {}, {}};
    for (int a = 0; a < in.acs(); ++a) {
        r.times.push_back(Route_search::route_time(in.vehicles[a], routes[a]));
        int used = 0;
        for (int k : routes[a])
            used += in.drop[k] ? 1 : 0;
        r.balls_used.push_back(used);
    }
    return r;
}

namespace {

/// The legs of u, then seq[from, to) (backwards when `reversed`), then w.
Ticks chain(const Vehicle& v, int u, const std::vector<int>& seq, int from, int to, bool reversed, int w) {
    // An empty range still costs the direct leg from u to w, which closes the gap when a segment
    // is taken away and nothing replaces it.
    if (from >= to)
        return v.leg(u, w);
    Ticks t = 0;
    int at = u;
    for (int p = 0; p < to - from; ++p) {
        int k = reversed ? seq[to - 1 - p] : seq[from + p];
        t += v.leg(at, k);
        at = k;
    }
    return t + v.leg(at, w);
}

/// Drop goals in seq[from, to); -1 when some goal there is not for a.
int drops_for(const Instance& in, int a, const std::vector<int>& seq, int from, int to) {
    int drops = 0;
    for (int p = from; p < to; ++p) {
        if (!in.can_serve(a, seq[p]))
            return -1;
        drops += in.drop[seq[p]] ? 1 : 0;
    }
    return drops;
}

// Does not ask who may serve the goals: it counts those whose aircraft stays the same or whose
// move has already been checked.
int drops_in(const Instance& in, const std::vector<int>& seq, int from, int to) {
    int drops = 0;
    for (int p = from; p < to; ++p)
        drops += in.drop[seq[p]] ? 1 : 0;
    return drops;
}

int at_or_end(const std::vector<int>& r, int p) { return p < 0 || p >= static_cast<int>(r.size()) ? -1 : r[p]; }

}  // namespace

// Prices the exchange without changing r. Each segment is checked against the aircraft that would
// receive it, and there is no result when that aircraft may not serve a goal or would run out of
// balls.
std::optional<std::pair<Ticks, Ticks>> times_after(const Instance& in, const Routes& r, const Exchange& m) {
    const auto &x_route = r.routes[m.a], &y_route = r.routes[m.b];
    const int x_drops = drops_for(in, m.b, x_route, m.first_a, m.first_a + m.size_a);
    const int y_drops = drops_for(in, m.a, y_route, m.first_b, m.first_b + m.size_b);
    if (x_drops < 0 || y_drops < 0)
        return std::nullopt;
    // An aircraft with 3 balls, all used, that gives one drop and takes two would need 3 - 1 + 2 =
    // 4, so the exchange is refused.
    if (r.balls_used[m.a] - x_drops + y_drops > in.vehicles[m.a].balls)
        return std::nullopt;
    if (r.balls_used[m.b] - y_drops + x_drops > in.vehicles[m.b].balls)
        return std::nullopt;
    const Vehicle &va = in.vehicles[m.a], &vb = in.vehicles[m.b];
    const int prev_a = at_or_end(x_route, m.first_a - 1), next_a = at_or_end(x_route, m.first_a + m.size_a);
    const int prev_b = at_or_end(y_route, m.first_b - 1), next_b = at_or_end(y_route, m.first_b + m.size_b);
    // Only the stretch between the two fixed neighbours changes, so its old legs come off the
    // stored time and the new ones go on. The result is exact only while r.times is, and each
    // stretch uses the legs of the aircraft that flies it.
    Ticks ta = r.times[m.a] - chain(va, prev_a, x_route, m.first_a, m.first_a + m.size_a, false, next_a) +
               chain(va, prev_a, y_route, m.first_b, m.first_b + m.size_b, m.reverse_b, next_a);
    Ticks tb = r.times[m.b] - chain(vb, prev_b, y_route, m.first_b, m.first_b + m.size_b, false, next_b) +
               chain(vb, prev_b, x_route, m.first_a, m.first_a + m.size_a, m.reverse_a, next_b);
    return std::pair{ta, tb};
}

// `times` must come from times_after for the same move on the same r, as it is stored unchecked.
// The two routes must be different ones.
void apply(const Instance& in, Routes& r, const Exchange& m, std::pair<Ticks, Ticks> times) {
    auto &x_route = r.routes[m.a], &y_route = r.routes[m.b];
    // Both segments are copied first, because each route loses its own before the other is filled.
    std::vector<int> x(x_route.begin() + m.first_a, x_route.begin() + m.first_a + m.size_a);
    std::vector<int> y(y_route.begin() + m.first_b, y_route.begin() + m.first_b + m.size_b);
    const int x_drops = drops_in(in, x, 0, m.size_a), y_drops = drops_in(in, y, 0, m.size_b);
    if (m.reverse_a)
        std::reverse(x.begin(), x.end());
    if (m.reverse_b)
        std::reverse(y.begin(), y.end());
    x_route.erase(x_route.begin() + m.first_a, x_route.begin() + m.first_a + m.size_a);
    x_route.insert(x_route.begin() + m.first_a, y.begin(), y.end());
    y_route.erase(y_route.begin() + m.first_b, y_route.begin() + m.first_b + m.size_b);
    y_route.insert(y_route.begin() + m.first_b, x.begin(), x.end());
    r.times[m.a] = times.first;
    r.times[m.b] = times.second;
    r.balls_used[m.a] += y_drops - x_drops;
    r.balls_used[m.b] += x_drops - y_drops;
}

// The routes swap all goals from their cuts onward, and a cut at the length means an empty tail.
// With 1 2 3 cut at 1 and 4 5 cut at 2, the first route becomes 1 and the second 4 5 2 3.
std::optional<std::pair<Ticks, Ticks>> times_after(const Instance& in, const Routes& r, const Tails& m) {
    const auto &ra = r.routes[m.a], &rb = r.routes[m.b];
    const int la = static_cast<int>(ra.size()), lb = static_cast<int>(rb.size());
    const int a_tail = drops_for(in, m.b, ra, m.cut_a, la), b_tail = drops_for(in, m.a, rb, m.cut_b, lb);
    if (a_tail < 0 || b_tail < 0)
        return std::nullopt;
    // The balls used by the part that stays, to which the incoming tail's drops are added.
    const int a_head = r.balls_used[m.a] - drops_in(in, ra, m.cut_a, la);
    const int b_head = r.balls_used[m.b] - drops_in(in, rb, m.cut_b, lb);
    if (a_head + b_tail > in.vehicles[m.a].balls || b_head + a_tail > in.vehicles[m.b].balls)
        return std::nullopt;
    // Sums the new route from start to stop rather than by difference, so the cost grows with both
    // lengths; a cut of 0 leaves the start as the place the tail is reached from.
    auto joined = [&](const Vehicle& v, const std::vector<int>& head, int cut, const std::vector<int>& tail, int from) {
        Ticks t = 0;
        int at = -1;
        for (int p = 0; p < cut; ++p) {
            t += v.leg(at, head[p]);
            at = head[p];
        }
        return t + chain(v, at, tail, from, static_cast<int>(tail.size()), false, -1);
    };
    return std::pair{joined(in.vehicles[m.a], ra, m.cut_a, rb, m.cut_b),
                     joined(in.vehicles[m.b], rb, m.cut_b, ra, m.cut_a)};
}

void apply(const Instance& in, Routes& r, const Tails& m, std::pair<Ticks, Ticks> times) {
    auto &ra = r.routes[m.a], &rb = r.routes[m.b];
    // Copied before the resizes, which would otherwise discard goals the other route is about to
    // take.
    std::vector<int> a_tail(ra.begin() + m.cut_a, ra.end()), b_tail(rb.begin() + m.cut_b, rb.end());
    const int a_drops = drops_in(in, a_tail, 0, static_cast<int>(a_tail.size()));
    const int b_drops = drops_in(in, b_tail, 0, static_cast<int>(b_tail.size()));
    ra.resize(m.cut_a);
    ra.insert(ra.end(), b_tail.begin(), b_tail.end());
    rb.resize(m.cut_b);
    rb.insert(rb.end(), a_tail.begin(), a_tail.end());
    r.times[m.a] = times.first;
    r.times[m.b] = times.second;
    r.balls_used[m.a] += b_drops - a_drops;
    r.balls_used[m.b] += a_drops - b_drops;
}

namespace {

/// Whether moving from times (ta, tb) to `after` lowers the longer of the
/// two, or keeps it and lowers their sum.
bool better(Ticks ta, Ticks tb, std::pair<Ticks, Ticks> after) {
    // From times 50 and 30, a move to 45 and 44 is better although the sum grows from 80 to 89. A
    // move to 50 and 29 is better by its sum, and one to 51 and 10 is not.
    Ticks before_top = std::max(ta, tb), after_top = std::max(after.first, after.second);
    return after_top < before_top || (after_top == before_top && after.first + after.second < ta + tb);
}

/// The legs looked at for one goal of the longest route and one of its
/// nearest in another route: the exchanges of segments of up to 3 goals
/// for up to 3 (96 of them, each a few legs and the goals' capabilities),
/// then two exchanges of tails (both routes' lengths, twice).
constexpr long exchange_work = 96L * 8;
// Two routes of 10 goals each count as 768 + 4 * 20 = 848.
long balance_work(int la, int lb) { return exchange_work + 4 * static_cast<long>(la + lb); }

/// One improving move from the longest route `a`, or false (also when the
/// deadline has come).
bool balance_step(const Instance& in, Routes& r, int a, const Near& near, std::vector<int>& owner,
                  std::vector<int>& position, Route_search::Ticker& ticker) {
    // ra, la, owner and position describe the plan before the move, so the function returns as
    // soon as one has been applied.
    const auto& ra = r.routes[a];
    const int la = static_cast<int>(ra.size());
    for (int i = 0; i < la; ++i) {
        const int x = ra[i];
        const int tried = std::min<int>(near_tried, static_cast<int>(near[x].size()));
        for (int n = 0; n < tried; ++n) {
            // A goal served by nobody has owner -1 and cannot be a partner; nor can a goal of the
            // same route, which is the business of polish.
            const int y = near[x][n], b = owner[y];
            if (b < 0 || b == a)
                continue;
            const int j = position[y], lb = static_cast<int>(r.routes[b].size());
            if (ticker.late(balance_work(la, lb)))
                return false;
            // Prices a move of either type and applies it only when it is allowed and better for
            // the pair.
            auto try_move = [&](const auto& m) {
                auto after = times_after(in, r, m);
                if (!after || !better(r.times[a], r.times[b], *after))
                    return false;
                Route_moves::apply(in, r, m, *after);
                return true;
            };
            // Segments of the longest route starting or ending at x, put
            // after or before y, in place of 0 to 3 of b's goals there.
            for (int size = 1; size <= std::min(3, la); ++size)
                for (int first : {i, i - size + 1}) {
                    if (first < 0 || first + size > la)
                        continue;
                    for (int taken = 0; taken <= 3; ++taken)
                        for (int where : {j + 1, j - taken}) {
                            // y itself stays in b. With y at place 4 and taken 2, where is 5,
                            // replacing places 5 and 6, or 2, replacing places 2 and 3; with taken
                            // 0 the segment is simply inserted.
                            if (where < 0 || where + taken > lb)
                                continue;
                            for (bool reversed : {false, true}) {
                                if (reversed && size == 1)
                                    continue;
                                if (try_move(Exchange{a, first, size, b, where, taken, reversed, false}))
                                    return true;
                            }
                        }
                }
            // Tails: y then the rest of a from x, or x then the rest of b from y.
            if (try_move(Tails{a, i, b, j + 1}))
                return true;
            if (try_move(Tails{a, i + 1, b, j}))
                return true;
        }
    }
    return false;
}

}  // namespace

// Each step starts from the longest route and accepts no pair whose longer time is above it, so
// the plan's longest route never grows. Returns whether r was changed, also when time ran out
// after some steps.
bool balance(const Instance& in, Routes& r, const Near& near, Route_search::Ticker& ticker) {
    if (in.acs() < 2)
        return false;
    std::vector<int> owner(in.goals(), -1), position(in.goals(), 0);
    bool changed = false;
    while (!ticker.passed() && !ticker.tick()) {
        for (auto& o : owner)
            o = -1;
        // Rebuilt for every step, since both the move and the polishing after it change places.
        for (int a = 0; a < in.acs(); ++a)
            for (int p = 0; p < static_cast<int>(r.routes[a].size()); ++p) {
                owner[r.routes[a][p]] = a;
                position[r.routes[a][p]] = p;
            }
        // On a tie this takes the lowest-numbered aircraft.
        const int a = static_cast<int>(std::max_element(r.times.begin(), r.times.end()) - r.times.begin());
        // Kept to find which routes the step changed and to tell polish where they differ.
        std::vector<std::vector<int>> before = r.routes;
        if (!balance_step(in, r, a, near, owner, position, ticker))
            return changed;
        changed = true;
        // polish may reorder the route further, so the time it returns replaces the one stored
        // with the move; ball counts stay right, as no goal leaves its route.
        for (int b = 0; b < in.acs(); ++b)
            if (r.routes[b] != before[b])
                r.times[b] = polish(in.vehicles[b], r.routes[b], near, &before[b], &ticker);
    }
    return changed;
}

}  // namespace Route_moves
