#pragma once
/// The command line of the decision program.
///
///     decision [-b BUS_ADDRESS] [-m MISSION_FILE] ...
///
/// - "-b ADDRESS": the bus address ("domain:port").
/// - "-m NAME": the mission file, looked up in the missions directory.
/// - "-help", "--help": the usage text on standard output, status 0.
/// - a word not beginning with "-": the warning
///   "PROGRAM: Warning: Don't do anything with 'WORD'\n", nothing else.
/// - any other word beginning with "-", or "-b"/"-m" as the last word: one
///   complaint line naming the program and the option, then the usage text,
///   on standard error, status 2.
/// An option's value is the next word, whatever it looks like; a later
/// option replaces an earlier one. Reading stops at help or at an error.
/// The conventions (texts, statuses) are those of the environment program.
///
/// Pure: nothing is printed here; the caller prints what `read` returns.

#include <optional>
#include <string>
#include <vector>

namespace Console_options {

/// The bus address used when no "-b" is given.
inline constexpr const char* default_bus_address = "127.255.255.255:2010";
/// The mission file used when no "-m" is given.
inline constexpr const char* default_mission_file = "example.data.xml";
/// Status of a command line that cannot be read.
inline constexpr int usage_status = 2;

struct Settings {
    std::string bus_address = default_bus_address;
    std::string mission_file = default_mission_file;
    bool operator==(const Settings&) const = default;
};

/// The program is to end: print `text` on standard output (`to_stdout`) or
/// standard error, then exit with `status`.
struct Exit {
    std::string text;
    bool to_stdout = false;
    int status = 0;
    bool operator==(const Exit&) const = default;
};

struct Reading {
    Settings settings;
    /// Warning lines for standard error, each ending with "\n", in order.
    std::vector<std::string> warnings;
    /// Set when reading stopped on help or on an error.
    std::optional<Exit> exit;
};

/// The usage text: "Usage: \n" then one line per option, each ending with
/// "\n": "  -b Bus\tDefault is 127.255.255.255:2010", "  -m Default mission
/// is example.data.xml", "  -help  Display this list of options", "  --help
/// Display this list of options". The descriptions show the built-in
/// defaults, whatever the command line says.
const std::string& usage();

/// Reads args, where args[0] is the program name as invoked (used in
/// warnings and complaints; "decision" when args is empty).
Reading read(const std::vector<std::string>& args);

}  // namespace Console_options
