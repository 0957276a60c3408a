/*
 * Turns verdict messages into changes of the fleet status and prints the resulting plans. A
 * verdict goes from the bound handler to verdict(), which stores it in the status, starts planning
 * and then calls the listener. planning_changed() comes later, when planning has news: it builds
 * the lines from the same status and compares them with the block it printed last.
 */
#include "decision/console/Planning_link.h"

#include "log/Complaints.h"
#include "log/Escape.h"
#include "log/Logger.h"

namespace Planning_link {

std::optional<bool> availability_of(std::string_view message) {
    if (message == "VALID")
        return true;
    if (message == "FAIL" || message == "LOST")
        return false;
    return std::nullopt;
}

std::optional<Tasks_status::Verdict> verdict_of(std::string_view message) {
    if (message == "VALID")
        return Tasks_status::Verdict::available;
    if (message == "FAIL")
        return Tasks_status::Verdict::failed;
    if (message == "LOST")
        return Tasks_status::Verdict::lost;
    return std::nullopt;
}

std::string plan_line(const std::string& id, const std::vector<Tasks_status::action>& plan) {
    std::string line = "plan " + id + ": ";
    if (plan.empty())
        return line + "-";
    const std::vector<Tasks_status::action> walk = Tasks_status::walk_order(plan);
    for (std::size_t i = 0; i < walk.size(); ++i) {
        if (i > 0)
            line += "; ";
        line += Tasks_status::string_of_action(walk[i]);
    }
    return line;
}

std::string unavailable_line(const std::string& id) { return "plan " + id + ": unavailable"; }

Link::Link(Tasks_status::Status& status, Tasks_planning::Planner& planner, std::ostream& out,
           std::function<void()> on_verdict, std::ostream* verdict_out)
    : status_(status),
      planner_(planner),
      out_(out),
      verdict_out_(verdict_out ? *verdict_out : out),
      on_verdict_(std::move(on_verdict)) {}

void Link::bind(Vexo::MessageClass& vyx) {
    for (const char* name : verdict_messages) {
        const std::string message = name;
        // The handler keeps its own copy of the name, since one lambda serves all the messages and
        // the values it receives do not say which message brought them.
        vyx.message_bind(std::nullopt, message, [this, message](const std::string& sender, const Vexo::Values& values) {
            if (values.empty())
                return;  // the message layer has reported the unreadable text
            verdict(Vexo::string_assoc("ac_id", values), message, sender);
        });
    }
}

void Link::verdict(const std::string& ac_id, const std::string& message, const std::string& from) {
    // A peer's words are shown escaped, and its complaints bounded (the
    // sender it names is all a verdict's handler knows of it).
    const std::optional<Tasks_status::Verdict> v = verdict_of(message);
    if (!v) {
        Complaints::standard_error().complain(from, message,
                                              "decision: " + Escape::shown(message) + " is not a verdict");
        return;
    }
    // The status is changed before planning starts, so that the new run can see the verdict. An
    // unknown id returns here, and neither planning nor the listener is disturbed.
    if (!status_.set_verdict(ac_id, *v)) {
        Complaints::standard_error().complain(from, message,
                                              "decision: " + message + " for unknown aircraft " + Escape::shown(ac_id));
        return;
    }
    Logger::write(verdict_out_, log_source, message + " " + ac_id + " from " + Escape::shown(from) + "\n");
    planner_.start_or_restart();
    if (on_verdict_)
        on_verdict_();
}

std::vector<std::string> Link::plan_lines() const {
    std::vector<std::string> lines;
    for (const Tasks_status::Record& r : status_.records())
        lines.push_back(r.verdict == Tasks_status::Verdict::available ? plan_line(r.id, r.plan)
                                                                      : unavailable_line(r.id));
    return lines;
}

bool Link::planning_changed() {
    // Neither settled nor running means that a request is still open with no run to answer it;
    // without this start the plans would stay as they are.
    if (!planner_.settled() && !planner_.running())
        planner_.start_or_restart();

    std::vector<std::string> lines = plan_lines();
    // With no aircraft the lines are empty and equal to the initial printed_, so the flag is what
    // makes the first call print.
    if (printed_once_ && lines == printed_)
        return false;
    std::string block;
    for (const std::string& line : lines)
        block += line + "\n";
    out_ << block << std::flush;  // one write, so that log lines of the planning thread stay whole
    printed_ = std::move(lines);
    printed_once_ = true;
    return true;
}

}  // namespace Planning_link
