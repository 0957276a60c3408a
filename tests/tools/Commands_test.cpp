/*
 * Runs a table of typed lines through Commands::parse, comparing the kind, the words and the text
 * of each result, then looks for the command forms in the help text. The two lists are separate,
 * so a new form has to be added to both to be covered.
 */
#include "busprobe/Commands.h"

#include <gtest/gtest.h>

namespace {

using Commands::kind;

// For a bad line, text holds the complaint and words stays empty, even when some arguments were
// readable.
struct row {
    const char* line;
    kind what;
    std::vector<std::string> words;
    std::string text;
};

// Closing quotes keep the blank before them, so 'quoted (.*) ' gives a regex ending in a blank. A
// lone opening quote stays part of the regex, and '' counts as a missing one. .direct splits off
// two arguments only, which leaves the double blanks of its text alone; an ID too large to hold
// gets the same complaint as a word.
const row rows[] = {
    {"", kind::nothing, {}, ""},
    {"   \t ", kind::nothing, {}, ""},
    {".help", kind::help, {}, ""},
    {".quit", kind::quit, {}, ""},
    {".who", kind::who, {}, ""},
    {".who  ", kind::who, {}, ""},
    {".where acsim", kind::where, {"acsim"}, ""},
    {".bind ^(\\S+) EVENT (.*)$", kind::bind, {}, "^(\\S+) EVENT (.*)$"},
    {".bind   'quoted (.*) '  ", kind::bind, {}, "quoted (.*) "},
    {".bind 'half", kind::bind, {}, "'half"},
    {".unbind 3", kind::unbind, {}, "3"},
    {".unbind '^x (.*)'", kind::unbind, {}, "^x (.*)"},
    {".bound", kind::bound, {}, ""},
    {".ping env_task", kind::ping, {"env_task"}, ""},
    {".die vyx", kind::die, {"vyx"}, ""},
    {".dieall-yes-i-am-sure", kind::die_all, {}, ""},
    {".direct acsim 42 go  to  block 3", kind::direct, {"acsim", "42"}, "go  to  block 3"},
    {".direct acsim -1 x", kind::direct, {"acsim", "-1"}, "x"},
    {".bindings mapper", kind::bindings, {"mapper"}, ""},
    {".send PLAN TOFF ac_id=1", kind::send, {"PLAN", "TOFF", "ac_id=1"}, ""},
    {".send PLAN TOFF", kind::send, {"PLAN", "TOFF"}, ""},
    // Anything else goes on the bus exactly as typed.
    {"planner TOFF 1", kind::raw, {}, "planner TOFF 1"},
    {"  leading blanks stay ", kind::raw, {}, "  leading blanks stay "},
    {"x.who", kind::raw, {}, "x.who"},
    // Complaints.
    {".whom", kind::bad, {}, "unknown command '.whom' (.help lists the commands)"},
    {".", kind::bad, {}, "unknown command '.' (.help lists the commands)"},
    {".who extra", kind::bad, {}, "usage: .who"},
    {".ping", kind::bad, {}, "usage: .ping AGENT"},
    {".ping a b", kind::bad, {}, "usage: .ping AGENT"},
    {".bind", kind::bad, {}, "usage: .bind REGEX"},
    {".bind ''", kind::bad, {}, "usage: .bind REGEX"},
    {".direct acsim 42", kind::bad, {}, "usage: .direct AGENT ID TEXT"},
    {".direct acsim forty two", kind::bad, {}, "ID must be a whole number, not 'forty'"},
    {".direct acsim 99999999999999999999 x", kind::bad, {}, "ID must be a whole number, not '99999999999999999999'"},
    {".send PLAN", kind::bad, {}, "usage: .send CLASS NAME [FIELD=VALUE...]"},
    {".unbind", kind::bad, {}, "usage: .unbind ID|REGEX"},
};

TEST(Commands, EveryFormOfLine) {
    for (const row& r : rows) {
        const Commands::command c = Commands::parse(r.line);
        EXPECT_EQ(c.what, r.what) << r.line;
        EXPECT_EQ(c.words, r.words) << r.line;
        EXPECT_EQ(c.text, r.text) << r.line;
    }
}

// The newline put before both strings ties each form to the start of a help line. More text may
// follow it there.
TEST(Commands, HelpNamesEveryCommand) {
    const std::string& help = Commands::help_text();
    for (const char* word : {".help", ".quit", ".who", ".where AGENT", ".bind REGEX", ".unbind ID|REGEX", ".bound",
                             ".ping AGENT", ".die AGENT", ".dieall-yes-i-am-sure", ".direct AGENT ID TEXT",
                             ".bindings AGENT", ".send CLASS NAME [FIELD=VALUE...]", "any other line"})
        EXPECT_NE(("\n" + help).find(std::string("\n") + word), std::string::npos) << word;
}

}  // namespace
