#pragma once
/// The executive of the decision program: flies the plans. For each
/// available aircraft with something to do it sends, in the message class
/// "PLAN" from the sender "vyx", TOFF, then the order of each planned
/// action (SCAN, DROP, EIGHT), each one once the previous one has ended
/// with its EVENT from the environment, then LAND when nothing is left.
///
/// Two parts: `Machine`, the decisions (events and plans in, orders out;
/// no bus, no clock), which reads and changes the aircraft's one record in
/// Tasks_status (verdict, flight state, action under way, goals served),
/// and `Runner`, the small glue that feeds it from the bus and sends what
/// it decides; it also keeps each record's position from the aircraft's
/// FLIGHT_PARAM reports.
///
/// The life of one aircraft:
///
///     Waiting_ready --READY--> On_ground --(an action to do) TOFF--> Taking_off
///     Taking_off --FLYING--> Flying
///     Flying --(next action) SCAN/DROP/EIGHT--> Acting
///     Acting --SUCCESS (goal served) or TIMEOUT (planning again)--> Flying
///     Flying --(nothing left, planning settled) LAND--> Landing --LANDED--> Landed
///     Landed --(available, an action to do) TOFF--> Taking_off
///     in the air --READY (its link started over)--> On_ground
///
/// - Walk order. A plan in the record lists the walk's actions last-first
///   (Tasks_planning); the executive reads it through
///   Tasks_status::walk_order, as the map and the plan lines do, so it
///   flies each aircraft's goals in the order the solver timed them.
/// - Next action: the first action of the aircraft's LATEST plan, in walk
///   order, whose goal is still to serve, is not under way on another
///   aircraft, and has not timed out on this aircraft since planning last
///   settled. There is no cursor into a plan: a plan that arrives while an
///   aircraft acts replaces the old one, the action under way goes on (a
///   replan leaves it out and starts the aircraft where it ends), and the
///   next one comes from the new plan, served goals skipped.
/// - SUCCESS marks the goal served. TIMEOUT leaves the goal to serve and
///   asks planning to start over (Step::restart); until that planning has
///   settled, the aircraft goes on with the other actions of its plan but
///   not with that goal, and does not land.
/// - "Settled": no planning run is going on and none is asked for. An
///   aircraft lands only when planning has settled, so that it does not
///   leave while a plan for it may still come. It stays available: a later
///   plan that gives it goals takes it off again.
/// - Verdicts (read from the record at each update): FAIL or LOST of an
///   aircraft in the air sends it LAND once, drops its action under way
///   (its goal is free for the others) and sends it nothing more while it
///   is not available; on the ground it is sent nothing. VALID puts it
///   back: on the ground or landed, it takes off again (TOFF) as soon as
///   its new plan gives it an action, and flies that plan.
/// - LANDED comes as soon as the environment passes LAND on: a Landed
///   aircraft whose reports show it still in the air (Tasks_status::Seen
///   landing) is taken off again only once they put it at rest.
/// - LANDED in any phase makes the aircraft Landed. One that lands without
///   our order (someone else sent LAND) is taken out of planning (verdict
///   failed, as a FAIL would) and planning starts over for its goals.
/// - An outcome counts only once the environment has read its order: the
///   environment answers each task order with the aircraft's STATE naming
///   that task (its receipt), and repeats outcomes (a drop's SUCCESS at
///   every report in the "nop" block, an eight's or a scan's at each
///   DONE_ONCE past the count), so what it sent before it read the order
///   comes before the receipt and is left aside, and what comes after is
///   the order's own, however soon. Outcomes while the aircraft is not
///   acting are left aside too. With an environment that sends no receipt
///   (no STATE with a task seen yet), an outcome within
///   stray_outcome_seconds of its order is taken for a leftover instead.
/// - READY of an aircraft in the air (taking off, flying, acting, landing)
///   means its link started over on the ground (a restarted simulator or
///   ground station): it is On_ground again, its action under way is
///   dropped (the goal is free), planning starts over, and it takes off
///   again when its plan gives it an action.
/// - READY on the ground, FLYING in another phase than the one waiting for
///   it, unknown aircraft and other events change nothing.
/// - Meeting the environment. The environment tells each aircraft's STATE
///   to a peer that joins (first meeting, late meeting, restart of either
///   program). An aircraft not heard of yet (a decision started late or
///   restarted) is taken over as it stands: READY on the ground, FLYING in
///   the air (acting when its task under way is the order of a goal still
///   to serve, that goal then counted as under way), LANDING or LANDED as
///   landed; planning starts over from there, and no TOFF goes to one in
///   the air. An aircraft whose order the environment does not know (a
///   restarted environment, or one that was away when it was sent) is
///   ordered again: TOFF to one READY or LANDED while taking off, the task
///   under way to one flying without it, LAND to one landing that flies;
///   each at most once per stray_outcome_seconds. Other STATEs change
///   nothing or are taken as the matching EVENT (READY of one in the air,
///   LANDED of one flying).
/// - Aircraft are known by id: a mission that lists one id twice is flown
///   as one aircraft, with the plan of its first record; every record of
///   the id changes together.
///
/// Threads. Everything here runs in the main thread (the GLib main loop of
/// the console and the bus); the records are read and changed through
/// Tasks_status, under planning_lock.

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decision/fleet/Tasks_status.h"
#include "message/MessageClass.h"
#include "message/Order_values.h"
#include "mission/Ground_messages.h"
#include "mission/Mission.h"
#include "mission/Orders.h"
#include "mission/Plan_messages.h"

