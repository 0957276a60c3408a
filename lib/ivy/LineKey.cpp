#include "ivy/LineKey.h"

#include <array>
#include <optional>

#include "log/Escape.h"

namespace ivy {

namespace {

constexpr std::string_view metacharacters = "\\^$.[]|()?*+{}";

bool is_quantifier(char c) { return c == '?' || c == '*' || c == '+' || c == '{'; }

bool quantified_at(std::string_view p, std::size_t i) { return i < p.size() && is_quantifier(p[i]); }

bool is_alphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// A class, from its '[' at i: the index of the ']' that ends it; nullopt
/// when it holds a bracket (a POSIX class "[:alpha:]" ends later than its
/// first ']', so the walk would lose its place) or quoted text, or does not
/// end.
std::optional<std::size_t> class_end(std::string_view p, std::size_t i) {
    std::size_t j = i + 1;
    if (j < p.size() && p[j] == '^')
        ++j;
    if (j < p.size() && p[j] == ']')
        ++j;  // a ']' first is a member
    for (; j < p.size(); ++j) {
        if (p[j] == ']')
            return j;
        if (p[j] == '[')
            return std::nullopt;
        if (p[j] == '\\') {
            if (j + 1 < p.size() && (p[j + 1] == 'Q' || p[j + 1] == 'c'))
                return std::nullopt;
            ++j;
        }
    }
    return std::nullopt;
}

/// True when nothing in p changes how the rest of it reads (inline
/// options, verbs, comments, quoted text, "\c" that takes the next byte as
/// its own, brackets in a class), its parentheses pair up as they are
/// written, and it has no alternative at its top level: then its literal
/// prefix is a condition of every match.
bool plain_structure(std::string_view p) {
    int depth = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && (p[i + 1] == 'Q' || p[i + 1] == 'c'))
                return false;
            ++i;
        } else if (c == '[') {
            const auto end = class_end(p, i);
            if (!end)
                return false;
            i = *end;
        } else if (c == '(') {
            const bool non_capturing = i + 2 < p.size() && p[i + 1] == '?' && p[i + 2] == ':';
            if (i + 1 < p.size() && (p[i + 1] == '*' || (p[i + 1] == '?' && !non_capturing)))
                return false;
            ++depth;
        } else if (c == ')') {
            if (--depth < 0)
                return false;
        } else if (c == '|' && depth == 0) {
            return false;
        }
    }
    return depth == 0;
}

/// The index of the ')' that closes the group opened at i (p has a plain
/// structure).
std::optional<std::size_t> group_end(std::string_view p, std::size_t i) {
    int depth = 0;
    for (; i < p.size(); ++i) {
        if (p[i] == '\\') {
            ++i;
        } else if (p[i] == '[') {
            const auto end = class_end(p, i);
            if (!end)
                return std::nullopt;
            i = *end;
        } else if (p[i] == '(') {
            ++depth;
        } else if (p[i] == ')' && --depth == 0) {
            return i;
        }
    }
    return std::nullopt;
}

/// One literal byte written at p[i]: the byte and the length of its
/// writing. A plain byte, a backslash before an ASCII byte that is not a
/// letter or a digit, "\xhh" or "\x{h...}" up to 0xff; nullopt for
/// anything else (metacharacters, other escapes).
struct Atom {
    char byte;
    std::size_t length;
};

std::optional<Atom> literal_at(std::string_view p, std::size_t i) {
    const char c = p[i];
    if (metacharacters.find(c) == std::string_view::npos)
        return Atom{c, 1};
    if (c != '\\' || i + 1 >= p.size())
        return std::nullopt;
    const auto next = static_cast<unsigned char>(p[i + 1]);
    if (next < 0x80 && !is_alphanumeric(next))
        return Atom{static_cast<char>(next), 2};
    if (next != 'x')
        return std::nullopt;
    if (i + 2 < p.size() && p[i + 2] == '{') {
        int value = 0;
        std::size_t j = i + 3;
        for (; j < p.size() && Escape::hex_digit(p[j]) >= 0; ++j) {
            value = value * 16 + Escape::hex_digit(p[j]);
            if (value > 0xff)
                return std::nullopt;
        }
        if (j == i + 3 || j >= p.size() || p[j] != '}')
            return std::nullopt;
        return Atom{static_cast<char>(value), j + 1 - i};
    }
    if (i + 3 < p.size() && Escape::hex_digit(p[i + 2]) >= 0 && Escape::hex_digit(p[i + 3]) >= 0)
        return Atom{static_cast<char>(Escape::hex_digit(p[i + 2]) * 16 + Escape::hex_digit(p[i + 3])), 4};
    return std::nullopt;
}

