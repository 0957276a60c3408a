#pragma once
/// The executive of the decision program: flies the plans. For each
/// available aircraft with something to do it sends, in the message class
/// "PLAN" from the sender "vyx", TOFF, then the order of each planned
/// action (SCAN, DROP, EIGHT), each one once the previous one has ended
/// with its EVENT from the environment, then LAND when nothing is left.
///
/// Two parts: `Machine`, the decisions alone (events and plans in, orders
/// out; no bus, no clock, no lock), and `Runner`, the small glue that feeds
/// it from the bus and the planner and sends what it decides.
///
/// The life of one aircraft:
///
///     Waiting_ready --READY--> On_ground --(an action to do) TOFF--> Taking_off
///     Taking_off --FLYING--> Flying
///     Flying --(next action) SCAN/DROP/EIGHT--> Acting
///     Acting --SUCCESS (goal served) or TIMEOUT (planning again)--> Flying
///     Flying --(nothing left, planning settled) LAND--> Landing --LANDED--> Landed
///
/// - Next action: the first action of the aircraft's LATEST plan whose goal
///   is still to serve, is not under way on another aircraft, and has not
///   timed out on this aircraft since planning last settled. There is no
///   cursor into a plan: a plan that arrives while an aircraft acts
///   replaces the old one, the action under way goes on, and the next one
///   comes from the new plan, served goals skipped.
/// - SUCCESS marks the goal served. TIMEOUT leaves the goal to serve and
///   asks planning to start over (Step::restart); until that planning has
///   settled, the aircraft goes on with the other actions of its plan but
///   not with that goal, and does not land. A goal may so be tried again,
///   as often as planning gives it.
/// - "Settled": no planning run is going on and none is asked for. An
///   aircraft lands only when planning has settled, so that it does not
///   leave while a plan for it may still come.
/// - An aircraft sent to land (or reported LANDED) is retired: it is made
///   unavailable for planning, and when goals are still to serve planning
///   starts over without it, so that its goals go to the others (as after
///   a TIMEOUT, no aircraft lands until that planning has settled).
/// - Outcomes that come while the aircraft is not acting, or within
///   stray_outcome_seconds of the order, are left aside: the environment
///   repeats a drop's SUCCESS with every report in the "nop" block, and
///   one that left it before it read the next order must not end that one.
///   Ignoring a true outcome costs nothing: a drop reports again at its
///   next report, a scan at its next sweep, an eight at its next eight.
/// - An aircraft made unavailable (a FAIL or LOST verdict) in the air is
///   sent LAND once, and nothing after that: it serves no more goals, and
///   an aircraft left circling would hold the mission open for ever. Its
///   action under way is dropped (its goal is free for the others). On the
///   ground it is sent nothing, and takes off again if it is made
///   available again before it ever flew. Once Landed, an aircraft is done.
/// - LANDED in any phase makes the aircraft Landed (someone else may have
///   ordered the landing). READY, FLYING in another phase than the one
///   waiting for them, unknown aircraft and other events change nothing.
/// - Aircraft are known by id: a mission that lists one id twice is flown
///   as one aircraft, with the plan of its first record.
///
/// Threads. Everything here runs in the main thread (the GLib main loop of
/// the console and the bus); plans are read from the status under
/// planning_lock.

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Tasks_status.h"
#include "message/MessageClass.h"
#include "mission/Mission.h"

namespace Executive {

/// The message class of orders and events, "PLAN".
inline constexpr const char* class_name = "PLAN";
/// The sender name of every order, "vyx" (the program's name on the bus).
inline constexpr const char* sender_name = "vyx";
/// The log source of the executive's lines, "executive".
inline constexpr const char* log_source = "executive";
/// Outcomes this soon after their order are left aside (1 s of wall time).
inline constexpr double stray_outcome_seconds = 1.0;

/// Events of the environment.
inline constexpr const char* ready_event = "READY";
inline constexpr const char* flying_event = "FLYING";
inline constexpr const char* landed_event = "LANDED";
inline constexpr const char* success_event = "SUCCESS";
inline constexpr const char* timeout_event = "TIMEOUT";

enum class Phase { Waiting_ready, On_ground, Taking_off, Flying, Acting, Landing, Landed };

/// "Waiting_ready", "On_ground", ...
const char* name_of(Phase p);

/// One order for one aircraft: "TOFF", "LAND", or the name of `action`.
struct Order {
    std::string ac_id;
    std::string name;
    std::optional<Tasks_status::action> action;  ///< for SCAN, DROP, EIGHT
    bool operator==(const Order&) const = default;
};

/// "TOFF 1", "LAND 1", "SCAN 1 x1=0 y1=0 x2=200 y2=100 z=50" (the
/// action's text of Tasks_status::string_of_action after the id).
std::string string_of_order(const Order& o);

/// The values of the message: "ac_id" as a String, the action's fields of
/// the dictionary as Int32 ("x1", "y1", "x2", "y2", "z" for SCAN; "x", "y",
/// "z" for DROP and EIGHT). Raises errors::InvalidArgument
/// "Executive: coordinate out of range" for a coordinate beyond 32 bits.
Vexo::Values values_of_order(const Order& o);

/// What the executive knows of one aircraft at a plan update.
struct Aircraft_view {
    std::string id;
    bool available = true;
    std::vector<Tasks_status::action> plan;
};

/// A goal served: by which aircraft, with which action.
struct Served {
    std::string ac_id;
    Tasks_status::action action;
};

/// What one input decided, to be carried out in this order: mark the goals
/// served, make the retired aircraft unavailable, send the orders, then ask
/// planning to start over.
struct Step {
    std::vector<Order> orders;
    std::vector<Served> served;
    /// Aircraft done with the mission (landing or landed).
    std::vector<std::string> retired;
    bool restart = false;
    /// The input changed something (an event left aside changes nothing).
    bool used = false;
};

/// The decisions. Pure: times are given by the caller, in seconds of any
/// steady clock.
class Machine {
public:
    /// The aircraft by id (a repeated id is kept once) and the goals still
    /// to serve (equal goals count as many times as they are listed).
    /// Planning counts as not settled until an update says otherwise.
    Machine(const std::vector<std::string>& ids, std::vector<Mission::goal> goals);

