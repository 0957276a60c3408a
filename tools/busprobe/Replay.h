#pragma once
/// busprobe --replay: the lines of a recording (common/Recording.h) sent
/// again on the bus, each by an agent named as its original sender, with
/// their timing.
///
/// One agent joins the bus per sender name of the recording. The first line
/// goes once each of them has met at least one agent that is not the
/// replay's own (so that the listeners' bindings are known), a quarter of a
/// second later, or after the wait at the latest; then each line follows
/// the first after (its time - the first line's time) / speed seconds.
/// When the last line is sent the agents leave the bus (what they queued is
/// written first).
///
/// Threads: everything on the thread that runs GLib's default main context.

#include <string>
#include <vector>

#include "common/Recording.h"

namespace Replay {

/// The sender names of the entries, each once, in the order of their first
/// line.
std::vector<std::string> senders_of(const std::vector<Recording::entry>& entries);

/// The least time between two lines of different senders, seconds (12 ms):
/// they go over different connections, and a listener that finds both
/// waiting at once may read either first; apart, they arrive in the
/// recorded order (what a map drawn from them depends on). 5 ms proved too
/// short for a listener on a machine of two busy cores.
inline constexpr double sender_switch_gap = 0.012;

/// When each entry is due, in seconds after the first is sent:
/// (time - the first's time) / speed, never before the previous one (a
/// recording whose times go back is sent in file order), and at least
/// sender_switch_gap after the previous one when their senders differ.
/// `speed` > 0.
std::vector<double> due_times(const std::vector<Recording::entry>& entries, double speed);

struct settings {
    std::string bus_address;
    double speed = 1.0;
    /// The longest wait for listeners before the first line, seconds.
    double wait = 5.0;
};

/// Replays the entries; returns when the last is sent or at SIGINT/SIGTERM.
/// Prints "busprobe: replaying N lines of K senders" when it starts sending
/// and "busprobe: replayed N lines in S s" at the end, on standard error.
/// Returns 0, or 1 when the wait ended with no listener met (the lines are
/// still sent). Raises what ivy::Agent raises for a sender name it refuses
/// or a bus it cannot join.
int replay(const std::vector<Recording::entry>& entries, const settings& s);

}  // namespace Replay
