/*
 * Keeps running counts for each served aircraft and for the line, and turns them into text for the
 * caller to print. good and refused feed the counts, silences marks aircraft that have gone quiet,
 * and report sums everything up. good has no line counters of its own: it copies those last handed
 * to silences or report. The caller's times must not run backwards, since ages, silence and the
 * rate window are differences between them. throttle stands apart and thins out repeated lines.
 */
#include "link/Link_health.h"

#include <cstdio>

#include "errors/Errors.h"

namespace Link_health {

namespace {

std::string one_decimal(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", x);
    return text;
}

}  // namespace

// counts_ takes its size from served_, which works because served_ is declared first. The two
// lists stay parallel: index i is the same aircraft in both.
health::health(const Link_map::map& served, double now)
    : served_(served.served()), counts_(served_.size()), started_(now) {
    for (aircraft_counts& c : counts_)
        c.silent_since = now;
}

health::aircraft_counts& health::of(const Link_map::aircraft& a) {
    for (std::size_t i = 0; i < served_.size(); ++i)
        if (served_[i].ac_id == a.ac_id)
            return counts_[i];
    throw errors::NotFound("Link_health: aircraft '" + a.ac_id + "' is not served");
}

const health::aircraft_counts& health::counts(const Link_map::aircraft& a) const {
    // `of` changes nothing itself, so casting const away only saves a second copy of the search.
    // An aircraft that is not served throws NotFound here as well.
    return const_cast<health*>(this)->of(a);
}

void health::forget_old(aircraft_counts& c, double now) {
    // Entries are added in time order, so the oldest is in front and the loop can stop at the
    // first one to keep. At 25 s the cut is at 15 s: a packet of 14.9 goes, one of exactly 15
    // stays.
    while (!c.recent.empty() && c.recent.front().first < now - rate_window_seconds)
        c.recent.pop_front();
}

std::optional<std::string> health::good(const Link_map::aircraft& a, std::size_t packet_bytes, double now) {
    aircraft_counts& c = of(a);
    ++c.good_packets;
    c.good_bytes += static_cast<std::int64_t>(packet_bytes);
    c.recent.emplace_back(now, packet_bytes);
    forget_old(c, now);
    // Taken before silent_since is overwritten below. Last heard at 10 s and again at 17.5 s gives
    // "after 7.5 s".
    const double quiet = now - c.silent_since;
    c.last_good = now;
    c.silent_since = now;
    c.at_last_good = last_line_;
    if (!c.silent)
        return std::nullopt;
    c.silent = false;
    return "aircraft " + a.ac_id + " heard again after " + one_decimal(quiet) + " s";
}

void health::refused(const Link_map::aircraft* a, Link_codec::refusal why) {
    // Only the tally changes: a refused packet does not count as hearing the aircraft, so its
    // silence goes on.
    auto& table = a == nullptr ? line_refused_ : of(*a).refused;
    ++table[static_cast<std::size_t>(why)];
}

std::vector<std::string> health::silences(double now, const line_counts& line) {
    last_line_ = line;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < served_.size(); ++i) {
        aircraft_counts& c = counts_[i];
        // The flag stays set until good clears it, which is what keeps the line from repeating. A
        // gap of exactly silence_seconds already counts as silent.
        if (c.silent || now - c.silent_since < silence_seconds)
            continue;
        c.silent = true;
        lines.push_back("aircraft " + served_[i].ac_id + " silent for " + one_decimal(silence_seconds) +
                        " s: " + std::to_string(line.bad_checksums - c.at_last_good.bad_checksums) +
                        " bad checksums, " + std::to_string(line.skipped_bytes - c.at_last_good.skipped_bytes) +
                        " bytes skipped on the line since it was last heard");
    }
    return lines;
}

double health::bytes_per_second(const Link_map::aircraft& a, double now) {
    aircraft_counts& c = of(a);
    forget_old(c, now);
    std::size_t bytes = 0;
    for (const auto& [t, n] : c.recent)
        bytes += n;
    // Early on, the time since the start is the divisor: 2000 bytes after 4 s are 500 bytes/s, not
    // 200. At the very start the span is 0 and the rate is given as 0.
    const double span = std::min(rate_window_seconds, now - started_);
    return span > 0 ? static_cast<double>(bytes) / span : 0.0;
}

std::vector<std::string> health::report(double now, const line_counts& line) {
    last_line_ = line;
    std::vector<std::string> lines;
    lines.push_back("line: " + std::to_string(line.bytes_read) + " bytes read, " + std::to_string(line.bad_checksums) +
                    " bad checksums, " + std::to_string(line.skipped_bytes) + " bytes skipped, " +
                    std::to_string(line_refused_[static_cast<std::size_t>(Link_codec::refusal::unknown_sender)]) +
                    " unknown sender");
    for (std::size_t i = 0; i < served_.size(); ++i) {
        const Link_map::aircraft& a = served_[i];
        // This also drops old entries from the window, so report changes the object.
        const double rate = bytes_per_second(a, now);
        aircraft_counts& c = counts_[i];
        std::string text = "aircraft " + a.ac_id + " (sender id " + std::to_string(a.sender_id) +
                           "): " + std::to_string(c.good_packets) + " good packets, " + std::to_string(c.good_bytes) +
                           " bytes, " + std::to_string(static_cast<long>(rate)) + " bytes/s, ";
        text += c.last_good ? "last good " + one_decimal(now - *c.last_good) + " s ago" : "never heard";
        if (c.silent)
            text += ", silent";
        std::string refused;
        for (int k = 0; k < Link_codec::refusal_kinds; ++k) {
            if (c.refused[k] == 0)
                continue;
            refused += (refused.empty() ? "" : ", ") + std::to_string(c.refused[k]) + " " +
                       std::string(Link_codec::name_of(static_cast<Link_codec::refusal>(k)));
        }
        if (!refused.empty())
            text += ", refused: " + refused;
        lines.push_back(std::move(text));
    }
    return lines;
}

std::optional<std::string> throttle::line(int kind, const std::string& text, double now) {
    if (kind < 0)
        kind = 0;
    // The kind is used as an index, and the table grows on demand. A new entry has no `last`, so
    // the first line of a kind is given at once.
    if (static_cast<std::size_t>(kind) >= kinds_.size())
        kinds_.resize(kind + 1);
    state& s = kinds_[kind];
    // With calls at 0, 0.2, 0.5 and 1.1 s, the first is given, two are held, and the last ends in
    // "(2 more like it)". The held count waits until another line of that kind comes.
    if (s.last && now - *s.last < 1.0) {
        ++s.held;
        return std::nullopt;
    }
    s.last = now;
    std::string out = text;
    if (s.held > 0)
        out += " (" + std::to_string(s.held) + " more like it)";
    s.held = 0;
    return out;
}

}  // namespace Link_health
