/*
 * Keeps the aircraft records and the goals' book behind one lock. Reports, verdicts and orders
 * come in through setters, most of them built on change(), while readers get copies or shared
 * pointers. A planning run asks for aircraft and goals, then hands both back to get the times;
 * each of these calls locks for itself, so records may change between them. The private helpers
 * expect the lock to be held already and must not take it, because std::mutex is not recursive.
 */
#include "decision/fleet/Tasks_status.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "decision/fleet/Flight_times.h"
#include "errors/Errors.h"
#include "log/Logger.h"
#include "mission/Landing_rule.h"

namespace Tasks_status {

const char* name_of(Seen s) {
    switch (s) {
    case Seen::not_heard:
        return "not heard";
    case Seen::on_ground:
        return "on ground";
    case Seen::flying:
        return "flying";
    case Seen::landing:
        return "landing";
    case Seen::landed:
        return "landed";
    case Seen::silent:
        return "silent";
    }
    return "?";
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The order of the tests matters: silence hides whatever the last report showed, and only then do
// altitude and speed decide. The executive's state alone never makes an aircraft landed: with
// flight at landed but a last report not at rest, the result is still landing.
Seen seen_of(const Record& r) {
    if (!r.report)
        return Seen::not_heard;
    if (r.silent)
        return Seen::silent;
    const bool landing = r.flight == Flight_state::landing || r.flight == Flight_state::landed;
    if (Landing_rule::at_rest(r.report->alt, r.report->speed))
        return landing ? Seen::landed : Seen::on_ground;
    return landing ? Seen::landing : Seen::flying;
}

std::vector<action> walk_order(const std::vector<action>& plan) { return {plan.rbegin(), plan.rend()}; }

Status::Status(const Mission::mission& m, Tasks_synchro::Synchro& synchro,
               std::map<std::string, Airfield::field> fields, std::ostream& diagnostics, std::ostream* log)
    : synchro_(synchro), diagnostics_(diagnostics), log_(log), book_(m.goals) {
    for (const auto& a : m.aircrafts) {
        // task_seconds_left divides by this speed, so zero, NaN and infinity are refused before a
        // record exists.
        if (!(std::isfinite(a.air_speed) && a.air_speed > 0.0))
            throw errors::InvalidArgument("Tasks_status: air speed of aircraft " + a.id + " is not positive");
        auto field = fields.find(a.id);
        acs_.push_back(std::make_shared<Aircraft_state>(a, field == fields.end() ? Airfield::field{} : field->second));
    }
}

namespace {

// Metres left along the path of the action, flown at constant air speed: 600 m at 20 m/s gives 30
// s. Reads the record, so the caller holds planning_lock.
std::optional<double> task_seconds_left(const Aircraft_state& ac) {
    if (!ac.serving || !ac.position)
        return std::nullopt;
    const std::vector<Local_frame::point> path = Flight_times::path_of(*ac.serving, ac.aircraft.radius);
    return Flight_times::remaining_metres(path, *ac.position) / ac.aircraft.air_speed;
}

Record record_of(const Aircraft_state& ac) {
    // Filled by position: the order must match Record's members, and a field added there needs its
    // place here.
    return {ac.id(), ac.verdict,      ac.flight, ac.position, ac.serving, ac.served,
            ac.plan, ac.solver_count, ac.report, ac.heard_at, ac.silent,  task_seconds_left(ac)};
}

}  // namespace

std::vector<Record> Status::records() const {
    std::lock_guard held(synchro_.planning_lock);
    std::vector<Record> result;
    for (const auto& ac : acs_)
        result.push_back(record_of(*ac));
    return result;
}

std::optional<Record> Status::record(const std::string& id) const {
    std::lock_guard held(synchro_.planning_lock);
    for (const auto& ac : acs_)
        if (ac->id() == id)
            return record_of(*ac);
    return std::nullopt;
}

namespace {

/// solver_count from what the record says: the balls less the drops served
/// and the one under way. Planning_lock held.
void count_balls(Aircraft_state& ac) {
    // Counted afresh from the served goals each time, so repeated calls cannot drift. With 3
    // balls, one drop served and one under way, used is 2 and 1 is left; more drops than balls
    // gives 0, not a negative count.
    long used = std::count_if(ac.served.begin(), ac.served.end(),
                              [](const Mission::goal& g) { return std::holds_alternative<Mission::Drop>(g); });
    if (ac.serving && std::holds_alternative<Mission::Drop>(ac.serving->goal))
        ++used;
    ac.solver_count = static_cast<int>(std::max<long>(0, ac.balls - used));
}

}  // namespace

// Does not stop at the first match, since an id may be listed twice. f runs with planning_lock
// held, so it must not call a public method that locks: that would deadlock.
template <class F>
bool Status::change(const std::string& id, F f) {
    std::lock_guard held(synchro_.planning_lock);
    bool known = false;
    for (const auto& ac : acs_)
        if (ac->id() == id) {
            f(*ac);
            known = true;
        }
    return known;
}

bool Status::set_verdict(const std::string& id, Verdict v) {
    return change(id, [v](Aircraft_state& ac) { ac.verdict = v; });
}

bool Status::set_flight(const std::string& id, Flight_state f) {
    return change(id, [f](Aircraft_state& ac) { ac.flight = f; });
}

// Leaves report and heard_at alone, so a position set here neither makes an aircraft heard nor
// ends its silence.
bool Status::set_position(const std::string& id, Local_frame::point at, double course_deg) {
    return change(id, [at, course_deg](Aircraft_state& ac) {
        ac.position = at;
        ac.course = course_deg;
    });
}

// Does not clear the silent mark: the next watch_silence sees the newer heard_at, clears it and
// returns the change.
bool Status::set_report(const std::string& id, const Report& r, double now) {
    return change(id, [&r, now](Aircraft_state& ac) {
        ac.position = r.at;
        ac.course = r.course;
        ac.report = r;
        ac.heard_at = now;
    });
}

std::vector<Silence_change> Status::watch_silence(double now) {
    std::lock_guard held(synchro_.planning_lock);
    std::vector<Silence_change> changes;
    for (const auto& ac : acs_) {
        // Heard at 10.0, an aircraft is silent from 13.0 on, the limit included. One never heard
        // has no report and is never silent. now must come from the same clock as heard_at.
        const bool silent = ac->report && now - ac->heard_at >= silent_seconds;
        if (silent == ac->silent)
            continue;
        ac->silent = silent;
        // A repeated id changes with its first record: told once.
        const bool told =
            std::any_of(changes.begin(), changes.end(), [&](const Silence_change& c) { return c.id == ac->id(); });
        if (!told)
            changes.push_back({ac->id(), silent, silent ? now - ac->heard_at : 0.0});
    }
    return changes;
}

bool Status::set_serving(const std::string& id, std::optional<action> a) {
    return change(id, [&a](Aircraft_state& ac) {
        // The balls are recounted in the same locked step, because a drop under way already uses
        // one and giving it up returns it.
        ac.serving = a;
        count_balls(ac);
    });
}

bool Status::set_climbing(const std::string& id, bool climbing) {
    return change(id, [climbing](Aircraft_state& ac) {
        // The start of the climb is fixed at this moment; later reports move position but not
        // climb_from.
        if (climbing)
            ac.climb_from = ac.position.value_or(ac.field.home);
        else
            ac.climb_from.reset();
    });
}

bool Status::set_available(const std::string& id, bool available) {
    // FAIL and LOST have the same effect on planning; a caller that knows
    // which one uses set_verdict.
    return set_verdict(id, available ? Verdict::available : Verdict::failed);
}

bool Status::is_available(const std::string& id) const {
    std::optional<Record> r = record(id);
    // An unknown id counts as not available; for a repeated id the first record answers.
    return r && r->verdict == Verdict::available;
}

void Status::mark_served(const std::string& id, const Mission::goal& g) {
    std::lock_guard held(synchro_.planning_lock);
    // The book goes first: when it raises for a goal it cannot mark, no record has been touched.
    book_.mark_served(g);
    for (const auto& ac : acs_) {
        if (ac->id() != id)
            continue;
        ac->served.push_back(g);
        // Cleared before the recount, or the drop would count both as served and as under way.
        // With 3 balls, starting a drop leaves 2 and serving it still leaves 2.
        ac->serving.reset();
        count_balls(*ac);
    }
}

std::size_t Status::served_count() const {
    std::lock_guard held(synchro_.planning_lock);
    return book_.served_count();
}

std::size_t Status::goal_count() const { return book_.goal_count(); }

// The book's goals never change: read without the lock.
const Goal_list& Status::goals() const { return book_.goals(); }

Goal_list Status::unserved_goals() const {
    std::lock_guard held(synchro_.planning_lock);
    return book_.unserved();
}

std::vector<std::pair<std::string, std::string>> Status::goals_left() const {
    std::lock_guard held(synchro_.planning_lock);
    return book_.goals_left();
}

std::vector<std::vector<action>> Status::plans() const {
    std::lock_guard held(synchro_.planning_lock);
    std::vector<std::vector<action>> result;
    for (const auto& ac : acs_)
        result.push_back(ac->plan);
    return result;
}

// The pointers lead to the live records, not copies: reading their changing fields after this
// returns needs the lock again.
Aircraft_list Status::get_available_acs() {
    std::lock_guard held(synchro_.planning_lock);
    Aircraft_list result;
    for (const auto& ac : acs_)
        if (ac->verdict == Verdict::available)
            result.push_back(ac);
    return result;
}

// Pairs each open goal's index in the book with the reason to set it aside, nullopt meaning it can
// be planned. A goal under way on an aircraft that is no longer available is not collected, so it
// opens again for the others. With no aircraft available, every open goal gets a reason.
std::vector<std::pair<std::size_t, std::optional<std::string>>> Status::open_goals() const {
    Aircraft_list available;
    std::vector<Start> starts;
    Goal_list under_way;
    for (const auto& ac : acs_) {
        if (ac->verdict != Verdict::available)
            continue;
        available.push_back(ac);
        // Pushed together with available, so that the two lists keep matching indexes.
        starts.push_back(start_of(*ac));
        if (ac->serving)
            under_way.push_back(ac->serving->goal);
    }
    std::vector<std::pair<std::size_t, std::optional<std::string>>> open;
    for (std::size_t k : book_.open_goals(std::move(under_way)))
        open.emplace_back(k, reason_to_set_aside(book_.goals()[k], available, starts));
    return open;
}

Goal_list Status::current_goals() {
    std::lock_guard held(synchro_.planning_lock);
    Goal_list result;
    for (const auto& [k, reason] : open_goals())
        if (!reason)
            result.push_back(book_.goals()[k]);
    return result;
}

void Status::tell_set_aside() {
    std::lock_guard held(synchro_.planning_lock);
    // Goals without a reason are passed to the book too. The dereference below relies on
    // note_reason returning true only when a reason is present.
    for (const auto& [k, reason] : open_goals())
        if (book_.note_reason(k, reason))
            diagnostics_ << set_aside_line(book_.goals()[k], *reason) << std::endl;
}

Model::Planning_times Status::get_planning_times(const std::pair<Aircraft_list, Goal_list>& run,
                                                 const Build_limit& limit) {
    std::vector<Start> starts;
    {
        // Only the starts are taken under the lock. The times are built from these copies after it
        // is released, so reports and verdicts are not held up by a long build.
        std::lock_guard held(synchro_.planning_lock);
        for (const auto& ac : run.first)
            starts.push_back(start_of(*ac));
    }
    if (log_)
        for (std::size_t a = 0; a < starts.size(); ++a) {
            std::ostringstream line;
            line << std::fixed << std::setprecision(0) << "start of " << run.first[a]->id() << ": x=" << starts[a].at.x
                 << " y=" << starts[a].at.y << std::setprecision(1) << " after " << starts[a].seconds << " s\n";
            Logger::write(*log_, "deliberative", line.str());
        }
    return planning_times_of(run.first, starts, run.second, limit);
}

// The namespace must be spelled out: the bare name would find this method and call itself without
// end.
action Status::action_of_goal(const Mission::goal& g, double alt) { return Tasks_status::action_of_goal(g, alt); }

}  // namespace Tasks_status
