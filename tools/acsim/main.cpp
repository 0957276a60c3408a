// acsim: simulated aircraft on the bus, standing in for the aircraft and
// their ground station. Each aircraft of the mission reads its flight plan,
// starts on the ground in block "init" and flies its blocks (acsim/Flight.h);
// under its own id as the sender it reports NAV_STATUS and FLIGHT_PARAM
// ("ground") four times per second of wall time, NAV_STATUS again whenever it
// changes block, and DONE_ONCE ("telemetry") after each sweep of a scan and
// each loop of an eight. It obeys JUMP_TO_BLOCK and MOVE_WAYPOINT for its id.
//
//     acsim [-b BUS] [-m MISSION_FILE] [-a AIRCRAFT_ID]... [-t TIME_SCALE]
//
// The time scale is simulated seconds per second of wall time: -t 20 flies
// a twenty-minute mission in one minute. The reports stay at four per
// second of wall time whatever the scale; each one covers scale / 4
// simulated seconds.
//
// Progress lines on standard output, diagnostics on standard error. A
// peer's Die frame ("acsim: told to quit by PEER@HOST" on standard error),
// SIGHUP, SIGINT and SIGTERM leave the bus and end the program with status
// 0; SIGPIPE is ignored; a failure at start-up prints its kind and text and
// ends it with status 2.

#include <glib.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acsim/Flight.h"
#include "acsim/FlightPlan.h"
#include "acsim/Reports.h"
#include "common/Bus_session.h"
#include "env/Env.h"
#include "errors/Errors.h"
#include "log/Complaints.h"
#include "log/Escape.h"
#include "geo/Local_frame.h"
#include "ivy/Agent.h"
#include "message/MessageClass.h"
#include "mission/Mission_xml.h"

namespace {

constexpr const char* program = "acsim";
/// Wall time between two reports, milliseconds (250: four per second).
constexpr guint report_period_ms = 250;
/// The longest wall time one report may cover, seconds: after a stall (the
/// process stopped, the machine suspended) the aircraft does not jump ahead.
constexpr double max_wall_slice = 1.0;

const Tool_options::spec options{
    program,
    "",
    {Bus_session::bus_option(),
     Bus_session::mission_option(),
     {'a', "aircraft", "ID", "Fly this aircraft of the mission (repeat for more; default every aircraft)"},
     {'t', "time-scale", "SCALE", "Simulated seconds per second of wall time (default 1)"}},
    "Each aircraft reports NAV_STATUS and FLIGHT_PARAM four times per second of wall time\n"
    "under its id, and DONE_ONCE after each sweep of a scan and each loop of an eight.\n"};

struct simulated {
    std::string id;
    Flight::aircraft flight;
};

struct simulator {
    Vexo::MessageClass& ground;
    Vexo::MessageClass& telemetry;
    std::vector<simulated> aircraft;
    double time_scale = 1.0;
    gint64 last_tick_us = 0;

