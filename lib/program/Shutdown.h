#pragma once
/// How every program of the project ends: a failure that escapes its run
/// is printed and gives status 2 (guarded_main); while it serves the bus, a
/// peer's Die frame, SIGINT, SIGTERM or SIGHUP make it leave its main loop,
/// so that it leaves the bus (Bye to every peer), finishes its work (the
/// mapper writes its map) and exits with status 0; and a reader of its
/// standard output that goes away does not kill it (SIGPIPE is ignored:
/// the write fails, the stream is marked bad, the bus goes on being
/// served).
///
/// The Die line names the peer that asked, on the error stream given
/// (standard error by default): "env_task: told to quit by
/// planner@127.0.0.1", the agent's own name first; the peer's name and
/// host are printed escaped (Escape::shown of log/Escape.h), so a peer cannot forge lines.
///
/// Threads: the quit callback runs on the thread that runs GLib's default
/// main context (GTK's loop is that one), from a signal source or from the
/// agent's Die callback, never from a signal handler.

#include <glib.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include "ivy/Agent.h"

namespace Shutdown {

/// Exit status of a failure that escapes a program's run (start-up
/// failures: a file missing or malformed, a bad option value...).
inline constexpr int failure_status = 2;

/// The status `run` returns; an exception that escapes it is printed on
/// standard error as "PROGRAM: " followed by errors::describe (its kind and
/// text) and a line end, and gives failure_status.
int guarded_main(std::string_view program, const std::function<int()>& run);

/// The signals after which a program leaves the bus and ends.
inline constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGTERM};

/// "NAME: told to quit by PEER@HOST" (no line end): `name` as given, the
/// peer's name and host through Escape::shown. A peer without a host (on an
/// in-process bus) gives "NAME: told to quit by PEER".
std::string told_to_quit_line(std::string_view name, const ivy::Peer& from);

/// Makes writes to a closed pipe fail (EPIPE) instead of ending the
/// process. For the whole process, for good.
void ignore_broken_pipes();

/// From construction to destruction: ignore_broken_pipes(); each of the
/// ending signals no longer ends the process but calls `quit`; and, for
/// the constructor given an agent (or after on_die_of), a Die frame from a
/// peer writes told_to_quit_line(agent.name(), peer) and a line end on
/// `err` (flushed) and calls `quit` (the agent has left the bus by itself
/// then).
/// `quit` typically makes the main loop return (g_main_loop_quit,
/// gtk_main_quit); it may be called more than once. The destructor removes
/// the signal sources and the Die callback (the signals then have their
/// default effect again; SIGPIPE stays ignored).
class watch {
public:
    explicit watch(std::function<void()> quit);
    watch(ivy::Agent& agent, std::function<void()> quit, std::ostream& err);
    watch(ivy::Agent& agent, std::function<void()> quit);
    ~watch();

    /// Makes a Die frame on `agent` end the program as above (one agent per
    /// watch: a later call moves the watch to its agent). `agent` must
    /// outlive the watch.
    void on_die_of(ivy::Agent& agent, std::ostream& err = std::cerr);
    watch(const watch&) = delete;
    watch& operator=(const watch&) = delete;

    /// True once a Die frame has been obeyed.
    bool told_to_quit() const { return told_to_quit_; }
    /// The last ending signal received, 0 if none.
    int signal_received() const { return signal_received_; }

private:
    /// What one signal source hands back to on_signal.
    struct signal_source {
        watch* owner = nullptr;
        int signal = 0;
        guint id = 0;
    };
    static gboolean on_signal(gpointer data);

    std::function<void()> quit_;
    ivy::Agent* agent_ = nullptr;
    bool told_to_quit_ = false;
    int signal_received_ = 0;
    signal_source sources_[std::size(ending_signals)];
};

}  // namespace Shutdown
