#pragma once
/// Ties the operator's verdicts to planning: a verdict changes an
/// aircraft's availability (VALID: available again; FAIL, LOST: no longer
/// available) and asks planning to start over; the plans stored by the
/// planning thread are printed on standard output when they change.
///
/// Threads. Every member runs in the main thread (the GLib main loop that
/// also runs the bus and the console); the planning runs are threads of the
/// planner's own, which tell the main thread of new plans through the
/// planner's change callback (decision/main.cpp).
///
/// Output. Verdicts are logged under "verdicts": "<NAME> <id> from
/// <sender>\n". The plans are printed as one block, one line per aircraft
/// of the mission in mission order, whenever a line differs from the block
/// printed last:
///
///     plan 1: EIGHT x=320 y=450 z=60; SCAN x1=-900 y1=500 x2=-300 y2=900 z=60
///                             (the walk's order: the eight first)
///     plan 2: -                       (available, nothing to do)
///     plan 3: unavailable             (after FAIL or LOST)

#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "decision/fleet/Tasks_status.h"
#include "decision/planning/Tasks_planning.h"
#include "message/MessageClass.h"
#include "mission/Mission.h"

namespace Planning_link {

/// The log source of verdicts, "verdicts".
inline constexpr const char* log_source = "verdicts";

/// The messages of the class "vyx" that give a verdict, in order.
inline constexpr const char* verdict_messages[] = {"VALID", "FAIL", "LOST"};

/// The availability a verdict gives: "VALID" true, "FAIL" and "LOST"
/// false, any other name nullopt.
std::optional<bool> availability_of(std::string_view message);
/// The verdict state a verdict gives: "VALID" available, "FAIL" failed,
/// "LOST" lost, any other name nullopt.
std::optional<Tasks_status::Verdict> verdict_of(std::string_view message);

/// "plan <id>: " then the actions of the stored plan in the order they will
/// be flown (Tasks_status::walk_order; Tasks_status::string_of_action)
/// joined with "; ", or "-" when there are none.
std::string plan_line(const std::string& id, const std::vector<Tasks_status::action>& plan);
/// "plan <id>: unavailable".
std::string unavailable_line(const std::string& id);

class Link {
public:
    /// Verdicts change `status` and ask `planner` to start over; the plans
    /// printed are those of `status`. status, planner and out must outlive
    /// the link; the planning threads write their log lines on `out` while
    /// the main thread writes verdicts and plans on it, so it must take
    /// writes from two threads (std::cout does). `on_verdict` is called,
    /// in the main thread, after each verdict applied.
    /// The verdicts' lines go on `verdict_out` when given (the mission's
    /// log), else on `out`.
    Link(Tasks_status::Status& status, Tasks_planning::Planner& planner, std::ostream& out = std::cout,
         std::function<void()> on_verdict = {}, std::ostream* verdict_out = nullptr);

    /// Binds VALID, FAIL and LOST of the class from any sender to verdict().
    /// A message whose text could not be read (no values) is ignored.
    void bind(Vexo::MessageClass& vyx);

    /// Applies a verdict: the verdict state of every aircraft of that id is
    /// set (verdict_of) and planning is started or restarted; then
    /// on_verdict is called, through which the executive carries out the
    /// verdict's effect on the flight (decision/executive/Executive.h). An id of
    /// no aircraft, or a message that is no verdict, writes one line
    /// "decision: <NAME> for unknown aircraft <id>" (or "decision: <NAME> is
    /// not a verdict") on standard error and changes nothing.
    void verdict(const std::string& ac_id, const std::string& message, const std::string& from);

    /// What to do when the planner says the plans may have changed: starts
    /// the run that a restart request still asks for when no run is left
    /// to see it (a request made after the last callback of a run); prints
    /// the plans block when it differs from the one printed last (the
    /// first call always prints). Returns true when it printed.
    bool planning_changed();

private:
    std::vector<std::string> plan_lines() const;

    Tasks_status::Status& status_;
    Tasks_planning::Planner& planner_;
    std::ostream& out_;
    std::ostream& verdict_out_;
    std::function<void()> on_verdict_;
    std::vector<std::string> printed_;
    bool printed_once_ = false;
};

}  // namespace Planning_link