    simulated* find(const std::string& id) {
        for (simulated& s : aircraft)
            if (s.id == id) return &s;
        return nullptr;
    }
};

void send(Vexo::MessageClass& c, const std::string& sender, const char* name, const Vexo::Values& values) {
    try {
        c.message_send(sender, name, values);
    } catch (const std::exception& e) {
        std::cerr << program << ": " << name << " of " << sender << ": " << errors::describe(e) << std::endl;
    }
}

void report_block(simulator& sim, const simulated& s, std::optional<int> entered = std::nullopt) {
    try {
        send(sim.ground, s.id, "NAV_STATUS", Reports::nav_status(s.id, s.flight, entered));
    } catch (const std::exception& e) {
        std::cerr << program << ": NAV_STATUS of " << s.id << ": " << errors::describe(e) << std::endl;
    }
}

void report_position(simulator& sim, const simulated& s) {
    try {
        send(sim.ground, s.id, "FLIGHT_PARAM", Reports::flight_param(s.id, s.flight));
    } catch (const std::exception& e) {
        std::cerr << program << ": FLIGHT_PARAM of " << s.id << ": " << errors::describe(e) << std::endl;
    }
}

void fly(simulator& sim, simulated& s, double seconds) {
    for (const Flight::event& e : s.flight.advance(seconds)) {
        if (e.what == Flight::event::kind::DoneOnce) {
            std::cout << program << ": " << s.id << " DONE_ONCE in " << s.flight.block_name() << std::endl;
            send(sim.telemetry, s.id, "DONE_ONCE", {});
        } else {
            std::cout << program << ": " << s.id << " goes to block " << e.block << std::endl;
            report_block(sim, s, e.block);
        }
    }
}

gboolean on_tick(gpointer data) {
    simulator& sim = *static_cast<simulator*>(data);
    const gint64 now = g_get_monotonic_time();
    const double wall = std::min(static_cast<double>(now - sim.last_tick_us) / G_USEC_PER_SEC, max_wall_slice);
    sim.last_tick_us = now;
    for (simulated& s : sim.aircraft) {
        fly(sim, s, wall * sim.time_scale);
        report_block(sim, s);
        report_position(sim, s);
    }
    return G_SOURCE_CONTINUE;
}

/// Runs a bus handler; what it raises is printed and the bus goes on.
void guarded(const char* message, const Vexo::Values& values, const std::function<void()>& body) {
    if (values.empty()) return;  // the message layer has printed why
    try {
        body();
    } catch (const std::exception& e) {
        // Bounded and escaped: the order came from a peer.
        Complaints::standard_error().complain("bus", message,
                                              std::string(program) + ": " + message + ": " +
                                                  Escape::shown(errors::describe(e)));
    }
}

void bind_orders(simulator& sim) {
    sim.ground.message_bind(std::nullopt, "JUMP_TO_BLOCK", [&sim](const std::string&, const Vexo::Values& v) {
        guarded("JUMP_TO_BLOCK", v, [&] {
            simulated* s = sim.find(Vexo::string_assoc("ac_id", v));
            if (s == nullptr) return;
            const long block = Vexo::int_assoc("block_id", v);
            if (!s->flight.jump_to_block(static_cast<int>(block))) {
                std::cerr << program << ": aircraft " << s->id << " has no block " << block << std::endl;
                return;
            }
            std::cout << program << ": " << s->id << " jumps to block " << block << " (" << s->flight.block_name()
                      << ")" << std::endl;
            report_block(sim, *s);
        });
    });
    sim.ground.message_bind(std::nullopt, "MOVE_WAYPOINT", [&sim](const std::string&, const Vexo::Values& v) {
        guarded("MOVE_WAYPOINT", v, [&] {
            simulated* s = sim.find(Vexo::string_assoc("ac_id", v));
            if (s == nullptr) return;
            const long wp = Vexo::int_assoc("wp_id", v);
            const double lat = Vexo::float_assoc("lat", v), lon = Vexo::float_assoc("long", v);
            const double alt = Vexo::float_assoc("alt", v);
            const Local_frame::point at = Local_frame::local_of_degrees(lat, lon);
            if (!s->flight.move_waypoint(static_cast<int>(wp), at, alt)) {
                std::cerr << program << ": aircraft " << s->id << " has no waypoint " << wp << std::endl;
                return;
            }
            std::cout << program << ": " << s->id << " moves waypoint " << wp << " to (" << static_cast<long>(at.x)
                      << "," << static_cast<long>(at.y) << ") alt " << alt << std::endl;
        });
    });
}

/// The aircraft records to fly: every id of the mission once (its last
/// record, as the environment's registry does), or the ids asked for.
std::vector<Mission::aircraft> chosen_aircraft(const Mission::mission& m, const std::vector<std::string>& ids) {
    std::map<std::string, Mission::aircraft> by_id;
    std::vector<std::string> order;
    for (const Mission::aircraft& a : Mission::get_aircrafts(m)) {
        if (!by_id.count(a.id)) order.push_back(a.id);
        by_id[a.id] = a;
    }
    std::vector<Mission::aircraft> chosen;
    for (const std::string& id : ids.empty() ? order : ids) {
        auto it = by_id.find(id);
        if (it == by_id.end()) throw errors::NotFound("no aircraft '" + id + "' in the mission");
        chosen.push_back(it->second);
    }
    return chosen;
}

int run(int argc, char** argv) {
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit) return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    Bus_session::warn_ignored_words(program, line);
    const std::string bus_address = Bus_session::bus_address(line);
    const double time_scale =
        line.has("time-scale") ? Tool_options::positive_number("-t", *line.last("time-scale")) : 1.0;

    const Mission::mission m = Mission_xml::of_file(
        Bus_session::mission_path(line.last("mission").value_or(Bus_session::default_mission_file)));
    std::vector<simulated> aircraft;
    for (const Mission::aircraft& a : chosen_aircraft(m, line.all("aircraft"))) {
        Flight::plan plan = FlightPlan::read_plan(Env::home_dir(), a.id);
        aircraft.push_back({a.id, Flight::aircraft(std::move(plan), {a.air_speed, a.alt, a.radius})});
        std::cout << program << ": aircraft " << a.id << " at " << a.air_speed << " m/s, in block "
                  << aircraft.back().flight.block_name() << std::endl;
    }

    ivy::Agent agent(program, std::string(program) + " READY");
    Vexo::MessageClass ground = Vexo::message_class("ground", agent);
    Vexo::MessageClass telemetry = Vexo::message_class("telemetry", agent);
    simulator sim{ground, telemetry, std::move(aircraft), time_scale};
    bind_orders(sim);
    agent.start(bus_address);
    std::cout << program << ": on " << bus_address << ", time scale " << time_scale << std::endl;

    Bus_session::stoppable_loop loop;
    loop.quit_on_die(agent);
    sim.last_tick_us = g_get_monotonic_time();
    for (const simulated& s : sim.aircraft) {
        report_block(sim, s);
        report_position(sim, s);
    }
    g_timeout_add(report_period_ms, on_tick, &sim);
    loop.run();
    agent.stop();
    std::cout << program << ": stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
