#pragma once
/// The health of a radio link: what it has carried for each aircraft, what
/// it refused, and when an aircraft has gone silent. Lines to print are
/// returned, not printed; times are seconds of a monotonic clock given by
/// the caller. Pure.
///
/// Per aircraft: good packets, their bytes (whole packets, framing
/// included), bytes per second over the last 10 s (or since the start when
/// shorter), the age of the last good packet, and the packets refused by
/// kind (Link_codec::refusal). Per link: the bytes read, and the packet
/// parser's counters (bad checksums, skipped bytes), which belong to the
/// line and not to one aircraft: on a line that carries several aircraft a
/// damaged packet cannot be told whose it was.
///
/// Silence: an aircraft not heard (no good packet) for 3 s is "silent";
/// the line that says so is given once, and one more when it is heard
/// again.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/Link_codec.h"
#include "link/Link_map.h"

namespace Link_health {

/// No good packet for this long: the aircraft is silent (3 s).
inline constexpr double silence_seconds = 3.0;
/// The window of the bytes-per-second figure (10 s).
inline constexpr double rate_window_seconds = 10.0;

/// The parser's counters, as Serial::Transport keeps them.
struct line_counts {
    std::int64_t bytes_read = 0;
    std::int64_t bad_checksums = 0;
    std::int64_t skipped_bytes = 0;
};

class health {
public:
    /// Every aircraft of `served` is counted from `now` (an aircraft never
    /// heard turns silent 3 s after the start).
    health(const Link_map::map& served, double now);

    /// A good packet of `packet_bytes` from `a` at `now`. When `a` was
    /// silent: "aircraft ID heard again after S s" (S with one decimal).
    std::optional<std::string> good(const Link_map::aircraft& a, std::size_t packet_bytes, double now);

    /// A packet refused: for `a` when its sender id is known, else (nullptr)
    /// for the line.
    void refused(const Link_map::aircraft* a, Link_codec::refusal why);

    /// The aircraft that have turned silent since the last call, one line
    /// each: "aircraft ID silent for 3 s: N bad checksums, N
    /// bytes skipped on the line since it was last heard". `line` gives the
    /// counters now.
    std::vector<std::string> silences(double now, const line_counts& line);

    /// The whole report, one line for the line and one per aircraft:
    ///   "line: B bytes read, C bad checksums, S bytes skipped, U unknown sender"
    ///   "aircraft ID (sender id N): G good packets, B bytes, R bytes/s,
    ///    last good A s ago|never heard[, silent][, refused: K short payload, ...]"
    std::vector<std::string> report(double now, const line_counts& line);

    struct aircraft_counts {
        std::int64_t good_packets = 0;
        std::int64_t good_bytes = 0;
        std::optional<double> last_good;
        std::array<std::int64_t, Link_codec::refusal_kinds> refused{};
        bool silent = false;
        line_counts at_last_good;                           ///< the line's counters when it was last heard
        double silent_since = 0;                            ///< last good packet (or the start)
        std::deque<std::pair<double, std::size_t>> recent;  ///< (time, bytes) within the window
    };
    const aircraft_counts& counts(const Link_map::aircraft& a) const;
    /// Bytes of good packets per second from `a` over the window at `now`.
    double bytes_per_second(const Link_map::aircraft& a, double now);

private:
    aircraft_counts& of(const Link_map::aircraft& a);
    void forget_old(aircraft_counts& c, double now);

    std::vector<Link_map::aircraft> served_;
    std::vector<aircraft_counts> counts_;
    std::array<std::int64_t, Link_codec::refusal_kinds> line_refused_{};
    double started_;
    line_counts last_line_;
};

/// At most one line per kind of trouble per second: the first of a second
/// is printed, the others counted and told in the next one printed
/// ("TEXT (N more like it)").
class throttle {
public:
    /// The line to print now for `kind`, or nothing.
    std::optional<std::string> line(int kind, const std::string& text, double now);

private:
    struct state {
        std::optional<double> last;
        std::int64_t held = 0;
    };
    std::vector<state> kinds_;
};

}  // namespace Link_health
