/*
 * Turns the argument words into settings, warnings and, when reading must stop, an exit text and
 * status, without printing anything. read walks the words once from left to right; setting_of maps
 * an option to the field it fills, and complaint joins an error line to the usage text. That text
 * is built on first use and kept for the rest of the run.
 */
#include "Console_options.h"

#include <cstdio>

namespace Console_options {
namespace {

constexpr const char* help_description = " Display this list of options";

/// printf of one "%s" (the format texts of the usage are fixed here).
std::string format_one(const char* format, const char* value) {
    // The first call only measures: "Default mission is %s" with the default file gives 35, so the
    // buffer holds 36 characters with the terminating zero, which resize then drops.
    const int size = std::snprintf(nullptr, 0, format, value);
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string usage_text() {
    const std::string bus = format_one("Bus\tDefault is %s", default_bus_address);
    const std::string mission = format_one("Default mission is %s", default_mission_file);
    return std::string("Usage: \n") + "  -b " + bus + "\n" + "  -m " + mission + "\n" + "  -help " +
           help_description + "\n" + "  --help " + help_description + "\n";
}

bool is_help(const std::string& word) { return word == "-help" || word == "--help"; }

/// The setting that an option with a value sets, nullptr for another word.
std::string* setting_of(const std::string& word, Settings& settings) {
    if (word == "-b") return &settings.bus_address;
    if (word == "-m") return &settings.mission_file;
    return nullptr;
}

Exit complaint(const std::string& line) { return Exit{line + usage(), false, usage_status}; }

}  // namespace

const std::string& usage() {
    // Formatted once: the descriptions always show the built-in defaults.
    static const std::string text = usage_text();
    return text;
}

Reading read(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? "decision" : args[0];
    Reading reading;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (is_help(word)) {
            reading.exit = Exit{usage(), true, 0};
            return reading;
        }
        // An empty word has no first character to test and counts as a plain word, so it is warned
        // about and skipped.
        if (word.empty() || word[0] != '-') {
            reading.warnings.push_back(program + ": Warning: Don't do anything with '" + word + "'\n");
            continue;
        }
        std::string* setting = setting_of(word, reading.settings);
        if (!setting) {
            reading.exit = complaint(program + ": unknown option '" + word + "'.\n");
            return reading;
        }
        // Tested before the index moves on, so that args[++i] stays within the list.
        if (i + 1 == args.size()) {
            reading.exit = complaint(program + ": option '" + word + "' needs an argument.\n");
            return reading;
        }
        *setting = args[++i];
    }
    return reading;
}

}  // namespace Console_options
