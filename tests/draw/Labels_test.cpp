/*
 * Checks where the label placer puts a box, when it refuses one and how it treats boxes that
 * touch. Marks go in through take() first; later place() calls work round them and round the
 * labels already granted, so the order of calls decides the result.
 */
#include "draw/Labels.h"

#include <gtest/gtest.h>

namespace {

Draw::box mark_at(double x, double y) { return {x - 4, y - 4, x + 4, y + 4}; }

TEST(Labels, FirstGoesRightThenLeftThenRowsAway) {
    Draw::Labels l;
    const Draw::box m = mark_at(100, 100);
    l.take(m);
    const auto first = l.place(m, 40, 12);
    ASSERT_TRUE(first);
    EXPECT_GT(first->x0, m.x1);
    EXPECT_NEAR((first->y0 + first->y1) / 2, 100, 1e-9);
    // The same request gets another spot because the first label's box is now taken; the mark
    // starts at x = 96, so this label must end before that.
    const auto second = l.place(m, 40, 12);
    ASSERT_TRUE(second);
    EXPECT_LT(second->x1, m.x0);
    const auto third = l.place(m, 40, 12);
    ASSERT_TRUE(third);
    EXPECT_NE(third->y0, first->y0);
}

TEST(Labels, ManyLabelsAtOnePlaceNeverMeetAndTheRestIsLeftOut) {
    // A crowd of marks at "bridge": every placed label is clear of every
    // mark and of every other label.
    Draw::Labels l;
    std::vector<Draw::box> marks;
    for (int i = 0; i < 6; ++i)
        marks.push_back(mark_at(300 + 3 * i, 200 + 2 * i));
    for (const Draw::box& m : marks)
        l.take(m);
    std::vector<Draw::box> placed;
    int left_out = 0;
    for (int round = 0; round < 5; ++round)
        for (const Draw::box& m : marks) {
            const auto at = l.place(m, 70, 12);
            if (at)
                placed.push_back(*at);
            else
                ++left_out;
        }
    EXPECT_GT(placed.size(), 10u);
    EXPECT_GT(left_out, 0);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (const Draw::box& m : marks)
            EXPECT_FALSE(placed[i].meets(m));
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i].meets(placed[j])) << i << " " << j;
    }
    // A granted label adds one box and a refused one adds none, out of 30 requests (6 marks, 5
    // rounds).
    EXPECT_EQ(l.taken().size(), marks.size() + placed.size());
}

TEST(Labels, BoxesThatOnlyTouchDoNotMeet) {
    EXPECT_FALSE((Draw::box{0, 0, 10, 10}).meets({10, 0, 20, 10}));
    EXPECT_TRUE((Draw::box{0, 0, 10, 10}).meets({9.5, 9.5, 20, 20}));
    Draw::Labels l;
    l.take({0, 0, 10, 10});
    // The sole candidate lies inside the taken box, so nothing is returned or added.
    EXPECT_FALSE(l.place_first_free({{5, 5, 8, 8}}));
    EXPECT_EQ(l.taken().size(), 1u);
}

}  // namespace
