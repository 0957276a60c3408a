/*
 * Turns the words of a command line into a list of actions, which later steps filter, print or
 * fold into settings. parse does the reading and prints nothing, so its callers choose when a text
 * appears or a setting takes effect. before_start_up picks out a list that can be answered at
 * once, for answer_at_once to print; read folds a whole list into one Reading instead. The steps
 * after parse rely on an Exit standing only at the end of the list.
 */
#include "cli/Program_options.h"

#include <ostream>

#include "env/Env.h"

namespace Program_options {

namespace {

struct option_row {
    const char* word;
    const char* help;  // "%s" stands for the option's default
    const char* value;
};

/// The options, in the order of the usage text.
constexpr option_row option_table[] = {
    {"-b", "Bus\tDefault is %s", default_bus_address},
    {"-m", "Default mission is %s", default_mission_file},
    {"-help", " Display this list of options", ""},
    {"--help", " Display this list of options", ""},
};

std::string help_text(const option_row& row) {
    std::string text = row.help;
    // Only the first "%s" is replaced; a row without one keeps its help text as it is and its
    // value goes unused.
    if (auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, row.value);
    return text;
}

std::string usage_text() {
    std::string text = "Usage: \n";
    for (const option_row& row : option_table)
        text += std::string("  ") + row.word + " " + help_text(row) + "\n";
    return text;
}

bool is_help(const std::string& word) { return word == "-help" || word == "--help"; }

bool takes_value(const std::string& word) { return word == "-m" || word == "-b"; }

// Any word but "-m" is taken as "-b", so takes_value must have accepted the word first. A new
// option with a value needs a branch here too.
action valued_option(const std::string& word, const std::string& value) {
    if (word == "-m")
        return ReadMission{value};
    return SetBus{value};
}

Exit complaint(const std::string& line) { return Exit{line + usage(), false, usage_status}; }

}  // namespace

const std::string& usage() {
    static const std::string text = usage_text();
    return text;
}

std::vector<action> parse(const std::vector<std::string>& args, const std::string& own_name) {
    const std::string program = args.empty() ? own_name : args[0];
    std::vector<action> actions;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (is_help(word)) {
            actions.push_back(Exit{usage(), true, 0});
            return actions;
        }
        if (word == "--version") {
            actions.push_back(Exit{own_name + " " + Env::version() + "\n", true, 0});
            return actions;
        }
        // An empty word gets the warning, while a lone "-" passes on and ends as an unknown
        // option.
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
        // Stepping i past the value keeps it from being read as an option: "-m -help" gives
        // ReadMission{"-help"}, not the usage text.
        actions.push_back(valued_option(word, args[++i]));
    }
    return actions;
}

std::optional<std::vector<action>> before_start_up(const std::vector<action>& actions) {
    if (actions.empty())
        return std::nullopt;
    const Exit* last = std::get_if<Exit>(&actions.back());
    if (last == nullptr || last->status != 0)
        return std::nullopt;
    std::vector<action> now;
    // Settings are dropped: "-m a.xml x -help" leaves the warning about x, then the Exit.
    for (const action& a : actions)
        if (std::holds_alternative<Warn>(a) || std::holds_alternative<Exit>(a))
            now.push_back(a);
    return now;
}

std::optional<int> print_text(const action& a, std::ostream& out, std::ostream& err) {
    if (auto* w = std::get_if<Warn>(&a))
        err << w->text << std::flush;
    if (auto* e = std::get_if<Exit>(&a)) {
        (e->to_stdout ? out : err) << e->text << std::flush;
        return e->status;
    }
    return std::nullopt;
}

int answer_at_once(const std::vector<action>& actions, std::ostream& out, std::ostream& err) {
    int status = 0;
    // A Warn yields no status, so value_or keeps the one held so far; an empty list gives 0.
    for (const action& a : actions)
        status = print_text(a, out, err).value_or(status);
    return status;
}

Reading read(const std::vector<std::string>& args, const std::string& own_name) {
    Reading reading;
    // Settings read before an error remain: "-m a.xml -x" sets both mission_file and exit, so
    // callers must check exit.
    for (const action& a : parse(args, own_name)) {
        if (auto* m = std::get_if<ReadMission>(&a))
            reading.settings.mission_file = m->name;
        else if (auto* b = std::get_if<SetBus>(&a))
            reading.settings.bus_address = b->address;
        else if (auto* w = std::get_if<Warn>(&a))
            reading.warnings.push_back(w->text);
        else if (auto* e = std::get_if<Exit>(&a))
            reading.exit = *e;
    }
    return reading;
}

}  // namespace Program_options
