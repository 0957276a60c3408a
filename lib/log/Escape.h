#pragma once
/// The one rule for printing text that came from outside (a peer's name or
/// line, a file's word, a recording's entry), wherever it is printed:
/// standard output and error, the window, the map, a file's title.
///
/// - valid UTF-8 is kept as it is, so names in any script read as written;
/// - the backslash is doubled, so that what is printed reads back one way;
/// - control characters (C0 bytes 0x00-0x1f, DEL 0x7f and the C1 characters
///   U+0080-U+009F, which terminals obey as ESC sequences), and every byte
///   that is not part of valid UTF-8 (stray continuation bytes, overlong
///   forms, surrogates, code points beyond U+10FFFF, a sequence cut short)
///   are written \xHH, two lowercase hexadecimal digits per byte.
///
/// Such a text cannot end a line, move the cursor, clear a terminal, change
/// its colours, or break a file or a drawing.
///
/// shown() adds a cap: a text too long for a line is cut at a character and
/// the size of the whole text follows, so a peer's 500 kB name costs one
/// short line. Pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace Escape {

/// The longest escaped text that shown() prints before cutting it, bytes.
inline constexpr std::size_t line_cap = 200;

/// The text with the rule above and no cap.
std::string escaped(std::string_view text);

/// escaped(text) when that is at most `cap` bytes; otherwise the escaped
/// text's first characters (whole escapes and whole UTF-8 characters, at
/// most `cap` bytes) followed by "... (N bytes)", N the size of `text`
/// itself. Only the part shown is looked at, so a long text costs no more
/// than a short one.
std::string shown(std::string_view text, std::size_t cap = line_cap);

/// The length of the valid UTF-8 character that starts at text[at] (1 for
/// printable ASCII, 2 to 4 for a valid multi-byte sequence), or 0 when the
/// byte there must be escaped (a control byte, a C1 character's lead byte
/// of its two, the backslash, or a byte not starting valid UTF-8).
std::size_t kept_length(std::string_view text, std::size_t at);

/// The value of a hexadecimal digit of either case (0 to 15), -1 for any
/// other byte: for the readers of \xHH escapes and of numbers in a base
/// up to 16.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace Escape
