/*
 * Checks how reports are read from lists of named values into nav_status, flight_param and
 * position. Complete lines in field order are read first; then tables of shuffled, repeated and
 * misnamed fields show that a field's place in the list must not change the result; last come
 * lists with missing or mistyped fields, where the error has to be the one for the earliest
 * failing field in the reader's own order. That order differs from the order of the fields in the
 * line, so changing it changes which error callers see.
 */
#include "message/Report_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/Errors.h"

namespace {

using Vexo::Float;
using Vexo::Int;
using Vexo::Int32;
using Vexo::String;
using Vexo::Values;

// The reports as the message layer reads them from the bus (every field of
// the dictionary, with its type).
const Values nav_status_line = {{"ac_id", String{"1"}},    {"cur_block", Int{4}},    {"cur_stage", Int{0}},
                                {"block_time", Int32{12}}, {"stage_time", Int32{3}}, {"dist_to_wp", Float{4.5}}};
// The values differ from one another, so two fields swapped by a reader would show.
const Values flight_param_line = {{"ac_id", String{"2"}}, {"lat", Float{43.46}},   {"long", Float{1.27}},
                                  {"alt", Float{120.0}},  {"course", Float{87.5}}, {"speed", Float{15.0}}};

// The spare string is handed to the readers by the caller and stays alive here until the results
// have been compared.
TEST(Report_values, ReportsReadFromTheirLines) {
    std::string spare;
    EXPECT_EQ(Report_values::nav_status_of_values(nav_status_line, spare), (Report_values::nav_status{"1", 4, 12}));
    // The id may be an integer, which reads as the text "7", and cur_block may be Int32 as well as
    // Int. The fields that nav_status does not hold can be left out.
    const Values integer_id = {{"ac_id", Int{7}}, {"cur_block", Int32{4}}, {"block_time", Int32{0}}};
    EXPECT_EQ(Report_values::nav_status_of_values(integer_id, spare).ac_id, "7");
    EXPECT_EQ(Report_values::flight_param_of_values(flight_param_line),
              (Report_values::flight_param{"2", {{43.46, 1.27}, 120.0}, 87.5, 15.0}));
    // The same line serves for the position alone; course and speed are passed over.
    EXPECT_EQ(Report_values::position_of_values(flight_param_line), (Report_values::position{{43.46, 1.27}, 120.0}));
    EXPECT_EQ(Report_values::ac_id_of_values(flight_param_line, spare), "2");
    EXPECT_EQ(Report_values::done_once_of("03"), Report_values::done_once{"03"});
}

// Values given by hand need not be in field order: each field read is the
// first pair of exactly its name, wherever it stands, and lookalike names
// are other fields.
struct order_case {
    const char* label;
    Values values;
    Report_values::nav_status read;
};

// Several rows would mislead a reader that trusts places. In field order cur_stage is third and
// block_time fourth; in BlockTimeWhereTheStageIs the fourth pair is a block_time of 8, but the
// third is already a block_time of 1, so 1 is the answer. In InFieldOrderThenRepeated the first
// four pairs are in place and the later ones must not replace them.
const std::vector<order_case> order_cases = {
    {"Reversed", {{"block_time", Int32{9}}, {"cur_block", Int{3}}, {"ac_id", String{"2"}}}, {"2", 3, 9}},
    {"FirstOfEachName",
     {{"ac_id", String{"1"}},
      {"cur_block", Int{4}},
      {"ac_id", String{"9"}},
      {"block_time", Int32{12}},
      {"cur_block", Int{8}},
      {"block_time", Int32{99}}},
     {"1", 4, 12}},
    {"Lookalikes",
     {{"ac_i", String{"x"}},
      {"AC_ID", String{"y"}},
      {"ac_idd", String{"z"}},
      {"cur_block ", Int{1}},
      {"block_tim", Int32{2}},
      {"ac_id", String{"3"}},
      {"cur_block", Int32{5}},
      {"block_time", Int32{6}}},
     {"3", 5, 6}},
    {"InFieldOrderThenRepeated",
     {{"ac_id", String{"4"}},
      {"cur_block", Int{2}},
      {"cur_stage", Int{0}},
      {"block_time", Int32{8}},
      {"ac_id", String{"5"}},
      {"cur_block", Int{3}},
      {"block_time", Int32{9}}},
     {"4", 2, 8}},
    {"BlockTimeWhereTheStageIs",
     {{"ac_id", String{"4"}}, {"cur_block", Int{2}}, {"block_time", Int32{1}}, {"block_time", Int32{8}}},
     {"4", 2, 1}},
    {"StageAfterBlockTime",
     {{"ac_id", String{"4"}}, {"cur_block", Int{2}}, {"block_time", Int32{1}}, {"cur_stage", Int{0}}},
     {"4", 2, 1}},
    {"ALongNameBeforeThem",
     {{"a_field_name_longer_than_sixteen_bytes", Int{0}},
      {"cur_block", Int{7}},
      {"block_time", Int32{1}},
      {"ac_id", String{"12"}}},
     {"12", 7, 1}},
};

TEST(Report_values, EachFieldIsTheFirstPairOfItsName) {
    for (const order_case& c : order_cases) {
        std::string spare;
        EXPECT_EQ(Report_values::nav_status_of_values(c.values, spare), c.read) << c.label;
    }
    // long stands before lat in neither half of this list by accident of value: lat is 2 and long
    // is 1, so the expected pair {2.0, 1.0} also fixes that lat comes first in the result.
    const Values position_reversed = {{"alt", Float{3.0}},  {"lat", Float{2.0}}, {"long", Float{1.0}},
                                      {"long", Float{9.0}}, {"lat", Float{9.0}}, {"alt", Float{9.0}}};
    EXPECT_EQ(Report_values::position_of_values(position_reversed), (Report_values::position{{2.0, 1.0}, 3.0}));
    const Values position_in_order_then_repeated = {{"ac_id", String{"1"}}, {"lat", Float{2.0}}, {"long", Float{1.0}},
                                                    {"alt", Float{3.0}},    {"lat", Float{9.0}}, {"long", Float{9.0}}};
    EXPECT_EQ(Report_values::position_of_values(position_in_order_then_repeated),
              (Report_values::position{{2.0, 1.0}, 3.0}));
    // The second lat stands where long would be in field order. Taking that place on trust would
    // give a long of 9 instead of 1.
    const Values position_lat_twice = {{"ac_id", String{"1"}},
                                       {"lat", Float{2.0}},
                                       {"lat", Float{9.0}},
                                       {"long", Float{1.0}},
                                       {"alt", Float{3.0}}};
    EXPECT_EQ(Report_values::position_of_values(position_lat_twice), (Report_values::position{{2.0, 1.0}, 3.0}));
}

// Which error a report's values give: the first field missing or of another
// kind, in the reader's order, as the value lookups say it.
struct error_case {
    const char* label;
    bool nav_status;  ///< read as NAV_STATUS, else as FLIGHT_PARAM
    Values values;
    std::string error;  ///< errors::describe, or "" for none
};

// Most rows hold two problems, and the one reported shows the order of reading. In LongBeforeLat
// the lat is an Int, a wrong kind, but the missing long is reported, so long is looked up first.
// In BlockTimeOnlyAs32Bits the first block_time is an Int and is refused; the Int32 after it does
// not help, since the first pair of a name is the one that counts.
const std::vector<error_case> error_cases = {
    {"NothingAfterAnUnreadableLine", true, {}, "Failure: Attribute 'ac_id' not found in ''"},
    {"BlockBeforeBlockTime",
     true,
     {{"ac_id", String{"1"}}, {"cur_block", Float{4}}},
     "Invalid_argument: Vexo.int_assoc"},
    {"BlockTimeOnlyAs32Bits",
     true,
     {{"ac_id", String{"1"}}, {"cur_block", Int{4}}, {"block_time", Int{0}}, {"block_time", Int32{0}}},
     "Invalid_argument: Vexo.int_assoc"},
    {"MissingBlockTime",
     true,
     {{"ac_id", String{"1"}}, {"cur_block", Int{4}}},
     "Failure: Attribute 'block_time' not found in 'ac_id=1 cur_block=4'"},
    {"LongBeforeLat",
     false,
     {{"ac_id", String{"1"}}, {"lat", Int{1}}},
     "Failure: Attribute 'long' not found in 'ac_id=1 lat=1'"},
    {"PositionsAreFloats",
     false,
     {{"ac_id", String{"1"}}, {"long", Float{1}}, {"lat", Float{1}}, {"alt", Int{1}}},
     "Invalid_argument: Vexo.float_assoc"},
    {"SpeedLast",
     false,
     {{"ac_id", String{"1"}}, {"long", Float{1}}, {"lat", Float{1}}, {"alt", Float{1}}, {"course", Float{1}}},
     "Failure: Attribute 'speed' not found in 'ac_id=1 long=1. lat=1. alt=1. course=1.'"},
};

TEST(Report_values, TheFirstFieldMissingOrOfAnotherKindIsTheOneReported) {
    for (const error_case& c : error_cases) {
        // This stays empty when nothing is thrown, and an empty text matches none of the expected
        // errors.
        std::string error;
        try {
            std::string spare;
            if (c.nav_status)
                Report_values::nav_status_of_values(c.values, spare);
            else
                Report_values::flight_param_of_values(c.values);
        } catch (const std::exception& e) {
            // The description puts the kind of error before its text, so one comparison checks
            // both.
            error = errors::describe(e);
        }
        EXPECT_EQ(error, c.error) << c.label;
    }
}

}  // namespace
