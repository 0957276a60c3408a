#include "decision/fleet/Tasks_status.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "decision/fleet/Flight_times.h"
#include "errors/Errors.h"
#include "log/Logger.h"
#include "mission/Landing_rule.h"
#include "mission/Plan_messages.h"

namespace Tasks_status {
namespace {

struct Point {
    double x = 0.0, y = 0.0;
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

long score_of(const Mission::goal& g) {
    return std::visit([](const auto& v) { return v.score; }, g);
}

int count_of(long balls) { return static_cast<int>(std::clamp<long>(balls, 0, INT_MAX)); }

}  // namespace

const char* name_of(Verdict v) {
    switch (v) {
        case Verdict::available: return "available";
        case Verdict::failed: return "failed";
        case Verdict::lost: return "lost";
    }
    return "?";
}

const char* name_of(Flight_state f) {
    switch (f) {
        case Flight_state::on_ground: return "on ground";
        case Flight_state::flying: return "flying";
        case Flight_state::landing: return "landing";
        case Flight_state::landed: return "landed";
    }
    return "?";
}

const char* name_of(Seen s) {
    switch (s) {
        case Seen::not_heard: return "not heard";
        case Seen::on_ground: return "on ground";
        case Seen::flying: return "flying";
        case Seen::landing: return "landing";
        case Seen::landed: return "landed";
        case Seen::silent: return "silent";
    }
    return "?";
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Seen seen_of(const Record& r) {
    if (!r.report) return Seen::not_heard;
    if (r.silent) return Seen::silent;
    const bool landing = r.flight == Flight_state::landing || r.flight == Flight_state::landed;
    if (Landing_rule::at_rest(r.report->alt, r.report->speed)) return landing ? Seen::landed : Seen::on_ground;
    return landing ? Seen::landing : Seen::flying;
}

std::vector<action> walk_order(const std::vector<action>& plan) { return {plan.rbegin(), plan.rend()}; }

std::string name_of_goal(const Mission::goal& g) {
    if (const auto* s = std::get_if<Mission::Search>(&g)) return s->a.name;
    if (const auto* i = std::get_if<Mission::Identify>(&g)) return i->wp.name;
    return std::get<Mission::Drop>(g).wp.name;
}

Aircraft_state::Aircraft_state(const Mission::aircraft& a, Airfield::field f)
    : aircraft(a),
      field(f),
      balls(count_of(a.sensors.balls)),
      solver_count(count_of(a.sensors.balls)),
      solver_flag(a.sensors.video) {}

Start start_of(const Aircraft_state& ac) {
    const double speed = ac.aircraft.air_speed, alt = ac.aircraft.alt;
    const bool airborne = ac.flight == Flight_state::flying;
    if (airborne && ac.serving) {
        const std::vector<Local_frame::point> path = Flight_times::path_of(*ac.serving, ac.aircraft.radius);
        const double left = ac.position ? Flight_times::remaining_metres(path, *ac.position)
                                        : Flight_times::length_of(path);
        return {path.back(), left / speed};
    }
    if (airborne && ac.climb_from) {
        // Still climbing: the route starts where the climb ends, after
        // what is left of it (along the course, at the air speed).
        const Local_frame::point end = Flight_times::takeoff_end(*ac.climb_from, ac.course, speed, alt);
        const double whole = Flight_times::takeoff_seconds(alt);
        const Local_frame::point at = ac.position.value_or(*ac.climb_from);
        const double left = std::hypot(end.x - at.x, end.y - at.y) / speed;
        return {end, std::min(left, whole)};
    }
    if (airborne) return {ac.position.value_or(ac.field.home), 0.0};
    // On the ground, landed or coming down: a take-off from where it is.
    const Local_frame::point ground = ac.position.value_or(ac.field.home);
    return {Flight_times::takeoff_end(ground, ac.course, speed, alt), Flight_times::takeoff_seconds(alt)};
}

namespace {

/// A goal's entry point, exit point and the metres of its service, for an
/// aircraft of this radius (the path of its order).
struct Footprint {
    Point entry, exit;
    double service_metres = 0.0;
};

Footprint footprint_of(const Mission::goal& g, double radius) {
    const std::vector<Local_frame::point> path = Flight_times::path_of(action_of_goal(g), radius);
    return {{path.front().x, path.front().y}, {path.back().x, path.back().y}, Flight_times::length_of(path)};
}

double leg_or_longest(double seconds) { return std::min(seconds, Model::max_leg_seconds); }

}  // namespace

Model::Planning_times planning_times_of(const Aircraft_list& acs, const std::vector<Start>& starts,
                                        const Goal_list& goals) {
    const std::size_t g = goals.size(), a_count = acs.size(), n = g + 2 * a_count;
    Model::Planning_times times;
    for (const auto& goal : goals) times.scores.push_back(score_of(goal));
    for (std::size_t a = 0; a < a_count; ++a) {
        const Mission::aircraft& ac = acs[a]->aircraft;
        const double speed = ac.air_speed;
        const Point touchdown{acs[a]->field.touchdown.x, acs[a]->field.touchdown.y};
        const Point start{starts[a].at.x, starts[a].at.y};
        std::vector<Footprint> nodes(n, Footprint{start, start, 0.0});
        for (std::size_t k = 0; k < g; ++k) nodes[k] = footprint_of(goals[k], ac.radius);
        std::vector<std::vector<double>> matrix(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            const bool from_start = i >= g + a_count;
            const double before = from_start ? starts[a].seconds : 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (i == j) continue;
                const bool to_stop = g <= j && j < g + a_count;
                const double seconds =
                    to_stop ? Flight_times::landing_seconds({nodes[i].exit.x, nodes[i].exit.y},
                                                            {touchdown.x, touchdown.y}, speed, ac.alt)
                            : (distance(nodes[i].exit, nodes[j].entry) + nodes[j].service_metres) / speed;
                matrix[i][j] = leg_or_longest(before + seconds);
            }
        }
        times.seconds.push_back(std::move(matrix));
    }
    return times;
}

Model::Planning_times planning_times_of(const Aircraft_list& acs, const Goal_list& goals) {
    std::vector<Start> starts;
    for (const auto& ac : acs) starts.push_back(start_of(*ac));
    return planning_times_of(acs, starts, goals);
}

Status::Status(const Mission::mission& m, Tasks_synchro::Synchro& synchro, std::map<std::string, Airfield::field> fields,
               std::ostream& diagnostics, std::ostream* log)
    : synchro_(synchro),
      diagnostics_(diagnostics),
      log_(log),
      goals_(m.goals),
      served_(m.goals.size(), false),
      set_aside_(m.goals.size()) {
    for (const auto& a : m.aircrafts) {
        if (!(std::isfinite(a.air_speed) && a.air_speed > 0.0))
            throw errors::InvalidArgument("Tasks_status: air speed of aircraft " + a.id + " is not positive");
        auto field = fields.find(a.id);
        acs_.push_back(std::make_shared<Aircraft_state>(a, field == fields.end() ? Airfield::field{} : field->second));
    }
}

namespace {

std::optional<double> task_seconds_left(const Aircraft_state& ac) {
    if (!ac.serving || !ac.position) return std::nullopt;
    const std::vector<Local_frame::point> path = Flight_times::path_of(*ac.serving, ac.aircraft.radius);
    return Flight_times::remaining_metres(path, *ac.position) / ac.aircraft.air_speed;
}

Record record_of(const Aircraft_state& ac) {
    return {ac.id(),    ac.verdict,       ac.flight,   ac.position, ac.serving,
            ac.served,  ac.plan,          ac.solver_count,          ac.report,
            ac.heard_at, ac.silent,       task_seconds_left(ac)};
}

}  // namespace

std::vector<Record> Status::records() const {
    std::lock_guard held(synchro_.planning_lock);
    std::vector<Record> result;
    for (const auto& ac : acs_) result.push_back(record_of(*ac));
    return result;
}

std::optional<Record> Status::record(const std::string& id) const {
    std::lock_guard held(synchro_.planning_lock);
    for (const auto& ac : acs_)
        if (ac->id() == id) return record_of(*ac);
    return std::nullopt;
}

namespace {

/// solver_count from what the record says: the balls less the drops served
/// and the one under way. Planning_lock held.
void count_balls(Aircraft_state& ac) {
    long used = std::count_if(ac.served.begin(), ac.served.end(),
                              [](const Mission::goal& g) { return std::holds_alternative<Mission::Drop>(g); });
    if (ac.serving && std::holds_alternative<Mission::Drop>(ac.serving->goal)) ++used;
    ac.solver_count = static_cast<int>(std::max<long>(0, ac.balls - used));
}

}  // namespace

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

bool Status::set_position(const std::string& id, Local_frame::point at, double course_deg) {
    return change(id, [at, course_deg](Aircraft_state& ac) {
        ac.position = at;
        ac.course = course_deg;
    });
}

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
        const bool silent = ac->report && now - ac->heard_at >= silent_seconds;
        if (silent == ac->silent) continue;
        ac->silent = silent;
        // A repeated id changes with its first record: told once.
        const bool told = std::any_of(changes.begin(), changes.end(), [&](const Silence_change& c) { return c.id == ac->id(); });
        if (!told) changes.push_back({ac->id(), silent, silent ? now - ac->heard_at : 0.0});
    }
    return changes;
}

