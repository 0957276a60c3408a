/*
 * Checks the text form of bus recordings, one entry a line: seconds, sender and line, parted by
 * tabs. text_of and entry_of convert a single entry, while writer and read_file do so for a file.
 * Since tabs and newlines mark the structure, they are escaped inside fields, and the tests hold
 * writing and reading to be inverse. Reading accepts more than writing produces, such as short
 * escapes, comments and blank lines. Bad content raises errors::InvalidArgument, and a file that
 * can't be opened errors::Failure.
 */
#include "common/Recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "errors/Errors.h"

namespace {

using Recording::entry;

// The process id keeps test programs that run at the same time from sharing a file; the name keeps
// the tests of one program apart.
std::string temporary_path(const std::string& name) {
    return testing::TempDir() + "/recording_test_" + std::to_string(::getpid()) + "_" + name;
}

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// when the function returns.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The raw text goes in as both sender and line, so both fields are checked for escaping.
// Backslashes are doubled, which is what lets a literal \x41 in the input come back as four
// characters and not as A. The string with a zero byte is given its length, as it would otherwise
// end at once.
TEST(Recording, EscapesWhatWouldBreakALine) {
    struct row {
        std::string raw;
        std::string escaped;
    };
    const row rows[] = {
        {"1 FLIGHT_PARAM 1 43.4 1.2", "1 FLIGHT_PARAM 1 43.4 1.2"},
        {"a\tb\nc\rd\\e", "a\\x09b\\x0ac\\x0dd\\\\e"},
        {std::string("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
        {"\\x41", "\\\\x41"},                       // a backslash that looks like an escape
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \\xff"},  // UTF-8 as it is, a stray byte escaped
        {"\x1b[2J\xc2\x9b", "\\x1b[2J\\xc2\\x9b"},  // a terminal's controls
        {"", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(Recording::text_of({0, r.raw, r.raw}), "0.000000\t" + r.escaped + "\t" + r.escaped + "\n");
        EXPECT_EQ(Recording::unescape(r.escaped), r.raw);
    }
    // Hex digits are read in either case, though the rows above show them written in lower case.
    EXPECT_EQ(Recording::unescape("\\x4A\\x4a"), "JJ");
    // What older recordings hold.
    EXPECT_EQ(Recording::unescape("a\\tb\\nc\\rd caf\xc3\xa9 \xff"), "a\tb\nc\rd caf\xc3\xa9 \xff");
}

// The offending text is itself escaped in the error, so one backslash appears as two. Only the
// escape is quoted: for \xg0 and more, the error stops after the four characters of \xg0.
TEST(Recording, RefusesBrokenEscapes) {
    struct row {
        std::string text;
        std::string error;
    };
    const row rows[] = {
        {"a\\", "bad escape '\\\\'"},      {"a\\q", "bad escape '\\\\q'"},
        {"\\x4", "bad escape '\\\\x4'"},   {"\\xg0 and more", "bad escape '\\\\xg0'"},
        {"a\tb", "raw control byte 0x09"}, {"a\rb", "raw control byte 0x0d"},
    };
    for (const row& r : rows) {
        try {
            Recording::unescape(r.text);
            ADD_FAILURE() << r.text;
        } catch (const errors::InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
}

// text_of ends its line with a newline, while entry_of takes the line without one. Times are
// written with six decimals, so 0.0000004 becomes 0.000000 and anything finer than a microsecond
// is lost. Empty senders and lines are valid.
TEST(Recording, TextLinesBothWays) {
    const entry e{12.25, "acs\tim", "1 EVENT 1 SUCCESS\n"};
    EXPECT_EQ(Recording::text_of(e), "12.250000\tacs\\x09im\t1 EVENT 1 SUCCESS\\x0a\n");
    EXPECT_EQ(Recording::entry_of("12.250000\tacs\\tim\t1 EVENT 1 SUCCESS\\n"), e);
    EXPECT_EQ(Recording::entry_of("0\t\t"), (entry{0, "", ""}));
    EXPECT_EQ(Recording::entry_of("7\ta\tb").seconds, 7.0);
    EXPECT_EQ(Recording::entry_of(".5\ta\tb").seconds, 0.5);
    EXPECT_EQ(Recording::text_of({0.0000004, "a", "b"}), "0.000000\ta\tb\n");
}

// A time is digits with at most one point. Signs, exponents, hex, inf, nan and leading spaces are
// refused, although the C library's strtod would take them. In the last row the first two tabs
// part the fields and the third belongs to the line, where a raw tab is an error.
TEST(Recording, RefusesBrokenTextLines) {
    struct row {
        std::string text;
        std::string error;
    };
    const row rows[] = {
        {"1.0\tsender only", "want SECONDS<tab>SENDER<tab>LINE"},
        {"no tabs at all", "want SECONDS<tab>SENDER<tab>LINE"},
        {"x\ta\tb", "bad time 'x'"},
        {"\ta\tb", "bad time ''"},
        {"-1\ta\tb", "bad time '-1'"},
        {" 1\ta\tb", "bad time ' 1'"},
        {"inf\ta\tb", "bad time 'inf'"},
        {"nan\ta\tb", "bad time 'nan'"},
        {"1.5s\ta\tb", "bad time '1.5s'"},
        {"1e3\ta\tb", "bad time '1e3'"},
        {"0x10\ta\tb", "bad time '0x10'"},
        {"1.2.3\ta\tb", "bad time '1.2.3'"},
        {".\ta\tb", "bad time '.'"},
        {"+1\ta\tb", "bad time '+1'"},
        {"1\ta\tb\tc", "raw control byte 0x09"},
    };
    for (const row& r : rows) {
        try {
            Recording::entry_of(r.text);
            ADD_FAILURE() << r.text;
        } catch (const errors::InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
}

TEST(Recording, FileWrittenIsReadBackSkippingComments) {
    const std::string path = temporary_path("round_trip");
    const std::vector<entry> entries{{0, "env_task", "env_task EVENT 1 READY"},
                                     {0.5, "acsim", "1 FLIGHT_PARAM 1 43.4624 1.2727 0.00 0.0 0.00"},
                                     {1.75, "odd\\name", std::string("x\0y", 3)}};
    {
        // The block keeps the writer open during the first look at the file, which shows that
        // entries do not wait for its destructor, and closes it before the file is read back. The
        // 32 characters compared are 8 for the time, 8 for the sender, two tabs and 14 of the
        // line.
        Recording::writer w(path);
        for (const entry& e : entries)
            w.write(e);
        // Each entry is in the file as soon as it is written.
        EXPECT_EQ(contents(path).substr(0, 32), "0.000000\tenv_task\tenv_task EVENT");
    }
    EXPECT_EQ(Recording::read_file(path), entries);
    // contents() is evaluated before write_text opens and empties the file, so the old entries are
    // not lost.
    write_text(path, "# made by hand\n\n" + contents(path));
    EXPECT_EQ(Recording::read_file(path), entries);
    std::remove(path.c_str());
}

TEST(Recording, FileErrorsNameThePathAndLine) {
    const std::string path = temporary_path("bad");
    write_text(path, "0.1\ta\tb\n# fine\n0.2\ta\n");
    try {
        Recording::read_file(path);
        ADD_FAILURE();
    } catch (const errors::InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), path + ":3: want SECONDS<tab>SENDER<tab>LINE");
    }
    std::remove(path.c_str());
    EXPECT_THROW(Recording::read_file(path), errors::Failure);
    try {
        Recording::writer w("/nonexistent/folder/x.rec");
        ADD_FAILURE();
    } catch (const errors::Failure& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write /nonexistent/folder/x.rec: No such file or directory");
    }
}

}  // namespace
