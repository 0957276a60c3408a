/*
 * Turns verdict messages about aircraft into availability changes and prints the plans that follow
 * from them. A bound message sets the availability of the matching records in status_, and then
 * the planner is started or restarted, so that order matters. Polling starts the planner when a
 * restart is pending and it is not running, then compares the current plan lines with those last
 * printed and writes them out when they differ.
 */
#include "Planning_link.h"

#include <iostream>
#include <mutex>

#include "log/Logger.h"

namespace Planning_link {

// The match is exact and case-sensitive. FAIL and LOST have the same effect here, and any other
// text gives nullopt, which verdict reports without touching an aircraft.
std::optional<bool> availability_of(std::string_view message) {
    if (message == "VALID") return true;
    if (message == "FAIL" || message == "LOST") return false;
    return std::nullopt;
}

std::string plan_line(const std::string& id, const std::vector<Tasks_status::action>& plan) {
    std::string line = "plan " + id + ": ";
    if (plan.empty()) return line + "-";
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (i > 0) line += "; ";
        line += Tasks_status::string_of_action(plan[i]);
    }
    return line;
}

std::string unavailable_line(const std::string& id) { return "plan " + id + ": unavailable"; }

Link::Link(const Mission::mission& mission, Tasks_planning::Solver solver, Tasks_synchro::Synchro& synchro,
           std::ostream& out)
    : status_(mission), synchro_(synchro), out_(out), planner_(status_, synchro, std::move(solver), out) {}

void Link::bind(Vexo::MessageClass& vyx) {
    for (const char* name : verdict_messages) {
        // The handler captures its own string copy of the name and also this, so the Link must
        // outlive the binding.
        const std::string message = name;
        vyx.message_bind(std::nullopt, message, [this, message](const std::string& sender, const Vexo::Values& values) {
            if (values.empty()) return;  // the message layer has reported the unreadable text
            verdict(Vexo::string_assoc("ac_id", values), message, sender);
        });
    }
}

void Link::start() { planner_.start_or_restart(); }

void Link::verdict(const std::string& ac_id, const std::string& message, const std::string& from) {
    const std::optional<bool> available = availability_of(message);
    if (!available) {
        std::cerr << "decision: " << message << " is not a verdict" << std::endl;
        return;
    }
    bool known = false;
    // Every record of that id: the console shows one row per record and its
    // rows of one id send the same id.
    for (const auto& ac : status_.aircraft()) {
        if (ac->id() != ac_id) continue;
        ac->available = *available;
        known = true;
    }
    if (!known) {
        std::cerr << "decision: " << message << " for unknown aircraft " << ac_id << std::endl;
        return;
    }
    Logger::write(out_, log_source, message + " " + ac_id + " from " + from + "\n");
    planner_.start_or_restart();
}

std::vector<std::string> Link::plan_lines() {
    const Tasks_status::Aircraft_list& acs = status_.aircraft();
    // The plans are matched to acs by index, so both must follow the same order. An unavailable
    // aircraft gets its fixed line whatever plan was read for it.
    const auto plans = planner_.read_plans(acs);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < acs.size(); ++i)
        lines.push_back(acs[i]->available ? plan_line(acs[i]->id(), plans[i]) : unavailable_line(acs[i]->id()));
    return lines;
}

bool Link::poll() {
    bool pending = false;
    {
        // The inner block releases planning_lock before the planner is called.
        std::lock_guard held(synchro_.planning_lock);
        pending = synchro_.restart_request;
    }
    if (pending && !planner_.running()) planner_.start_or_restart();

    std::vector<std::string> lines = plan_lines();
    // Without printed_once_, a mission with no aircraft would compare equal to the initially empty
    // printed_ and the first poll would return false.
    if (printed_once_ && lines == printed_) return false;
    std::string block;
    for (const std::string& line : lines) block += line + "\n";
    out_ << block << std::flush;  // one write, so that log lines of the planning thread stay whole
    printed_ = std::move(lines);
    printed_once_ = true;
    return true;
}

}  // namespace Planning_link
