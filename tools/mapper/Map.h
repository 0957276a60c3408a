#pragma once
/// What mapper draws: the mission (waypoints and goals) and what the bus
/// told of the flight (each aircraft's track, where outcomes happened), in
/// the local frame of geo/Local_frame.h. The recorder is pure: the bus glue
/// hands it the reports already read.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "geo/Local_frame.h"
#include "mission/Mission.h"

namespace Map {

/// The smallest move between two recorded points of a track, metres (1):
/// an aircraft on the ground does not grow its track.
inline constexpr double track_step = 1.0;
/// Aircraft tracked that are not of the mission (32): a peer inventing ids
/// cannot make the picture, the memory and the file grow without end.
inline constexpr std::size_t others_cap = 32;
/// The most points kept of one track (20,000): past it, every second point
/// is dropped, so a long flight keeps its whole shape at half the detail.
inline constexpr std::size_t track_cap = 20000;
/// The most outcome markers (10,000); later outcomes are not drawn.
inline constexpr std::size_t outcome_cap = 10000;
/// Distance within which an outcome repeating the aircraft's previous one
/// (same event) is counted on that marker instead of drawn again, metres
/// (150): a drop's SUCCESS comes with every report in the nop block.
inline constexpr double merge_distance = 150.0;

struct track {
    std::string id;                          ///< aircraft id
    std::vector<Local_frame::point> points;  ///< in order of the reports
};

/// An EVENT placed at the aircraft's last reported position.
struct outcome {
    std::string id;
    std::string event;  ///< SUCCESS, TIMEOUT, LANDED, ...
    Local_frame::point at;
    int count = 1;  ///< how many times it was reported there
};

struct picture {
    std::string title;
    std::vector<Mission::waypoint> waypoints;
    std::vector<Mission::goal> goals;
    std::vector<track> tracks;  ///< in order of each aircraft's first report
    std::vector<outcome> outcomes;
};

/// Whether an EVENT is an outcome worth a marker: every event but READY
/// and FLYING (which only tell the aircraft's state).
bool is_outcome(const std::string& event);

class recorder {
public:
    /// The aircraft of `mission_ids` are always tracked; `others` more
    /// besides them, the first heard.
    explicit recorder(picture mission, std::set<std::string> mission_ids = {}, std::size_t others = others_cap)
        : picture_(std::move(mission)), mission_ids_(std::move(mission_ids)), others_left_(others) {}

    /// A FLIGHT_PARAM of aircraft `id` at `at`, `alt` metres above the
    /// field and `speed` m/s over the ground (nullopt: not known; an
    /// unknown speed counts as none): appended to its track unless it is
    /// within track_step of the last point. While the aircraft is coming
    /// down after a LANDED (which the environment reports when the landing
    /// is ordered), its LANDED marker follows it, and stays where the first
    /// report of it landed puts it: at rest on the ground, by the rule the
    /// console's "landed" follows (mission/Landing_rule.h). Returns false,
    /// and records nothing, for an aircraft not tracked (past the others'
    /// cap).
    bool position(const std::string& id, Local_frame::point at, std::optional<double> alt = std::nullopt,
                  std::optional<double> speed = std::nullopt);

    /// An EVENT for `id`: an outcome (is_outcome) is recorded at the
    /// aircraft's last position, or counted on the aircraft's previous
    /// outcome when it is the same event within merge_distance; an event
    /// before any position of the aircraft cannot be placed and is not
    /// recorded. A LANDED marker then follows the aircraft down (see
    /// position); any other event of the aircraft (it took off again)
    /// leaves the marker where it is. Past outcome_cap markers a new one is
    /// not recorded. Returns whether it was recorded or counted.
    bool event(const std::string& id, const std::string& event);

    const picture& current() const { return picture_; }

private:
    picture picture_;
    std::map<std::string, std::size_t> track_of_;
    std::map<std::string, std::size_t> coming_down_;  ///< aircraft -> its LANDED marker
    std::set<std::string> mission_ids_;
    std::size_t others_left_;
};

}  // namespace Map
