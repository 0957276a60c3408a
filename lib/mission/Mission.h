#pragma once
/// The records of a multi-aircraft mission, as read from a mission file by
/// Mission_xml. Records are plain immutable values; lists keep file order.
/// No unit is converted: numbers are stored as written in the file.

#include <climits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Mission {

/// A named point of the mission's local frame.
struct waypoint {
    std::string name;
    double x = 0.0;  ///< as written in the file (metres east in the example missions)
    double y = 0.0;  ///< as written in the file (metres north in the example missions)
    bool operator==(const waypoint&) const = default;
};

/// What an aircraft carries.
struct sensors {
    bool video = false;  ///< at least one "video" child
    long balls = 0;      ///< "total" of the first "ball" child
    bool operator==(const sensors&) const = default;
};

struct aircraft {
    std::string id;  ///< the aircraft's id on the bus, kept as text ("3" and "03" differ)
    double air_speed = 0.0;
    double alt = 0.0;
    double radius = 0.0;
    Mission::sensors sensors;
    bool operator==(const aircraft&) const = default;
};

/// Goal alternatives, declared in this order (code dispatches on the index:
/// Identify 0, Drop 1, Search 2). A goal holds copies of its waypoints.
struct Identify {
    waypoint wp;
    double probability = 0.0;
    long score = 0;
    bool operator==(const Identify&) const = default;
};
struct Drop {
    waypoint wp;
    double probability = 0.0;
    long score = 0;
    bool operator==(const Drop&) const = default;
};
struct Search {
    waypoint a, b, c, d;
    double probability = 0.0;
    long score = 0;
    bool operator==(const Search&) const = default;
};
using goal = std::variant<Identify, Drop, Search>;

struct mission {
    double wind_dir = 0.0;
    double wind_speed = 0.0;
    std::vector<aircraft> aircrafts;
    std::vector<waypoint> waypoints;
    std::vector<goal> goals;
    long limit = LONG_MAX;  ///< always the largest integer; not read by these modules
    bool operator==(const mission&) const = default;
};

/// The constant waypoint "HOME" at (0.0, 0.0).
inline const waypoint& default_waypoint() {
    static const waypoint home{"HOME", 0.0, 0.0};
    return home;
}

/// (wind_dir, wind_speed)
inline std::pair<double, double> get_wind(const mission& m) { return {m.wind_dir, m.wind_speed}; }
inline const std::vector<aircraft>& get_aircrafts(const mission& m) { return m.aircrafts; }
inline const std::vector<waypoint>& get_waypoints(const mission& m) { return m.waypoints; }
inline const std::vector<goal>& get_goals(const mission& m) { return m.goals; }

}  // namespace Mission
