/*
 * Writes complaint lines to a stream while their source, a peer and kind pair, has bytes left in
 * its bucket, and counts those it drops. complain() sweeps the table if a second has passed, finds
 * the source, tries to write its pending count and then the line. sweep(), also run by flush(),
 * the destructor and a newcomer to a full table, writes counts and forgets sources at rest. Public
 * calls take lock_, which is not recursive, so the private methods expect it held and must not
 * call them.
 */
#include "log/Complaints.h"

#include <cerrno>
#include <chrono>
#include <iostream>

#include "log/Escape.h"

namespace Complaints {

namespace {

/// The longest peer or kind kept apart in the table, bytes: a peer naming
/// itself with 500 kB takes no more room than any other.
constexpr std::size_t key_cap = 64;

constexpr std::string_view others = "others";
constexpr std::string_view any_kind = "*";

}  // namespace

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// now_ is declared before last_sweep_, so the clock is ready when it is first read here.
limiter::limiter(std::string program, std::ostream& out, budget b, clock now)
    : program_(std::move(program)), out_(out), budget_(b), now_(std::move(now)), last_sweep_(now_()) {}

limiter::~limiter() {
    try {
        const std::lock_guard<std::mutex> held(lock_);
        sweep(now_(), true);
    } catch (...) {
        // A stream that fails at the end has nothing more to tell.
    }
}

void limiter::refill(source& s, double now) const {
    if (now > s.at) {
        // At the default 512 bytes a second, an empty bucket is back at its 4096 after 8 seconds
        // and gains nothing more.
        s.bytes += (now - s.at) * static_cast<double>(budget_.bytes_per_second);
        if (s.bytes > static_cast<double>(budget_.burst_bytes))
            s.bytes = static_cast<double>(budget_.burst_bytes);
    }
    s.at = now;
}

std::map<limiter::key, limiter::source>::iterator limiter::source_of(std::string_view peer, std::string_view kind,
                                                                     double now) {
    key k{std::string(peer.substr(0, key_cap)), std::string(kind.substr(0, key_cap))};
    auto found = sources_.find(k);
    if (found == sources_.end()) {
        if (sources_.size() >= budget_.sources) {
            sweep(now, false);
            // The sweep may have freed a place; only if it did not does the newcomer fall back to
            // the shared source.
            if (sources_.size() >= budget_.sources)
                k = {std::string(others), std::string(any_kind)};
        }
        found = sources_.find(k);
        if (found == sources_.end())
            found = sources_.emplace(std::move(k), source{static_cast<double>(budget_.burst_bytes), now, 0}).first;
    }
    refill(found->second, now);
    return found;
}

void limiter::write_line(const std::string& line) {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
}

bool limiter::write_count(const key& k, source& s, bool whatever_budget) {
    if (s.left_out == 0)
        return true;
    const std::string line = program_ + ": " + std::to_string(s.left_out) + (s.left_out == 1 ? " line" : " lines") +
                             " from " + Escape::shown(k.first) + " (" + Escape::shown(k.second) + ") left out\n";
    const double size = static_cast<double>(line.size());
    if (!whatever_budget && s.bytes < size)
        return false;
    s.bytes -= size;
    s.left_out = 0;
    write_line(line);
    return true;
}

void limiter::sweep(double now, bool whatever_budget) {
    last_sweep_ = now;
    for (auto it = sources_.begin(); it != sources_.end();) {
        refill(it->second, now);
        write_count(it->first, it->second, whatever_budget);
        // Forgetting such a source loses nothing, since source_of() would make it again with a
        // full bucket and no count.
        const bool at_rest = it->second.left_out == 0 && it->second.bytes >= static_cast<double>(budget_.burst_bytes);
        it = at_rest ? sources_.erase(it) : std::next(it);
    }
}

bool limiter::complain(std::string_view peer, std::string_view kind, std::string_view line) {
    const std::lock_guard<std::mutex> held(lock_);
    const double now = now_();
    // A sweep may erase entries, so it comes before source_of() hands out an iterator.
    if (now - last_sweep_ >= 1.0)
        sweep(now, false);
    const auto found = source_of(peer, kind, now);
    source& s = found->second;
    // The count comes first, so that the log reads in order.
    write_count(found->first, s, false);
    const double size = static_cast<double>(line.size() + 1);
    const double burst = static_cast<double>(budget_.burst_bytes);
    // While a count is pending even a short line is dropped, or it would appear ahead of the
    // count. A line larger than the whole burst needs only a full bucket: 6000 bytes against 4096
    // pass and leave -1904, nearly 4 seconds of refill at 512 just to reach zero.
    if (s.left_out > 0 || s.bytes < (size < burst ? size : burst)) {
        ++s.left_out;
        ++left_out_total_;
        return false;
    }
    s.bytes -= size;
    std::string text;
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
    write_line(text);
    return true;
}

void limiter::flush() {
    const std::lock_guard<std::mutex> held(lock_);
    sweep(now_(), false);
}

std::size_t limiter::left_out() const {
    const std::lock_guard<std::mutex> held(lock_);
    return left_out_total_;
}

void limiter::set_program(std::string program) {
    const std::lock_guard<std::mutex> held(lock_);
    program_ = std::move(program);
}

// A function-local static is made once even when several threads race for its first use.
limiter& standard_error() {
    static limiter made(program_invocation_short_name, std::cerr);
    return made;
}

}  // namespace Complaints
