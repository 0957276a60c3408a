/*
 * Simulates an aircraft that flies the blocks of a flight plan in fixed time steps. advance()
 * saves up elapsed time and calls step() for each whole step; step() picks a behaviour from the
 * name of the current block, and that behaviour moves the position and altitude through circle,
 * move_toward and climb_toward. After construction the current block changes only through enter(),
 * which clears the timers, the stage, the landing state and the pattern of the block before.
 * Events go into a list handed down from advance().
 */
#include "acsim/Flight.h"

#include <algorithm>
#include <cmath>

#include "errors/Errors.h"
#include "mission/Task_paths.h"

namespace Flight {

namespace {

constexpr double pi = 3.141592653589793;
/// The most points a pattern may pass in one step: a bound on the loop of
/// fly_pattern (a step flies a few metres, legs are metres long).
constexpr int max_points_per_step = 64;
/// The altitude within which a climb counts as done, metres.
constexpr double altitude_reached = 0.01;

enum class behaviour { Init, Ground, Takeoff, Standby, Scan, Eight, Drop, Nop, Land };

// Names are compared exactly, case included. Some share a behaviour: wait acts like init, and
// landed like kill. A name not listed here falls through to Standby, so a block with an unknown
// name circles.
behaviour behaviour_of(std::string_view name) {
    if (name == "init" || name == "wait")
        return behaviour::Init;
    if (name == "kill" || name == "landed")
        return behaviour::Ground;
    if (name == "takeoff")
        return behaviour::Takeoff;
    if (name == "scan")
        return behaviour::Scan;
    if (name == "eight")
        return behaviour::Eight;
    if (name == "drop")
        return behaviour::Drop;
    if (name == "nop")
        return behaviour::Nop;
    if (name == "land")
        return behaviour::Land;
    return behaviour::Standby;
}

double distance(point a, point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

// Degrees clockwise from the y axis, in the range 0 up to but not including 360. That is why dx
// comes first in atan2: (1, 0) gives 90, (0, -1) gives 180, and (-1, 0) gives -90, which becomes
// 270. No movement gives 0.
double course_of(double dx, double dy) {
    if (dx == 0.0 && dy == 0.0)
        return 0.0;
    double deg = std::atan2(dx, dy) * 180.0 / pi;
    if (deg < 0)
        deg += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which is folded back to 0.
    return deg >= 360.0 ? 0.0 : deg;
}

aircraft::aircraft(plan flight_plan, performance perf) : plan_(std::move(flight_plan)), perf_(perf) {
    // The rest of the class indexes plan_.blocks with block_index_ unchecked, so an empty plan has
    // to be refused here.
    if (plan_.blocks.empty())
        throw errors::InvalidArgument("Flight: a flight plan needs at least one block");
    // Written as a negation so that NaN is refused too.
    if (!(perf_.air_speed > 0.0))
        throw errors::InvalidArgument("Flight: the air speed must be positive");
    // The start is HOME if the plan has it, otherwise waypoint number 0; with neither, start_
    // keeps its initial value.
    if (const waypoint* home = find_waypoint("HOME"))
        start_ = home->at;
    else if (const waypoint* zero = find_waypoint(0))
        start_ = zero->at;
    position_ = start_;
    block_index_ = 0;
    // Starts at the first block named init, or at the first block of the plan if there is none.
    for (std::size_t i = 0; i < plan_.blocks.size(); ++i)
        if (plan_.blocks[i].name == "init") {
            block_index_ = i;
            break;
        }
    // The null list keeps the starting block from being reported as an event.
    enter(block_index_, nullptr);
}

int aircraft::block_no() const { return plan_.blocks[block_index_].no; }
const std::string& aircraft::block_name() const { return plan_.blocks[block_index_].name; }

// Looks for the block's number, which need not be its position in the list. The jump makes no
// event, since the caller asked for it; an unknown number changes nothing.
bool aircraft::jump_to_block(int no) {
    for (std::size_t i = 0; i < plan_.blocks.size(); ++i)
        if (plan_.blocks[i].no == no) {
            enter(i, nullptr);
            return true;
        }
    return false;
}

bool aircraft::move_waypoint(int no, point at, double alt) {
    for (waypoint& w : plan_.waypoints)
        if (w.no == no) {
            w.at = at;
            w.alt = alt;
            const behaviour b = behaviour_of(block_name());
            // A pattern is a list of points computed from waypoints 1 and 2, so moving either one
            // means building it anew and starting over. The other behaviours look their waypoint
            // up in each step and follow by themselves.
            if ((no == 1 || no == 2) && (b == behaviour::Scan || b == behaviour::Eight))
                start_pattern();
            return true;
        }
    return false;
}

std::vector<event> aircraft::advance(double seconds) {
    std::vector<event> events;
    // A negative time counts as zero. What does not fill a step stays in pending_ for the next
    // call.
    pending_ += std::max(seconds, 0.0);
    // A small tolerance, so that slices of a step (0.025 + 0.025) make a
    // whole step despite rounding.
    const long steps = static_cast<long>(std::floor(pending_ / time_step + 1e-9));
    // The tolerance above can grant a step when pending_ is a hair short of it, and the difference
    // would then be slightly negative.
    pending_ = std::max(pending_ - steps * time_step, 0.0);
    for (long i = 0; i < steps; ++i)
        step(events);
    return events;
}

// The index is set first because block_name() and start_pattern() read the block through it. A
// null events means that the change is made silently.
void aircraft::enter(std::size_t index, std::vector<event>* events) {
    block_index_ = index;
    block_time_ = 0.0;
    set_stage(0);
    landing_spiral_ = false;
    pattern_.reset();
    const behaviour b = behaviour_of(block_name());
    if (b == behaviour::Scan || b == behaviour::Eight)
        start_pattern();
    if (events != nullptr)
        events->push_back({event::kind::BlockEntered, block_no()});
}

// Takes the first block of that name. With none it returns false and changes nothing, which lets
// drop() circle instead.
bool aircraft::enter_named(std::string_view name, std::vector<event>& events) {
    for (std::size_t i = 0; i < plan_.blocks.size(); ++i)
        if (plan_.blocks[i].name == name) {
            enter(i, &events);
            return true;
        }
    return false;
}

void aircraft::start_pattern() {
    pattern_.reset();
    const waypoint* one = find_waypoint(1);
    const waypoint* two = find_waypoint(2);
    // Leaves pattern_ empty; fly_pattern then circles the standby point instead.
    if (one == nullptr || two == nullptr)
        return;
    pattern p;
    if (behaviour_of(block_name()) == behaviour::Scan) {
        p.points = Task_paths::scan_path(one->at, two->at, 2 * turn_radius());
        // Only the arrival at the last point counts as one pass of the scan. fly_pattern then
        // turns the list round and flies it back.
        p.counted = {p.points.size() - 1};
        p.reverse_at_end = true;
    } else {
        p.points = Task_paths::eight_path(one->at, two->at);
        // An eight counts twice in each full round: at point 0 and again eight_points_per_loop
        // points later.
        p.counted = {0, static_cast<std::size_t>(Task_paths::eight_points_per_loop)};
    }
    pattern_ = std::move(p);
    set_stage(0);
}

void aircraft::set_stage(int stage) {
    stage_ = stage;
    stage_time_ = 0.0;
}

void aircraft::step(std::vector<event>& events) {
    // Both timers run before the behaviour does, so it sees the time at the end of this step. A
    // behaviour that enters another block leaves flying it to the next step.
    block_time_ += time_step;
    stage_time_ += time_step;
    switch (behaviour_of(block_name())) {
    case behaviour::Init:
        hold_on_ground();
        // The small margin makes up for rounding in a time summed from many steps. If the plan has
        // no kill block, the aircraft stays in this one, held on the ground.
        if (block_time_ >= init_delay - 1e-9)
            enter_named("kill", events);
        break;
    case behaviour::Ground:
        hold_on_ground();
        break;
    case behaviour::Takeoff:
        take_off(events);
        break;
    case behaviour::Standby:
        circle(standby_centre(), perf_.cruise_alt);
        break;
    case behaviour::Scan:
    case behaviour::Eight:
        fly_pattern(events);
        break;
    case behaviour::Drop:
        drop(events);
        break;
    case behaviour::Nop:
        if (const waypoint* one = find_waypoint(1))
            circle(one->at, one->alt);
        else
            circle(standby_centre(), perf_.cruise_alt);
        break;
    case behaviour::Land:
        land(events);
        break;
    }
}

void aircraft::hold_on_ground() {
    speed_ = 0.0;
    distance_to_target_ = 0.0;
    // The altitude falls at a limited rate and does not jump to zero, so an aircraft sent here in
    // flight counts as on the ground only once it is down.
    climb_toward(0.0, climb_rate);
    on_ground_ = alt_ <= 0.0;
}

void aircraft::take_off(std::vector<event>& events) {
    on_ground_ = false;
    speed_ = perf_.air_speed;
    const double rad = course_ * pi / 180.0;
    const double d = perf_.air_speed * time_step;
    // The course is kept and measured from the y axis, hence the sine for x and the cosine for y.
    position_.x += d * std::sin(rad);
    position_.y += d * std::cos(rad);
    distance_to_target_ = 0.0;
    climb_toward(perf_.cruise_alt, climb_rate);
    // Goes on to the next block in plan order. In the last block it keeps flying straight ahead at
    // cruise altitude.
    if (alt_ >= perf_.cruise_alt - altitude_reached && block_index_ + 1 < plan_.blocks.size())
        enter(block_index_ + 1, &events);
}

void aircraft::fly_pattern(std::vector<event>& events) {
    const waypoint* one = find_waypoint(1);
    if (!pattern_ || one == nullptr) {
        circle(standby_centre(), perf_.cruise_alt);
        return;
    }
    on_ground_ = false;
    speed_ = perf_.air_speed;
    climb_toward(one->alt, climb_rate);
    pattern& p = *pattern_;
    double budget = perf_.air_speed * time_step;
    for (int passed = 0; budget > 0.0 && passed < max_points_per_step; ++passed) {
        // Returns the distance left over after reaching the point. With 0.8 m to fly and the point
        // 0.3 m ahead, 0.5 m goes into the next leg, so corners cost no distance. If the point is
        // reached with nothing to spare, the loop ends and the arrival is handled in the next
        // step.
        budget = move_toward(p.points[p.next], budget);
        if (budget <= 0.0)
            break;
        // Arrived at p.next with distance to spare.
        const std::size_t reached = p.next;
        // The first arrival only ends the flight to the pattern, so it is not counted as a pass.
        if (p.approach) {
            p.approach = false;
        } else if (std::find(p.counted.begin(), p.counted.end(), reached) != p.counted.end()) {
            events.push_back({event::kind::DoneOnce, 0});
        }
        if (reached + 1 < p.points.size()) {
            p.next = reached + 1;
        } else if (p.reverse_at_end) {
            // The aircraft stands on the last point, which the reversal makes point 0, so the next
            // target is point 1.
            std::reverse(p.points.begin(), p.points.end());
            p.counted = {p.points.size() - 1};
            p.next = 1;
        } else {
            p.next = 0;
        }
        set_stage(static_cast<int>(p.next));
    }
    distance_to_target_ = distance(position_, p.points[p.next]);
}

void aircraft::drop(std::vector<event>& events) {
    const waypoint* one = find_waypoint(1);
    if (one == nullptr) {
        circle(standby_centre(), perf_.cruise_alt);
        return;
    }
    on_ground_ = false;
    speed_ = perf_.air_speed;
    climb_toward(one->alt, climb_rate);
    const double left = move_toward(one->at, perf_.air_speed * time_step);
    distance_to_target_ = distance(position_, one->at);
    // Distance left over means that the waypoint was reached in this step. If there is no nop
    // block to enter, the aircraft circles here instead.
    if (left > 0.0 && !enter_named("nop", events))
        circle(one->at, one->alt);
}

void aircraft::land(std::vector<event>& events) {
    // Applies when the plan has no landed block: the aircraft then remains in this one and must
    // not take to the air again.
    if (on_ground_) {
        hold_on_ground();
        return;
    }
    const point touchdown = landing_point();
    const double away = distance(position_, touchdown);
    // The flag stays set once the touchdown point has been reached, because circling can lead away
    // from it by more than arrival_distance and would otherwise bring the straight approach back.
    if (!landing_spiral_ && away > arrival_distance) {
        speed_ = perf_.air_speed;
        // Descend so as to reach the ground at the touchdown point, no faster
        // than the descent rate.
        const double rate = std::min(climb_rate, alt_ * perf_.air_speed / away);
        move_toward(touchdown, perf_.air_speed * time_step);
        climb_toward(0.0, rate);
        distance_to_target_ = distance(position_, touchdown);
    } else {
        landing_spiral_ = true;
        circle(touchdown, 0.0);
    }
    if (alt_ <= 0.0) {
        on_ground_ = true;
        speed_ = 0.0;
        distance_to_target_ = 0.0;
        enter_named("landed", events);
    }
}

void aircraft::circle(point centre, double target_alt) {
    on_ground_ = false;
    speed_ = perf_.air_speed;
    climb_toward(target_alt, climb_rate);
    distance_to_target_ = distance(position_, centre);
    const double r = turn_radius();
    const double budget = perf_.air_speed * time_step;
    const double away = distance_to_target_;
    // Within this margin the aircraft counts as being on the circle. At the exact centre no point
    // of the circle is nearest, so the one in the direction of x is taken, which also avoids
    // dividing by zero.
    if (std::abs(away - r) > arrival_distance) {
        // Out of the circle or inside it: head for its nearest point.
        const point on_circle = away > 0.0 ? point{centre.x + (position_.x - centre.x) * r / away,
                                                   centre.y + (position_.y - centre.y) * r / away}
                                           : point{centre.x + r, centre.y};
        move_toward(on_circle, budget);
        return;
    }
    // On the circle: clockwise, seen from above.
    const double angle = std::atan2(position_.y - centre.y, position_.x - centre.x) - budget / r;
    const point next{centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)};
    course_ = course_of(next.x - position_.x, next.y - position_.y);
    position_ = next;
}

// Flies at most budget metres and returns what is left: zero while under way, the remainder on
// arrival, and the full budget if already there. In that last case the course is kept, since no
// direction can be derived.
double aircraft::move_toward(point target, double budget) {
    const double dx = target.x - position_.x, dy = target.y - position_.y;
    const double d = std::hypot(dx, dy);
    if (d > 0.0)
        course_ = course_of(dx, dy);
    if (d <= budget) {
        position_ = target;
        return budget - d;
    }
    // Here d is greater than budget, so with a positive budget the division is sound.
    position_.x += dx * budget / d;
    position_.y += dy * budget / d;
    return 0.0;
}

// Works in both directions and stops exactly at the target, so callers can give any altitude
// together with a positive rate.
void aircraft::climb_toward(double target_alt, double rate) {
    const double change = rate * time_step;
    if (alt_ < target_alt)
        alt_ = std::min(alt_ + change, target_alt);
    else
        alt_ = std::max(alt_ - change, target_alt);
}

// Returns a pointer into plan_.waypoints, or null. It stays valid while the list keeps its size;
// move_waypoint only changes elements in place.
const waypoint* aircraft::find_waypoint(int no) const {
    for (const waypoint& w : plan_.waypoints)
        if (w.no == no)
            return &w;
    return nullptr;
}

const waypoint* aircraft::find_waypoint(std::string_view name) const {
    for (const waypoint& w : plan_.waypoints)
        if (w.name == name)
            return &w;
    return nullptr;
}

point aircraft::standby_centre() const {
    if (const waypoint* w = find_waypoint("STDBY"))
        return w->at;
    if (const waypoint* w = find_waypoint("HOME"))
        return w->at;
    return start_;
}

// Prefers the waypoint TD and falls back in the same way as standby_centre: HOME, then the start
// position.
point aircraft::landing_point() const {
    if (const waypoint* w = find_waypoint("TD"))
        return w->at;
    if (const waypoint* w = find_waypoint("HOME"))
        return w->at;
    return start_;
}

// A radius of zero, below zero or NaN gives the default, so that circle() has a usable divisor.
double aircraft::turn_radius() const { return perf_.radius > 0.0 ? perf_.radius : default_radius; }

}  // namespace Flight
