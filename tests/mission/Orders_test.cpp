/*
 * Checks the message name and the one-line text of each kind of order, and that order_of turns a
 * task into an order that keeps both.
 */
#include "mission/Orders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Order_case {
    Orders::order order;
    const char* name;
    const char* text;
};

// The second Scan has x2 and y2 below x1 and y1: text_of writes the corners as given, without
// sorting them.
const Order_case order_cases[] = {
    {Orders::Toff{}, "TOFF", "TOFF"},
    {Orders::Land{}, "LAND", "LAND"},
    {Orders::Scan{0, 0, 200, 100, 50}, "SCAN", "SCAN x1=0 y1=0 x2=200 y2=100 z=50"},
    {Orders::Scan{300, 200, -1, -2, 0}, "SCAN", "SCAN x1=300 y1=200 x2=-1 y2=-2 z=0"},
    {Orders::Drop{-5, 7, 80}, "DROP", "DROP x=-5 y=7 z=80"},
    {Orders::Eight{10, 20, 50}, "EIGHT", "EIGHT x=10 y=20 z=50"},
};

TEST(Orders, EachKindHasItsMessageNameAndItsLine) {
    for (const Order_case& c : order_cases) {
        EXPECT_STREQ(Orders::name_of(c.order), c.name);
        EXPECT_EQ(Orders::text_of(c.order), c.text);
    }
}

TEST(Orders, ATaskReadsAsTheSameOrder) {
    const Orders::task tasks[] = {Orders::Scan{1, 2, 3, 4, 5}, Orders::Drop{1, 2, 3}, Orders::Eight{-1, -2, 3}};
    for (const Orders::task& t : tasks) {
        const Orders::order o = Orders::order_of(t);
        EXPECT_STREQ(Orders::name_of(t), Orders::name_of(o));
        EXPECT_EQ(Orders::text_of(t), Orders::text_of(o));
    }
    EXPECT_EQ(Orders::order_of(Orders::Drop{1, 2, 3}), (Orders::order{Orders::Drop{1, 2, 3}}));
    // Both orders carry the numbers 1, 2 and 3, so only their kind can make them differ.
    EXPECT_NE(Orders::order_of(Orders::Drop{1, 2, 3}), (Orders::order{Orders::Eight{1, 2, 3}}));
}

}  // namespace