    /// Plans and availability of the aircraft (by id; ids not known are
    /// left aside), and whether planning has settled.
    Step update(const std::vector<Aircraft_view>& acs, bool settled, double now);

    /// An EVENT of the environment for the aircraft `id`.
    Step event(const std::string& id, const std::string& event, double now);

    /// Nothing more will happen by itself: planning has settled and every
    /// aircraft has landed or is on the ground with nothing to do (or
    /// unavailable).
    bool finished() const;

    /// The phase of the aircraft; nullopt for an unknown id.
    std::optional<Phase> phase(const std::string& id) const;
    /// The action under way of the aircraft, if it acts.
    std::optional<Tasks_status::action> current(const std::string& id) const;
    /// The goals still to serve.
    const std::vector<Mission::goal>& pending() const { return pending_; }

private:
    struct Aircraft {
        std::string id;
        Phase phase = Phase::Waiting_ready;
        bool available = true;
        std::vector<Tasks_status::action> plan;
        std::optional<Tasks_status::action> current;
        double ordered_at = 0.0;
        std::vector<Mission::goal> timed_out;  ///< left aside until planning settles
    };

    Aircraft* find(const std::string& id);
    const Aircraft* find(const std::string& id) const;
    std::optional<Tasks_status::action> next_action(const Aircraft& a) const;
    bool airborne(const Aircraft& a) const;
    void advance(Step& step, double now);
    void advance(Aircraft& a, Step& step, double now);
    void outcome(Aircraft& a, bool success, Step& step);
    void retire(Aircraft& a, Step& step);

    std::vector<Aircraft> aircraft_;
    std::vector<Mission::goal> pending_;
    bool settled_ = false;
};

/// The glue: EVENT from the bus and plans from the status into a Machine,
/// its orders onto the bus. Log lines (Logger, source "executive") on
/// `out`: "sends <order>" (string_of_order) for each order sent, "<id>
/// <EVENT>" for each event that changed something, "goal served by <id>:
/// <action>", "planning again" after a TIMEOUT, and "mission over: <n> of
/// <m> goals served" each time the machine becomes finished.
/// A retired aircraft is made unavailable in the status (every record of
/// its id), as a FAIL verdict would.
class Runner {
public:
    /// `status` and `out` must outlive the runner; `plan` is the class
    /// "PLAN" on the program's bus; `replan` asks planning to start over
    /// (Tasks_planning::Planner::start_or_restart).
    Runner(Tasks_status::Status& status, std::function<void()> replan, Vexo::MessageClass plan,
           std::ostream& out = std::cout);

    /// Binds EVENT of the class from any sender. A line whose text could
    /// not be read is left aside (the message layer has said why); an
    /// error while handling one is written on standard error as
    /// "decision: EVENT: <kind>: <text>" and the program goes on.
    void bind();

    /// The plans or the availability of the aircraft may have changed: reads
    /// the plans of the status (together) and the availability of each
    /// aircraft, and acts on them. `settled` (Planner::settled) must mean
    /// that a run has ended: call this only once planning has started.
    void update(bool settled);

    const Machine& machine() const { return machine_; }

private:
    double now() const;
    void carry_out(const Step& step);
    void send(const Order& o);

    Tasks_status::Status& status_;
    std::function<void()> replan_;
    Vexo::MessageClass plan_;
    std::ostream& out_;
    Machine machine_;
    std::size_t goal_count_ = 0;
    bool said_finished_ = false;
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace Executive
