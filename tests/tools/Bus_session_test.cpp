/*
 * Checks which bus address a tool uses: the option on its command line, else the IVYBUS value,
 * else a default.
 */
#include "common/Bus_session.h"

#include <gtest/gtest.h>

namespace {

// `line` is dereferenced unchecked, so the words must parse.
Tool_options::parsed line_of(std::vector<std::string> words) {
    const Tool_options::spec s{"tool", "", {Bus_session::bus_option()}, ""};
    words.insert(words.begin(), "tool");
    return *Tool_options::parse(s, words).line;
}

TEST(Bus_session, TheBusFromTheOptionElseIvybusElseTheDefault) {
    struct row {
        std::vector<std::string> words;
        std::optional<std::string> ivybus;
        std::string bus;
    };
    // When the option is repeated, the last one wins, and an empty IVYBUS counts as unset.
    const row rows[] = {
        {{"-b", "10.0.0.255:3000"}, "127.255.255.255:4000", "10.0.0.255:3000"},
        {{"--bus=1:2", "-b", "3:4"}, std::nullopt, "3:4"},
        {{}, "127.255.255.255:4000", "127.255.255.255:4000"},
        {{}, "", "127.255.255.255:2010"},
        {{}, std::nullopt, "127.255.255.255:2010"},
    };
    for (const row& r : rows)
        EXPECT_EQ(Bus_session::bus_address(line_of(r.words), r.ivybus), r.bus);
}

}  // namespace
