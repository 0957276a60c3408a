/*
 * Turns a tool's argument words into either a parsed line or a request to exit, and prints nothing
 * itself. parse() walks the words once and checks each option by exact name against the spec that
 * usage() also prints, so the listed and the accepted options agree. The pairs it collects are
 * searched later by last() and all(), and positive_number() checks a value once the tool has
 * picked it.
 */
#include "common/Options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "errors/Errors.h"

namespace Options {

namespace {

const option* find_option(const spec& s, const std::string& name) {
    for (const option& o : s.options)
        if (o.name == name) return &o;
    return nullptr;
}

bool is_help(const std::string& word) { return word == "-help" || word == "--help"; }

exit_request complaint(const spec& s, const std::string& line) {
    return {s.program + ": " + line + "\n" + usage(s), false, usage_status};
}

}  // namespace

std::string usage(const spec& s) {
    std::string text = "Usage: " + s.program + " [options]";
    if (!s.words.empty()) text += " " + s.words;
    text += "\n";
    for (const option& o : s.options) {
        text += "  " + o.name;
        if (!o.value_name.empty()) text += " " + o.value_name;
        text += "\t" + o.help + "\n";
    }
    text += "  -help  Display this list of options\n";
    text += "  --help  Display this list of options\n";
    text += s.notes;
    return text;
}

std::optional<std::string> parsed::last(const std::string& name) const {
    for (auto it = given.rbegin(); it != given.rend(); ++it)
        if (it->first == name) return it->second;
    return std::nullopt;
}

std::vector<std::string> parsed::all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : given)
        if (n == name) values.push_back(v);
    return values;
}

result parse(const spec& s, const std::vector<std::string>& args) {
    parsed line;
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (options_done || word.empty() || word[0] != '-' || word == "-") {
            line.words.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        // Words are judged from left to right: help wins over a mistake after it, but an unknown
        // option before it is reported instead.
        if (is_help(word)) return {std::nullopt, exit_request{usage(s), true, 0}};
        const option* o = find_option(s, word);
        if (o == nullptr) return {std::nullopt, complaint(s, "unknown option '" + word + "'")};
        if (o->value_name.empty()) {
            line.given.emplace_back(word, "");
            continue;
        }
        if (i + 1 >= args.size()) return {std::nullopt, complaint(s, "option '" + word + "' needs a value")};
        // The next word is taken whatever it looks like, so "-b -help" gives -b the value "-help";
        // the increment keeps the loop from reading that word again as an option.
        line.given.emplace_back(word, args[++i]);
    }
    return {std::move(line), std::nullopt};
}

double positive_number(const std::string& option_name, const std::string& text) {
    const std::string complaint = option_name + " wants a positive number, not '" + text + "'";
    // strtod skips leading blanks without a trace, so they are refused here; trailing ones are
    // caught by the end pointer below.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) throw errors::InvalidArgument(complaint);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // errno catches a value out of range such as "1e999", the end pointer a tail as in "5x", and
    // isfinite the words "inf" and "nan", which strtod accepts without an error.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0.0)
        throw errors::InvalidArgument(complaint);
    return value;
}

}  // namespace Options
