#pragma once
/// Complaints about what came from outside (a bad order's line, a frame
/// that cannot be read), bounded in bytes per source, so that a peer that
/// sends nothing but faults costs a few lines a second of the log and
/// never drowns another peer's complaints.
///
/// A source is the peer (as the caller names it: a connection's peer, or a
/// line's sender) and the kind of complaint (a message name, "frame", ...).
/// Each source has a budget of bytes: a burst at first, then a steady rate
/// (a token bucket). A line that does not fit is left out and counted; once
/// the budget has room again, one line tells how many were left out:
///
///     environment: 1234 lines from planner (DROP) left out
///
/// The table of sources is bounded: past `sources` of them, the newcomers
/// share one source, peer "others"; sources whose budget is whole again and
/// that have nothing left out are forgotten. So the whole output is at most
/// (sources + 1) x (burst + rate x seconds) bytes, whatever peers do.
///
/// The caller escapes what it puts in a line (log/Escape.h); the limiter
/// escapes the peer and the kind in its own lines. All members may be
/// called from any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace Complaints {

struct budget {
    std::size_t burst_bytes = 4096;      ///< what a source may print at once
    std::size_t bytes_per_second = 512;  ///< what it may print after that
    std::size_t sources = 32;            ///< sources kept apart
};

/// Seconds of a monotonic clock.
using clock = std::function<double()>;
double steady_seconds();

class limiter {
public:
    /// Lines go to `out` (which must outlive the limiter), each in one
    /// write, flushed; `program` starts the limiter's own lines.
    limiter(std::string program, std::ostream& out, budget b = {}, clock now = steady_seconds);
    /// Writes the counts still left out, whatever the budget.
    ~limiter();
    limiter(const limiter&) = delete;
    limiter& operator=(const limiter&) = delete;

    /// Writes `line` and a line end when its source has the bytes left;
    /// otherwise counts it as left out. Returns whether it was written.
    bool complain(std::string_view peer, std::string_view kind, std::string_view line);

    /// Writes the count of every source with lines left out whose budget has
    /// room for that line, and forgets the sources at rest. complain does
    /// this too, at most once a second; a program whose peers may stop at
    /// once calls it from a timer so that the count is not held back.
    void flush();

    /// Lines left out since the start, over every source.
    std::size_t left_out() const;

    /// The name that starts the limiter's own lines from now on (a tool
    /// whose file is installed under another name says its own).
    void set_program(std::string program);

private:
    struct source {
        double bytes = 0;  ///< budget left
        double at = 0;     ///< when `bytes` was last brought up to date
        std::size_t left_out = 0;
    };
    using key = std::pair<std::string, std::string>;

    std::map<key, source>::iterator source_of(std::string_view peer, std::string_view kind, double now);
    void refill(source& s, double now) const;
    bool write_count(const key& k, source& s, bool whatever_budget);
    void sweep(double now, bool whatever_budget);
    void write_line(const std::string& line);

    std::string program_;
    std::ostream& out_;
    budget budget_;
    clock now_;
    std::map<key, source> sources_;
    double last_sweep_ = 0;
    std::size_t left_out_total_ = 0;
    mutable std::mutex lock_;
};

/// The process's limiter on standard error, named after the program
/// (program_invocation_short_name), with the default budget. Made at first
/// use; its counts still left out are written when the program ends.
limiter& standard_error();

}  // namespace Complaints
