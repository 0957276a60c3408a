#pragma once
/// The flight model of a simulated aircraft: where it is, where it heads,
/// which block of its flight plan it flies and what that block makes it do.
/// Pure: no bus, no clock, no file; the caller advances it by simulated
/// seconds and reads its state back.
///
/// Frame and units. Positions are metres in the local frame of the mission
/// (x east, y north of the reference point, geo/Local_frame.h); altitudes are
/// metres above the ground of the field, which is at 0 (the altitudes that
/// orders give are heights); speeds in metres per second; courses in
/// degrees clockwise from north, in [0, 360). There is no wind: the ground
/// speed is the air speed.
///
/// Motion. The aircraft is a point that moves at its air speed straight
/// toward its current target and turns at once; it climbs and descends at
/// `climb_rate`. Time advances in fixed steps of `time_step` simulated
/// seconds (advance() keeps the remainder for the next call), so a run is
/// the same whatever the caller's slices are.
///
/// What each block does, by its name (any other name flies as "standby"):
///
/// | block      | behaviour                                                       |
/// |------------|-----------------------------------------------------------------|
/// | init       | on the ground; after `init_delay` in the block, goes to "kill"  |
/// | wait       | as init                                                         |
/// | kill       | on the ground, motors off; stays until ordered elsewhere        |
/// | landed     | on the ground, stays                                            |
/// | takeoff    | straight ahead, climbing to the cruise altitude; once there,    |
/// |            | goes on to the next block of the flight plan (file order)       |
/// | standby    | circles waypoint STDBY (HOME without one) at cruise altitude    |
/// | scan       | sweeps the rectangle of waypoints 1 and 2 in parallel legs      |
/// |            | (Task_paths::scan_path), at waypoint 1's altitude; one          |
/// |            | DONE_ONCE per sweep, the next sweep flown back the other way    |
/// | eight      | flies the figure eight of Task_paths::eight_path through        |
/// |            | waypoints 1 and 2, at waypoint 1's altitude; one DONE_ONCE per  |
/// |            | loop, two per eight                                             |
/// | drop       | flies to waypoint 1 at its altitude, then goes to "nop"         |
/// | nop        | circles waypoint 1 at its altitude                              |
/// | land       | flies to waypoint TD (HOME without one) descending so as to     |
/// |            | reach the ground there, circles it down if still high, then     |
/// |            | goes to "landed" (or stays in land, on the ground)              |
///
/// A pattern (scan, eight) starts afresh with an approach to its first point
/// whenever its block is entered and whenever waypoint 1 or 2 moves while it
/// is flown; the approach never counts as a sweep or a loop. Blocks that a
/// behaviour needs but the plan lacks (no "kill", no "nop", no "landed")
/// leave the aircraft in its block; a pattern or drop without waypoint 1
/// (or a scan or eight without waypoint 2) flies as standby.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/Local_frame.h"

namespace Flight {

/// The fixed step of simulated time, seconds (0.05).
inline constexpr double time_step = 0.05;
/// Climb and descent rate, metres per second (4).
inline constexpr double climb_rate = 4.0;
/// Time in "init" or "wait" before the aircraft goes to "kill", seconds (5).
inline constexpr double init_delay = 5.0;
/// Turn radius used when the mission gives none (0 or less), metres (50).
inline constexpr double default_radius = 50.0;
/// Distance within which the aircraft is on a circle or at a point, metres (1).
inline constexpr double arrival_distance = 1.0;

/// A point of the local frame, metres (x east, y north).
using point = Local_frame::point;

/// A waypoint of the flight plan.
struct waypoint {
    int no = 0;
    std::string name;
    point at;
    double alt = 0.0;  ///< metres
};

/// A block of the flight plan.
struct block {
    int no = 0;
    std::string name;
};

/// A flight plan: blocks in file order, waypoints.
struct plan {
    std::vector<block> blocks;
    std::vector<waypoint> waypoints;
};

/// The aircraft's flight characteristics, from the mission.
struct performance {
    double air_speed = 0.0;   ///< m/s, greater than 0
    double cruise_alt = 0.0;  ///< metres: takeoff climbs to it, standby flies at it
    double radius = 0.0;      ///< metres: circles and the distance between scan legs (twice it)
};

/// What the aircraft reports happening while it advances.
struct event {
    enum class kind {
        BlockEntered,  ///< it went to `block` by itself
        DoneOnce,      ///< it completed one sweep of a scan or one loop of an eight
    };
    kind what = kind::DoneOnce;
    int block = 0;  ///< the block number (BlockEntered)
    bool operator==(const event&) const = default;
};

/// The course, degrees clockwise from north in [0, 360), of a move by
/// (dx, dy); 0 for no move.
double course_of(double dx, double dy);

class aircraft {
public:
    /// On the ground at waypoint "HOME" (waypoint 0 without one, (0, 0)
    /// without either), at altitude 0, course 0, in block "init" (the first
    /// block of the plan without one). Raises errors::InvalidArgument
    /// "Flight: a flight plan needs at least one block" and
    /// "Flight: the air speed must be positive".
    aircraft(plan flight_plan, performance perf);

