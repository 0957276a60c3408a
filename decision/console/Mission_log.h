#pragma once
/// The mission's log: the lines the operator should know of (orders sent,
/// task outcomes, verdicts, replans, goals set aside, aircraft silent or
/// heard again, the end of the mission), each time-stamped, kept for the
/// log pane of the window (Map_view) and written on the program's output
/// as they come.
///
/// Two ways in:
/// - line(): a line of the console's own, written through Logger
///   ("HH:MM:SS.mmm [tag] text") on the log's output stream, and kept;
/// - tee(): a stream to hand to a writer (the executive, the status'
///   diagnostics): each complete line written to it goes on to its echo
///   stream unchanged, and is kept too, with a time stamp put before it
///   when it has none (a Logger line has its own).
///
/// Threads. Any thread may write (the planning thread writes the
/// diagnostics); take() is for the main thread. A tee stream must not be
/// written by two threads at once (as any std::ostream).

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Mission_log {

/// Lines kept for the pane until it takes them (2000): a pane that does not
/// take them loses the oldest, never the program's memory.
inline constexpr std::size_t kept_lines = 2000;

class Log {
public:
    /// `out` (the program's standard output) must outlive the log.
    explicit Log(std::ostream& out);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    /// Writes the line under `tag` on the output stream and keeps it.
    void line(std::string_view tag, std::string_view text);
    /// A stream whose lines go on to `echo` and are kept; it lives as long
    /// as the log. `echo` must outlive the log.
    std::ostream& tee(std::ostream& echo);
    /// The lines kept since the last call, oldest first.
    std::vector<std::string> take();

private:
    class Tee;
    void keep(std::string line);

    std::ostream& out_;
    std::mutex lock_;
    std::deque<std::string> kept_;
    std::vector<std::unique_ptr<Tee>> tees_;
};

/// Whether the line begins with a time of day "HH:MM:SS.mmm ".
bool has_time_stamp(std::string_view line);

}  // namespace Mission_log
