#pragma once
/// The lines busprobe reads on its standard input, one command each, in the
/// manner of ivyprobe: a line beginning with "." is a command, any other
/// non-empty line is sent on the bus as it is.
///
///     .help                      the list below
///     .quit                      ends busprobe
///     .who                       the agents on the bus
///     .where AGENT               the host and port of each agent of that name
///     .bind REGEX                binds an expression (the rest of the line;
///                                surrounding single quotes are taken off)
///     .unbind ID|REGEX           removes the binding of that id (.bound lists them)
///                                or of that expression
///     .bound                     busprobe's own bindings
///     .ping AGENT                pings each agent of that name; the round trip is printed
///     .die AGENT                 asks each agent of that name to quit
///     .dieall-yes-i-am-sure      asks every agent to quit
///     .direct AGENT ID TEXT      a direct message (ID a whole number)
///     .bindings AGENT            the expressions of each agent of that name
///     .send CLASS NAME [FIELD=VALUE...]  a message of the dictionary
///     anything else              sent as it is
///
/// Pure: parse() reads one line.

#include <string>
#include <string_view>
#include <vector>

namespace Commands {

enum class kind {
    nothing,  ///< an empty line, or blanks only
    help,
    quit,
    who,
    where,
    bind,
    unbind,
    bound,
    ping,
    die,
    die_all,
    direct,
    bindings,
    send,
    raw,  ///< a line to send as it is: text
    bad,  ///< a command that cannot be read: text is the complaint
};

struct command {
    kind what = kind::nothing;
    /// The words after the command word: AGENT, ID, CLASS NAME FIELD=VALUE...
    std::vector<std::string> words;
    /// The expression of .bind and .unbind (or the id), the text of
    /// .direct, the line of a raw send, the complaint of a bad command.
    std::string text;
};

/// The command of one input line (without its line end). Complaints:
/// "unknown command '.WORD' (.help lists the commands)" and "usage: .ping
/// AGENT" (the command's own synopsis) for missing or extra words, "ID
/// must be a whole number, not 'TEXT'" for .direct.
command parse(std::string_view line);

/// The text of .help: the list above, one command per line, each line
/// ending with "\n".
const std::string& help_text();

}  // namespace Commands