/// The literal bytes written from p[i] on, and where they end. A byte
/// made optional by the quantifier after it is left out, one repeated by
/// "+" kept once; either ends the literal (quantified is then true). A
/// word ends before a blank.
struct Literal {
    std::string text;
    std::size_t end = 0;
    bool quantified = false;
};

Literal literal_from(std::string_view p, std::size_t i, bool word = false) {
    Literal literal;
    while (i < p.size()) {
        const auto atom = literal_at(p, i);
        if (!atom || (word && atom->byte == ' '))
            break;
        const std::size_t after = i + atom->length;
        if (quantified_at(p, after)) {
            if (p[after] == '+')
                literal.text += atom->byte;
            literal.quantified = true;
            break;
        }
        literal.text += atom->byte;
        i = after;
    }
    literal.end = i;
    return literal;
}

/// Skips `text` at p[i]: true (and i past it) when p holds it there.
bool skip(std::string_view p, std::size_t& i, std::string_view text) {
    if (p.substr(i).starts_with(text)) {
        i += text.size();
        return true;
    }
    return false;
}

/// The NAME of an expression of the message layer's shape (see the
/// header); nullopt for any other.
std::optional<std::string> message_name_of(std::string_view p) {
    static constexpr std::array<std::string_view, 6> senders{"^([^ ]*)",   "^([^ ]+)", "^(?:[^ ]*)",
                                                             "^(?:[^ ]+)", "^[^ ]*",   "^[^ ]+"};
    std::size_t i = 0;
    bool sender = false;
    for (const std::string_view s : senders)
        if (!sender && skip(p, i, s))
            sender = true;
    if (!sender || quantified_at(p, i))
        return std::nullopt;
    // The blanks: one, or one and more.
    if (!skip(p, i, " ") && !skip(p, i, "\\ "))
        return std::nullopt;
    if (i < p.size() && p[i] == '+')
        ++i;
    if (quantified_at(p, i))
        return std::nullopt;
    std::optional<std::size_t> group;
    if (p.substr(i).starts_with("(?:")) {
        group = i;
        i += 3;
    } else if (p.substr(i).starts_with("(") && !p.substr(i).starts_with("(?")) {
        group = i;
        i += 1;
    }
    const Literal name = literal_from(p, i, true);
    if (name.quantified || name.text.empty() || name.text.find_first_of(" \r\n") != std::string::npos)
        return std::nullopt;
    i = name.end;
    static constexpr std::array<std::string_view, 7> ends{"( .*|$)", "(?: .*|$)", "( |$)", "(?: |$)", " ", "\\ ", "$"};
    bool ended = false;
    for (const std::string_view e : ends)
        if (!ended && skip(p, i, e))
            ended = true;
    if (!ended || quantified_at(p, i))
        return std::nullopt;
    if (group) {
        // The group that holds NAME may not be optional either.
        const auto close = group_end(p, *group);
        if (!close || quantified_at(p, *close + 1))
            return std::nullopt;
    }
    return name.text;
}

}  // namespace

LineKey line_key_of(const Regex& regex) {
    const std::string& p = regex.pattern();
    if (!regex.anchored() || p.empty() || p.front() != '^' || !plain_structure(p) || quantified_at(p, 1))
        return {};
    if (auto name = message_name_of(p))
        return LineKey{LineKey::Kind::Word, std::move(*name)};
    Literal prefix = literal_from(p, 1);
    if (prefix.text.empty() || regex.first_byte() != static_cast<unsigned char>(prefix.text.front()))
        return {};
    if (prefix.text.size() > prefix_limit)
        prefix.text.resize(prefix_limit);
    return LineKey{LineKey::Kind::Prefix, std::move(prefix.text)};
}

std::string_view second_word_of(std::string_view line) {
    // Byte by byte: the words of a line are short.
    const char* at = line.data();
    const char* const end = at + line.size();
    while (at < end && *at != ' ')
        ++at;
    if (at == end)
        return {};
    while (at < end && *at == ' ')
        ++at;
    const char* const start = at;
    while (at < end && *at != ' ')
        ++at;
    while (at > start && (at[-1] == '\n' || at[-1] == '\r'))
        --at;
    return {start, static_cast<std::size_t>(at - start)};
}

}  // namespace ivy
