#pragma once
/// The command lines of the tools, read the way the two programs read
/// theirs: each option word is followed by one value (flags take none),
/// "-help" and "--help" print the usage text, which begins "Usage: ", on
/// standard output and end with status 0; an unknown option or a missing
/// value prints one complaint line and the usage text on standard error
/// and ends with status 2. Words that are not options are handed back in
/// order for the tool to read (a tool that takes none warns about them).
///
/// Pure: parse() and usage() only build texts; the caller prints them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Options {

/// Status of a command line that cannot be read.
inline constexpr int usage_status = 2;

/// One option of a tool.
struct option {
    std::string name;        ///< "-b"
    std::string value_name;  ///< "BUS" in the usage text; empty for a flag without value
    std::string help;        ///< one line, no line end
};

/// What a tool accepts.
struct spec {
    std::string program;               ///< the name printed in usage and complaints
    std::string words;                 ///< what follows the options in the synopsis ("" when nothing)
    std::vector<option> options;       ///< in the order of the usage text
    std::string notes;                 ///< lines appended to the usage text, each ending with "\n"
};

/// The usage text: "Usage: PROGRAM [options] WORDS\n", then one line per
/// option ("  -b BUS\thelp\n"), the two help options, then the notes.
std::string usage(const spec& s);

/// A command line read.
struct parsed {
    /// (option name, value) in command-line order; a flag's value is "".
    std::vector<std::pair<std::string, std::string>> given;
    /// The other words, in order.
    std::vector<std::string> words;

    /// The value of the last occurrence of the option, if any.
    std::optional<std::string> last(const std::string& name) const;
    /// Every value of the option, in order.
    std::vector<std::string> all(const std::string& name) const;
    bool has(const std::string& name) const { return last(name).has_value(); }
};

/// parse() asked to end the program: print `text` on standard output when
/// `to_stdout`, else on standard error, and exit with `status`.
struct exit_request {
    std::string text;
    bool to_stdout = false;
    int status = 0;
};

/// Reads args[1..] (args[0] is not read). Returns the parsed line, or an
/// exit_request for help (status 0) or for an unknown option or a missing
/// value ("PROGRAM: unknown option '-x'\n" or "PROGRAM: option '-b' needs
/// a value\n" followed by the usage text, status 2). A word after "--" is
/// never an option.
struct result {
    std::optional<parsed> line;
    std::optional<exit_request> exit;
};
result parse(const spec& s, const std::vector<std::string>& args);

/// The text as a finite number greater than zero (decimal, whole text).
/// Raises errors::InvalidArgument "OPTION wants a positive number, not
/// 'TEXT'" otherwise.
double positive_number(const std::string& option_name, const std::string& text);

}  // namespace Options