namespace Executive {

/// The message class of orders and events, "PLAN".
inline constexpr const char* class_name = Plan_messages::class_name;
/// The message class of the aircraft's reports, "ground".
inline constexpr const char* ground_class_name = Ground_messages::class_name;
/// The sender name of every order, "vyx" (the program's name on the bus).
inline constexpr const char* sender_name = "vyx";
/// The log source of the executive's lines, "executive".
inline constexpr const char* log_source = "executive";
/// Outcomes this soon after their order are left aside (1 s of wall time).
inline constexpr double stray_outcome_seconds = 1.0;

enum class Phase { Waiting_ready, On_ground, Taking_off, Flying, Acting, Landing, Landed };

/// "Waiting_ready", "On_ground", ...
const char* name_of(Phase p);

/// One order for one aircraft.
struct Order {
    std::string ac_id;
    Orders::order order;
    /// The goal that a SCAN, DROP or EIGHT serves.
    std::optional<Mission::goal> goal;
    bool operator==(const Order&) const = default;
};

/// The order of a planned action.
Order order_of(const std::string& ac_id, const Tasks_status::action& a);

/// "TOFF 1", "LAND 1", "SCAN 1 x1=0 y1=0 x2=200 y2=100 z=50" (the
/// order's text of Orders::text_of with the id after its name).
std::string string_of_order(const Order& o);

/// The values of the message (Order_values::values_of_order): "ac_id" as a
/// String, the order's fields of the dictionary as Int32 ("x1", "y1",
/// "x2", "y2", "z" for SCAN; "x", "y", "z" for DROP and EIGHT). Raises
/// errors::InvalidArgument "Executive: coordinate out of range" for a
/// coordinate beyond 32 bits.
Vexo::Values values_of_order(const Order& o);

/// A goal served: by which aircraft, with which action.
struct Served {
    std::string ac_id;
    Tasks_status::action action;
};

/// What one input decided, to be carried out in this order: the orders
/// sent, then planning asked to start over. The record changes are made
/// already.
struct Step {
    std::vector<Order> orders;
    std::vector<Served> served;
    /// What was taken over or found lost, one line each.
    std::vector<std::string> notes;
    /// SUCCESS of a goal another order had served already: counted once.
    std::vector<Served> served_again;
    bool restart = false;
    /// The input changed something (an event left aside changes nothing).
    bool used = false;
};

/// The decisions. Times are given by the caller, in seconds of any steady
/// clock.
class Machine {
public:
    /// The aircraft of the status by id (a repeated id is kept once).
    /// Planning counts as not settled until an update says otherwise.
    /// status must outlive the machine.
    explicit Machine(Tasks_status::Status& status);

    /// The plans or verdicts may have changed: reads them from the status
    /// and acts; `settled` says whether planning has settled.
    Step update(bool settled, double now);

    /// An EVENT of the environment for the aircraft `id`.
    Step event(const std::string& id, const std::string& event, double now);

    /// A STATE of the environment (see "Meeting the environment" above).
    Step state(const Order_values::reported_state& s, double now);

    /// A report of the aircraft `id` has been recorded: one landed that
    /// waited to be at rest may take off again.
    Step report(const std::string& id, double now);

    /// Nothing more will happen by itself: planning has settled and every
    /// aircraft has landed or is on the ground with nothing to do (or is
    /// not available).
    bool finished() const;

    /// The phase of the aircraft; nullopt for an unknown id.
    std::optional<Phase> phase(const std::string& id) const;
    /// The action under way of the aircraft, if it acts.
    std::optional<Tasks_status::action> current(const std::string& id) const;

private:
    struct Aircraft {
        std::string id;
        Phase phase = Phase::Waiting_ready;
        bool available = true;                   ///< the verdict as last read
        std::vector<Tasks_status::action> walk;  ///< its plan in walk order
        std::optional<Tasks_status::action> current;
        double ordered_at = 0.0;
        std::vector<Mission::goal> timed_out;  ///< left aside until planning settles
        /// The environment has told (STATE with the task) that it has read
        /// the current order: outcomes from now on are that order's.
        bool receipt = false;
    };

