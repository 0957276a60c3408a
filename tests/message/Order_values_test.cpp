/*
 * Checks that orders and reported states turn into lists of named message values and back again. A
 * table row holds one order or state beside its list, and the same row drives both writing and
 * reading, so a field name, kind or position that changes on one side only makes the test fail.
 * The remaining tests look at the edges: lists that reading accepts although writing would not
 * produce them, the field named when several are missing, and the orders, coordinates and tasks
 * that are refused.
 */
#include "message/Order_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "errors/Errors.h"

namespace {

using testing::ThrowsMessage;
using Vexo::Int;
using Vexo::Int32;
using Vexo::String;
using Vexo::Values;

// The message name stands apart from the values because the list does not carry it: reading needs
// it to choose which kind of order to build.
struct Values_case {
    Order_values::addressed order;
    const char* name;
    Values values;
};

// Coordinates are expected as Int32, the kind that writing produces. The id is text, so "03" has
// to keep its leading zero.
const Values_case values_cases[] = {
    {{"1", Orders::Toff{}}, "TOFF", {{"ac_id", String{"1"}}}},
    {{"03", Orders::Land{}}, "LAND", {{"ac_id", String{"03"}}}},
    {{"2", Orders::Scan{0, 0, 200, 100, 60}},
     "SCAN",
     {{"ac_id", String{"2"}},
      {"x1", Int32{0}},
      {"y1", Int32{0}},
      {"x2", Int32{200}},
      {"y2", Int32{100}},
      {"z", Int32{60}}}},
    {{"1", Orders::Drop{-5, 7, 60}},
     "DROP",
     {{"ac_id", String{"1"}}, {"x", Int32{-5}}, {"y", Int32{7}}, {"z", Int32{60}}}},
    {{"1", Orders::Eight{320, 450, 60}},
     "EIGHT",
     {{"ac_id", String{"1"}}, {"x", Int32{320}}, {"y", Int32{450}}, {"z", Int32{60}}}},
};

TEST(Order_values, EachOrderGoesOutInTheDictionarysFieldsAndReadsBack) {
    for (const Values_case& c : values_cases) {
        EXPECT_EQ(Order_values::values_of_order(c.order.ac_id, c.order.order), c.values) << c.name;
        EXPECT_EQ(Order_values::order_of_values(c.name, c.values), c.order) << c.name;
    }
}

// Here ac_id is the integer 4 and comes back as the text "4", and Int and Int32 coordinates are
// mixed in one list. Fields are found by name, so z standing first does no harm.
TEST(Order_values, PlainIntegersAndAnyOrderOfFieldsAreRead) {
    const Values values{{"z", Int{50}},   {"x2", Int{9}},  {"ac_id", Int{4}},
                        {"y2", Int32{8}}, {"x1", Int{-1}}, {"y1", Int{-2}}};
    EXPECT_EQ(Order_values::order_of_values("SCAN", values),
              (Order_values::addressed{"4", Orders::Scan{-1, -2, 9, 8, 50}}));
}

TEST(Order_values, TheFirstFieldMissingInReadingOrderIsTheOneReported) {
    // SCAN reads ac_id, z, y1, x1, z, y2, x2; DROP and EIGHT ac_id, z, y, x.
    struct Case {
        // Several rows lack more than one field, which is what shows the reading order: with
        // ac_id, z and x1 given, SCAN lacks y1, y2 and x2, and y1 must be the one named.
        const char* name;
        Values values;
        const char* missing;
    };
    const Case cases[] = {
        {"TOFF", {}, "ac_id"},
        {"SCAN", {{"ac_id", String{"1"}}}, "z"},
        {"SCAN", {{"ac_id", String{"1"}}, {"z", Int32{1}}, {"x1", Int32{1}}}, "y1"},
        {"SCAN", {{"ac_id", String{"1"}}, {"z", Int32{1}}, {"y1", Int32{1}}, {"x1", Int32{1}}, {"x2", Int32{1}}}, "y2"},
        {"DROP", {{"ac_id", String{"1"}}, {"z", Int32{1}}, {"x", Int32{1}}}, "y"},
        {"EIGHT", {{"ac_id", String{"1"}}, {"z", Int32{1}}, {"y", Int32{1}}}, "x"},
    };
    for (const Case& c : cases) {
        try {
            Order_values::order_of_values(c.name, c.values);
            // Without this line a read that throws nothing would pass unnoticed.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.missing)) << c.name;
        }
    }
}

TEST(Order_values, ACoordinateOfAnotherKindOrBeyond32BitsIsRefused) {
    // x and y are missing too, but z is read before them, so its wrong kind is the error that
    // comes out.
    EXPECT_THROW(Order_values::order_of_values("DROP", {{"ac_id", String{"1"}}, {"z", String{"1"}}}),
                 errors::InvalidArgument);
    // Both ends of the 32-bit range still fit.
    EXPECT_TRUE(Order_values::fits_in_32_bits(Orders::Eight{2147483647, -2147483648, 0}));
    // One step above the range, one step below it and a value far outside, each in another kind of
    // order and another coordinate, so a check that skips one of these fields is noticed.
    for (const Orders::order& far :
         {Orders::order{Orders::Eight{2147483648, 0, 0}}, Orders::order{Orders::Scan{0, 0, 0, -2147483649, 0}},
          Orders::order{Orders::Drop{0, 0, 1L << 40}}}) {
        // The check and the conversion must agree: what does not fit is also refused by
        // values_of_order.
        EXPECT_FALSE(Order_values::fits_in_32_bits(far));
        EXPECT_THAT([&] { Order_values::values_of_order("1", far); },
                    ThrowsMessage<errors::InvalidArgument>(
                        testing::StrEq("Order_values.values_of_order: coordinate out of range")));
    }
    EXPECT_THAT(
        [] {
            Order_values::order_of_values("EVENT", {{"ac_id", String{"1"}}});
        },
        ThrowsMessage<errors::InvalidArgument>(testing::StrEq("Order_values.order_of_values: no order EVENT")));
}

TEST(Order_values, AStateGoesOutWithItsTaskInTheDictionarysFieldsAndReadsBack) {
    struct Case {
        Order_values::reported_state state;
        Values values;
    };
    // A state has the same eight fields whatever its task. Without a task the name is NONE and the
    // coordinates are zero; DROP and EIGHT have a single point, which is written twice, so -5, 7
    // appears as x1, y1 and again as x2, y2.
    const Case cases[] = {
        {{"1", "READY", std::nullopt},
         {{"ac_id", String{"1"}},
          {"state", String{"READY"}},
          {"task", String{"NONE"}},
          {"x1", Int32{0}},
          {"y1", Int32{0}},
          {"x2", Int32{0}},
          {"y2", Int32{0}},
          {"z", Int32{0}}}},
        {{"2", "FLYING", Orders::Scan{0, 0, 200, 100, 50}},
         {{"ac_id", String{"2"}},
          {"state", String{"FLYING"}},
          {"task", String{"SCAN"}},
          {"x1", Int32{0}},
          {"y1", Int32{0}},
          {"x2", Int32{200}},
          {"y2", Int32{100}},
          {"z", Int32{50}}}},
        {{"3", "FLYING", Orders::Drop{-5, 7, 80}},
         {{"ac_id", String{"3"}},
          {"state", String{"FLYING"}},
          {"task", String{"DROP"}},
          {"x1", Int32{-5}},
          {"y1", Int32{7}},
          {"x2", Int32{-5}},
          {"y2", Int32{7}},
          {"z", Int32{80}}}},
        {{"3", "FLYING", Orders::Eight{10, 20, 60}},
         {{"ac_id", String{"3"}},
          {"state", String{"FLYING"}},
          {"task", String{"EIGHT"}},
          {"x1", Int32{10}},
          {"y1", Int32{20}},
          {"x2", Int32{10}},
          {"y2", Int32{20}},
          {"z", Int32{60}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Order_values::values_of_state(c.state), c.values) << c.state.ac_id;
        EXPECT_EQ(Order_values::state_of_values(c.values), c.state) << c.state.ac_id;
    }
    // Without a task the coordinates are not read.
    EXPECT_EQ(
        Order_values::state_of_values({{"ac_id", String{"1"}}, {"state", String{"LANDED"}}, {"task", String{"NONE"}}}),
        (Order_values::reported_state{"1", "LANDED", std::nullopt}));
    // TOFF is an order but not a task that a state can carry. The coordinates are missing as well,
    // yet the error names the task, so the task is judged first.
    EXPECT_THAT(
        [] {
            Order_values::state_of_values(
                {{"ac_id", String{"1"}}, {"state", String{"FLYING"}}, {"task", String{"TOFF"}}});
        },
        ThrowsMessage<errors::InvalidArgument>(testing::StrEq("Order_values.state_of_values: no task TOFF")));
}

}  // namespace
