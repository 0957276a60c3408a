// busprobe: looks at the bus and speaks on it, in the manner of ivyprobe,
// with the message dictionary.
//
//     busprobe [OPTION...] [REGEX...]
//         listens: prints arrivals and departures, the matches of each REGEX
//         bound, and (unless REGEXes are given without -c or -a) every
//         message of the classes decoded; reads commands and lines to send
//         on standard input (busprobe/Commands.h; line editing when it is a
//         terminal). Every line from the bus is time-stamped
//         (busprobe/Session.h gives the forms).
//     busprobe [OPTION...] --record FILE [REGEX...]
//         listens as above and writes every line of the bus, with its time
//         and sender, into FILE (common/Recording.h gives the format).
//     busprobe [OPTION...] --replay FILE [--speed X] [-w SECONDS]
//         sends the lines of a recording again, from agents named as their
//         senders, with their timing divided by X (busprobe/Replay.h).
//     busprobe [OPTION...] [-s SENDER] [-w SECONDS] send CLASS NAME [FIELD=VALUE...]
//         sends one message from SENDER (default "busprobe") as soon as an
//         agent on the bus takes it, then ends. Every field of the message
//         must be given: a message with one missing is not sent ("busprobe:
//         TOFF: field 'ac_id' not given: not sent", status 1).
//
// Status: 0 on success (and on SIGHUP/SIGINT/SIGTERM, .quit, Ctrl-D or a Die
// while listening); 1 when no agent took the message within the wait, a
// field of the message was not given, or no listener was met before a
// replay; 2 for a bad command line, a message
// the dictionary refuses (its own error text) or a file that cannot be
// read or written.

#include <glib.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "busprobe/Probe.h"
#include "busprobe/Replay.h"
#include "busprobe/Session.h"
#include "common/Bus_session.h"
#include "common/Recording.h"
#include "ivy/Agent.h"
#include "message/MessageClass.h"