bool Status::set_serving(const std::string& id, std::optional<action> a) {
    return change(id, [&a](Aircraft_state& ac) {
        ac.serving = a;
        count_balls(ac);
    });
}

bool Status::set_climbing(const std::string& id, bool climbing) {
    return change(id, [climbing](Aircraft_state& ac) {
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
    return r && r->verdict == Verdict::available;
}

void Status::mark_served(const std::string& id, const Mission::goal& g) {
    std::lock_guard held(synchro_.planning_lock);
    std::size_t k = 0;
    while (k < goals_.size() && (served_[k] || !(goals_[k] == g))) ++k;
    if (k == goals_.size()) throw errors::NotFound("Tasks_status: no such goal to serve");
    served_[k] = true;
    for (const auto& ac : acs_) {
        if (ac->id() != id) continue;
        ac->served.push_back(g);
        ac->serving.reset();
        count_balls(*ac);
    }
}

std::size_t Status::served_count() const {
    std::lock_guard held(synchro_.planning_lock);
    return static_cast<std::size_t>(std::count(served_.begin(), served_.end(), true));
}

Goal_list Status::unserved_goals() const {
    std::lock_guard held(synchro_.planning_lock);
    Goal_list result;
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (!served_[k]) result.push_back(goals_[k]);
    return result;
}

std::vector<std::pair<std::string, std::string>> Status::goals_left() const {
    std::lock_guard held(synchro_.planning_lock);
    std::vector<std::pair<std::string, std::string>> result;
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (!served_[k]) result.emplace_back(name_of_goal(goals_[k]), set_aside_[k].empty() ? "not served" : set_aside_[k]);
    return result;
}

std::vector<std::vector<action>> Status::plans() const {
    std::lock_guard held(synchro_.planning_lock);
    std::vector<std::vector<action>> result;
    for (const auto& ac : acs_) result.push_back(ac->plan);
    return result;
}

Aircraft_list Status::get_available_acs() {
    std::lock_guard held(synchro_.planning_lock);
    Aircraft_list result;
    for (const auto& ac : acs_)
        if (ac->verdict == Verdict::available) result.push_back(ac);
    return result;
}

std::optional<std::string> Status::reason_to_set_aside(const Mission::goal& g, const Aircraft_list& acs,
                                                       const std::vector<Start>& starts) const {
    const bool drop = std::holds_alternative<Mission::Drop>(g);
    const std::string who = drop ? "no aircraft with a ball left" : "no aircraft with video";
    bool capable = false;
    for (std::size_t a = 0; a < acs.size(); ++a) {
        const Aircraft_state& ac = *acs[a];
        if (drop ? ac.solver_count <= 0 : !ac.solver_flag) continue;
        capable = true;
        const Footprint f = footprint_of(g, ac.aircraft.radius);
        const double seconds =
            starts[a].seconds + (distance({starts[a].at.x, starts[a].at.y}, f.entry) + f.service_metres) /
                                    ac.aircraft.air_speed;
        if (seconds <= Model::max_leg_seconds) return std::nullopt;
    }
    if (!capable) return who;
    std::ostringstream limit;
    limit << Model::max_leg_seconds;
    return who + " can reach it within " + limit.str() + " s";
}

Goal_list Status::current_goals() {
    std::lock_guard held(synchro_.planning_lock);
    Aircraft_list available;
    std::vector<Start> starts;
    Goal_list under_way;
    for (const auto& ac : acs_) {
        if (ac->verdict != Verdict::available) continue;
        available.push_back(ac);
        starts.push_back(start_of(*ac));
        if (ac->serving) under_way.push_back(ac->serving->goal);
    }
    Goal_list result;
    for (std::size_t k = 0; k < goals_.size(); ++k) {
        if (served_[k]) continue;
        // A goal under way stays with its aircraft (as many as listed).
        auto it = std::find(under_way.begin(), under_way.end(), goals_[k]);
        if (it != under_way.end()) {
            under_way.erase(it);
            continue;
        }
        const std::optional<std::string> reason = reason_to_set_aside(goals_[k], available, starts);
        if (reason && *reason != set_aside_[k])
            diagnostics_ << "decision: goal " << name_of_goal(goals_[k]) << ": " << *reason << std::endl;
        set_aside_[k] = reason.value_or("");
        if (!reason) result.push_back(goals_[k]);
    }
    return result;
}

Model::Planning_times Status::get_planning_times(const std::pair<Aircraft_list, Goal_list>& run) {
    std::vector<Start> starts;
    {
        std::lock_guard held(synchro_.planning_lock);
        for (const auto& ac : run.first) starts.push_back(start_of(*ac));
    }
    if (log_)
        for (std::size_t a = 0; a < starts.size(); ++a) {
            std::ostringstream line;
            line << std::fixed << std::setprecision(0) << "start of " << run.first[a]->id() << ": x=" << starts[a].at.x
                 << " y=" << starts[a].at.y << std::setprecision(1) << " after " << starts[a].seconds << " s\n";
            Logger::write(*log_, "deliberative", line.str());
        }
    return planning_times_of(run.first, starts, run.second);
}

action Status::action_of_goal(const Mission::goal& g, double alt) { return Tasks_status::action_of_goal(g, alt); }

}  // namespace Tasks_status
