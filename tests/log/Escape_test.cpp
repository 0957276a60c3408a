/*
 * Checks how arbitrary bytes are made printable: valid UTF-8 stays, control bytes and malformed
 * sequences become \xNN, and a backslash is doubled so that it can't be taken for an escape. One
 * table drives both escaped and shown, which agree while the text is within the default limit.
 * Further tests cover the cut that shown makes, and walk over escaped output with kept_length to
 * find raw bytes left behind.
 */
#include "log/Escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    const char* what;
    std::string text;
    std::string shown;
};

TEST(Escape, KeepsValidUtf8AndWritesEverythingElseAsHexBytes) {
    // Some literals are split after a hex escape, because \x takes in every hex digit that
    // follows: in "\x9b2J" the 2 would become part of the escape.
    const EscapeCase cases[] = {
        {"plain ASCII", "planner TOFF 1", "planner TOFF 1"},
        {"empty", "", ""},
        {"backslash doubled", "a\\b", "a\\\\b"},
        {"line ends and tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"terminal-clearing sequence", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"two-, three- and four-byte UTF-8", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xa9",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xa9"},
        {"C1 control as UTF-8 (CSI)",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"C1 control as a raw byte",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"stray continuation byte", "a\x80z", "a\\x80z"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"sequence cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"sequence cut by ASCII", "\xe2\x82z", "\\xe2\\x82z"},
        {"0xff", "\xff", "\\xff"},
        // Names as the map shows them.
        {"XML is the SVG surface's business", "camp & <co> \"q\"", "camp & <co> \"q\""},
        {"bad continuation", "\xc3(", "\\xc3("},
        {"0xff 0xfe", "\xff\xfe", "\\xff\\xfe"},
        {"a terminal's colour", "\x1b[31mred", "\\x1b[31mred"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(Escape::escaped(c.text), c.shown) << c.what;
        EXPECT_EQ(Escape::shown(c.text), c.shown) << c.what;
    }
}

// The limit counts bytes of the escaped form and not the suffix, whose number is the size of the
// original text. With limit 5, "abc", ESC, "def" keeps 3 bytes, as the four of \x1b would reach 7.
TEST(Escape, ShownCutsALongTextAtACharacterAndGivesItsSize) {
    EXPECT_EQ(Escape::shown(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(Escape::shown(std::string(201, 'a')), std::string(200, 'a') + "... (201 bytes)");
    EXPECT_EQ(Escape::shown(std::string(500000, 'x')).size(), 200 + std::string("... (500000 bytes)").size());
    // Neither an escape nor a UTF-8 character is cut in two.
    EXPECT_EQ(Escape::shown("abc\x1b"
                            "def",
                            5),
              "abc... (7 bytes)");
    EXPECT_EQ(Escape::shown("ab\xc3\xa9\xc3\xa9", 5), "ab\xc3\xa9... (6 bytes)");
    EXPECT_EQ(Escape::shown("ab\\\\", 3), "ab... (4 bytes)");
    EXPECT_EQ(Escape::shown("", 0), "");
}

TEST(Escape, EscapedTextIsValidUtf8WithNoControlByte) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte += static_cast<char>(b);
    // The second text adds the bytes 0xc2 to 0xe9 after 0xff, so the first text's end is tested
    // with lead bytes behind it.
    for (const std::string& text : {every_byte, every_byte + every_byte.substr(0xc2, 40)}) {
        const std::string out = Escape::escaped(text);
        for (std::size_t at = 0; at < out.size();) {
            // Zero means the byte can't stand as it is. In escaped text that may happen at a
            // backslash alone, and the step of one then moves into the escape.
            const std::size_t n = Escape::kept_length(out, at);
            ASSERT_TRUE(n > 0 || out[at] == '\\') << "byte " << at << " of " << out;
            at += n > 0 ? n : 1;
        }
    }
}

}  // namespace
