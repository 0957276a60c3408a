// link_probe: one of our agents that counts what every link of the bus
// carries. The network suites start one on every test host.
//
//   link_probe NAME BUS COUNT PERIOD_MS LINGER_S [ANNOUNCE_MS]
//
// It joins the bus as NAME, binds "^probe (\S+) (\d+)$", and sends
// "probe NAME <n>" for n = 1 .. COUNT, one every PERIOD_MS milliseconds, to
// whoever is connected at that moment. SIGUSR1 ends the sending early.
// LINGER_S seconds after the last one (at once at SIGTERM/SIGINT) it prints
// what it received from each sender and exits 0. With ANNOUNCE_MS (> 0) it
// also announces itself every ANNOUNCE_MS milliseconds while it sends
// (Agent::announce), beside the agent's own schedule. Standard output, one line per event, flushed; times are seconds
// since 1970 (the clock every network namespace of the host shares):
//   started <time> <agent id>
//   connected <time> <peer name> <peer address>
//   disconnected <time> <peer name> <peer address>
//   ending <time>                              (at SIGUSR1)
//   got <sender> <received> <first> <last> <duplicates> <gaps>
//   done <time> <sent>
// <received> counts distinct numbers; <gaps> counts the numbers missing
// between <first> and <last>; <duplicates> the numbers received again.

#include <glib-unix.h>
#include <glib.h>
#include <sys/time.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ivy/Agent.h"

namespace {

struct from_sender {
    std::set<long> numbers;
    long duplicates = 0;
};

struct probe_state {
    ivy::Agent* agent = nullptr;
    GMainLoop* loop = nullptr;
    std::string name;
    long count = 0;
    long sent = 0;
    guint linger_ms = 0;
    guint sending = 0;     // the send timer, 0 once sending has ended
    guint announcing = 0;  // the announce timer, 0 when there is none
    std::map<std::string, from_sender> received;
};

std::string now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%03ld", static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec / 1000));
    return text;
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void summary(const probe_state& s) {
    for (const auto& [sender, got] : s.received) {
        const long first = *got.numbers.begin();
        const long last = *got.numbers.rbegin();
        const long gaps = (last - first + 1) - static_cast<long>(got.numbers.size());
        say("got " + sender + " " + std::to_string(got.numbers.size()) + " " + std::to_string(first) + " " +
            std::to_string(last) + " " + std::to_string(got.duplicates) + " " + std::to_string(gaps));
    }
    say("done " + now() + " " + std::to_string(s.sent));
}

gboolean quit(gpointer data) {
    auto& s = *static_cast<probe_state*>(data);
    g_main_loop_quit(s.loop);
    return G_SOURCE_REMOVE;
}

gboolean send_next(gpointer data) {
    auto& s = *static_cast<probe_state*>(data);
    ++s.sent;
    s.agent->send("probe " + s.name + " " + std::to_string(s.sent));
    if (s.sent < s.count)
        return G_SOURCE_CONTINUE;
    s.sending = 0;
    if (s.announcing != 0) {
        g_source_remove(s.announcing);
        s.announcing = 0;
    }
    g_timeout_add(s.linger_ms, quit, &s);
    return G_SOURCE_REMOVE;
}

gboolean announce_again(gpointer data) {
    auto& s = *static_cast<probe_state*>(data);
    s.agent->announce();
    return G_SOURCE_CONTINUE;
}

gboolean end_sending(gpointer data) {
    auto& s = *static_cast<probe_state*>(data);
    if (s.announcing != 0) {
        g_source_remove(s.announcing);
        s.announcing = 0;
    }
    if (s.sending != 0) {
        say("ending " + now());
        g_source_remove(s.sending);
        s.sending = 0;
        g_timeout_add(s.linger_ms, quit, &s);
    }
    return G_SOURCE_CONTINUE;
}

long whole_number(const char* text, const char* what) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) {
        std::cerr << "link_probe: " << what << " must be a whole number, not '" << text << "'\n";
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::cerr << "Usage: link_probe NAME BUS COUNT PERIOD_MS LINGER_S [ANNOUNCE_MS]\n";
        return 2;
    }
    probe_state s;
    s.name = argv[1];
    s.count = whole_number(argv[3], "COUNT");
    const long period_ms = whole_number(argv[4], "PERIOD_MS");
    s.linger_ms = static_cast<guint>(whole_number(argv[5], "LINGER_S") * 1000);
    const long announce_ms = argc == 7 ? whole_number(argv[6], "ANNOUNCE_MS") : 0;
    try {
        ivy::Agent agent(s.name, "", [](const ivy::Peer& p, ivy::PeerEvent event) {
            say(std::string(event == ivy::PeerEvent::Connected ? "connected " : "disconnected ") + now() + " " +
                p.name + " " + p.host);
        });
        s.agent = &agent;
        agent.bind(R"(^probe (\S+) (\d+)$)", [&s](const ivy::Peer&, const std::vector<std::string>& groups) {
            from_sender& got = s.received[groups.at(0)];
            if (!got.numbers.insert(std::stol(groups.at(1))).second)
                ++got.duplicates;
        });
        agent.start(argv[2]);
        say("started " + now() + " " + agent.agent_id());
        s.loop = g_main_loop_new(nullptr, FALSE);
        g_unix_signal_add(SIGTERM, quit, &s);
        g_unix_signal_add(SIGINT, quit, &s);
        g_unix_signal_add(SIGUSR1, end_sending, &s);
        if (announce_ms > 0)
            s.announcing = g_timeout_add(static_cast<guint>(announce_ms), announce_again, &s);
        if (s.count > 0)
            s.sending = g_timeout_add(static_cast<guint>(period_ms), send_next, &s);
        else
            g_timeout_add(s.linger_ms, quit, &s);
        g_main_loop_run(s.loop);
        summary(s);
        g_main_loop_unref(s.loop);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "link_probe: " << e.what() << '\n';
        return 1;
    }
}
