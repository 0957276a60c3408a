#pragma once
/// Aircraft and goal state of the decision program: one state record per
/// mission aircraft, shared by reference with the planning thread and read
/// and changed by the verdicts (Planning_link) and the executive; the goals
/// not yet served; the planning times handed to the solver; and the order
/// of the environment program that serves a goal.
///
/// One record, one truth. Each record holds the aircraft's verdict state
/// (available, failed, lost), its flight state (on ground, flying,
/// landing, landed), its last known position in the local frame (from its
/// FLIGHT_PARAM reports), the action it is serving and the goals it has
/// served. Everything that changes is guarded by Tasks_synchro's
/// planning_lock, which the Status takes itself: every operation may be
/// called from any thread, with the lock NOT held. Changes by id apply to
/// every record of that id (a mission may list one id twice).
///
/// The concerns live in modules of their own, which this header gathers:
/// the record (Aircraft_state.h), the planning times from the present
/// (Planning_times.h), the goals' books (Goal_book.h) and the goals set
/// aside with the lines that tell them (Set_aside.h). A run plans the
/// goals not served and not being served by an available aircraft
/// (current_goals); the planning thread tells the goals set aside just
/// before it reads them (tell_set_aside).

#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decision/fleet/Action.h"
#include "decision/fleet/Aircraft_state.h"
#include "decision/fleet/Airfield.h"
#include "decision/fleet/Goal_book.h"
#include "decision/fleet/Planning_times.h"
#include "decision/fleet/Set_aside.h"
#include "decision/fleet/Tasks_synchro.h"
#include "decision/solver/Model.h"
#include "geo/Local_frame.h"
#include "mission/Mission.h"

namespace Tasks_status {

/// What an aircraft's telemetry tells the operator, read from its record
/// (seen_of): its flight as its own reports show it, or that it cannot
/// tell.
enum class Seen {
    not_heard,  ///< no report yet
    on_ground,  ///< at rest on the ground (Landing_rule::at_rest), no landing ordered
    flying,     ///< in the air (not at rest), no landing ordered
    landing,    ///< LAND ordered, still in the air
    landed,     ///< LAND ordered, and at rest on the ground since
    silent,     ///< heard before, but no report for silent_seconds of wall time
};

/// "not heard", "on ground", "flying", "landing", "landed", "silent".
const char* name_of(Seen s);

/// A heard aircraft with no report for this long, seconds of wall time, is
/// silent (3). Silence changes nothing of its verdict or its plan: the
/// operator decides what it means.
inline constexpr double silent_seconds = 3.0;

/// The clock of reports and silence: std::chrono::steady_clock's
/// time_since_epoch, seconds.
double wall_seconds();

/// A copy of one record, taken under the lock.
struct Record {
    std::string id;
    Verdict verdict = Verdict::available;
    Flight_state flight = Flight_state::on_ground;
    std::optional<Local_frame::point> position;
    std::optional<action> serving;
    std::vector<Mission::goal> served;
    std::vector<action> plan;
    int balls_left = 0;
    std::optional<Report> report;
    double heard_at = 0.0;
    bool silent = false;
    /// Seconds left of the action under way, in the flight model of the
    /// planning times (Flight_times), from the last position; nullopt when
    /// nothing is under way or there is no position.
    std::optional<double> task_seconds_left;
};

/// What the record's telemetry tells (Seen): not heard without a report,
/// silent while the record says so, else at rest or in the air
/// (Landing_rule::at_rest of the last report), landing or landed once the
/// executive has ordered LAND (flight landing or landed).
Seen seen_of(const Record& r);

/// The plan's actions in the order they will be flown: the stored plan
/// holds them last-first (the goal reached last comes first), so this is
/// its reverse. Every reader that shows or flies a plan reads it here.
std::vector<action> walk_order(const std::vector<action>& plan);

/// An aircraft that fell silent or was heard again (Status::watch_silence).
struct Silence_change {
    std::string id;
    bool silent = false;   ///< true: it fell silent; false: it is heard again
    double seconds = 0.0;  ///< since its last report, when it fell silent
    bool operator==(const Silence_change&) const = default;
};

/// What the planning thread needs of the status; tests put their own in.
class Source {
public:
    virtual ~Source() = default;
    virtual Aircraft_list get_available_acs() = 0;
    virtual Goal_list current_goals() = 0;
    /// Tells the goals that current_goals leaves aside, once until the
    /// reason changes; the planning thread calls it just before
    /// current_goals. Telling nothing by default.
    virtual void tell_set_aside() {}
    /// The times of the run, built within `limit` (Build_limit).
    virtual Model::Planning_times get_planning_times(const std::pair<Aircraft_list, Goal_list>& run,
                                                     const Build_limit& limit) = 0;
    virtual action action_of_goal(const Mission::goal& g, double alt) = 0;
};

/// The status of one mission.
class Status : public Source {
public:
    /// Raises errors::InvalidArgument "Tasks_status: air speed of aircraft
    /// <id> is not positive" (speed zero, negative or not finite). synchro
    /// (whose planning_lock guards the records) and diagnostics must
    /// outlive the status. fields: each aircraft's HOME and touchdown by id
    /// (the origin for an id not given).
    /// log: where get_planning_times writes the start of each aircraft,
    /// one log line (source "deliberative") each:
    /// "start of <id>: x=<x> y=<y> after <s> s" (whole metres, tenths of
    /// a second); it is written from the planning thread.
    explicit Status(const Mission::mission& m, Tasks_synchro::Synchro& synchro = Tasks_synchro::shared(),
                    std::map<std::string, Airfield::field> fields = {}, std::ostream& diagnostics = std::cerr,
                    std::ostream* log = nullptr);

