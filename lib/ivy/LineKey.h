#pragma once
/// What a line must hold for an expression to match it: the key under
/// which the expressions of every peer are filed (ivy/ExpressionIndex.h),
/// so that a line is searched only with the expressions it may match.
/// Pure.
///
/// Three kinds of key:
/// - Word: the shape the message layer binds, "^([^ ]*) +(NAME( .*|$))",
///   and its plain variants: the sender's word ("[^ ]*" or "[^ ]+", in a
///   group or not), blanks (" +" or one " "), then NAME, a literal with no
///   blank and no line end (in a group or not), ended by a blank or the end
///   of the line ("( .*|$)", "(?: .*|$)", "( |$)", "(?: |$)", " ", "$").
///   Only a line whose second word (second_word_of) is NAME can match.
/// - Prefix: an expression anchored at the start that begins with literal
///   bytes ("^env_task (.*)" gives "env_task "; "^ground +NAV" gives
///   "ground "): only a line that starts with them can match. At most
///   prefix_limit bytes are kept.
/// - None: anything else; every line is searched with it.
///
/// The analysis is conservative: what it cannot be sure of gives a shorter
/// prefix or None, never a key that a matching line lacks. An expression
/// with an inline option ("(?i)", "(?x)", any "(?" but "(?:"), a verb
/// ("(*...)"), quoted text ("\Q...\E"), a bracket inside a class or an
/// alternative at its top level is None; a literal made optional by a
/// quantifier ("^abc?", "^ab*", "^ab{0,1}") ends the prefix before it,
/// one repeated by "+" ends it after it once ("^ab+c" gives "ab").

#include <cstddef>
#include <string>
#include <string_view>

#include "ivy/Regex.h"

namespace ivy {

/// Bytes of a literal prefix kept as a key (32): a longer one is cut, which
/// keeps it a condition every matching line fulfils.
inline constexpr std::size_t prefix_limit = 32;

struct LineKey {
    enum class Kind { None, Word, Prefix };
    Kind kind = Kind::None;
    /// The word, or the prefix; empty for None.
    std::string text;

    friend bool operator==(const LineKey&, const LineKey&) = default;
};

/// The key of a compiled expression. What the library tells of it (its
/// anchoring, its first byte) is checked against the text's analysis: a
/// disagreement gives None. The library's first byte alone is no key: it
/// gives 'a' for "^[aA]BC" and "^(?i)abc", which "ABC" matches.
LineKey line_key_of(const Regex& regex);

/// The second word of a line, as a Word key is compared with it: after the
/// first run of bytes other than a blank (maybe empty) and the blanks that
/// follow it, up to the next blank or the end of the line, without the
/// line ends that close it ("\n", "\r": an expression's "$" matches before
/// a final line end). Empty when the line has no blank.
std::string_view second_word_of(std::string_view line);

/// True unless key shows that no expression of it can match line; word is
/// second_word_of(line).
inline bool may_match(const LineKey& key, std::string_view line, std::string_view word) {
    switch (key.kind) {
    case LineKey::Kind::None:
        return true;
    case LineKey::Kind::Word:
        return word == key.text;
    case LineKey::Kind::Prefix:
        return line.starts_with(key.text);
    }
    return true;
}

}  // namespace ivy
