#pragma once
/// The command line of the two programs, environment and decision, which
/// share one fixed syntax and its texts:
///
///     environment [-m MISSION_FILE] [-b BUS_ADDRESS] ...
///     decision    [-b BUS_ADDRESS] [-m MISSION_FILE] ...
///
/// - "-m NAME": a mission file of the missions directory (the name is
///   always joined to that directory, also when it begins with "/").
/// - "-b ADDRESS": the bus address ("domain:port").
/// - "-help", "--help": the usage text on standard output, status 0.
/// - "--version": "PROGRAM VERSION\n" on standard output, status 0 (the
///   program's own name, not the word it was invoked by).
/// - a word not beginning with "-": the warning
///   "PROGRAM: Warning: Don't do anything with 'WORD'\n" on standard error,
///   PROGRAM being the first word of the command line as invoked.
/// - any other word beginning with "-", or "-m"/"-b" as the last word: one
///   complaint line naming the program and the option, then the usage text,
///   on standard error, status 2.
/// An option's value is the next word, whatever it looks like. Reading
/// stops at the first help, version or error: nothing after it is
/// examined, but everything before it stands.
///
/// Pure but for print_text: the caller carries out what it is given.

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Program_options {

/// The bus address used when no "-b" is given.
inline constexpr const char* default_bus_address = "127.255.255.255:2010";
/// The mission file used when no "-m" is given.
inline constexpr const char* default_mission_file = "example.data.xml";
/// Status of a command line that cannot be read.
inline constexpr int usage_status = 2;

/// Read the mission file of that name (in the missions directory).
struct ReadMission {
    std::string name;
    bool operator==(const ReadMission&) const = default;
};
/// Use this bus address.
struct SetBus {
    std::string address;
    bool operator==(const SetBus&) const = default;
};
/// Print `text` on standard error and go on.
struct Warn {
    std::string text;
    bool operator==(const Warn&) const = default;
};
/// Print `text` on standard output (`to_stdout`) or standard error, then
/// end the program with `status`.
struct Exit {
    std::string text;
    bool to_stdout = false;
    int status = 0;
    bool operator==(const Exit&) const = default;
};
using action = std::variant<ReadMission, SetBus, Warn, Exit>;

/// The usage text: "Usage: \n" then one line per option, each ending with
/// "\n": "  -b Bus\tDefault is 127.255.255.255:2010", "  -m Default mission
/// is example.data.xml", "  -help  Display this list of options",
/// "  --help  Display this list of options".
const std::string& usage();

/// The actions of `args`, in order, where args[0] is the program name as
/// invoked (`own_name` when args is empty). The last action is an Exit when
/// reading stopped on help, version or an error. `own_name` ("environment",
/// "decision") is the name the version line gives.
std::vector<action> parse(const std::vector<std::string>& args, const std::string& own_name);

/// When the actions end with a status-0 Exit (help, version), the actions
/// to carry out at once, before the program's start-up reads any file or
/// opens any display: the warnings and that Exit, in order. std::nullopt
/// otherwise: the program starts up and carries out every action in its
/// place.
std::optional<std::vector<action>> before_start_up(const std::vector<action>& actions);

/// Prints the text of a Warn (on `err`) or an Exit (on `out` or `err`),
/// flushed, and gives the Exit's status; does nothing for the other
/// actions, which the program carries out itself.
std::optional<int> print_text(const action& a, std::ostream& out, std::ostream& err);

/// Carries out what before_start_up gave, in order (print_text of each),
/// and gives the status to end the program with: the Exit's (0 for help
/// and version).
int answer_at_once(const std::vector<action>& actions, std::ostream& out, std::ostream& err);

/// What a program that reads one mission gets from its command line:
/// the last "-b" and the last "-m" win.
struct Settings {
    std::string bus_address = default_bus_address;
    std::string mission_file = default_mission_file;
    bool operator==(const Settings&) const = default;
};
struct Reading {
    Settings settings;
    /// Warning lines for standard error, each ending with "\n", in order.
    std::vector<std::string> warnings;
    /// Set when reading stopped on help, version or an error.
    std::optional<Exit> exit;
};
/// The actions of parse(args, own_name) folded into settings.
Reading read(const std::vector<std::string>& args, const std::string& own_name);

}  // namespace Program_options
