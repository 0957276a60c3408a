#include "busprobe/Replay.h"

#include <glib.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "common/Bus_session.h"
#include "errors/Errors.h"
#include "ivy/Agent.h"

namespace Replay {

namespace {

constexpr const char* program = "busprobe";
/// Between the last replay agent meeting a listener and the first line:
/// listeners that answered the same announcement are met within it.
constexpr guint settle_ms = 250;

// A source id of 0 means that no such timer is pending. Callbacks clear their own id before they
// return, so that a source GLib has already removed is not removed again.
struct run_state {
    const std::vector<Recording::entry>* entries = nullptr;
    // Seconds after start_us, with the same indexes as entries.
    std::vector<double> due;
    std::map<std::string, std::unique_ptr<ivy::Agent>> agents;
    // The ports of the replay's own agents, which also meet one another and must not count as
    // listeners.
    std::set<std::uint16_t> own_ports;
    std::set<std::string> waiting;  ///< senders whose agent has met no listener yet
    Bus_session::stoppable_loop* loop = nullptr;
    // Index of the next line to send, and at the end the number reported as replayed.
    std::size_t next = 0;
    gint64 start_us = 0;
    guint wait_source = 0;
    guint settle_source = 0;
    guint send_source = 0;
    bool started = false;
    bool listener_met = false;
};

gboolean send_due(gpointer data);

void schedule_next(run_state& s) {
    if (s.next >= s.entries->size()) {
        s.loop->quit();
        return;
    }
    // Deadlines are counted from the common start, not from the previous line, so timer delays do
    // not add up.
    const gint64 due_us = s.start_us + static_cast<gint64>(s.due[s.next] * G_USEC_PER_SEC);
    const gint64 wait_us = std::max<gint64>(0, due_us - g_get_monotonic_time());
    // Rounds up to whole milliseconds: 1200 us becomes 2 ms. Rounding down would wake the loop
    // before the line is due.
    s.send_source = g_timeout_add(static_cast<guint>((wait_us + 999) / 1000), send_due, &s);
}

gboolean send_due(gpointer data) {
    auto& s = *static_cast<run_state*>(data);
    s.send_source = 0;
    const gint64 now = g_get_monotonic_time();
    // Sends whatever has become due, so a late timer catches up in one go. The time is read once,
    // which lets the main loop run again before lines that fall due meanwhile.
    while (s.next < s.entries->size() && s.start_us + static_cast<gint64>(s.due[s.next] * G_USEC_PER_SEC) <= now) {
        // The index moves on before the send, so a line that fails is reported and passed over,
        // not tried again.
        const Recording::entry& e = (*s.entries)[s.next++];
        try {
            s.agents.at(e.sender)->send(e.line);
        } catch (const std::exception& error) {
            std::cerr << program << ": " << errors::describe(error) << std::endl;
        }
    }
    schedule_next(s);
    return G_SOURCE_REMOVE;
}

gboolean start_sending(gpointer data) {
    auto& s = *static_cast<run_state*>(data);
    if (s.started)
        return G_SOURCE_REMOVE;
    s.started = true;
    if (s.wait_source != 0)
        g_source_remove(s.wait_source);
    if (s.settle_source != 0)
        g_source_remove(s.settle_source);
    s.wait_source = s.settle_source = 0;
    std::cerr << program << ": replaying " << s.entries->size() << " lines of " << s.agents.size() << " senders"
              << std::endl;
    s.start_us = g_get_monotonic_time();
    schedule_next(s);
    return G_SOURCE_REMOVE;
}

gboolean wait_over(gpointer data) {
    auto& s = *static_cast<run_state*>(data);
    s.wait_source = 0;
    if (!s.listener_met)
        std::cerr << program << ": no listener on the bus; replaying all the same" << std::endl;
    return start_sending(data);
}

void on_peer(run_state& s, const std::string& sender, const ivy::Peer& peer, ivy::PeerEvent event) {
    if (event != ivy::PeerEvent::Connected || s.own_ports.count(peer.port) != 0)
        return;
    if (s.waiting.erase(sender) == 0 || !s.waiting.empty() || s.started)
        return;
    s.listener_met = true;
    s.settle_source = g_timeout_add(
        settle_ms,
        [](gpointer data) {
            static_cast<run_state*>(data)->settle_source = 0;
            return start_sending(data);
        },
        &s);
}

}  // namespace

std::vector<std::string> senders_of(const std::vector<Recording::entry>& entries) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const Recording::entry& e : entries)
        if (seen.insert(e.sender).second)
            names.push_back(e.sender);
    return names;
}

// The speed must be above zero. At speed 2, lines of one sender at 10 s and 12 s are due at 0 and
// 1.
std::vector<double> due_times(const std::vector<Recording::entry>& entries, double speed) {
    std::vector<double> due;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const double at = (entries[i].seconds - entries.front().seconds) / speed;
        if (i == 0) {
            due.push_back(0.0);
            continue;
        }
        const double gap = entries[i].sender == entries[i - 1].sender ? 0.0 : sender_switch_gap;
        // Due times never go backwards, even if the recorded ones do. A change of sender adds at
        // least the gap; a line pushed late this way delays its followers until the recording
        // leaves room again.
        due.push_back(std::max(at, due.back() + gap));
    }
    return due;
}

int replay(const std::vector<Recording::entry>& entries, const settings& settings) {
    if (entries.empty()) {
        std::cerr << program << ": replayed 0 lines in 0 s" << std::endl;
        return 0;
    }
    run_state s;
    s.entries = &entries;
    s.due = due_times(entries, settings.speed);
    Bus_session::stoppable_loop loop;
    s.loop = &loop;
    for (const std::string& name : senders_of(entries)) {
        s.waiting.insert(name);
        s.agents[name] = std::make_unique<ivy::Agent>(
            name, "", [&s, name](const ivy::Peer& p, ivy::PeerEvent e) { on_peer(s, name, p, e); });
    }
    for (auto& [name, agent] : s.agents) {
        agent->start(settings.bus_address);
        s.own_ports.insert(agent->tcp_port());
    }
    s.wait_source = g_timeout_add(static_cast<guint>(settings.wait * 1000), wait_over, &s);
    const gint64 began = g_get_monotonic_time();
    loop.run();
    if (s.wait_source != 0)
        g_source_remove(s.wait_source);
    if (s.settle_source != 0)
        g_source_remove(s.settle_source);
    if (s.send_source != 0)
        g_source_remove(s.send_source);
    const double took = static_cast<double>(g_get_monotonic_time() - (s.started ? s.start_us : began)) / G_USEC_PER_SEC;
    for (auto& [name, agent] : s.agents)
        agent->stop();
    std::cerr << program << ": replayed " << s.next << " lines in " << took << " s" << std::endl;
    return s.listener_met ? 0 : 1;
}

}  // namespace Replay