namespace {

constexpr const char* program = "busprobe";
constexpr const char* default_sender = "busprobe";
constexpr double default_send_wait = 5.0;
/// Wall time between a peer's arrival and the send, milliseconds: agents
/// that answered the same announcement arrive within it and get the line too.
constexpr guint settle_ms = 150;
constexpr int status_not_taken = 1;
/// A message with a field not given is not sent.
constexpr int status_not_sent = 1;

const Tool_options::spec options{
    program,
    "[REGEX...] | send CLASS NAME [FIELD=VALUE...]",
    {Bus_session::bus_option(),
     {'c', "class", "CLASS", "Print the messages of this class (repeat for more; default every class)"},
     {'a', "all", "", "Print also the lines that are no message of the classes"},
     {'d', "duration", "SECONDS", "Listen this long, then end (default until SIGINT, SIGTERM or .quit)"},
     {'n', "name", "NAME", "The agent's name on the bus (default busprobe)"},
     {'s', "sender", "SENDER", "Sender of the messages sent with send (default busprobe)"},
     {'w', "wait", "SECONDS",
      "How long send waits for an agent that takes the message, and --replay for "
      "listeners (default 5)"},
     {0, "record", "FILE", "Write every line of the bus, with its time and sender, into FILE"},
     {0, "replay", "FILE", "Send the lines of a recording again with their timing, then end"},
     {0, "speed", "X", "Replay X times as fast (default 1)"},
     {0, "no-input", "", "Read no commands from standard input"}},
    "Commands on standard input: .help lists them; any other line is sent as it is.\n"
    "Examples:\n"
    "  busprobe -c ground -c telemetry\n"
    "  busprobe '^(\\S+) EVENT (.*)'\n"
    "  busprobe --record flight.rec\n"
    "  busprobe --replay flight.rec --speed 10\n"
    "  busprobe -s planner send PLAN TOFF ac_id=1\n"};

struct send_state {
    Bus_session::stoppable_loop* loop = nullptr;
    int status = 0;
    ivy::Agent* agent = nullptr;
    std::string line;
    guint pending = 0;
};

gboolean quit_loop(gpointer data) {
    static_cast<Bus_session::stoppable_loop*>(data)->quit();
    return G_SOURCE_REMOVE;
}

double seconds_option(const Tool_options::parsed& line, const std::string& name, const char* shown, double fallback) {
    return line.has(name) ? Tool_options::positive_number(shown, *line.last(name)) : fallback;
}

int listen(const Tool_options::parsed& line) {
    Session::settings s;
    s.bus_address = Bus_session::bus_address(line);
    s.agent_name = line.last("name").value_or(program);
    s.sender = line.last("sender").value_or(default_sender);
    s.expressions = line.words;
    s.classes = line.all("class");
    s.all_lines = line.has("all");
    // Expressions alone ask for their own matches only, as ivyprobe.
    s.decode = line.words.empty() || !s.classes.empty() || s.all_lines;
    s.record_file = line.last("record");
    s.read_input = !line.has("no-input");
    const double duration = seconds_option(line, "duration", "-d", 0.0);

    Bus_session::stoppable_loop loop;
    Session::session session(s, [&loop] { loop.quit(); });
    std::cerr << program << ": listening on " << s.bus_address
              << (s.record_file ? ", recording into " + *s.record_file : std::string()) << std::endl;
    guint timer = duration > 0 ? g_timeout_add(static_cast<guint>(duration * 1000), quit_loop, &loop) : 0;
    loop.run();
    if (timer != 0 && g_main_context_find_source_by_id(nullptr, timer) != nullptr)
        g_source_remove(timer);
    return 0;
}

gboolean try_send(gpointer data) {
    auto& s = *static_cast<send_state*>(data);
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
    auto& s = *static_cast<send_state*>(data);
    std::cerr << program << ": no agent on the bus took '" << s.line << "'" << std::endl;
    s.status = status_not_taken;
    s.loop->quit();
    return G_SOURCE_REMOVE;
}

int send(const Tool_options::parsed& line) {
    const std::vector<std::string>& words = line.words;
    if (words.size() < 3) {
        std::cerr << program << ": send needs CLASS and NAME\n" << Tool_options::usage(options) << std::flush;
        return Tool_options::usage_status;
    }
    const double wait = seconds_option(line, "wait", "-w", default_send_wait);
    const std::string sender = line.last("sender").value_or(default_sender);

    send_state s;
    ivy::Agent agent(line.last("name").value_or(program), "", [&s](const ivy::Peer&, ivy::PeerEvent event) {
        if (event != ivy::PeerEvent::Connected)
            return;
        if (s.pending != 0)
            g_source_remove(s.pending);
        s.pending = g_timeout_add(settle_ms, try_send, &s);
    });
    Vexo::MessageClass message_class = Vexo::message_class(words[1], agent);
    const Vexo::message_record& message = message_class.message_of_name(words[2]).second;
    Vexo::Values values;
    try {
        values = Probe::values_of_words(message, std::vector<std::string>(words.begin() + 3, words.end()));
    } catch (const Probe::field_error& e) {
        std::cerr << program << ": " << e.what() << std::endl;
        return Tool_options::usage_status;
    }
    s.line = sender + " " + message_class.string_of_message(message, values);
    if (const std::optional<std::string> refusal = Probe::refusal(message, values)) {
        std::cerr << program << ": " << *refusal << std::endl;
        return status_not_sent;
    }

    s.agent = &agent;
    agent.start(Bus_session::bus_address(line));
    Bus_session::stoppable_loop loop;
    s.loop = &loop;
    const guint timeout = g_timeout_add(static_cast<guint>(wait * 1000), send_timed_out, &s);
    loop.run();
    if (s.status == 0)
        g_source_remove(timeout);
    if (s.pending != 0)
        g_source_remove(s.pending);
    return s.status;
}

int replay(const Tool_options::parsed& line) {
    if (!line.words.empty()) {
        std::cerr << program << ": --replay takes no REGEX\n" << Tool_options::usage(options) << std::flush;
        return Tool_options::usage_status;
    }
    Replay::settings s;
    s.bus_address = Bus_session::bus_address(line);
    s.speed = seconds_option(line, "speed", "--speed", 1.0);
    s.wait = seconds_option(line, "wait", "-w", default_send_wait);
    return Replay::replay(Recording::read_file(*line.last("replay")), s);
}

int run(int argc, char** argv) {
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit)
        return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    if (line.has("replay"))
        return replay(line);
    if (!line.words.empty() && line.words[0] == "send")
        return send(line);
    return listen(line);
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
