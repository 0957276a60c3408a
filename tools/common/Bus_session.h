#pragma once
/// What every tool does from start to end around its own work: the bus and
/// mission defaults of its command line, reading that line, the GLib main
/// loop that a peer's Die, SIGHUP, SIGINT and SIGTERM end, and the last
/// catch of main().
///
/// Standard streams: read_command_line() and warn_ignored_words() print the
/// texts of the command line; guarded_main() prints an escaped error.

#include <glib.h>

#include <functional>
#include <string>

#include <optional>

#include "cli/Tool_options.h"
#include "ivy/Agent.h"
#include "program/Shutdown.h"

namespace Bus_session {

/// The bus when neither -b nor IVYBUS gives one: the programs' default.
inline constexpr const char* default_bus_address = Program_options::default_bus_address;
/// The variable that names the bus when no -b is given (as other Ivy
/// tools read it).
inline constexpr const char* bus_variable = "IVYBUS";
/// The mission file when no -m is given, in home_dir/conf/missions.
inline constexpr const char* default_mission_file = Program_options::default_mission_file;
/// Exit status of an error that escapes a tool's run (bad values on the
/// command line, a failure at start-up): the same as Tool_options::usage_status.
inline constexpr int failure_status = Tool_options::usage_status;

/// "-b, --bus=BUS", with its default, as every tool's usage text shows it.
Tool_options::option bus_option();
/// "-m, --mission=MISSION", with its default, for the tools that read a
/// mission.
Tool_options::option mission_option();

/// The bus: the last -b, else IVYBUS when it is set and not empty, else
/// default_bus_address.
std::string bus_address(const Tool_options::parsed& line);
/// bus_address with the variable's value given (std::nullopt: unset).
std::string bus_address(const Tool_options::parsed& line, const std::optional<std::string>& variable);

/// The path of a mission file given on the command line: the name as it is
/// when it begins with "/", else home_dir/conf/missions/NAME, after
/// Env::require_user_tree (a new user is told to make the tree). Raises
/// what Env::home_dir and Env::require_user_tree raise.
std::string mission_path(const std::string& name);

/// Tool_options::parse of argv[0..argc). When the result asks to end the
/// program, its text is printed here (standard output or error, flushed)
/// and the caller returns its status.
Tool_options::result read_command_line(const Tool_options::spec& s, int argc, char** argv);

/// For a tool that takes no words: "PROGRAM: Warning: Don't do anything
/// with 'WORD'\n" on standard error for each word, flushed; the words are
/// otherwise ignored.
void warn_ignored_words(const std::string& program, const Tool_options::parsed& line);

/// The status of `run`; an exception that escapes it is printed on standard
/// error as "PROGRAM: " followed by errors::describe, and gives
/// failure_status (Shutdown::guarded_main).
int guarded_main(const std::string& program, const std::function<int()>& run);

/// A main loop on GLib's default context that SIGHUP, SIGINT and SIGTERM
/// end, and a peer's Die frame once quit_on_die names the agent
/// (Shutdown::watch: the line "NAME: told to quit by PEER@HOST" on standard
/// error). The signals are caught from construction (they no longer end
/// the process; SIGPIPE is ignored for good) and their sources are removed
/// at destruction. run(), quit() and the signals' effect happen on the
/// thread that runs the default context.
class stoppable_loop {
public:
    stoppable_loop();
    ~stoppable_loop();
    stoppable_loop(const stoppable_loop&) = delete;
    stoppable_loop& operator=(const stoppable_loop&) = delete;

    /// Dispatches the default context until quit() or one of the signals.
    void run();
    /// Makes run() return once the callback that calls it is done.
    void quit();
    /// A Die frame on `agent` makes run() return too; `agent` must outlive
    /// the loop.
    void quit_on_die(ivy::Agent& agent);

private:
    GMainLoop* loop_;
    Shutdown::watch watch_;
};

}  // namespace Bus_session
