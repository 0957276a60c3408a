/*
 * Turns one list of options into both a usage text and the tables getopt_long needs, and reads a
 * command line against them. parse() appends the built-in options, gives each entry a code with
 * code_of(), and maps every code getopt_long returns back to its entry with option_of_code(). It
 * stops at the first error, help or version and hands back the text to print, so the caller alone
 * decides about output and exit. The words and options of a good line are copied out, so the
 * result does not depend on the argument vector. positive_number() stands apart and reports by
 * exception.
 */
#include "cli/Tool_options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "env/Env.h"
#include "errors/Errors.h"

namespace Tool_options {

namespace {

/// getopt_long's return values of the two built-in options without a
/// short name of their own, and the base of the others' (index + base).
constexpr int version_code = 0x100;
// Both values lie above 255, the largest unsigned char, so no short name's code can equal them.
// The option at index 3 without a short name gets 0x203.
constexpr int long_only_base = 0x200;

// Four spaces take the place of "-b, ", so that the long names line up whether or not an option
// has a short one.
std::string option_column(const option& o) {
    std::string column = o.short_name != 0 ? std::string("-") + o.short_name + ", " : "    ";
    column += "--" + o.long_name;
    if (!o.value_name.empty())
        column += "=" + o.value_name;
    return column;
}

// The built-ins go last: the usage text lists them after the tool's own options, whose indices
// stay those of s.options.
std::vector<option> with_builtins(const spec& s) {
    std::vector<option> all = s.options;
    all.push_back({'h', "help", "", "Show this help and end"});
    all.push_back({0, "version", "", "Print the version and end"});
    return all;
}

exit_request complaint(const spec& s, const std::string& line) {
    return {s.program + ": " + line + "\n" + usage(s), false, usage_status};
}

/// The short option string: ':' first (a missing value is told apart from
/// an unknown option), then each short name, ':' after those with values.
std::string short_options(const std::vector<option>& all) {
    std::string text = ":";
    for (const option& o : all) {
        if (o.short_name == 0)
            continue;
        text += o.short_name;
        if (!o.value_name.empty())
            text += ':';
    }
    return text;
}

// The index must be within `all`. The cast keeps a char with its high bit set from turning
// negative, where it could be mistaken for the -1 that ends getopt_long's reading.
int code_of(const std::vector<option>& all, std::size_t index) {
    if (all[index].long_name == "version")
        return version_code;
    if (all[index].short_name != 0)
        return static_cast<unsigned char>(all[index].short_name);
    return long_only_base + static_cast<int>(index);
}

// Recomputes the codes instead of storing them, so the two directions cannot drift apart. If two
// options share a short name, the first in the list is found.
const option* option_of_code(const std::vector<option>& all, int code) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (code_of(all, i) == code)
            return &all[i];
    return nullptr;
}

}  // namespace

std::string usage(const spec& s) {
    const std::vector<option> all = with_builtins(s);
    // A first pass finds the widest column, the second pads to it: with a width of 13, a column of
    // 10 characters is followed by 13 - 10 + 2 = 5 spaces. The subtraction cannot wrap, since no
    // column exceeds the width.
    std::size_t width = 0;
    for (const option& o : all)
        width = std::max(width, option_column(o).size());
    std::string text = "Usage: " + s.program + " [OPTION...]";
    if (!s.words.empty())
        text += " " + s.words;
    text += "\n";
    for (const option& o : all) {
        const std::string column = option_column(o);
        text += "  " + column + std::string(width - column.size() + 2, ' ') + o.help + "\n";
    }
    text += s.notes;
    return text;
}

std::string version_text(const std::string& program) { return program + " " + Env::version() + "\n"; }

std::optional<std::string> parsed::last(const std::string& long_name) const {
    // Searches from the end, so "--bus=A --bus=B" gives B.
    for (auto it = given.rbegin(); it != given.rend(); ++it)
        if (it->first == long_name)
            return it->second;
    return std::nullopt;
}

std::vector<std::string> parsed::all(const std::string& long_name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : given)
        if (n == long_name)
            values.push_back(v);
    return values;
}

result parse(const spec& s, const std::vector<std::string>& args) {
    const std::vector<option> all = with_builtins(s);
    // The global ::option is getopt's struct, not this namespace's option. Its entries point into
    // the strings of `all`, which must stay unchanged until the reading ends.
    std::vector<struct ::option> table;
    for (std::size_t i = 0; i < all.size(); ++i)
        table.push_back({all[i].long_name.c_str(), all[i].value_name.empty() ? no_argument : required_argument, nullptr,
                         code_of(all, i)});
    // getopt_long finds the end of the table by this zero entry.
    table.push_back({nullptr, 0, nullptr, 0});
    const std::string shorts = short_options(all);

    // getopt_long permutes its argument vector: it works on copies.
    std::vector<std::string> words = args.empty() ? std::vector<std::string>{s.program} : args;
    // These pointers lead into the buffers of `words`, which must not be changed or resized from
    // here on. There is at least one word, as getopt_long skips the first.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    parsed line;
    optind = 0;  // a full restart of GNU getopt, for every call
    // Keeps getopt_long from printing messages itself; the complaint is returned instead.
    opterr = 0;
    for (;;) {
        int long_index = -1;
        const int code = getopt_long(argc, argv.data(), shorts.c_str(), table.data(), &long_index);
        if (code == -1)
            break;
        // The word as written, for the complaints (optind has moved past it).
        const std::string written = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
        if (code == '?' || code == ':') {
            // A long option is named as written, a short one by its letter
            // (it may sit in a cluster such as "-ax").
            const bool long_form = written.rfind("--", 0) == 0;
            // "--bus=3" is cut to "--bus"; without a '=' find() gives npos and the whole word is
            // kept.
            std::string word =
                long_form ? written.substr(0, written.find('=')) : std::string("-") + static_cast<char>(optopt);
            if (code == '?')
                return {std::nullopt, complaint(s, "unknown option '" + word + "'"),
                        problem{problem::kind::unknown_option, word}};
            return {std::nullopt, complaint(s, "option '" + word + "' needs a value"),
                    problem{problem::kind::missing_value, word}};
        }
        const option* o = option_of_code(all, code);
        if (o == nullptr)
            return {std::nullopt, complaint(s, "unknown option '" + written + "'"),
                    problem{problem::kind::unknown_option, written}};
        // Answered as soon as it is met, so a mistake further along the line goes unreported.
        if (o->long_name == "help")
            return {std::nullopt, exit_request{usage(s), true, 0}, std::nullopt};
        if (o->long_name == "version")
            return {std::nullopt, exit_request{version_text(s.program), true, 0}, std::nullopt};
        // Stored under the long name whichever form was written, so last("bus") finds "-b X" as
        // well as "--bus X".
        line.given.emplace_back(o->long_name, optarg != nullptr ? optarg : "");
    }
    // By now getopt_long has moved the words that are not options behind the others, and optind is
    // the first of them.
    for (int i = optind; i < argc; ++i)
        line.words.emplace_back(argv[i]);
    return {std::move(line), std::nullopt, std::nullopt};
}

double positive_number(const std::string& option_name, const std::string& text) {
    const std::string complaint = option_name + " wants a positive number, not '" + text + "'";
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        throw errors::InvalidArgument(complaint);
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Each test stops something strtod lets through: "1e999" sets errno, "5 m" leaves `end` short
    // of the text's end, and "inf" and "nan" are not finite. Leading blanks, which strtod skips,
    // were refused above.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0.0)
        throw errors::InvalidArgument(complaint);
    return value;
}

}  // namespace Tool_options