    /// Goes to the block numbered `no` (the first of that number in file
    /// order): the block time and the stage restart, a pattern starts
    /// afresh. Jumping to the current block restarts it too. Returns false,
    /// changing nothing, when the plan has no such block.
    bool jump_to_block(int no);

    /// Moves the waypoint numbered `no` to `at` and `alt`. Returns false,
    /// changing nothing, when the plan has no such waypoint.
    bool move_waypoint(int no, point at, double alt);

    /// Flies for `seconds` (0 or more) of simulated time, in steps of
    /// time_step; the part of a step left over is flown by the next call.
    /// Returns what happened, in order.
    std::vector<event> advance(double seconds);

    point position() const { return position_; }
    double alt() const { return alt_; }
    double course() const { return course_; }
    /// Ground speed, m/s: the air speed in flight, 0 on the ground.
    double speed() const { return speed_; }
    /// Number and name of the current block.
    int block_no() const;
    const std::string& block_name() const;
    /// Simulated seconds since the current block was entered.
    double block_time() const { return block_time_; }
    /// Index of the point of the current pattern or manoeuvre (0 when none).
    int stage() const { return stage_; }
    /// Simulated seconds since the stage began.
    double stage_time() const { return stage_time_; }
    /// Distance to the point the aircraft is flying to (the centre of a
    /// circle), metres; 0 on the ground.
    double distance_to_target() const { return distance_to_target_; }
    bool on_ground() const { return on_ground_; }
    const plan& flight_plan() const { return plan_; }

private:
    struct pattern {
        std::vector<point> points;
        std::vector<std::size_t> counted;  ///< indices whose arrival is a DoneOnce
        bool reverse_at_end = false;       ///< scan: fly back; eight: start again
        std::size_t next = 0;
        bool approach = true;
    };

    void step(std::vector<event>& events);
    void enter(std::size_t index, std::vector<event>* events);
    bool enter_named(std::string_view name, std::vector<event>& events);
    void start_pattern();
    void set_stage(int stage);

    void hold_on_ground();
    void take_off(std::vector<event>& events);
    void fly_pattern(std::vector<event>& events);
    void drop(std::vector<event>& events);
    void land(std::vector<event>& events);
    void circle(point centre, double target_alt);

    /// Moves up to `budget` metres toward `target`; returns the metres left.
    double move_toward(point target, double budget);
    void climb_toward(double target_alt, double rate);

    const waypoint* find_waypoint(int no) const;
    const waypoint* find_waypoint(std::string_view name) const;
    point standby_centre() const;
    point landing_point() const;
    double turn_radius() const;

    plan plan_;
    performance perf_;
    point start_;
    point position_;
    double alt_ = 0.0;
    double course_ = 0.0;
    double speed_ = 0.0;
    std::size_t block_index_ = 0;
    double block_time_ = 0.0;
    int stage_ = 0;
    double stage_time_ = 0.0;
    double distance_to_target_ = 0.0;
    bool on_ground_ = true;
    bool landing_spiral_ = false;
    double pending_ = 0.0;
    std::optional<pattern> pattern_;
};

}  // namespace Flight
