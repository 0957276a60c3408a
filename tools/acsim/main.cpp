// acsim: simulated aircraft on the bus, standing in for the aircraft and
// their ground station. Each aircraft of the mission reads its flight plan,
// starts on the ground in block "init" and flies its blocks (acsim/Flight.h);
// under its own id as the sender it reports NAV_STATUS and FLIGHT_PARAM
// ("ground") four times per second of wall time, NAV_STATUS again whenever it
// changes block, and DONE_ONCE ("telemetry") after each sweep of a scan and
// each loop of an eight. It obeys JUMP_TO_BLOCK and MOVE_WAYPOINT for its id.
//
//     acsim [-b BUS] [-m MISSION_FILE] [-a AIRCRAFT_ID]... [-t TIME_SCALE]
//           [--serial DEVICE [--baud BAUD] [--sent-log FILE]]
//
// With --serial the aircraft fly behind a radio link instead of on the bus:
// the same flight and the same reports, sent as packets on the serial
// device (the payloads of link/Link_codec.h, framed), and the orders read
// as packets from it; skorvane-link on the ground end puts them on the bus,
// where nothing tells them from an aircraft on the bus. Each aircraft's
// sender id in the packets is its id when that is a number 0..255, or the
// one given as -a ID:SENDER_ID (link/Link_map.h; the link must be given
// the same). --baud defaults to 57600. --sent-log writes every report sent
// down the line as the bus line it makes once decoded ("ID NAV_STATUS
// ..."), so that what a listener hears can be compared with it. A device
// that does not open at the start ends the program with status 2; one that
// goes away is opened again every second (link/Link_port.h).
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
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acsim/Flight.h"
#include "acsim/FlightPlan.h"
#include "acsim/Reports.h"
#include "common/Bus_session.h"
#include "env/Env.h"
#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "ivy/Agent.h"
#include "link/Link_codec.h"
#include "link/Link_health.h"
#include "link/Link_map.h"
#include "link/Link_port.h"
#include "log/Complaints.h"
#include "log/Escape.h"
#include "message/MessageClass.h"
#include "mission/Ground_messages.h"
#include "mission/Mission_xml.h"
#include "mission/Telemetry_messages.h"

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
     {'t', "time-scale", "SCALE", "Simulated seconds per second of wall time (default 1)"},
     {0, "serial", "DEVICE", "Fly behind a radio link on this serial device instead of the bus"},
     {0, "baud", "BAUD", "The speed of the serial device (default 57600)"},
     {0, "sent-log", "FILE", "With --serial: write each report sent as the bus line it makes"}},
    "Each aircraft reports NAV_STATUS and FLIGHT_PARAM four times per second of wall time\n"
    "under its id, and DONE_ONCE after each sweep of a scan and each loop of an eight.\n"};

struct simulated {
    std::string id;
    Flight::aircraft flight;
    std::string link_name;  ///< with --serial: "ID" or "ID:SENDER_ID", as -a gave it
};

/// Where the reports go: the bus, or packets on a serial device.
using report_sink = std::function<void(Link_map::link_class of, const std::string& sender, const char* name,
                                       const Vexo::Values& values)>;

struct simulator {
    report_sink say;
    std::vector<simulated> aircraft;
    double time_scale = 1.0;
    gint64 last_tick_us = 0;

    simulated* find(const std::string& id) {
        for (simulated& s : aircraft)
            if (s.id == id)
                return &s;
        return nullptr;
    }
};

void send(simulator& sim, Link_map::link_class of, const std::string& sender, const char* name,
          const Vexo::Values& values) {
    try {
        sim.say(of, sender, name, values);
    } catch (const std::exception& e) {
        std::cerr << program << ": " << name << " of " << sender << ": " << errors::describe(e) << std::endl;
    }
}

void report_block(simulator& sim, const simulated& s, std::optional<int> entered = std::nullopt) {
    try {
        send(sim, Link_map::link_class::ground, s.id, Ground_messages::nav_status,
             Reports::nav_status(s.id, s.flight, entered));
    } catch (const std::exception& e) {
        std::cerr << program << ": " << Ground_messages::nav_status << " of " << s.id << ": " << errors::describe(e)
                  << std::endl;
    }
}

void report_position(simulator& sim, const simulated& s) {
    try {
        send(sim, Link_map::link_class::ground, s.id, Ground_messages::flight_param,
             Reports::flight_param(s.id, s.flight));
    } catch (const std::exception& e) {
        std::cerr << program << ": " << Ground_messages::flight_param << " of " << s.id << ": " << errors::describe(e)
                  << std::endl;
    }
}

