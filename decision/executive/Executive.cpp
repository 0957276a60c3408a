#include "decision/executive/Executive.h"

#include <algorithm>

#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "log/Logger.h"
#include "message/Order_values.h"

namespace Executive {
namespace {

std::size_t count_of(const std::vector<Mission::goal>& goals, const Mission::goal& g) {
    return static_cast<std::size_t>(std::count(goals.begin(), goals.end(), g));
}

}  // namespace

const char* name_of(Phase p) {
    switch (p) {
        case Phase::Waiting_ready: return "Waiting_ready";
        case Phase::On_ground: return "On_ground";
        case Phase::Taking_off: return "Taking_off";
        case Phase::Flying: return "Flying";
        case Phase::Acting: return "Acting";
        case Phase::Landing: return "Landing";
        case Phase::Landed: return "Landed";
    }
    return "?";
}

Order order_of(const std::string& ac_id, const Tasks_status::action& a) {
    return {ac_id, Orders::order_of(a.order), a.goal};
}

std::string string_of_order(const Order& o) {
    const std::string name = Orders::name_of(o.order);
    return name + " " + o.ac_id + Orders::text_of(o.order).substr(name.size());  // "SCAN" + " x1=..."
}

Vexo::Values values_of_order(const Order& o) {
    if (!Order_values::fits_in_32_bits(o.order)) throw errors::InvalidArgument("Executive: coordinate out of range");
    return Order_values::values_of_order(o.ac_id, o.order);
}

Machine::Machine(Tasks_status::Status& status) : status_(status) {
    for (const auto& ac : status.aircraft())
        if (!find(ac->id())) {
            Aircraft a;
            a.id = ac->id();
            aircraft_.push_back(std::move(a));
        }
}

Machine::Aircraft* Machine::find(const std::string& id) {
    for (Aircraft& a : aircraft_)
        if (a.id == id) return &a;
    return nullptr;
}

const Machine::Aircraft* Machine::find(const std::string& id) const {
    for (const Aircraft& a : aircraft_)
        if (a.id == id) return &a;
    return nullptr;
}

namespace {

bool airborne(Phase p) { return p == Phase::Taking_off || p == Phase::Flying || p == Phase::Acting; }
bool grounded(Phase p) { return p == Phase::Waiting_ready || p == Phase::On_ground || p == Phase::Landed; }

Tasks_status::Flight_state flight_of(Phase p) {
    switch (p) {
        case Phase::Waiting_ready:
        case Phase::On_ground: return Tasks_status::Flight_state::on_ground;
        case Phase::Taking_off:
        case Phase::Flying:
        case Phase::Acting: return Tasks_status::Flight_state::flying;
        case Phase::Landing: return Tasks_status::Flight_state::landing;
        case Phase::Landed: return Tasks_status::Flight_state::landed;
    }
    return Tasks_status::Flight_state::on_ground;
}

}  // namespace

std::optional<Tasks_status::action> Machine::next_action(const Aircraft& a) const {
    const std::vector<Mission::goal> unserved = status_.unserved_goals();
    const std::optional<Tasks_status::Record> record = status_.record(a.id);
    const int balls_left = record ? record->balls_left : 0;
    for (const Tasks_status::action& action : a.walk) {
        std::size_t under_way = 0;
        for (const Aircraft& other : aircraft_)
            if (other.current && other.current->goal == action.goal) ++under_way;
        if (count_of(unserved, action.goal) <= under_way) continue;  // served, or taken by another
        if (count_of(a.timed_out, action.goal) > 0) continue;        // waits for planning
        // A drop planned before the last ball went to another order.
        if (std::holds_alternative<Mission::Drop>(action.goal) && balls_left <= 0) continue;
        return action;
    }
    return std::nullopt;
}

void Machine::order(Aircraft& a, Step& step, const Orders::order& o, std::optional<Tasks_status::action> action,
                    Phase next, double now) {
    step.orders.push_back(action ? order_of(a.id, *action) : Order{a.id, o, std::nullopt});
    a.phase = next;
    a.ordered_at = now;
    status_.set_flight(a.id, flight_of(next));
    status_.set_climbing(a.id, next == Phase::Taking_off);
    if (action) {
        a.current = action;
        status_.set_serving(a.id, action);
    }
}

void Machine::land_now(Aircraft& a, Step& step, double now) {
    a.current.reset();
    status_.set_serving(a.id, std::nullopt);
    order(a, step, Orders::Land{}, std::nullopt, Phase::Landing, now);
}

void Machine::advance(Aircraft& a, Step& step, double now) {
    if (!a.available) return;
    if (a.phase == Phase::On_ground || a.phase == Phase::Landed) {
        if (next_action(a)) order(a, step, Orders::Toff{}, std::nullopt, Phase::Taking_off, now);
    } else if (a.phase == Phase::Flying) {
        if (std::optional<Tasks_status::action> action = next_action(a))
            order(a, step, Orders::order_of(action->order), action, Phase::Acting, now);
        else if (settled_)
            land_now(a, step, now);
    }
}

void Machine::advance(Step& step, double now) {
    // An aircraft's move can change what the others may do (a goal taken or
    // freed), so go round until nothing more is sent.
    std::size_t sent;
    do {
        sent = step.orders.size();
        for (Aircraft& a : aircraft_) advance(a, step, now);
    } while (step.orders.size() != sent);
    if (!step.orders.empty()) step.used = true;
}

Step Machine::update(bool settled, double now) {
    Step step;
    // The first record of each id gives its plan and verdict.
    std::vector<std::string> seen;
    for (const Tasks_status::Record& r : status_.records()) {
        if (std::find(seen.begin(), seen.end(), r.id) != seen.end()) continue;
        seen.push_back(r.id);
        Aircraft* a = find(r.id);
        if (!a) continue;
        a->walk = Tasks_status::walk_order(r.plan);
        const bool available = r.verdict == Tasks_status::Verdict::available;
        if (a->available && !available) {
            step.used = true;
            if (airborne(a->phase)) {
                land_now(*a, step, now);
            } else {
                a->current.reset();
                status_.set_serving(a->id, std::nullopt);
            }
        }
        a->available = available;
    }
    settled_ = settled;
    // A settled planning has seen every timeout so far.
    if (settled_)
        for (Aircraft& a : aircraft_) a.timed_out.clear();
    advance(step, now);
    return step;
}

void Machine::outcome(Aircraft& a, bool success, Step& step) {
    const Tasks_status::action action = *a.current;
    a.current.reset();
    a.phase = Phase::Flying;
    if (success) {
        try {
            status_.mark_served(a.id, action.goal);
            step.served.push_back({a.id, action});
        } catch (const errors::NotFound&) {
            // Served already (another aircraft's plan held it too): counted once.
            status_.set_serving(a.id, std::nullopt);
            step.served_again.push_back({a.id, action});
        }
    } else {
        status_.set_serving(a.id, std::nullopt);
        a.timed_out.push_back(action.goal);
        settled_ = false;  // until the planning asked for here has settled
        step.restart = true;
    }
    step.used = true;
}

Step Machine::event(const std::string& id, const std::string& event, double now) {
    Step step;
    Aircraft* a = find(id);
    if (!a) return step;
    if (event == Plan_messages::ready_event && a->phase == Phase::Waiting_ready) {
        a->phase = Phase::On_ground;
        step.used = true;
    } else if (event == Plan_messages::ready_event && (airborne(a->phase) || a->phase == Phase::Landing)) {
        // On the ground again without having landed: the aircraft's link
        // started over. What it was doing is lost; its goal is free, and
        // planning starts over from where it stands.
        a->phase = Phase::On_ground;
        a->current.reset();
        status_.set_serving(a->id, std::nullopt);
        status_.set_flight(a->id, Tasks_status::Flight_state::on_ground);
        status_.set_climbing(a->id, false);
        settled_ = false;
        step.restart = true;
        step.used = true;
    } else if (event == Plan_messages::flying_event && a->phase == Phase::Taking_off) {
        a->phase = Phase::Flying;
        status_.set_climbing(a->id, false);
        step.used = true;
    } else if (event == Plan_messages::landed_event && a->phase != Phase::Landed) {
        if (a->phase != Phase::Landing) {
            // Landed by someone else: out of planning until a VALID, and
            // its goals planned again for the others.
            status_.set_verdict(a->id, Tasks_status::Verdict::failed);
            a->available = false;
            if (!status_.unserved_goals().empty()) {
                settled_ = false;
                step.restart = true;
            }
        }
        a->phase = Phase::Landed;
        a->current.reset();
        status_.set_serving(a->id, std::nullopt);
        status_.set_flight(a->id, Tasks_status::Flight_state::landed);
        status_.set_climbing(a->id, false);
        step.used = true;
    } else if ((event == Plan_messages::success_event || event == Plan_messages::timeout_event) &&
               a->phase == Phase::Acting && now - a->ordered_at >= stray_outcome_seconds) {
        outcome(*a, event == Plan_messages::success_event, step);
    }
    if (step.used) advance(step, now);
    return step;
}

bool Machine::finished() const {
    if (!settled_) return false;
    for (const Aircraft& a : aircraft_) {
        if (grounded(a.phase) && (!a.available || !next_action(a))) continue;
        return false;
    }
    return true;
}

std::optional<Phase> Machine::phase(const std::string& id) const {
    const Aircraft* a = find(id);
    if (!a) return std::nullopt;
    return a->phase;
}

std::optional<Tasks_status::action> Machine::current(const std::string& id) const {
    const Aircraft* a = find(id);
    if (!a) return std::nullopt;
    return a->current;
}

Runner::Runner(Tasks_status::Status& status, std::function<void()> replan, Vexo::MessageClass plan,
               Vexo::MessageClass ground, std::ostream& out)
    : status_(status),
      replan_(std::move(replan)),
      plan_(std::move(plan)),
      ground_(std::move(ground)),
      out_(out),
      machine_(status) {}

double Runner::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

void Runner::bind(Event_listener on_event, Report_listener on_report) {
    plan_.message_bind(std::nullopt, Plan_messages::event, [this, on_event = std::move(on_event)](const std::string&, const Vexo::Values& values) {
        if (values.empty()) return;  // the message layer has reported the unreadable text
        try {
            const std::string id = Vexo::string_assoc(Plan_messages::ac_id_field, values);
            const std::string event = Vexo::string_assoc(Plan_messages::event_field, values);
            const Step step = machine_.event(id, event, now());
            if (step.used) Logger::write(out_, log_source, id + " " + event + "\n");
            carry_out(step);
            if (on_event) on_event(id, event);
        } catch (const std::exception& e) {
            std::cerr << "decision: EVENT: " << errors::describe(e) << std::endl;
        }
    });
    ground_.message_bind(std::nullopt, "FLIGHT_PARAM", [this, on_report = std::move(on_report)](const std::string&, const Vexo::Values& values) {
        if (values.empty()) return;
        try {
            const std::string id = Vexo::string_assoc("ac_id", values);
            if (!status_.record(id)) return;
            const Local_frame::point at =
                Local_frame::local_of_degrees(Vexo::float_assoc("lat", values), Vexo::float_assoc("long", values));
            const Tasks_status::Report report{at, Vexo::float_assoc("course", values),
                                              Vexo::float_assoc("alt", values), Vexo::float_assoc("speed", values)};
            status_.set_report(id, report, Tasks_status::wall_seconds());
            if (on_report) on_report(id, report);
        } catch (const std::exception& e) {
            std::cerr << "decision: FLIGHT_PARAM: " << errors::describe(e) << std::endl;
        }
    });
}

void Runner::update(bool settled) { carry_out(machine_.update(settled, now())); }

void Runner::send(const Order& o) {
    Logger::write(out_, log_source, "sends " + string_of_order(o) + "\n");
    plan_.message_send(sender_name, Orders::name_of(o.order), values_of_order(o));
}

void Runner::carry_out(const Step& step) {
    for (const Served& s : step.served)
        Logger::write(out_, log_source,
                      "goal served by " + s.ac_id + ": " + Tasks_status::string_of_action(s.action) + "\n");
    for (const Served& s : step.served_again)
        Logger::write(out_, log_source,
                      "goal served again by " + s.ac_id + ": " + Tasks_status::string_of_action(s.action) +
                          ": counted once\n");
    for (const Order& o : step.orders) send(o);
    if (step.restart) {
        Logger::write(out_, log_source, "planning again\n");
        if (replan_) replan_();
    }
    const bool finished = machine_.finished();
    if (finished && !said_finished_) {
        Logger::write(out_, log_source,
                      "mission over: " + std::to_string(status_.served_count()) + " of " +
                          std::to_string(status_.goal_count()) + " goals served\n");
        for (const auto& [name, reason] : status_.goals_left())
            Logger::write(out_, log_source, "goal left: " + name + ": " + reason + "\n");
    }
    said_finished_ = finished;
}

}  // namespace Executive
