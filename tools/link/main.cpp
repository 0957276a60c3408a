// skorvane-link: the ground end of one radio link. It reads the aircraft's
// packets from a serial device (a radio modem, a pty) and publishes on the
// bus the lines the aircraft would say there themselves; it sends the
// ground's orders to its aircraft as packets down the same device.
//
//     skorvane-link -d DEVICE [-s BAUD] -a ID[:SENDER_ID]... [-b BUS]
//
// Up the bus, under each aircraft's id as the sender: NAV_STATUS and
// FLIGHT_PARAM (class "ground") and DONE_ONCE ("telemetry") of every good
// packet; a packet is published only when its checksum holds and it
// decodes whole with values the line can carry (link/Link_codec.h). Down
// the device: every message of class "ground" whose link mode is
// "forwarded" (JUMP_TO_BLOCK, MOVE_WAYPOINT) whose ac_id is one of the
// link's aircraft. How aircraft ids, sender ids and classes are carried:
// link/Link_map.h.
//
// Lines. Standard output: "link: on BUS, DEVICE at BAUD baud, aircraft
// ..." at the start; the health report (link/Link_health.h) on SIGUSR1 and
// at the end; "link: aircraft ID silent for 3 s: ..." and
// "link: aircraft ID heard again after S s"; "link: orders for ID sent
// again: ..." when a JUMP_TO_BLOCK is not confirmed by a NAV_STATUS of its
// block within 1 s (link/Link_orders.h). Standard error, each kind at
// most once a second: packets refused ("link: refused (KIND): DETAIL"),
// bad checksums, skipped bytes, a bus line that does not fit a payload
// ("link: JUMP_TO_BLOCK from SENDER for ID not sent: field block_id:
// ..."); and "link: DEVICE gone (WHY); trying again every second" /
// "link: DEVICE back".
//
// Status: 2 when the command line is wrong or the device does not open at
// the start ("link: Failure: Error opening modem serial device : fd < 0
// (DEVICE)"); 0 after SIGINT, SIGTERM, SIGHUP or a peer's Die.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/Bus_session.h"
#include "errors/Errors.h"
#include "ivy/Agent.h"
#include "link/Link_codec.h"
#include "link/Link_health.h"
#include "link/Link_map.h"
#include "link/Link_orders.h"
#include "link/Link_port.h"
#include "log/Escape.h"
#include "message/Dictionary.h"
#include "message/MessageClass.h"
#include "mission/Ground_messages.h"
#include "mission/Telemetry_messages.h"
#include "serial/Serial.h"

namespace {

constexpr const char* program = "link";
constexpr const char* default_baud = "57600";

const Tool_options::spec options{
    "skorvane-link",
    "",
    {{'d', "device", "DEVICE", "The serial device of the radio modem (required)"},
     {'s', "speed", "BAUD", "Its speed, one of 0 50 ... 57600 115200 230400 (default 57600)"},
     {'a', "aircraft", "ID[:SENDER_ID]",
      "An aircraft of this link and its sender id in the packets (repeat for more; ID alone when it is a number "
      "0..255)"},
     Bus_session::bus_option()},
    "Publishes the aircraft's NAV_STATUS, FLIGHT_PARAM and DONE_ONCE under their ids;\n"
    "sends JUMP_TO_BLOCK and MOVE_WAYPOINT for them down the link.\n"
    "Link ids: a \"ground\" message travels under its id, a \"telemetry\" one under 128 + its id.\n"
    "Sender ids: -a 3 wears 3 (an id that is a number 0..255); -a SCOUT:7 wears 7. Both ends\n"
    "of a link must be given the same pairs.\n"
    "Packets refused, bad checksums and skipped bytes are counted and told on standard error,\n"
    "each kind at most once a second; nothing of them reaches the bus.\n"
    "SIGUSR1 prints the link's health (per aircraft: good packets, bytes/s, age of the last one);\n"
    "an aircraft unheard for 3 s is told once (silent), and again when it is heard.\n"
    "A device gone is opened again every second; the link stays on the bus.\n"
    "Examples:\n"
    "  skorvane-link -d /dev/ttyUSB0 -a 1\n"
    "  skorvane-link -d /dev/serial/by-id/usb-FTDI-if00 -s 115200 -a 1 -a SCOUT:7 -b 192.168.1.255:2010\n"};

double now_seconds() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

/// Kinds of trouble, each printed at most once a second.
enum trouble : int {
    bad_checksum = Link_codec::refusal_kinds,
    skipped_bytes,
    publish_failed,
    not_forwarded,
};

struct link_state {
    Link_codec::codec& codec;
    Vexo::MessageClass& ground;
    Vexo::MessageClass& telemetry;
    Link_health::health health;
    Link_orders::book orders;
    Link_health::throttle throttle;
    Link_port::port* port = nullptr;