void fly(simulator& sim, simulated& s, double seconds) {
    for (const Flight::event& e : s.flight.advance(seconds)) {
        if (e.what == Flight::event::kind::DoneOnce) {
            std::cout << program << ": " << s.id << " " << Telemetry_messages::done_once << " in "
                      << s.flight.block_name() << std::endl;
            send(sim, Link_map::link_class::telemetry, s.id, Telemetry_messages::done_once, {});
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
    if (values.empty())
        return;  // the message layer has printed why
    try {
        body();
    } catch (const std::exception& e) {
        // Bounded and escaped: the order came from a peer.
        Complaints::standard_error().complain(
            "bus", message, std::string(program) + ": " + message + ": " + Escape::shown(errors::describe(e)));
    }
}

void on_jump_to_block(simulator& sim, const Vexo::Values& v) {
    simulated* s = sim.find(Vexo::string_assoc(Ground_messages::ac_id_field, v));
    if (s == nullptr)
        return;
    const long block = Vexo::int_assoc(Ground_messages::block_id_field, v);
    if (!s->flight.jump_to_block(static_cast<int>(block))) {
        std::cerr << program << ": aircraft " << s->id << " has no block " << block << std::endl;
        return;
    }
    std::cout << program << ": " << s->id << " jumps to block " << block << " (" << s->flight.block_name() << ")"
              << std::endl;
    report_block(sim, *s);
}

void on_move_waypoint(simulator& sim, const Vexo::Values& v) {
    simulated* s = sim.find(Vexo::string_assoc(Ground_messages::ac_id_field, v));
    if (s == nullptr)
        return;
    const long wp = Vexo::int_assoc(Ground_messages::wp_id_field, v);
    const double lat = Vexo::float_assoc(Ground_messages::lat_field, v);
    const double lon = Vexo::float_assoc(Ground_messages::long_field, v);
    const double alt = Vexo::float_assoc(Ground_messages::alt_field, v);
    const Local_frame::point at = Local_frame::local_of_degrees(lat, lon);
    if (!s->flight.move_waypoint(static_cast<int>(wp), at, alt)) {
        std::cerr << program << ": aircraft " << s->id << " has no waypoint " << wp << std::endl;
        return;
    }
    std::cout << program << ": " << s->id << " moves waypoint " << wp << " to (" << static_cast<long>(at.x) << ","
              << static_cast<long>(at.y) << ") alt " << alt << std::endl;
}

/// An order by name, from the bus or from the link.
void obey(simulator& sim, const std::string& name, const Vexo::Values& v) {
    guarded(name.c_str(), v, [&] {
        if (name == Ground_messages::jump_to_block)
            on_jump_to_block(sim, v);
        if (name == Ground_messages::move_waypoint)
            on_move_waypoint(sim, v);
    });
}

void bind_orders(simulator& sim, Vexo::MessageClass& ground) {
    for (const char* name : {Ground_messages::jump_to_block, Ground_messages::move_waypoint})
        ground.message_bind(std::nullopt, name,
                            [&sim, name](const std::string&, const Vexo::Values& v) { obey(sim, name, v); });
}

/// The aircraft records to fly: every id of the mission once (its last
/// record, as the environment's registry does), or the ids asked for.
std::vector<Mission::aircraft> chosen_aircraft(const Mission::mission& m, const std::vector<std::string>& ids) {
    std::map<std::string, Mission::aircraft> by_id;
    std::vector<std::string> order;
    for (const Mission::aircraft& a : Mission::get_aircrafts(m)) {
        if (!by_id.count(a.id))
            order.push_back(a.id);
        by_id[a.id] = a;
    }
    std::vector<Mission::aircraft> chosen;
    for (const std::string& id : ids.empty() ? order : ids) {
        auto it = by_id.find(id);
        if (it == by_id.end())
            throw errors::NotFound("no aircraft '" + id + "' in the mission");
        chosen.push_back(it->second);
    }
    return chosen;
}

/// The first reports, then four a second.
void start_flying(simulator& sim) {
    sim.last_tick_us = g_get_monotonic_time();
    for (const simulated& s : sim.aircraft) {
        report_block(sim, s);
        report_position(sim, s);
    }
    g_timeout_add(report_period_ms, on_tick, &sim);
}

/// Reports and orders on the bus.
int fly_on_bus(simulator& sim, const std::string& bus_address) {
    ivy::Agent agent(program, std::string(program) + " READY");
    Vexo::MessageClass ground = Vexo::message_class(Ground_messages::class_name, agent);
    Vexo::MessageClass telemetry = Vexo::message_class(Telemetry_messages::class_name, agent);
    sim.say = [&](Link_map::link_class of, const std::string& sender, const char* name, const Vexo::Values& v) {
        (of == Link_map::link_class::ground ? ground : telemetry).message_send(sender, name, v);
    };
    bind_orders(sim, ground);
    agent.start(bus_address);
    std::cout << program << ": on " << bus_address << ", time scale " << sim.time_scale << std::endl;

    Bus_session::stoppable_loop loop;
    loop.quit_on_die(agent);
    start_flying(sim);
    loop.run();
    agent.stop();
    std::cout << program << ": stopped" << std::endl;
    return 0;
}

/// Reports as packets down a serial device, orders read from it.
int fly_on_link(simulator& sim, const Tool_options::parsed& line) {
    const std::string device = *line.last("serial");
    const std::string baud = line.last("baud").value_or("57600");
    const Serial::speed rate = Serial::speed_of_baudrate(baud);
    std::vector<Link_map::aircraft> served;
    for (simulated& s : sim.aircraft)
        served.push_back(Link_map::aircraft_of_string(s.link_name));
    for (std::size_t i = 0; i < served.size(); ++i)
        served[i].ac_id = sim.aircraft[i].id;
    Link_codec::codec codec(Vexo::load_class(Vexo::messages_xml(), Ground_messages::class_name),
                            Vexo::load_class(Vexo::messages_xml(), Telemetry_messages::class_name),
                            Link_map::map(std::move(served)));
    std::unique_ptr<std::ofstream> sent_log;
    if (line.has("sent-log")) {
        sent_log = std::make_unique<std::ofstream>(*line.last("sent-log"));
        if (!*sent_log)
            throw errors::Failure("acsim: cannot write " + *line.last("sent-log"));
    }
    Link_health::throttle throttle;
    auto complain = [&throttle](int kind, const std::string& text) {
        const double now = static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
        if (auto l = throttle.line(kind, text, now))
            std::cerr << program << ": " << *l << std::endl;
    };
    Link_port::port port(program, device, rate, [&](std::string_view payload, std::size_t) {
        Link_codec::decoded d = codec.decode(payload, Link_codec::direction::up);
        if (!d.good) {
            complain(static_cast<int>(d.why), "refused (" + std::string(Link_codec::name_of(d.why)) + "): " + d.detail);
            return;
        }
        obey(sim, d.good->record->name, d.good->values);
    });
    sim.say = [&](Link_map::link_class of, const std::string& sender, const char* name, const Vexo::Values& v) {
        const Link_map::aircraft* a = codec.aircraft().by_ac_id(sender);
        const Vexo::class_tables& tables = codec.tables(of);
        const long id = Vexo::message_of_name(tables, name).first;
        Link_codec::encoded e = codec.encode(of, id, *a, v);
        if (!e.payload)
            throw errors::InvalidArgument(e.error);
        if (!port.send(*e.payload))
            return;
        if (sent_log) {
            Link_codec::decoded d = codec.decode(*e.payload, Link_codec::direction::down);
            if (d.good)
                *sent_log << sender << ' ' << Vexo::string_of_message(*d.good->record, d.good->values) << '\n';
        }
    };
    port.open();
    std::cout << program << ": on " << device << " at " << baud << " baud, time scale " << sim.time_scale << std::endl;

    Bus_session::stoppable_loop loop;
    start_flying(sim);
    loop.run();
    if (sent_log)
        sent_log->flush();
    const Link_port::counts& t = port.totals();
    std::cout << program << ": sent " << t.packets_sent << " packets, dropped " << t.packets_dropped << "; read "
              << t.bytes_read << " bytes, " << t.bad_checksums << " bad checksums, " << t.skipped_bytes
              << " bytes skipped" << std::endl;
    std::cout << program << ": stopped" << std::endl;
    return 0;
}

int run(int argc, char** argv) {
    Complaints::standard_error().set_program(program);
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit)
        return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    Bus_session::warn_ignored_words(program, line);
    const std::string bus_address = Bus_session::bus_address(line);
    const double time_scale =
        line.has("time-scale") ? Tool_options::positive_number("-t", *line.last("time-scale")) : 1.0;

    const Mission::mission m = Mission_xml::of_file(
        Bus_session::mission_path(line.last("mission").value_or(Bus_session::default_mission_file)));
    std::vector<simulated> aircraft;
    // With --serial an aircraft may be named with its sender id, ID:SENDER_ID.
    std::vector<std::string> asked = line.all("aircraft"), link_names = asked;
    if (line.has("serial"))
        for (std::string& id : asked)
            if (std::size_t colon = id.rfind(':'); colon != std::string::npos)
                id.erase(colon);
    for (const Mission::aircraft& a : chosen_aircraft(m, asked)) {
        Flight::plan plan = FlightPlan::read_plan(Env::home_dir(), a.id);
        const std::string link_name = asked.empty() ? a.id : link_names[aircraft.size()];
        aircraft.push_back({a.id, Flight::aircraft(std::move(plan), {a.air_speed, a.alt, a.radius}), link_name});
        std::cout << program << ": aircraft " << a.id << " at " << a.air_speed << " m/s, in block "
                  << aircraft.back().flight.block_name() << std::endl;
    }

    simulator sim{{}, std::move(aircraft), time_scale};
    if (line.has("serial"))
        return fly_on_link(sim, line);
    return fly_on_bus(sim, bus_address);
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
