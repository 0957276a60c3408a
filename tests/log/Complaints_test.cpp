#include "log/Complaints.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

/// A limiter on a string stream with a clock the test moves.
struct Fixture {
    double now = 100.0;
    std::ostringstream out;
    Complaints::limiter limiter{"env", out, {100, 10, 3}, [this] { return now; }};

    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            found.push_back(line);
        return found;
    }
};

const std::string line_of_20 = std::string(19, 'x');  // 20 bytes with its line end

TEST(Complaints, ABurstThenARateThenTheCountOfWhatWasLeftOut) {
    Fixture f;
    for (int i = 0; i < 8; ++i)
        f.limiter.complain("planner", "DROP", line_of_20);
    // 100 bytes of burst: five lines.
    EXPECT_EQ(f.lines(), std::vector<std::string>(5, line_of_20));
    EXPECT_EQ(f.limiter.left_out(), 3u);
    // 10 bytes a second: the count's line (42 bytes) after 5 s.
    f.now += 4.0;
    f.limiter.flush();
    EXPECT_EQ(f.lines().size(), 5u);
    f.now += 1.0;
    f.limiter.flush();
    ASSERT_EQ(f.lines().size(), 6u);
    EXPECT_EQ(f.lines()[5], "env: 3 lines from planner (DROP) left out");
    // Then lines again, at the rate.
    f.now += 2.0;
    EXPECT_TRUE(f.limiter.complain("planner", "DROP", line_of_20));
    EXPECT_FALSE(f.limiter.complain("planner", "DROP", line_of_20));
    f.now += 4.0;
    EXPECT_FALSE(f.limiter.complain("planner", "DROP", line_of_20));  // its count first
    EXPECT_EQ(f.lines().back(), "env: 1 line from planner (DROP) left out");
}

TEST(Complaints, SourcesAreKeptApartByPeerAndKind) {
    Fixture f;
    for (int i = 0; i < 10; ++i)
        f.limiter.complain("attacker", "DROP", line_of_20);
    EXPECT_TRUE(f.limiter.complain("planner", "DROP", "good"));
    EXPECT_TRUE(f.limiter.complain("attacker", "TOFF", "other kind"));
}

TEST(Complaints, NewcomersPastTheTableShareOneSource) {
    Fixture f;
    std::size_t written = 0;
    for (int i = 0; i < 1000; ++i)
        written += f.limiter.complain("peer" + std::to_string(i), "DROP", line_of_20);
    // One line of each of the three sources kept apart, and the others' five.
    EXPECT_EQ(written, 8u);
    f.now += 1000.0;
    f.limiter.flush();
    EXPECT_EQ(f.lines().back(), "env: 992 lines from others (*) left out");
    // Sources at rest are forgotten: newcomers are kept apart again.
    EXPECT_TRUE(f.limiter.complain("late", "DROP", line_of_20));
}

TEST(Complaints, AProgramMayNameItself) {
    Fixture f;
    f.limiter.set_program("mapper");
    for (int i = 0; i < 6; ++i)
        f.limiter.complain("p", "EVENT", line_of_20);
    f.now += 100;
    f.limiter.flush();
    EXPECT_EQ(f.lines().back(), "mapper: 1 line from p (EVENT) left out");
}

TEST(Complaints, TheCountEscapesThePeerAndEndsWithTheLimiter) {
    std::ostringstream out;
    double now = 0;
    {
        Complaints::limiter limiter("env", out, {10, 1, 3}, [&now] { return now; });
        limiter.complain("\x1b[2J", "DROP", "a line longer than the burst is written alone");
        limiter.complain("\x1b[2J", "DROP", "left out");
    }
    EXPECT_EQ(out.str(),
              "a line longer than the burst is written alone\n"
              "env: 1 line from \\x1b[2J (DROP) left out\n");
}

}  // namespace