    /// Every aircraft of the mission, in mission order.
    const Aircraft_list& aircraft() const { return acs_; }
    /// A copy of every record, in mission order, taken together.
    std::vector<Record> records() const;
    /// The copy of the first record of this id; nullopt for no such id.
    std::optional<Record> record(const std::string& id) const;

    /// Each returns false, changing nothing, when no record has this id.
    bool set_verdict(const std::string& id, Verdict v);
    bool set_flight(const std::string& id, Flight_state f);
    bool set_position(const std::string& id, Local_frame::point at, double course_deg);
    /// A report of the aircraft's telemetry heard at `now` (wall_seconds):
    /// its position, course, altitude and ground speed.
    bool set_report(const std::string& id, const Report& r, double now);
    /// Sets each record's silent state as of `now`: silent once heard and
    /// not heard for silent_seconds, not silent once a report has come
    /// since. Returns the changes, one per aircraft id, in mission order.
    std::vector<Silence_change> watch_silence(double now);
    bool set_serving(const std::string& id, std::optional<action> a);
    /// Taking off (true: from where it was last reported, or its HOME) or
    /// done with the climb (false).
    bool set_climbing(const std::string& id, bool climbing);
    /// VALID: available; FAIL, LOST: not (set_verdict).
    bool set_available(const std::string& id, bool available);
    bool is_available(const std::string& id) const;

    /// The goal served by aircraft id: marks the first not yet served
    /// mission goal equal to g as served, adds it to the aircraft's served
    /// goals, clears what it serves, and for a drop takes one ball.
    /// Raises errors::NotFound "Tasks_status: no such goal to serve".
    void mark_served(const std::string& id, const Mission::goal& g);
    /// Number of mission goals served, and the mission's goal count.
    std::size_t served_count() const;
    std::size_t goal_count() const;
    /// The mission's goals, in mission order.
    const Goal_list& goals() const;
    /// The mission goals not yet served (under way or not), mission order.
    Goal_list unserved_goals() const;
    /// Each goal not yet served, mission order: its name (name_of_goal) and
    /// why: the reason it was last set aside, or "not served".
    std::vector<std::pair<std::string, std::string>> goals_left() const;

    /// The plan of every aircraft, in mission order, read together.
    std::vector<std::vector<action>> plans() const;

    /// The available aircraft, in mission order.
    Aircraft_list get_available_acs() override;
    /// The goals to plan now: not served, not under way on an available
    /// aircraft, and not set aside (Set_aside.h), in mission order. Reads
    /// only: changes nothing and writes nothing.
    Goal_list current_goals() override;
    /// Writes on the diagnostics stream the line of each goal that
    /// current_goals would now set aside (Set_aside.h) for a reason other
    /// than the one told last, in mission order, and keeps the reasons
    /// (goals_left).
    void tell_set_aside() override;
    /// The times of the run from where its aircraft are now, built within
    /// `limit` with the lock not held (planning_times_of).
    Model::Planning_times get_planning_times(const std::pair<Aircraft_list, Goal_list>& run,
                                             const Build_limit& limit) override;
    action action_of_goal(const Mission::goal& g, double alt) override;

private:
    template <class F>
    bool change(const std::string& id, F f);
    /// The goals open to a run and why each would be set aside, with the
    /// available aircraft as they stand. Planning_lock held.
    std::vector<std::pair<std::size_t, std::optional<std::string>>> open_goals() const;

    Tasks_synchro::Synchro& synchro_;
    std::ostream& diagnostics_;
    std::ostream* log_;
    Aircraft_list acs_;
    Goal_book book_;  // guarded by planning_lock
};

}  // namespace Tasks_status
