/*
 * Turns one input line into a command value, and builds the help text, both from a single table of
 * commands. parse() finds the row whose word equals the line's first word; that row then decides
 * how the rest is cut: as one expression, as a fixed number of words followed by free text, or as
 * a counted list of words. A line that can't be read comes back as a command of kind bad carrying
 * the complaint, not as an exception. Nothing is kept between calls except the help text.
 */
#include "busprobe/Commands.h"

#include <cerrno>
#include <cstdlib>

namespace Commands {

namespace {

struct row {
    const char* word;
    kind what;
    const char* synopsis;  ///< the words after the command
    const char* help;
    /// Words before the text (.direct: 2), or -1 when the command takes
    /// exactly the words of its synopsis and no text.
    int words_before_text;
    // The two limits count only for rows with words_before_text at -1: .bind, .unbind and .direct
    // return from parse() before the count is checked, so their zeros forbid nothing.
    int min_words;
    int max_words;  ///< -1: any number
};

constexpr row rows[] = {
    {".help", kind::help, "", "the list of commands", -1, 0, 0},
    {".quit", kind::quit, "", "ends busprobe", -1, 0, 0},
    {".who", kind::who, "", "the agents on the bus", -1, 0, 0},
    {".where", kind::where, "AGENT", "the host and port of each agent of that name", -1, 1, 1},
    {".bind", kind::bind, "REGEX", "binds an expression; what matches is printed", 0, 0, 0},
    {".unbind", kind::unbind, "ID|REGEX", "removes one of busprobe's bindings", 0, 0, 0},
    {".bound", kind::bound, "", "busprobe's own bindings, with their ids", -1, 0, 0},
    {".ping", kind::ping, "AGENT", "pings each agent of that name; prints the round trip", -1, 1, 1},
    {".die", kind::die, "AGENT", "asks each agent of that name to quit", -1, 1, 1},
    {".dieall-yes-i-am-sure", kind::die_all, "", "asks every agent to quit", -1, 0, 0},
    {".direct", kind::direct, "AGENT ID TEXT", "sends a direct message to each agent of that name", 2, 0, 0},
    {".bindings", kind::bindings, "AGENT", "the expressions an agent bound", -1, 1, 1},
    {".send", kind::send, "CLASS NAME [FIELD=VALUE...]", "sends a message of the dictionary", -1, 2, -1},
};

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = text.find_first_of(" \t", start);
        words.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? text.size() : end;
    }
    return words;
}

std::string_view trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    // A non-blank character is known to exist here, so end is a real position; for " x " both
    // start and end are 1 and the length is 1.
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

/// The words before the text, and the text (from the next word on, kept
/// as it is); nullopt when there are fewer words.
bool split_text(std::string_view rest, int count, std::vector<std::string>& words, std::string& text) {
    // With count 2, " A 5  hi  there" puts "A" and "5" in words and leaves "hi  there" in text,
    // inner and trailing blanks kept. On false, words may already hold some entries; parse() drops
    // them with the unfinished command.
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t start = rest.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            return false;
        std::size_t end = rest.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = rest.size();
        words.emplace_back(rest.substr(start, end - start));
        at = end;
    }
    const std::size_t start = rest.find_first_not_of(" \t", at);
    if (start == std::string_view::npos)
        return false;
    text = std::string(rest.substr(start));
    return true;
}

std::string usage_of(const row& r) {
    return std::string("usage: ") + r.word + (r.synopsis[0] != '\0' ? std::string(" ") + r.synopsis : "");
}

bool whole_number(const std::string& text) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol signals overflow through errno and doesn't clear it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    std::strtol(text.c_str(), &end, 10);
    // "12x" stops at the x, short of the end, and is refused; "-3" passes, as strtol takes a sign.
    return errno == 0 && end == text.c_str() + text.size();
}

command bad(std::string text) { return {kind::bad, {}, std::move(text)}; }

}  // namespace

command parse(std::string_view line) {
    if (trim(line).empty())
        return {};
    // The first character is tested untrimmed, so " .who" with a leading blank is sent raw, blank
    // included.
    if (line[0] != '.')
        return {kind::raw, {}, std::string(line)};
    const std::size_t end = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, end);
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : line.substr(end);
    for (const row& r : rows) {
        if (word != r.word)
            continue;
        command c{r.what, {}, {}};
        if (r.what == kind::bind || r.what == kind::unbind) {
            std::string_view expression = trim(rest);
            // Quotes come off after the trim, so blanks inside them survive. The size test keeps a
            // lone quote from serving as both ends, and '' leaves an empty expression, which gets
            // the usage complaint.
            if (expression.size() >= 2 && expression.front() == '\'' && expression.back() == '\'')
                expression = expression.substr(1, expression.size() - 2);
            if (expression.empty())
                return bad(usage_of(r));
            c.text = std::string(expression);
            return c;
        }
        if (r.words_before_text > 0) {
            if (!split_text(rest, r.words_before_text, c.words, c.text))
                return bad(usage_of(r));
            // split_text() has succeeded with two words, so words[1] exists.
            if (r.what == kind::direct && !whole_number(c.words[1]))
                return bad("ID must be a whole number, not '" + c.words[1] + "'");
            return c;
        }
        c.words = split_words(rest);
        const int count = static_cast<int>(c.words.size());
        // A maximum of -1 skips the upper test: .send takes two words or more, .ping exactly one,
        // .who none.
        if (count < r.min_words || (r.max_words >= 0 && count > r.max_words))
            return bad(usage_of(r));
        return c;
    }
    return bad("unknown command '" + std::string(word) + "' (.help lists the commands)");
}

const std::string& help_text() {
    static const std::string text = [] {
        std::string t;
        for (const row& r : rows) {
            std::string left = std::string(r.word) + (r.synopsis[0] != '\0' ? std::string(" ") + r.synopsis : "");
            // Pads to column 38, or two blanks past a longer left part, so the help texts line up:
            // .who gets 34 blanks.
            left.resize(std::max<std::size_t>(left.size() + 2, 38), ' ');
            t += left + r.help + "\n";
        }
        // 14 characters and 24 blanks reach the same column 38.
        t += std::string("any other line").append(24, ' ') + "sent on the bus as it is\n";
        return t;
    }();
    return text;
}

}  // namespace Commands
