#pragma once
/// The command line of the environment program, read as a list of actions
/// that the program then carries out left to right.
///
///     environment [-m MISSION_FILE] [-b BUS_ADDRESS] ...
///
/// - "-m NAME": read the mission file NAME of the missions directory now
///   and make it the current mission (each "-m" is read in turn).
/// - "-b ADDRESS": the bus address ("domain:port").
/// - "-help", "--help": the usage text on standard output, status 0.
/// - a word not beginning with "-": the warning
///   "PROGRAM: Warning: Don't do anything with 'WORD'\n" on standard error.
/// - any other word beginning with "-", or "-m"/"-b" as the last word: one
///   complaint line naming the program and the option, then the usage text,
///   on standard error, status 2.
/// An option's value is the next word, whatever it looks like.
///
/// Reading stops at the first help or error action: nothing after it is
/// examined, but everything before it is carried out.

#include <string>
#include <variant>
#include <vector>

namespace CommandLine {

/// The bus address used when no "-b" is given.
inline constexpr const char* default_bus_address = "127.255.255.255:2010";
/// The mission file read before the command line is looked at.
inline constexpr const char* default_mission_file = "example.data.xml";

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
/// Print `text` on standard output (stdout) or standard error and end the
/// program with `status`.
struct Exit {
    std::string text;
    bool to_stdout = false;
    int status = 0;
    bool operator==(const Exit&) const = default;
};
using action = std::variant<ReadMission, SetBus, Warn, Exit>;

/// Status of a command line that cannot be read.
inline constexpr int usage_status = 2;

/// The usage text: "Usage: \n" then one line per option ("  -b Bus\tDefault
/// is 127.255.255.255:2010", "  -m Default mission is example.data.xml",
/// "  -help  Display this list of options", "  --help  Display this list of
/// options"), each ending with "\n".
std::string usage();

/// The actions of `args`, where args[0] is the program name as invoked (used
/// in warnings and complaints) and the others are the words to read. The
/// last action is an Exit when reading stopped on help or on an error.
std::vector<action> parse(const std::vector<std::string>& args);

}  // namespace CommandLine
