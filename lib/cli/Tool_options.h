#pragma once
/// The command lines of the tools (skorvane-acsim, -busprobe, -mapper,
/// -init, ...), read with getopt_long in the GNU manner: short options
/// ("-b BUS", "-bBUS"), long ones ("--bus BUS", "--bus=BUS", or any
/// unambiguous prefix of the name), options and words in any order, "--"
/// ending the options. Every tool also takes "-h"/"--help" (the usage text
/// on standard output, status 0) and "--version" ("PROGRAM VERSION" on
/// standard output, status 0); the old "-help" still works, since it begins
/// with "-h". An unknown option or a missing value gives one complaint
/// line followed by the usage text, for standard error, status 2.
///
/// Pure: parse() and usage() only build texts; the caller prints them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Program_options.h"

namespace Tool_options {

/// Status of a command line that cannot be read: the programs' own.
inline constexpr int usage_status = Program_options::usage_status;

/// One option of a tool, known by its long name.
struct option {
    char short_name;         ///< 'b' for "-b"; 0 for a long option only
    std::string long_name;   ///< "bus" for "--bus"
    std::string value_name;  ///< "BUS" in the usage text; empty for a flag without value
    std::string help;        ///< one line, no line end
};

/// What a tool accepts.
struct spec {
    std::string program;          ///< the name printed in usage and complaints
    std::string words;            ///< what follows the options in the synopsis ("" when nothing)
    std::vector<option> options;  ///< in the order of the usage text; not "help" nor "version"
    std::string notes;            ///< lines appended to the usage text, each ending with "\n"
};

/// The usage text: "Usage: PROGRAM [OPTION...] WORDS\n", one line per
/// option ("  -b, --bus=BUS  help\n", "      --speed=X  help\n", the help
/// columns aligned), then "-h, --help" and "--version", then the notes.
std::string usage(const spec& s);

/// "PROGRAM VERSION\n", the project's version (Env::version).
std::string version_text(const std::string& program);

/// A command line read.
struct parsed {
    /// (long option name, value) in command-line order; a flag's value is "".
    std::vector<std::pair<std::string, std::string>> given;
    /// The other words, in order.
    std::vector<std::string> words;

    /// The value of the last occurrence of the option, if any.
    std::optional<std::string> last(const std::string& long_name) const;
    /// Every value of the option, in order.
    std::vector<std::string> all(const std::string& long_name) const;
    bool has(const std::string& long_name) const { return last(long_name).has_value(); }
};

/// parse() asks to end the program: print `text` on standard output when
/// `to_stdout`, else on standard error, and exit with `status` (the
/// programs' Exit).
using exit_request = Program_options::Exit;

/// Reads args[1..] (args[0] is not read). Returns the parsed line, or an
/// exit_request for help or version (status 0, at the first of them met)
/// or for an unknown option ("PROGRAM: unknown option '-x'\n") or a
/// missing value ("PROGRAM: option '--bus' needs a value\n", the option as
/// written) followed by the usage text (status 2), at the first error.
/// Not thread-safe (getopt_long's state is global).
/// Why a command line cannot be read, for a tool that words its
/// complaints its own way: the option as written ("-a", "--bus").
struct problem {
    enum class kind { unknown_option, missing_value };
    kind what = kind::unknown_option;
    std::string option;
};
struct result {
    std::optional<parsed> line;
    std::optional<exit_request> exit;
    /// Set, with exit, when the line cannot be read.
    std::optional<problem> trouble;
};
result parse(const spec& s, const std::vector<std::string>& args);

/// The text as a finite number greater than zero (decimal, whole text).
/// Raises errors::InvalidArgument "OPTION wants a positive number, not
/// 'TEXT'" otherwise.
double positive_number(const std::string& option_name, const std::string& text);

}  // namespace Tool_options