    Aircraft* find(const std::string& id);
    const Aircraft* find(const std::string& id) const;
    std::optional<Tasks_status::action> next_action(const Aircraft& a) const;
    void advance(Step& step, double now);
    void advance(Aircraft& a, Step& step, double now);
    /// The aircraft's phase, and with it its record's flight state and
    /// climb: the one place the two are kept alike.
    void enter(Aircraft& a, Phase p);
    void order(Aircraft& a, Step& step, const Orders::order& o, std::optional<Tasks_status::action> action, Phase next,
               double now);
    void outcome(Aircraft& a, bool success, Step& step);
    void land_now(Aircraft& a, Step& step, double now);
    bool still_landing(const Aircraft& a) const;
    void take_over(Aircraft& a, const Order_values::reported_state& s, Step& step, double now);
    std::optional<Tasks_status::action> action_of_task(const Aircraft& a, const Orders::task& t) const;

    Tasks_status::Status& status_;
    std::vector<Aircraft> aircraft_;
    bool settled_ = false;
    /// The environment answers task orders with a receipt (a STATE with a
    /// task has come).
    bool receipts_ = false;
};

/// The glue: EVENT and FLIGHT_PARAM from the bus and plans from the status
/// into a Machine, its orders onto the bus. Log lines (Logger, source
/// "executive") on `out`: "sends <order>" (string_of_order) for each order
/// sent, "<id> <EVENT>" for each event that changed something, "goal served
/// by <id>: <action>", "planning again" when it asks for planning, and,
/// each time the machine becomes finished, "mission over: <n> of <m> goals
/// served" followed by one line "goal left: <name>: <reason>" per goal
/// not served (the reason it was set aside, or "not served").
class Runner {
public:
    /// `status` and `out` must outlive the runner; `plan` is the class
    /// "PLAN" and `ground` the class "ground" on the program's bus;
    /// `replan` asks planning to start over
    /// (Tasks_planning::Planner::start_or_restart).
    Runner(Tasks_status::Status& status, std::function<void()> replan, Vexo::MessageClass plan,
           Vexo::MessageClass ground, std::ostream& out = std::cout);

    /// Told of each EVENT and each report of a mission aircraft, once the
    /// runner has handled it: the program's other readers (the map) read
    /// the same decoded message, which is bound once.
    using Event_listener = std::function<void(const std::string& id, const std::string& event)>;
    using Report_listener = std::function<void(const std::string& id, const Tasks_status::Report& report)>;

    /// Binds EVENT of "PLAN" and FLIGHT_PARAM of "ground" from any sender:
    /// the program's only bindings of the two. A report (position, course,
    /// altitude, ground speed) goes into the aircraft's record with the
    /// time it was heard (Status::set_report). A line whose text could not
    /// be read is left aside (the message layer has said why); an error
    /// while handling one is written on standard error as "decision:
    /// EVENT: <kind>: <text>" (or "decision: FLIGHT_PARAM: ...") and the
    /// program goes on. A report of an aircraft not in the mission is left
    /// aside. The listeners, if given, are told after the runner.
    void bind(Event_listener on_event = {}, Report_listener on_report = {});

    /// The plans or the verdicts may have changed: the machine reads them
    /// and acts. `settled` (Planner::settled) must mean that a run has
    /// ended: call this only once planning has started.
    void update(bool settled);

    /// Keeps the goals served in the file `path`, one line each ("served
    /// <goal index> <id> <order>"), and "over" when the mission is over, so
    /// that a program restarted mid-mission does not serve them again:
    /// when the file exists and does not end with "over", its goals are
    /// taken as served now (one log line "goals served before this start,
    /// from <path>: <n>"); otherwise it is started anew. A file that cannot
    /// be written is told once on standard error and the mission goes on.
    void keep_journal(const std::string& path);
    /// Writes "over" in the journal: the program ends of its own will (a
    /// signal, a Die), so the next start is a new mission.
    void end_journal();

    const Machine& machine() const { return machine_; }

private:
    void write_journal(const std::string& line);

    double now() const;
    void carry_out(const Step& step);
    void send(const Order& o);

    Tasks_status::Status& status_;
    std::function<void()> replan_;
    Vexo::MessageClass plan_;
    Vexo::MessageClass ground_;
    std::ostream& out_;
    Machine machine_;
    bool said_finished_ = false;
    std::string journal_;          ///< "" when none is kept
    std::vector<bool> journaled_;  ///< per mission goal: written as served
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace Executive
