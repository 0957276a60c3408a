// ivy_probe: one of our agents driven by commands on standard input, for
// the black-box suites. It prints what happens on standard output, one
// line per event, flushed.
//
//   ivy_probe [-r READY] [-B EXPRESSION]... NAME BUS
//
// -B binds before the agent starts. Commands (one per line):
//   bind EXPRESSION          -> "bound <id>"
//   unbind ID                -> "unbound <id>"
//   send TEXT                -> "sent <peers reached>"
//   burst COUNT TEXT         -> sends TEXT COUNT times, "sent <total>"
//   direct PEER ID TEXT      -> "direct-sent <0|1>"
//   ping PEER                -> "ping-sent <0|1>", later "pong <peer>"
//   die PEER                 -> "die-sent <0|1>"
//   peers                    -> "peers <name>,<name>..."
//   stop                     -> "stopped"
//   exit                     -> leaves at once through std::exit(0)
// Events: "started <agent id> <tcp port>", "connected <peer>",
// "disconnected <peer>", "msg <binding id> <peer> <groups as JSON>",
// "direct <peer> <id> <text>", "die <peer>" (then the probe leaves),
// "error <text>" for a command that failed.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "ivy/Agent.h"

namespace {

ivy::Agent* agent = nullptr;
GMainLoop* loop = nullptr;

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string json_of(const std::vector<std::string>& groups) {
    std::string out = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '"';
        for (unsigned char ch : groups[i]) {
            if (ch == '"' || ch == '\\') {
                out += '\\';
                out += static_cast<char>(ch);
            } else if (ch < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
                out += escaped;
            } else {
                out += static_cast<char>(ch);
            }
        }
        out += '"';
    }
    return out + "]";
}

ivy::BindingId bind_printing(const std::string& expression) {
    // The id is only known once bind returns; the callback reads it back.
    auto id = std::make_shared<ivy::BindingId>(-1);
    *id = agent->bind(expression, [id](const ivy::Peer& from, const std::vector<std::string>& groups) {
        say("msg " + std::to_string(*id) + " " + from.name + " " + json_of(groups));
    });
    return *id;
}

const ivy::Peer* peer_named(const std::vector<ivy::Peer>& peers, const std::string& name) {
    for (const ivy::Peer& p : peers)
        if (p.name == name)
            return &p;
    return nullptr;
}

std::pair<std::string, std::string> split(const std::string& text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return {text, ""};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

void command(const std::string& line) {
    auto [verb, rest] = split(line);
    const std::vector<ivy::Peer> peers = agent->peers();
    if (verb == "bind") {
        say("bound " + std::to_string(bind_printing(rest)));
    } else if (verb == "unbind") {
        agent->unbind(std::stoi(rest));
        say("unbound " + rest);
    } else if (verb == "send") {
        say("sent " + std::to_string(agent->send(rest)));
    } else if (verb == "burst") {
        auto [count, text] = split(rest);
        long total = 0;
        for (long i = std::stol(count); i > 0; --i)
            total += agent->send(text);
        say("sent " + std::to_string(total));
    } else if (verb == "direct") {
        auto [name, more] = split(rest);
        auto [id, text] = split(more);
        const ivy::Peer* p = peer_named(peers, name);
        say(std::string("direct-sent ") + (p != nullptr && agent->send_direct(*p, std::stol(id), text) ? "1" : "0"));
    } else if (verb == "ping") {
        const ivy::Peer* p = peer_named(peers, rest);
        const bool sent = p != nullptr && agent->ping(*p, [](const ivy::Peer& from, std::chrono::microseconds) {
            say("pong " + from.name);
        });
        say(std::string("ping-sent ") + (sent ? "1" : "0"));
    } else if (verb == "die") {
        const ivy::Peer* p = peer_named(peers, rest);
        say(std::string("die-sent ") + (p != nullptr && agent->send_die(*p) ? "1" : "0"));
    } else if (verb == "peers") {
        std::string names;
        for (const ivy::Peer& p : peers)
            names += (names.empty() ? "" : ",") + p.name;
        say("peers " + names);
    } else if (verb == "stop") {
        agent->stop();
        say("stopped");
    } else if (verb == "exit") {
        std::exit(0);
    } else {
        say("error unknown command " + verb);
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* raw = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    if (status == G_IO_STATUS_AGAIN || raw == nullptr)
        return G_SOURCE_CONTINUE;
    std::string line(raw, length);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    try {
        command(line);
    } catch (const std::exception& e) {
        say("error " + std::string(e.what()));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ready;
    std::vector<std::string> early;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "-r")
            ready = argv[i + 1];
        else if (option == "-B")
            early.push_back(argv[i + 1]);
        else
            break;
    }
    if (argc - i != 2) {
        std::cerr << "Usage: ivy_probe [-r READY] [-B EXPRESSION]... NAME BUS\n";
        return 2;
    }
    try {
        ivy::Agent probe(argv[i], ready, [](const ivy::Peer& p, ivy::PeerEvent event) {
            say((event == ivy::PeerEvent::Connected ? "connected " : "disconnected ") + p.name);
        });
        agent = &probe;
        probe.on_direct([](const ivy::Peer& from, long id, const std::string& text) {
            say("direct " + from.name + " " + std::to_string(id) + " " + text);
        });
        probe.on_die([](const ivy::Peer& from) {
            say("die " + from.name);
            g_main_loop_quit(loop);
        });
        for (const std::string& expression : early)
            say("bound " + std::to_string(bind_printing(expression)));
        probe.start(argv[i + 1]);
        say("started " + probe.agent_id() + " " + std::to_string(probe.tcp_port()));
        loop = g_main_loop_new(nullptr, FALSE);
        GIOChannel* in = g_io_channel_unix_new(0);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
        g_io_channel_unref(in);  // the watch holds it
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << errors::describe(e) << "\n";
        return 2;
    }
}
