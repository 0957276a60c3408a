/*
 * Checks which letters a switch text enables, that a disabled letter prints nothing, and how bytes
 * are shown in hex. Output goes through the global pointer Debug::debug_channel, so tests that
 * look at it swap in a string stream and put the old pointer back. The switches come from the
 * environment, which is why the last two tests skip themselves unless TRACE_EXPECTED is set for
 * the process.
 */
#include "log/Debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// Points the debug channel at a string stream for the life of the fixture.
class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        // The old pointer is kept before it is replaced, and TearDown restores it before
        // `captured` is destroyed, so the global never points at a dead stream.
        saved = Debug::debug_channel;
        Debug::debug_channel = &captured;
    }
    void TearDown() override { Debug::debug_channel = saved; }
    std::ostringstream captured;
    std::ostream* saved = nullptr;
};

struct SwitchCase {
    const char* text;
    char letter;
    bool enabled;
};

const SwitchCase switch_cases[] = {
    {"", 'T', false},  {"xTz", 'T', true}, {"xTz", 'x', true}, {"xTz", 'Q', false}, {"t", 'T', false},
    {"T", 't', false}, {"*", 'T', true},   {"*", 'q', true},   {"ab*", 'T', true},
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << '"' << c.text << "\" '" << c.letter << '\''; }

class SwitchRule : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchRule, LetterOrStarAnywhere) {
    const SwitchCase& c = GetParam();
    EXPECT_EQ(Debug::enabled_in(c.text, c.letter), c.enabled) << '"' << c.text << "\" letter " << c.letter;
}

// Test names may hold letters, digits and underscores, so '*' is spelled out: {"ab*", 'T'} becomes
// abstar_T. The names must also differ from one another.
std::string case_name(const ::testing::TestParamInfo<SwitchCase>& info) {
    std::string text;
    for (const char* c = info.param.text; *c; ++c)
        text += (*c == '*') ? std::string("star") : std::string(1, *c);
    return (text.empty() ? std::string("empty") : text) + "_" + info.param.letter;
}

INSTANTIATE_TEST_SUITE_P(Debug, SwitchRule, ::testing::ValuesIn(switch_cases), case_name);

// The unit tests run with VEXO_DEBUG empty (see CMakeLists.txt).
TEST_F(Channel, DisabledPrinterIsNeverCalled) {
    ASSERT_EQ(Debug::switch_text(), "");
    bool called = false;
    Debug::debug_call('T', [&](std::ostream&) { called = true; });
    Debug::debug_trace('T', "nothing");
    EXPECT_FALSE(called);
    EXPECT_EQ(captured.str(), "");
}

TEST(Debug, ChannelStartsAsStandardError) { EXPECT_EQ(Debug::debug_channel, &std::cerr); }

struct HexCase {
    std::string bytes;
    std::string text;
};

TEST(Debug, HexStringIsLowercasePairsEachWithABlank) {
    // The explicit length keeps the bytes from a NUL onwards, here all three of 00 0a ff.
    const HexCase cases[] = {
        {"", ""},
        {std::string("\x00\x0a\xff", 3), "00 0a ff "},
        {"AB", "41 42 "},
        {std::string("\x9f\x10", 2), "9f 10 "},
    };
    for (const HexCase& c : cases)
        EXPECT_EQ(Debug::hex_string(c.bytes), c.text);
}

// Run by the log.switches_from_environment.* tests under a chosen VEXO_DEBUG.
TEST(SwitchesFromEnvironment, TraceAppearsOnlyWhenEnabled) {
    const char* expected = std::getenv("TRACE_EXPECTED");
    if (!expected)
        GTEST_SKIP() << "started without TRACE_EXPECTED";
    const bool on = std::string(expected) == "on";

    std::ostringstream captured;
    std::ostream* saved = Debug::debug_channel;
    Debug::debug_channel = &captured;
    int calls = 0;
    Debug::debug_call('T', [&](std::ostream& out) {
        ++calls;
        out << "len=" << 6;
    });
    Debug::debug_trace('T', "Transport.parse: 99 06 ");
    Debug::debug_channel = saved;

    // debug_call adds nothing to what the printer writes, while debug_trace ends its text with a
    // newline, so the two outputs share one line.
    EXPECT_EQ(calls, on ? 1 : 0);
    EXPECT_EQ(captured.str(), on ? "len=6Transport.parse: 99 06 \n" : "");
}

// Reading the switches once at start-up: a later change has no effect.
TEST(SwitchesFromEnvironment, LaterChangeHasNoEffect) {
    if (!std::getenv("TRACE_EXPECTED"))
        GTEST_SKIP() << "started without TRACE_EXPECTED";
    // A copy on purpose: the text as it is now (NOLINT below).
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string before = Debug::switch_text();
    ::setenv("VEXO_DEBUG", before.empty() ? "T" : "", 1);
    // The environment now holds the opposite state ("T" if the switches were empty, empty
    // otherwise), so an equal text shows that it was not read again.
    EXPECT_EQ(Debug::switch_text(), before);
}

}  // namespace
