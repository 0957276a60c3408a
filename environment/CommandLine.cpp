/*
 * Turns the command words into a list of actions without carrying any out. One pass goes left to
 * right and returns at the first help word or error, so an Exit can only come last. The usage text
 * comes from option_table, but parsing matches words in is_help, takes_value and valued_option, so
 * a new option must be added in both places.
 */
#include "environment/CommandLine.h"

#include <optional>

namespace CommandLine {

namespace {

struct option_row {
    const char* word;
    const char* help;  // "%s" stands for the default bus address
};

/// The options, in the order of the usage text.
constexpr option_row option_table[] = {
    {"-b", "Bus\tDefault is %s"},
    {"-m", "Default mission is example.data.xml"},
    {"-help", " Display this list of options"},
    {"--help", " Display this list of options"},
};

std::string help_text(const option_row& row) {
    std::string text = row.help;
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, default_bus_address);
    return text;
}

bool is_help(const std::string& word) { return word == "-help" || word == "--help"; }

/// The action of an option that takes a value, or nullopt for another word.
std::optional<action> valued_option(const std::string& word, const std::string& value) {
    if (word == "-m") return ReadMission{value};
    if (word == "-b") return SetBus{value};
    return std::nullopt;
}

// Must accept no word that valued_option does not handle, since parse dereferences that result
// unchecked.
bool takes_value(const std::string& word) { return word == "-m" || word == "-b"; }

Exit complaint(const std::string& line) { return Exit{line + usage(), false, usage_status}; }

}  // namespace

std::string usage() {
    std::string text = "Usage: \n";
    for (const option_row& row : option_table) text += std::string("  ") + row.word + " " + help_text(row) + "\n";
    return text;
}

std::vector<action> parse(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? "environment" : args[0];
    std::vector<action> actions;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (is_help(word)) {
            actions.push_back(Exit{usage(), true, 0});
            return actions;
        }
        // The empty test must come first: an empty word has no leading character to compare and
        // gets the warning. A lone "-" passes on and ends as an unknown option.
        if (word.empty() || word[0] != '-') {
            actions.push_back(Warn{program + ": Warning: Don't do anything with '" + word + "'\n"});
            continue;
        }
        if (!takes_value(word)) {
            actions.push_back(complaint(program + ": unknown option '" + word + "'.\n"));
            return actions;
        }
        if (i + 1 == args.size()) {
            actions.push_back(complaint(program + ": option '" + word + "' needs an argument.\n"));
            return actions;
        }
        // The increment consumes the value, so the loop never reads it as an option: "-m -b" gives
        // ReadMission{"-b"}.
        actions.push_back(*valued_option(word, args[++i]));
    }
    return actions;
}

}  // namespace CommandLine