    void complain(int kind, const std::string& text) {
        if (auto line = throttle.line(kind, text, now_seconds()))
            std::cerr << program << ": " << *line << std::endl;
    }
    Link_health::line_counts line_counts() const {
        const Link_port::counts& t = port->totals();
        return {t.bytes_read, t.bad_checksums, t.skipped_bytes};
    }
    void print_report() {
        for (const std::string& l : health.report(now_seconds(), line_counts()))
            std::cout << program << ": " << l << '\n';
        const Link_port::counts& t = port->totals();
        std::cout << program << ": sent " << t.packets_sent << " packets, dropped " << t.packets_dropped << std::endl;
    }
};

/// A payload from the device: published when good, counted either way.
void on_payload(link_state& s, std::string_view payload, std::size_t packet_bytes) {
    Link_codec::decoded d = s.codec.decode(payload, Link_codec::direction::down);
    if (!d.good) {
        const Link_map::aircraft* a =
            payload.empty() ? nullptr : s.codec.aircraft().by_sender(static_cast<std::uint8_t>(payload[0]));
        s.health.refused(a, d.why);
        s.complain(static_cast<int>(d.why), "refused (" + std::string(Link_codec::name_of(d.why)) + "): " + d.detail);
        return;
    }
    const Link_codec::message& m = *d.good;
    try {
        Vexo::MessageClass& c = m.of == Link_map::link_class::ground ? s.ground : s.telemetry;
        c.message_send(m.aircraft->ac_id, m.record->name, m.values);
    } catch (const std::exception& e) {
        s.complain(publish_failed,
                   m.record->name + " of " + m.aircraft->ac_id + " not published: " + errors::describe(e));
        return;
    }
    if (auto line = s.health.good(*m.aircraft, packet_bytes, now_seconds()))
        std::cout << program << ": " << *line << std::endl;
    if (m.record->name == "NAV_STATUS")
        if (const Vexo::Value* block = Link_codec::value_of("cur_block", m.values); block && block->is<Vexo::Int>())
            s.orders.heard_block(*m.aircraft, static_cast<int>(block->as<Vexo::Int>().value));
}

/// Binds every forwarded message of "ground": those for the link's aircraft
/// go down the device.
void bind_forwarded(link_state& s) {
    const Vexo::class_tables& ground = s.codec.tables(Link_map::link_class::ground);
    for (const auto& [id, record] : ground.messages) {
        if (Link_codec::way_of(Link_map::link_class::ground, record) != Link_codec::direction::up)
            continue;
        const long message_id = id;
        const std::string name = record.name;
        s.ground.message_bind(
            std::nullopt, name, [&s, message_id, name](const std::string& sender, const Vexo::Values& values) {
                if (values.empty())
                    return;  // the message layer has said why
                const Link_codec::codec::forwarding f = s.codec.forward(message_id, values);
                using verdict = Link_codec::codec::forwarding::verdict;
                if (f.what == verdict::ignored)
                    return;  // another link's aircraft
                const Link_map::aircraft* a = f.aircraft;
                if (f.what == verdict::refused) {
                    s.complain(not_forwarded,
                               name + " from " + Escape::shown(sender) + " for " + a->ac_id + " not sent: " + f.error);
                    return;
                }
                // Kept until the aircraft shows it has them, sent or not (a
                // device gone is an outage too).
                if (name == "JUMP_TO_BLOCK") {
                    const Vexo::Value* block = Link_codec::value_of("block_id", values);
                    if (block && block->is<Vexo::Int>())
                        s.orders.jumped(*a, static_cast<int>(block->as<Vexo::Int>().value), f.payload, now_seconds());
                } else if (name == "MOVE_WAYPOINT") {
                    s.orders.moved(*a, f.payload);
                }
                if (!s.port->send(f.payload))
                    s.complain(not_forwarded, name + " for " + a->ac_id + " not sent: " + s.port->path() +
                                                  (s.port->is_open() ? " is busy" : " is gone"));
            });
    }
}

gboolean on_second(gpointer data) {
    link_state& s = *static_cast<link_state*>(data);
    for (const std::string& l : s.health.silences(now_seconds(), s.line_counts()))
        std::cout << program << ": " << l << std::endl;
    return G_SOURCE_CONTINUE;
}

/// Orders whose jump the aircraft has not confirmed go again.
gboolean on_orders_due(gpointer data) {
    link_state& s = *static_cast<link_state*>(data);
    std::vector<bool> silent;
    for (const Link_map::aircraft& a : s.codec.aircraft().served())
        silent.push_back(s.health.counts(a).silent);
    for (const Link_orders::book::due_group& d : s.orders.due(now_seconds(), silent)) {
        if (d.given_up) {
            std::cerr << program << ": orders for " << d.aircraft->ac_id << " given up: JUMP_TO_BLOCK " << d.block
                      << " unconfirmed after " << d.send << " sendings" << std::endl;
            continue;
        }
        std::cout << program << ": orders for " << d.aircraft->ac_id << " sent again: JUMP_TO_BLOCK " << d.block
                  << " unconfirmed (sending " << d.send << " of " << Link_orders::most_sends << ")" << std::endl;
        for (const std::string& payload : d.payloads)
            s.port->send(payload);
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_usr1(gpointer data) {
    static_cast<link_state*>(data)->print_report();
    return G_SOURCE_CONTINUE;
}

int run(int argc, char** argv) {
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit)
        return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    Bus_session::warn_ignored_words(program, line);
    if (!line.has("device")) {
        std::cerr << program << ": which device? -d DEVICE is required\n" << Tool_options::usage(options);
        return Bus_session::failure_status;
    }
    const std::string device = *line.last("device");
    const std::string baud = line.last("speed").value_or(default_baud);
    const Serial::speed rate = Serial::speed_of_baudrate(baud);
    std::vector<Link_map::aircraft> served;
    for (const std::string& text : line.all("aircraft"))
        served.push_back(Link_map::aircraft_of_string(text));
    Link_codec::codec codec(Vexo::load_class(Vexo::messages_xml(), Ground_messages::class_name),
                            Vexo::load_class(Vexo::messages_xml(), Telemetry_messages::class_name),
                            Link_map::map(std::move(served)));
    const std::string bus_address = Bus_session::bus_address(line);

    ivy::Agent agent(program, std::string(program) + " READY");
    Vexo::MessageClass ground = Vexo::message_class(Ground_messages::class_name, agent);
    Vexo::MessageClass telemetry = Vexo::message_class(Telemetry_messages::class_name, agent);
    link_state s{codec,
                 ground,
                 telemetry,
                 Link_health::health(codec.aircraft(), now_seconds()),
                 Link_orders::book(codec.aircraft()),
                 {}};
    Link_port::port port(program, device, rate,
                         [&s](std::string_view payload, std::size_t bytes) { on_payload(s, payload, bytes); });
    s.port = &port;
    port.on_trouble = [&s](std::int64_t bad, std::int64_t skipped) {
        const Link_port::counts& t = s.port->totals();
        if (bad > 0)
            s.complain(bad_checksum,
                       std::to_string(bad) + " bad checksum(s), " + std::to_string(t.bad_checksums) + " in all");
        else if (skipped > 0)
            s.complain(skipped_bytes,
                       std::to_string(skipped) + " byte(s) skipped, " + std::to_string(t.skipped_bytes) + " in all");
    };
    port.open();  // before the bus: a device that does not open ends the program
    bind_forwarded(s);
    agent.start(bus_address);

    std::string names;
    for (const Link_map::aircraft& a : codec.aircraft().served())
        names += " " + a.ac_id + " (sender id " + std::to_string(a.sender_id) + ")";
    std::cout << program << ": on " << bus_address << ", " << device << " at " << baud << " baud, aircraft" << names
              << std::endl;

    Bus_session::stoppable_loop loop;
    loop.quit_on_die(agent);
    const guint second = g_timeout_add(1000, on_second, &s);
    const guint orders_due = g_timeout_add(250, on_orders_due, &s);
    const guint usr1 = g_unix_signal_add(SIGUSR1, on_usr1, &s);
    loop.run();
    g_source_remove(usr1);
    g_source_remove(second);
    g_source_remove(orders_due);
    port.read_waiting();  // forwarded by the agent's last flush
    agent.stop();
    s.print_report();
    std::cout << program << ": stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
