#include "log/Escape.h"

namespace Escape {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

/// The length of the valid UTF-8 sequence of two or more bytes starting at
/// text[at], or 0.
std::size_t multibyte_length(std::string_view text, std::size_t at) {
    const unsigned char lead = byte_at(text, at);
    std::size_t length;
    unsigned int code;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte_at(text, at + i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte_at(text, at + i) & 0x3f);
    }
    // Overlong forms, surrogates, code points beyond U+10FFFF, and the C1
    // controls, which a terminal in UTF-8 mode may obey.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff) || (code >= 0x80 && code <= 0x9f))
        return 0;
    return length;
}

/// Appends the escaped form of the character or byte at text[at]; returns
/// how many bytes of text it took.
std::size_t append_one(std::string& out, std::string_view text, std::size_t at) {
    const unsigned char c = byte_at(text, at);
    if (c == '\\') {
        out += "\\\\";
        return 1;
    }
    if (const std::size_t n = kept_length(text, at); n > 0) {
        out.append(text.substr(at, n));
        return n;
    }
    out += "\\x";
    out += hex_digits[c >> 4];
    out += hex_digits[c & 0x0f];
    return 1;
}

}  // namespace

std::size_t kept_length(std::string_view text, std::size_t at) {
    const unsigned char c = byte_at(text, at);
    if (c < 0x80)
        return c >= 0x20 && c != 0x7f && c != '\\' ? 1 : 0;
    return multibyte_length(text, at);
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
        at += append_one(out, text, at);
    return out;
}

std::string shown(std::string_view text, std::size_t cap) {
    std::string out;
    out.reserve(text.size() < cap ? text.size() : cap);
    std::string one;
    for (std::size_t at = 0; at < text.size();) {
        one.clear();
        const std::size_t taken = append_one(one, text, at);
        if (out.size() + one.size() > cap)
            return out + "... (" + std::to_string(text.size()) + " bytes)";
        out += one;
        at += taken;
    }
    return out;
}

}  // namespace Escape
