/*
 * Turns plans and aircraft events into flight orders. Machine holds the rules and does no input or
 * output: plan updates and events enter with a time, and a Step comes back naming orders to send,
 * goals served, aircraft retired and whether to plan again. Runner feeds it from the bus and the
 * planning status, then carries the Step out. Machine changes an aircraft's phase when it issues
 * the order, not when the order is sent, so a Step must never be dropped.
 */
#include "Executive.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "errors/Errors.h"
#include "log/Logger.h"

namespace Executive {
namespace {

constexpr const char* takeoff_order = "TOFF";
constexpr const char* land_order = "LAND";

// The range is checked before the cast, because narrowing would otherwise turn a far coordinate
// into a different, plausible one.
Vexo::Value int32_of(long v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw errors::InvalidArgument("Executive: coordinate out of range");
    return Vexo::Int32{static_cast<std::int32_t>(v)};
}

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

std::string string_of_order(const Order& o) {
    if (!o.action) return o.name + " " + o.ac_id;
    const std::string text = Tasks_status::string_of_action(*o.action);  // "SCAN x1=..."
    // The action text begins with the action's name, which is cut off so the id can go between:
    // "SCAN x1=5" for aircraft 2 becomes "SCAN 2 x1=5".
    return o.name + " " + o.ac_id + text.substr(o.action->name.size());
}

// Orders without an action carry the id alone; SCAN carries two corners, any other action one
// point, and both end with z.
Vexo::Values values_of_order(const Order& o) {
    Vexo::Values values{{"ac_id", Vexo::String{o.ac_id}}};
    if (!o.action) return values;
    const Tasks_status::action& a = *o.action;
    if (a.name == "SCAN") {
        for (auto [name, v] : {std::pair{"x1", a.x1}, {"y1", a.y1}, {"x2", a.x2}, {"y2", a.y2}})
            values.emplace_back(name, int32_of(v));
    } else {
        values.emplace_back("x", int32_of(a.x));
        values.emplace_back("y", int32_of(a.y));
    }
    values.emplace_back("z", int32_of(a.z));
    return values;
}

// A repeated id is entered once. The list of aircraft does not grow after this, so pointers from
// find stay valid.
Machine::Machine(const std::vector<std::string>& ids, std::vector<Mission::goal> goals) : pending_(std::move(goals)) {
    for (const std::string& id : ids)
        if (!find(id)) {
            Aircraft a;
            a.id = id;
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

// Landing is left out because such an aircraft already has its land order; update relies on this
// to avoid sending a second one.
bool Machine::airborne(const Aircraft& a) const {
    return a.phase == Phase::Taking_off || a.phase == Phase::Flying || a.phase == Phase::Acting;
}

// Takes the first goal in plan order that still has an unclaimed copy in pending_. A goal pending
// twice with one aircraft on it gives 2 <= 1, so it may be taken; pending once gives 1 <= 1, so it
// is skipped. A served goal gives 0 <= 0 and is skipped too.
std::optional<Tasks_status::action> Machine::next_action(const Aircraft& a) const {
    for (const Tasks_status::action& action : a.plan) {
        std::size_t under_way = 0;
        for (const Aircraft& other : aircraft_)
            if (other.current && other.current->goal == action.goal) ++under_way;
        if (count_of(pending_, action.goal) <= under_way) continue;  // served, or taken by another
        if (count_of(a.timed_out, action.goal) > 0) continue;        // waits for planning
        return action;
    }
    return std::nullopt;
}

void Machine::advance(Aircraft& a, Step& step, double now) {
    if (!a.available) return;
    switch (a.phase) {
        case Phase::On_ground:
            // Take-off claims no goal: current stays empty until the aircraft flies, so another
            // may take the goal meanwhile.
            if (next_action(a)) {
                step.orders.push_back({a.id, takeoff_order, std::nullopt});
                a.phase = Phase::Taking_off;
                a.ordered_at = now;
            }
            return;
        case Phase::Flying:
            if (std::optional<Tasks_status::action> action = next_action(a)) {
                step.orders.push_back({a.id, action->name, action});
                a.current = std::move(action);
                a.phase = Phase::Acting;
                a.ordered_at = now;
            } else if (settled_) {
                step.orders.push_back({a.id, land_order, std::nullopt});
                a.phase = Phase::Landing;
                a.ordered_at = now;
                // This may clear settled_, so a second idle aircraft later in the same round is
                // not landed but waits for the new plan.
                retire(a, step);
            }
            return;
        default:
            return;
    }
}

void Machine::advance(Step& step, double now) {
    // An aircraft's move can change what the others may do (a goal taken or
    // freed), so go round until nothing more is sent.
    std::size_t sent;
    // The loop ends because every order moves its aircraft to a phase that advance does not leave,
    // so each aircraft gets at most one order per call.
    do {
        sent = step.orders.size();
        for (Aircraft& a : aircraft_) advance(a, step, now);
    } while (step.orders.size() != sent);
    if (!step.orders.empty()) step.used = true;
}

// All plans and availabilities are stored before anything advances, so no aircraft is ordered on a
// mix of old and new plans. Unknown ids are ignored.
Step Machine::update(const std::vector<Aircraft_view>& acs, bool settled, double now) {
    Step step;
    for (const Aircraft_view& view : acs) {
        Aircraft* a = find(view.id);
        if (!a) continue;
        a->plan = view.plan;
        // Only the change from available to unavailable acts. Clearing current frees the goal,
        // which is still pending, for the others.
        if (a->available && !view.available) {
            step.used = true;
            a->current.reset();
            if (airborne(*a)) {
                step.orders.push_back({a->id, land_order, std::nullopt});
                a->phase = Phase::Landing;
                a->ordered_at = now;
            }
        }
        a->available = view.available;
    }
    settled_ = settled;
    // A settled planning has seen every timeout so far.
    if (settled_)
        for (Aircraft& a : aircraft_) a.timed_out.clear();
    advance(step, now);
    return step;
}

// With no goals pending, settled_ is kept, so the remaining aircraft can land without another
// round of planning.
void Machine::retire(Aircraft& a, Step& step) {
    step.retired.push_back(a.id);
    if (pending_.empty()) return;
    // Its plan may hold goals that only planning can give to the others.
    settled_ = false;
    step.restart = true;
}

// Needs a current action, which every aircraft in Acting has. It is copied first because the reset
// destroys it.
void Machine::outcome(Aircraft& a, bool success, Step& step) {
    const Tasks_status::action action = *a.current;
    a.current.reset();
    a.phase = Phase::Flying;
    if (success) {
        auto it = std::find(pending_.begin(), pending_.end(), action.goal);
        // One copy is erased, so a goal listed twice must be served twice.
        if (it != pending_.end()) pending_.erase(it);
        step.served.push_back({a.id, action});
    } else {
        // The goal stays pending and is barred to this aircraft only; another with it in its plan
        // may take it at once.
        a.timed_out.push_back(action.goal);
        settled_ = false;  // until the planning asked for here has settled
        step.restart = true;
    }
    step.used = true;
}

// An event counts only in a phase that expects it; otherwise the Step comes back empty and nothing
// advances.
Step Machine::event(const std::string& id, const std::string& event, double now) {
    Step step;
    Aircraft* a = find(id);
    if (!a) return step;
    if (event == ready_event && a->phase == Phase::Waiting_ready) {
        a->phase = Phase::On_ground;
        step.used = true;
    } else if (event == flying_event && a->phase == Phase::Taking_off) {
        a->phase = Phase::Flying;
        step.used = true;
    } else if (event == landed_event && a->phase != Phase::Landed) {
        // Landed by someone else: retire it here. One we sent to land was
        // retired with the order.
        if (a->phase != Phase::Landing) retire(*a, step);
        a->phase = Phase::Landed;
        a->current.reset();
        step.used = true;
    } else if ((event == success_event || event == timeout_event) && a->phase == Phase::Acting &&
               now - a->ordered_at >= stray_outcome_seconds) {
        // An outcome sooner than stray_outcome_seconds after the order never gets here, so it is
        // not credited to the action just ordered.
        outcome(*a, event == success_event, step);
    }
    if (step.used) advance(step, now);
    return step;
}

// An aircraft in the air or landing keeps the mission open, as does an available one on the ground
// with a goal to take. One still waiting to be ready with an empty plan does not.
bool Machine::finished() const {
    if (!settled_) return false;
    for (const Aircraft& a : aircraft_) {
        if (a.phase == Phase::Landed) continue;
        const bool on_ground = a.phase == Phase::Waiting_ready || a.phase == Phase::On_ground;
        if (on_ground && (!a.available || !next_action(a))) continue;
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

namespace {

std::vector<std::string> ids_of(const Tasks_status::Aircraft_list& acs) {
    std::vector<std::string> ids;
    for (const auto& ac : acs) ids.push_back(ac->id());
    return ids;
}

}  // namespace

Runner::Runner(Tasks_status::Status& status, std::function<void()> replan, Vexo::MessageClass plan,
               std::ostream& out)
    : status_(status),
      replan_(std::move(replan)),
      plan_(std::move(plan)),
      out_(out),
      machine_(ids_of(status.aircraft()), status.current_goals()),
      goal_count_(status.current_goals().size()) {}

// A steady clock keeps the intervals right when the system time is changed.
double Runner::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

// The handler captures this, so the Runner must outlive the binding.
void Runner::bind() {
    plan_.message_bind(std::nullopt, "EVENT", [this](const std::string&, const Vexo::Values& values) {
        if (values.empty()) return;  // the message layer has reported the unreadable text
        try {
            const std::string id = Vexo::string_assoc("ac_id", values);
            const std::string event = Vexo::string_assoc("event", values);
            const Step step = machine_.event(id, event, now());
            if (step.used) Logger::write(out_, log_source, id + " " + event + "\n");
            carry_out(step);
        } catch (const std::exception& e) {
            std::cerr << "decision: EVENT: " << errors::describe(e) << std::endl;
        }
    });
}

void Runner::update(bool settled) {
    const Tasks_status::Aircraft_list& acs = status_.aircraft();
    const auto plans = status_.plans();
    std::vector<Aircraft_view> views;
    // Plans are matched to aircraft by index, so both lists must be in the same order.
    for (std::size_t i = 0; i < acs.size(); ++i) views.push_back({acs[i]->id(), acs[i]->available, plans[i]});
    carry_out(machine_.update(views, settled, now()));
}

void Runner::send(const Order& o) {
    Logger::write(out_, log_source, "sends " + string_of_order(o) + "\n");
    plan_.message_send(sender_name, o.name, values_of_order(o));
}

// Served goals and retired aircraft are recorded before replan_ is called, so the new planning
// starts from the current state.
void Runner::carry_out(const Step& step) {
    for (const Served& s : step.served) {
        Logger::write(out_, log_source,
                      "goal served by " + s.ac_id + ": " + Tasks_status::string_of_action(s.action) + "\n");
        try {
            status_.mark_served(s.action.goal);
        } catch (const errors::NotFound& e) {
            // Served already (another aircraft's plan held it too): nothing to undo.
            std::cerr << "decision: " << errors::describe(e) << std::endl;
        }
    }
    for (const std::string& id : step.retired) status_.set_available(id, false);
    for (const Order& o : step.orders) send(o);
    if (step.restart) {
        Logger::write(out_, log_source, "planning again\n");
        if (replan_) replan_();
    }
    const bool finished = machine_.finished();
    if (finished && !said_finished_) {
        // Goals leave pending_ only when served, so 5 at the start and 2 pending means 3 served.
        const std::size_t served = goal_count_ - machine_.pending().size();
        Logger::write(out_, log_source,
                      "mission over: " + std::to_string(served) + " of " + std::to_string(goal_count_) +
                          " goals served\n");
    }
    // Remembering the last answer logs the end once, yet lets it be logged again if the mission
    // reopens.
    said_finished_ = finished;
}

}  // namespace Executive
