// busprobe: looks at the bus and speaks on it.
//
//     busprobe [-b BUS] [-c CLASS]... [-a] [-d SECONDS]
//         prints every message of the classes (default: every class of the
//         dictionary), one line each: "SENDER NAME field=value ...";
//         a line that does not decode is printed as it came, followed by
//         "  [not decoded: REASON]".
//     busprobe [-b BUS] [-s SENDER] [-w SECONDS] send CLASS NAME [FIELD=VALUE...]
//         sends one message from SENDER (default "busprobe") as soon as an
//         agent on the bus takes it, then ends; fields not given are sent at
//         their type defaults, with a warning.
//
// Status: 0 on success (and on SIGINT/SIGTERM while listening), 1 when no
// agent took the message within the wait, 2 for a bad command line or a
// message the dictionary refuses (its own error text).

#include <glib.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "busprobe/Probe.h"
#include "common/Bus_session.h"
#include "ivy/Agent.h"
#include "message/Dictionary.h"
#include "message/MessageClass.h"
#include "xml/XmlNode.h"

namespace {

constexpr const char* program = "busprobe";
constexpr const char* default_sender = "busprobe";
constexpr double default_send_wait = 5.0;
/// Wall time between a peer's arrival and the send, milliseconds: agents
/// that answered the same announcement arrive within it and get the line too.
constexpr guint settle_ms = 150;
constexpr int status_not_taken = 1;

const Tool_options::spec options{
    program,
    "[send CLASS NAME [FIELD=VALUE...]]",
    {Bus_session::bus_option(),
     {'c', "class", "CLASS", "Print the messages of this class (repeat for more; default every class)"},
     {'a', "all", "", "Print also the lines that are no message of the classes"},
     {'d', "duration", "SECONDS", "Listen this long, then end (default until SIGINT or SIGTERM)"},
     {'s', "sender", "SENDER", "Sender of the message sent (default busprobe)"},
     {'w', "wait", "SECONDS", "How long send waits for an agent that takes the message (default 5)"}},
    "Examples:\n"
    "  busprobe -b 127.255.255.255:2010 -c ground -c telemetry\n"
    "  busprobe -s planner send PLAN TOFF ac_id=1\n"};

struct loop_state {
    Bus_session::stoppable_loop* loop = nullptr;
    int status = 0;
    ivy::Agent* agent = nullptr;
    std::string line;
    guint pending = 0;
};

gboolean quit_with_zero(gpointer data) {
    auto& s = *static_cast<loop_state*>(data);
    s.status = 0;
    s.loop->quit();
    return G_SOURCE_CONTINUE;
}

std::vector<std::string> every_class_name() {
    std::vector<std::string> names;
    for (const xml::Node& c : Vexo::messages_xml().children())
        if (c.is_element() && c.tag() == "class") names.push_back(c.attribute("name"));
    return names;
}

std::string name_alternatives(const std::vector<Vexo::class_tables>& classes) {
    std::string alternatives;
    for (const Vexo::class_tables& t : classes)
        for (const auto& [name, entry] : t.by_name) alternatives += (alternatives.empty() ? "" : "|") + Vexo::detail::quote(name);
    return alternatives;
}

int listen(const Tool_options::parsed& line, const std::string& bus_address) {
    std::vector<std::string> names = line.all("class");
    if (names.empty()) names = every_class_name();
    std::vector<Vexo::class_tables> classes;
    for (const std::string& n : names) classes.push_back(Vexo::load_class(Vexo::messages_xml(), n));
    const bool all_lines = line.has("all");

    ivy::Agent agent(program);
    // Only the lines of the classes' messages come to us, unless all are asked for.
    const std::string expression =
        all_lines ? "^([^ ]*) ?(.*)$" : "^([^ ]*) +((?:" + name_alternatives(classes) + ")(?: .*|$))";
    agent.bind(expression, [&classes, all_lines](const ivy::Peer&, const std::vector<std::string>& groups) {
        const std::string& sender = groups.at(0);
        const std::string& text = groups.at(1);
        if (std::optional<std::string> shown = Probe::decode_line(classes, sender, text))
            std::cout << *shown << std::endl;
        else if (all_lines)
            std::cout << sender << " " << text << "  [not a message of the classes]" << std::endl;
    });
    agent.start(bus_address);
    std::cerr << program << ": listening on " << bus_address << std::endl;

    loop_state s;
    Bus_session::stoppable_loop loop;
    s.loop = &loop;
    if (line.has("duration"))
        g_timeout_add(static_cast<guint>(Tool_options::positive_number("-d", *line.last("duration")) * 1000), quit_with_zero, &s);
    loop.run();
    return s.status;
}

gboolean try_send(gpointer data) {
    auto& s = *static_cast<loop_state*>(data);
    s.pending = 0;
    const int reached = s.agent->send(s.line);
    if (reached > 0) {
        std::cout << "sent " << s.line << " (to " << reached << (reached == 1 ? " agent)" : " agents)") << std::endl;
        s.status = 0;
        s.loop->quit();
    }
    return G_SOURCE_REMOVE;
}

gboolean send_timed_out(gpointer data) {
    auto& s = *static_cast<loop_state*>(data);
    std::cerr << program << ": no agent on the bus took '" << s.line << "'" << std::endl;
    s.status = status_not_taken;
    s.loop->quit();
    return G_SOURCE_REMOVE;
}

int send(const Tool_options::parsed& line, const std::string& bus_address) {
    const std::vector<std::string>& words = line.words;
    if (words.size() < 3) {
        std::cerr << program << ": send needs CLASS and NAME\n" << Tool_options::usage(options) << std::flush;
        return Tool_options::usage_status;
    }
    const double wait = line.has("wait") ? Tool_options::positive_number("-w", *line.last("wait")) : default_send_wait;
    const std::string sender = line.last("sender").value_or(default_sender);

    loop_state s;
    ivy::Agent agent(program, "", [&s](const ivy::Peer&, ivy::PeerEvent event) {
        if (event != ivy::PeerEvent::Connected) return;
        if (s.pending != 0) g_source_remove(s.pending);
        s.pending = g_timeout_add(settle_ms, try_send, &s);
    });
    Vexo::MessageClass message_class = Vexo::message_class(words[1], agent);
    const Vexo::message_record& message = message_class.message_of_name(words[2]).second;
    const Vexo::Values values =
        Probe::values_of_words(message, std::vector<std::string>(words.begin() + 3, words.end()));
    s.line = sender + " " + message_class.string_of_message(message, values);
    for (const std::string& f : Probe::missing_fields(message, values))
        std::cerr << program << ": Warning: field '" << f << "' not given, sent at its default" << std::endl;

    s.agent = &agent;
    agent.start(bus_address);
    Bus_session::stoppable_loop loop;
    s.loop = &loop;
    g_timeout_add(static_cast<guint>(wait * 1000), send_timed_out, &s);
    loop.run();
    return s.status;
}

int run(int argc, char** argv) {
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit) return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    const std::string bus_address = Bus_session::bus_address(line);
    if (line.words.empty()) return listen(line, bus_address);
    if (line.words[0] == "send") return send(line, bus_address);
    std::cerr << program << ": unknown command '" << line.words[0] << "'\n" << Tool_options::usage(options) << std::flush;
    return Tool_options::usage_status;
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
