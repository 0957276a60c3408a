/*
 * Decides which order each aircraft gets next and sends it on the bus. Machine keeps a phase per
 * aircraft and turns plans, verdicts, events, reported states and flight reports into a Step:
 * orders, notes, served goals, a wish to replan. It sends nothing itself; Runner binds the
 * messages, feeds the machine and acts on the Step in carry_out(). After an input that changed
 * something, advance() hands out orders until none follows. Both share the fleet status, from
 * which plans and goals are read and to which flight states and served goals are written.
 */
#include "decision/executive/Executive.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "log/Escape.h"
#include "log/Logger.h"
#include "message/Order_values.h"
#include "message/Report_values.h"

namespace Executive {
namespace {

// The same goal may stand in a list more than once, so callers compare counts instead of asking
// whether it is present.
std::size_t count_of(const std::vector<Mission::goal>& goals, const Mission::goal& g) {
    return static_cast<std::size_t>(std::count(goals.begin(), goals.end(), g));
}

}  // namespace

const char* name_of(Phase p) {
    switch (p) {
    case Phase::Waiting_ready:
        return "Waiting_ready";
    case Phase::On_ground:
        return "On_ground";
    case Phase::Taking_off:
        return "Taking_off";
    case Phase::Flying:
        return "Flying";
    case Phase::Acting:
        return "Acting";
    case Phase::Landing:
        return "Landing";
    case Phase::Landed:
        return "Landed";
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
    // Refused here, while the message's values are being built, so that an order with such a
    // coordinate never reaches message_send().
    if (!Order_values::fits_in_32_bits(o.order))
        throw errors::InvalidArgument("Executive: coordinate out of range");
    return Order_values::values_of_order(o.ac_id, o.order);
}

// Aircraft that share an id become one entry. Nothing below adds to aircraft_ afterwards, so the
// pointers that find() returns stay valid while a step is worked out.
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
        if (a.id == id)
            return &a;
    return nullptr;
}

const Machine::Aircraft* Machine::find(const std::string& id) const {
    for (const Aircraft& a : aircraft_)
        if (a.id == id)
            return &a;
    return nullptr;
}

namespace {

// Landing belongs to neither group: a landing aircraft is not told to land again when a verdict
// takes it out, and it still keeps the mission from being finished.
bool airborne(Phase p) { return p == Phase::Taking_off || p == Phase::Flying || p == Phase::Acting; }
bool grounded(Phase p) { return p == Phase::Waiting_ready || p == Phase::On_ground || p == Phase::Landed; }

Tasks_status::Flight_state flight_of(Phase p) {
    switch (p) {
    case Phase::Waiting_ready:
    case Phase::On_ground:
        return Tasks_status::Flight_state::on_ground;
    case Phase::Taking_off:
    case Phase::Flying:
    case Phase::Acting:
        return Tasks_status::Flight_state::flying;
    case Phase::Landing:
        return Tasks_status::Flight_state::landing;
    case Phase::Landed:
        return Tasks_status::Flight_state::landed;
    }
    return Tasks_status::Flight_state::on_ground;
}

}  // namespace

// Returns the first action of the walk that this aircraft may start now, without claiming it; the
// claim is made when order() sets current.
std::optional<Tasks_status::action> Machine::next_action(const Aircraft& a) const {
    const std::vector<Mission::goal> unserved = status_.unserved_goals();
    const std::optional<Tasks_status::Record> record = status_.record(a.id);
    const int balls_left = record ? record->balls_left : 0;
    for (const Tasks_status::action& action : a.walk) {
        std::size_t under_way = 0;
        for (const Aircraft& other : aircraft_)
            if (other.current && other.current->goal == action.goal)
                ++under_way;
        // A goal listed twice and under way once gives 2 <= 1, false, so a second aircraft may
        // take it. Once two are on it, 2 <= 2 skips it. A served goal counts 0 and is skipped too.
        if (count_of(unserved, action.goal) <= under_way)
            continue;  // served, or taken by another
        if (count_of(a.timed_out, action.goal) > 0)
            continue;  // waits for planning
        // A drop planned before the last ball went to another order.
        if (std::holds_alternative<Mission::Drop>(action.goal) && balls_left <= 0)
            continue;
        return action;
    }
    return std::nullopt;
}

// Phase changes go through here, so that the flight state and the climbing flag in the status
// never lag behind the phase.
void Machine::enter(Aircraft& a, Phase p) {
    a.phase = p;
    status_.set_flight(a.id, flight_of(p));
    status_.set_climbing(a.id, p == Phase::Taking_off);
}

// Adds the order to the step and moves the aircraft to the phase that the order leads to, without
// waiting for an answer. ordered_at starts the delay after which a lost order may be sent again.
// When an action is given, the order is taken from it, together with its goal, and `o` is not
// used.
void Machine::order(Aircraft& a, Step& step, const Orders::order& o, std::optional<Tasks_status::action> action,
                    Phase next, double now) {
    step.orders.push_back(action ? order_of(a.id, *action) : Order{a.id, o, std::nullopt});
    enter(a, next);
    a.ordered_at = now;
    if (action) {
        a.current = action;
        a.receipt = false;  // until the environment says it has read this one
        status_.set_serving(a.id, action);
    }
}

// The current goal is released before the landing is ordered, so that another aircraft can take it
// in the same round of advance().
void Machine::land_now(Aircraft& a, Step& step, double now) {
    a.current.reset();
    status_.set_serving(a.id, std::nullopt);
    order(a, step, Orders::Land{}, std::nullopt, Phase::Landing, now);
}

// An aircraft without a record does not count as landing, so nothing holds back its take-off.
bool Machine::still_landing(const Aircraft& a) const {
    const std::optional<Tasks_status::Record> r = status_.record(a.id);
    return r && Tasks_status::seen_of(*r) == Tasks_status::Seen::landing;
}

void Machine::advance(Aircraft& a, Step& step, double now) {
    if (!a.available)
        return;
    // LANDED comes with the order; a take-off waits until the aircraft's
    // reports put it at rest on the ground.
    if (a.phase == Phase::Landed && still_landing(a))
        return;
    if (a.phase == Phase::On_ground || a.phase == Phase::Landed) {
        // The take-off claims no goal: two aircraft may climb for the same one, and the first to
        // be flying takes it. The other then gets its next action, or lands if none is left.
        if (next_action(a))
            order(a, step, Orders::Toff{}, std::nullopt, Phase::Taking_off, now);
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
    // The loop ends because an order puts its aircraft in Taking_off, Acting or Landing, and
    // advance() sends nothing from those phases. One call therefore gives an aircraft at most one
    // order.
    do {
        sent = step.orders.size();
        for (Aircraft& a : aircraft_)
            advance(a, step, now);
    } while (step.orders.size() != sent);
    if (!step.orders.empty())
        step.used = true;
}

// Takes over the stored plans and verdicts, then lets the aircraft move on. Called when planning
// has news or a verdict was given; `settled` tells whether the plans are final for now, which
// decides if idle aircraft may land.
Step Machine::update(bool settled, double now) {
    Step step;
    // The first record of each id gives its plan and verdict.
    std::vector<std::string> seen;
    for (const Tasks_status::Record& r : status_.records()) {
        if (std::find(seen.begin(), seen.end(), r.id) != seen.end())
            continue;
        seen.push_back(r.id);
        Aircraft* a = find(r.id);
        if (!a)
            continue;
        a->walk = Tasks_status::walk_order(r.plan);
        const bool available = r.verdict == Tasks_status::Verdict::available;
        // Acts on the change, not on the state: an aircraft already out of service gets no second
        // landing order at the next update. One made available again has nothing special done
        // here; advance() sends it up if its walk holds work.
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
        for (Aircraft& a : aircraft_)
            a.timed_out.clear();
    advance(step, now);
    return step;
}

// Ends the action under way. The aircraft must have a current action, which the Acting phase
// ensures. It goes back to Flying, from where the advance() that follows in event() picks the next
// action or a landing.
void Machine::outcome(Aircraft& a, bool success, Step& step) {
    const Tasks_status::action action = *a.current;
    a.current.reset();
    enter(a, Phase::Flying);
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
        // The goal stays unserved, so next_action() would choose it again at once; the list bars
        // it for this aircraft until planning has settled. Clearing settled_ keeps the aircraft
        // from landing in the meantime for want of other work.
        a.timed_out.push_back(action.goal);
        settled_ = false;  // until the planning asked for here has settled
        step.restart = true;
    }
    step.used = true;
}

// Moves one aircraft on by an event. An event that does not fit the phase, such as a second READY
// on the ground, or one for an unknown id, returns an unused step and changes nothing.
Step Machine::event(const std::string& id, const std::string& event, double now) {
    Step step;
    Aircraft* a = find(id);
    if (!a)
        return step;
    if (event == Plan_messages::ready_event && a->phase == Phase::Waiting_ready) {
        enter(*a, Phase::On_ground);
        step.used = true;
    } else if (event == Plan_messages::ready_event && (airborne(a->phase) || a->phase == Phase::Landing)) {
        // On the ground again without having landed: the aircraft's link
        // started over. What it was doing is lost; its goal is free, and
        // planning starts over from where it stands.
        enter(*a, Phase::On_ground);
        a->current.reset();
        status_.set_serving(a->id, std::nullopt);
        settled_ = false;
        step.restart = true;
        step.used = true;
    } else if (event == Plan_messages::flying_event && a->phase == Phase::Taking_off) {
        enter(*a, Phase::Flying);
        step.used = true;
    } else if (event == Plan_messages::landed_event && a->phase != Phase::Landed) {
        if (a->phase != Phase::Landing) {
            // Landed by someone else: out of planning until a VALID, and
            // its goals planned again for the others.
            status_.set_verdict(a->id, Tasks_status::Verdict::failed);
            // Set here as well as in the status, so that the advance() below does not send the
            // aircraft up again, and the next update() does not take the failed verdict for a new
            // one.
            a->available = false;
            if (!status_.unserved_goals().empty()) {
                settled_ = false;
                step.restart = true;
            }
        }
        enter(*a, Phase::Landed);
        a->current.reset();
        status_.set_serving(a->id, std::nullopt);
        step.used = true;
    } else if ((event == Plan_messages::success_event || event == Plan_messages::timeout_event) &&
               a->phase == Phase::Acting &&
               (a->receipt || (!receipts_ && now - a->ordered_at >= stray_outcome_seconds))) {
        outcome(*a, event == Plan_messages::success_event, step);
    }
    if (step.used)
        advance(step, now);
    return step;
}

// Finds the goal that a reported task serves, by working out the order for each unserved goal at
// this aircraft's altitude and comparing it with the task. A goal already claimed by enough other
// aircraft is passed over; nullopt means that the task matches no goal left.
std::optional<Tasks_status::action> Machine::action_of_task(const Aircraft& a, const Orders::task& t) const {
    double alt = 0.0;
    for (const auto& ac : status_.aircraft())
        if (ac->id() == a.id) {
            alt = ac->aircraft.alt;
            break;
        }
    const std::vector<Mission::goal> unserved = status_.unserved_goals();
    for (const Mission::goal& g : unserved) {
        std::optional<Tasks_status::action> planned;
        try {
            planned = status_.action_of_goal(g, alt);
        } catch (const errors::InvalidArgument&) {
            continue;  // a goal no order can serve
        }
        if (planned->order != t)
            continue;
        std::size_t under_way = 0;
        for (const Aircraft& other : aircraft_)
            if (&other != &a && other.current && other.current->goal == g)
                ++under_way;
        if (count_of(unserved, g) > under_way)
            return planned;
    }
    return std::nullopt;
}

// Adopts an aircraft that reports itself flying while the machine had it on the ground. If its
// task matches a goal, it goes on with it as Acting; otherwise it is Flying and free for new
// orders.
void Machine::take_over(Aircraft& a, const Order_values::reported_state& s, Step& step, double now) {
    std::string note = "state of " + a.id + " taken over: " + s.state;
    a.current.reset();
    Phase taken = Phase::Flying;
    if (s.task) {
        if (std::optional<Tasks_status::action> serving = action_of_task(a, *s.task)) {
            taken = Phase::Acting;
            a.current = serving;
            // The earlier time also lets state() send the order again without delay if the next
            // report names another task.
            a.ordered_at = now - stray_outcome_seconds;  // its outcome may come at once
            a.receipt = true;                            // the state names the task
            note += ", serving " + Tasks_status::string_of_action(*serving);
        } else {
            note += ", " + Orders::text_of(*s.task) + " serves no goal left";
        }
    }
    enter(a, taken);
    status_.set_serving(a.id, a.current);
    step.notes.push_back(note);
    // Without this, an aircraft taken over with no goal could be ordered to land before the new
    // plans are known.
    settled_ = false;  // planned again from where it is
    step.restart = true;
    step.used = true;
}

// Compares the state an aircraft reports with the phase held here and repairs the difference. A
// missed event is replayed through event(), an order that seems lost is sent again, and an
// aircraft found further on than expected is taken over. A state that agrees with the phase sends
// nothing by itself.
Step Machine::state(const Order_values::reported_state& s, double now) {
    namespace P = Plan_messages;
    Step step;
    Aircraft* a = find(s.ac_id);
    if (!a)
        return step;
    // The whole task must match, coordinates included; a report that still names the previous task
    // is no receipt. This comes before the branches so that it also counts when nothing else
    // changes.
    if (s.task && a->phase == Phase::Acting && a->current && *s.task == a->current->order) {
        // The receipt of the order under way.
        receipts_ = true;
        a->receipt = true;
    }
    // A report may have left before our last order arrived, so an order is taken for lost only
    // after this delay. Sending it again resets ordered_at, and the delay runs anew before another
    // attempt.
    const bool again = a->available && now - a->ordered_at >= stray_outcome_seconds;
    const std::string lost = "the environment does not know the order of " + a->id + ": sent again";
    if (s.state == P::ready_state) {
        if (a->phase == Phase::Waiting_ready)
            return event(a->id, P::ready_event, now);
        if (a->phase == Phase::Taking_off) {
            if (!again)
                return step;
            step.notes.push_back(lost);
            order(*a, step, Orders::Toff{}, std::nullopt, Phase::Taking_off, now);
        } else if (airborne(a->phase) || a->phase == Phase::Landing) {
            return event(a->id, P::ready_event, now);  // its link started over
        }
    } else if (s.state == P::flying_state) {
        if (grounded(a->phase)) {
            take_over(*a, s, step, now);
        } else if (a->phase == Phase::Taking_off) {
            return event(a->id, P::flying_event, now);
        } else if (a->phase == Phase::Acting && again && s.task != a->current->order) {
            step.notes.push_back(lost);
            order(*a, step, Orders::order_of(a->current->order), a->current, Phase::Acting, now);
        } else if (a->phase == Phase::Landing && again) {
            step.notes.push_back(lost);
            order(*a, step, Orders::Land{}, std::nullopt, Phase::Landing, now);
        }
    } else if (s.state == P::landing_state || s.state == P::landed_state) {
        if (a->phase == Phase::Taking_off) {
            // Our TOFF never reached the environment: on the ground, it
            // goes again; still on its approach, it waits for the ground.
            if (s.state == P::landing_state || !again)
                return step;
            step.notes.push_back(lost);
            order(*a, step, Orders::Toff{}, std::nullopt, Phase::Taking_off, now);
        } else if (a->phase == Phase::Waiting_ready || a->phase == Phase::On_ground) {
            // Unlike a LANDED event in these phases, this sets no failed verdict: the aircraft
            // stays available and can be sent up once it is at rest.
            enter(*a, Phase::Landed);
            step.notes.push_back("state of " + a->id + " taken over: " + s.state);
            step.used = true;
        } else if (a->phase != Phase::Landed) {
            // For a landing aircraft this completes the landing; for one Flying or Acting, event()
            // treats it as landed by someone else and takes it out of planning.
            return event(a->id, P::landed_event, now);
        }
    }
    if (!step.orders.empty())
        step.used = true;
    if (step.used)
        advance(step, now);
    return step;
}

// A new flight report can show that a landed aircraft has come to rest, which is what advance()
// waits for before a take-off. In other phases a position changes nothing here.
Step Machine::report(const std::string& id, double now) {
    Step step;
    const Aircraft* a = find(id);
    if (a && a->phase == Phase::Landed)
        advance(step, now);
    if (!step.orders.empty())
        step.used = true;
    return step;
}

// The mission is over when planning has settled and each aircraft is on the ground with nothing it
// may do. An unavailable aircraft counts as done, but only once it is down.
bool Machine::finished() const {
    if (!settled_)
        return false;
    for (const Aircraft& a : aircraft_) {
        if (grounded(a.phase) && (!a.available || !next_action(a)))
            continue;
        return false;
    }
    return true;
}

std::optional<Phase> Machine::phase(const std::string& id) const {
    const Aircraft* a = find(id);
    if (!a)
        return std::nullopt;
    return a->phase;
}

std::optional<Tasks_status::action> Machine::current(const std::string& id) const {
    const Aircraft* a = find(id);
    if (!a)
        return std::nullopt;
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

// A steady clock, so that setting the system's time neither shortens nor stretches the delays
// measured from ordered_at.
double Runner::now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count(); }

void Runner::bind(Event_listener on_event, Report_listener on_report) {
    // What goes wrong with a peer's line is one complaint, bounded per peer
    // and message, the peer's text escaped (Vexo::complain).
    plan_.message_bind_from(
        std::nullopt, Plan_messages::event,
        [this, on_event = std::move(on_event)](const ivy::Peer& from, const std::string&, const Vexo::Values& values) {
            try {
                const std::string id = Vexo::string_assoc(Plan_messages::ac_id_field, values);
                const std::string event = Vexo::string_assoc(Plan_messages::event_field, values);
                const Step step = machine_.event(id, event, now());
                if (step.used)
                    Logger::write(out_, log_source, Escape::shown(id) + " " + Escape::shown(event) + "\n");
                carry_out(step);
                if (on_event)
                    on_event(id, event);
            } catch (const std::exception& e) {
                Vexo::complain(from, "EVENT", "decision: EVENT: " + errors::describe(e));
            }
        },
        Vexo::complain_unreadable(Plan_messages::event));
    plan_.message_bind_from(
        std::nullopt, Plan_messages::state,
        [this](const ivy::Peer& from, const std::string&, const Vexo::Values& values) {
            try {
                const Order_values::reported_state s = Order_values::state_of_values(values);
                const Step step = machine_.state(s, now());
                // When the step has notes, carry_out() logs them and they already tell what the
                // state changed.
                if (step.used && step.notes.empty())
                    Logger::write(
                        out_, log_source,
                        Escape::shown(s.ac_id) + " " + Plan_messages::state + " " + Escape::shown(s.state) + "\n");
                carry_out(step);
            } catch (const std::exception& e) {
                Vexo::complain(from, Plan_messages::state, "decision: STATE: " + errors::describe(e));
            }
        },
        Vexo::complain_unreadable(Plan_messages::state));
    ground_.message_bind_from(
        std::nullopt, Ground_messages::flight_param,
        [this, on_report = std::move(on_report)](const ivy::Peer& from, const std::string&,
                                                 const Vexo::Values& values) {
            try {
                const Report_values::flight_param r = Report_values::flight_param_of_values(values);
                const std::string& id = r.ac_id;
                // Reports of aircraft outside the mission are passed over without a complaint.
                if (!status_.record(id))
                    return;
                const Local_frame::point at = Local_frame::local_of_degrees(r.where.at.lat, r.where.at.long_);
                const Tasks_status::Report report{at, r.course, r.where.alt, r.speed};
                // Stored before the machine is asked, because still_landing() reads the record
                // that this report updates.
                status_.set_report(id, report, Tasks_status::wall_seconds());
                carry_out(machine_.report(id, now()));  // a landed aircraft at rest may take off again
                if (on_report)
                    on_report(id, report);
            } catch (const std::exception& e) {
                Vexo::complain(from, Ground_messages::flight_param,
                               std::string("decision: ") + Ground_messages::flight_param + ": " + errors::describe(e));
            }
        },
        Vexo::complain_unreadable(Ground_messages::flight_param));
}

void Runner::update(bool settled) { carry_out(machine_.update(settled, now())); }

// Restores the goals served before a restart. A journal line "served 2 1 ..." marks the goal at
// index 2 as served by aircraft 1, so the goals must come in the same order at each start. A
// journal that is empty, or whose last line is "over", belongs to no mission in progress and is
// started afresh.
void Runner::keep_journal(const std::string& path) {
    journal_ = path;
    const Tasks_status::Goal_list& goals = status_.goals();
    journaled_.assign(goals.size(), false);
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
    }
    if (lines.empty() || lines.back() == "over") {
        std::ofstream fresh(path, std::ios::trunc);
        if (!fresh)
            std::cerr << "decision: cannot write " << path << ": goals served are not kept" << std::endl;
        return;
    }
    std::size_t taken = 0;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string word, id;
        std::size_t index = 0;
        // Skips a line that is cut short, an index past the list (3 when there are three goals)
        // and an index already taken, so that no goal is counted twice.
        if (!(words >> word >> index >> id) || word != "served" || index >= goals.size() || journaled_[index])
            continue;
        try {
            status_.mark_served(id, goals[index]);
            journaled_[index] = true;
            ++taken;
        } catch (const errors::NotFound&) {
            // an aircraft or goal of another mission: not ours
        }
    }
    Logger::write(out_, log_source,
                  "goals served before this start, from " + path + ": " + std::to_string(taken) + "\n");
}

