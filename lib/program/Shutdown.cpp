#include "program/Shutdown.h"

#include <glib-unix.h>

#include <iostream>
#include <utility>

namespace Shutdown {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char delete_byte = 0x7f;

}  // namespace

std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < first_printable || byte == delete_byte) {
                out += "\\x";
                out += hex_digits[byte >> 4];
                out += hex_digits[byte & 0xf];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string told_to_quit_line(std::string_view name, const ivy::Peer& from) {
    std::string line = std::string(name) + ": told to quit by " + escaped_text(from.name);
    if (!from.host.empty()) line += "@" + escaped_text(from.host);
    return line;
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

watch::watch(std::function<void()> quit) : quit_(std::move(quit)) {
    ignore_broken_pipes();
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sources_[i].owner = this;
        sources_[i].signal = ending_signals[i];
        sources_[i].id = g_unix_signal_add(ending_signals[i], on_signal, &sources_[i]);
    }
}

watch::watch(ivy::Agent& agent, std::function<void()> quit, std::ostream& err) : watch(std::move(quit)) {
    agent_ = &agent;
    agent.on_die([this, &agent, &err](const ivy::Peer& from) {
        err << told_to_quit_line(agent.name(), from) << std::endl;
        told_to_quit_ = true;
        quit_();
    });
}

watch::watch(ivy::Agent& agent, std::function<void()> quit) : watch(agent, std::move(quit), std::cerr) {}

watch::~watch() {
    if (agent_ != nullptr) agent_->on_die({});
    for (const signal_source& s : sources_)
        if (s.id != 0) g_source_remove(s.id);
}

gboolean watch::on_signal(gpointer data) {
    const signal_source& s = *static_cast<signal_source*>(data);
    s.owner->signal_received_ = s.signal;
    s.owner->quit_();
    return G_SOURCE_CONTINUE;
}

}  // namespace Shutdown
