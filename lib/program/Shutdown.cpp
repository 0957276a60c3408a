/*
 * Turns escaped exceptions into an exit status, and lets ending signals and a peer's Die frame
 * reach one quit function. The watch constructors all pass through the one that installs the
 * signal sources; an agent's callback is added after that. Signals come through GLib sources, so
 * quit runs from the main loop and may do ordinary work.
 */
#include "program/Shutdown.h"

#include <glib-unix.h>

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "errors/Errors.h"
#include "log/Escape.h"

namespace Shutdown {

int guarded_main(std::string_view program, const std::function<int()>& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        std::cerr << program << ": " << errors::describe(e) << std::endl;
        return failure_status;
    }
}

std::string told_to_quit_line(std::string_view name, const ivy::Peer& from) {
    std::string line = std::string(name) + ": told to quit by " + Escape::shown(from.name);
    if (!from.host.empty())
        line += "@" + Escape::shown(from.host);
    return line;
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

watch::watch(std::function<void()> quit) : quit_(std::move(quit)) {
    ignore_broken_pipes();
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sources_[i].owner = this;
        sources_[i].signal = ending_signals[i];
        // GLib keeps the address of this array element, so the watch must stay where it was built.
        sources_[i].id = g_unix_signal_add(ending_signals[i], on_signal, &sources_[i]);
    }
}

watch::watch(ivy::Agent& agent, std::function<void()> quit, std::ostream& err) : watch(std::move(quit)) {
    on_die_of(agent, err);
}

void watch::on_die_of(ivy::Agent& agent, std::ostream& err) {
    // The former agent's callback captured this watch, so it is cleared before the new agent is
    // taken.
    if (agent_ != nullptr && agent_ != &agent)
        agent_->on_die({});
    agent_ = &agent;
    agent.on_die([this, &agent, &err](const ivy::Peer& from) {
        err << told_to_quit_line(agent.name(), from) << std::endl;
        told_to_quit_ = true;
        quit_();
    });
}

watch::watch(ivy::Agent& agent, std::function<void()> quit) : watch(agent, std::move(quit), std::cerr) {}

watch::~watch() {
    if (agent_ != nullptr)
        agent_->on_die({});
    for (const signal_source& s : sources_)
        if (s.id != 0)
            g_source_remove(s.id);
}

gboolean watch::on_signal(gpointer data) {
    const signal_source& s = *static_cast<signal_source*>(data);
    s.owner->signal_received_ = s.signal;
    s.owner->quit_();
    // The source stays installed, so a second signal calls quit again.
    return G_SOURCE_CONTINUE;
}

}  // namespace Shutdown
