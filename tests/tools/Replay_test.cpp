/*
 * Checks how a recording is scheduled for sending again: which senders it needs, and when each
 * line is due, in seconds after the start. due_times works from the first line's time and the
 * speed, then holds lines back where senders change too quickly or recorded times run backwards.
 */
#include "busprobe/Replay.h"

#include <gtest/gtest.h>

namespace {

using Recording::entry;

TEST(Replay, SendersOnceInTheOrderOfTheirFirstLine) {
    const std::vector<entry> entries{{0, "acsim", "a"}, {1, "env_task", "b"}, {2, "acsim", "c"}, {3, "vyx", "d"}};
    EXPECT_EQ(Replay::senders_of(entries), (std::vector<std::string>{"acsim", "env_task", "vyx"}));
    EXPECT_TRUE(Replay::senders_of({}).empty());
}

// At speed 2 the last line is due at (4.0 - 2.0) / 2 = 1.0 s. It changes sender too, but its
// distance from the line before is wide enough for no gap to be added. The times are exact in
// binary, so plain equality works.
TEST(Replay, DueTimesFromTheFirstLineDividedByTheSpeed) {
    const std::vector<entry> entries{{2.0, "a", "1"}, {2.5, "a", "2"}, {2.5, "a", "3"}, {4.0, "b", "4"}};
    EXPECT_EQ(Replay::due_times(entries, 1.0), (std::vector<double>{0.0, 0.5, 0.5, 2.0}));
    EXPECT_EQ(Replay::due_times(entries, 2.0), (std::vector<double>{0.0, 0.25, 0.25, 1.0}));
    EXPECT_EQ(Replay::due_times(entries, 0.5), (std::vector<double>{0.0, 1.0, 1.0, 4.0}));
}

TEST(Replay, LinesOfDifferentSendersAreKeptApart) {
    // acsim's report and the environment's answer to it, recorded 0.1 ms
    // apart: a listener must not find both waiting at once.
    const std::vector<entry> entries{{1.0, "acsim", "1"},
                                     {1.0001, "env_task", "2"},
                                     {1.0001, "env_task", "3"},
                                     {1.0002, "acsim", "4"},
                                     {1.5, "acsim", "5"}};
    // The second line would be due at 0.1 ms and waits for the full gap. The third has the same
    // sender and goes with it; the fourth changes sender again and so waits for two gaps in total.
    const std::vector<double> due = Replay::due_times(entries, 1.0);
    ASSERT_EQ(due.size(), 5u);
    EXPECT_DOUBLE_EQ(due[1], Replay::sender_switch_gap);
    EXPECT_DOUBLE_EQ(due[2], Replay::sender_switch_gap);
    EXPECT_DOUBLE_EQ(due[3], 2 * Replay::sender_switch_gap);
    EXPECT_DOUBLE_EQ(due[4], 0.5);  // the gap does not push later lines that had room
}

// A due time is held at the latest one so far. The third line would be due at 1.0 s and the fourth
// at -0.5 s; both go at 2.0 s, right after the second.
TEST(Replay, TimesThatGoBackAreSentInFileOrder) {
    const std::vector<entry> entries{{1.0, "a", "1"}, {3.0, "a", "2"}, {2.0, "a", "3"}, {0.5, "a", "4"}};
    EXPECT_EQ(Replay::due_times(entries, 1.0), (std::vector<double>{0.0, 2.0, 2.0, 2.0}));
}

}  // namespace