void Runner::end_journal() { write_journal("over"); }

// Opens, appends and closes for each line, so that a line does not wait in a buffer for the next.
// After a failure the path is cleared: the complaint comes once and later calls do nothing.
void Runner::write_journal(const std::string& line) {
    if (journal_.empty())
        return;
    std::ofstream out(journal_, std::ios::app);
    out << line << "\n" << std::flush;
    if (!out) {
        std::cerr << "decision: cannot write " << journal_ << ": goals served are not kept" << std::endl;
        journal_.clear();
    }
}

void Runner::send(const Order& o) {
    Logger::write(out_, log_source, "sends " + string_of_order(o) + "\n");
    plan_.message_send(sender_name, Orders::name_of(o.order), values_of_order(o));
}

// Carries a step out in a fixed order: goals served are written to the journal before new orders
// leave, and replanning is asked for after them. The end of the mission is checked last, on the
// state that the step has left.
void Runner::carry_out(const Step& step) {
    for (const std::string& note : step.notes)
        Logger::write(out_, log_source, note + "\n");
    for (const Served& s : step.served) {
        Logger::write(out_, log_source,
                      "goal served by " + s.ac_id + ": " + Tasks_status::string_of_action(s.action) + "\n");
        const Tasks_status::Goal_list& goals = status_.goals();
        // Equal goals are told apart by position: if indexes 1 and 4 hold the same goal, the first
        // service writes "served 1" and the second "served 4". Without keep_journal() the list is
        // empty and nothing is written.
        for (std::size_t i = 0; i < journaled_.size(); ++i)
            if (!journaled_[i] && goals[i] == s.action.goal) {
                journaled_[i] = true;
                write_journal("served " + std::to_string(i) + " " + s.ac_id + " " +
                              Tasks_status::string_of_action(s.action));
                break;
            }
    }
    for (const Served& s : step.served_again)
        Logger::write(
            out_, log_source,
            "goal served again by " + s.ac_id + ": " + Tasks_status::string_of_action(s.action) + ": counted once\n");
    for (const Order& o : step.orders)
        send(o);
    if (step.restart) {
        Logger::write(out_, log_source, "planning again\n");
        if (replan_)
            replan_();
    }
    const bool finished = machine_.finished();
    // Said when the mission becomes finished, not at each step after it. If an aircraft gets work
    // again, the flag falls back and the end is announced anew.
    if (finished && !said_finished_) {
        Logger::write(out_, log_source,
                      "mission over: " + std::to_string(status_.served_count()) + " of " +
                          std::to_string(status_.goal_count()) + " goals served\n");
        for (const auto& [name, reason] : status_.goals_left())
            Logger::write(out_, log_source, "goal left: " + name + ": " + reason + "\n");
        write_journal("over");
    }
    said_finished_ = finished;
}

}  // namespace Executive
