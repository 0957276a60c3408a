/*
 * Checks how aircraft reports become events for the planner. The helpers feed blocks or DONE_ONCE
 * reports to the handlers one at a time, and the tests read the events from the outbox and the
 * stored state from the aircraft table. An event from a block depends on the last block stored for
 * that aircraft and on its current task, so the order of reports within a test matters. DONE_ONCE
 * outcomes depend on the task, a running count and a random generator reached through the context.
 * The failure tests show that a bad report leaves table and journal as they were.
 */
#include "environment/Telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Recorder.h"
#include "environment/Tasks.h"
#include "errors/Errors.h"

namespace {

using recorder::bench;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::ThrowsMessage;
using Vexo::String;

// block_time must stay the fourth pair, since the test of its kind replaces values[3]. The block
// is an Int while the two times are Int32.
Vexo::Values nav_status(const std::string& id, long block) {
    // The dictionary's NAV_STATUS as read from the bus.
    return {{"ac_id", String{id}},           {"cur_block", Vexo::Int{block}}, {"cur_stage", Vexo::Int{0}},
            {"block_time", Vexo::Int32{12}}, {"stage_time", Vexo::Int32{3}},  {"dist_to_wp", Vexo::Float{4.5}}};
}

/// The events sent, as "EVENT ac_id event".
std::vector<std::string> events(const recorder::bench& b) {
    // Each message is expected to carry both ac_id and event, so a test that also sends orders
    // must clear the messages before calling this.
    std::vector<std::string> out;
    for (const auto& m : b.outbox.messages)
        out.push_back(m.name + " " + Vexo::string_assoc("ac_id", m.values) + " " +
                      Vexo::string_assoc("event", m.values));
    return out;
}

// The table keeps the last block between calls, so a later call for the same aircraft continues
// from where the earlier one stopped.
void reports(bench& b, const std::string& id, std::initializer_list<long> blocks) {
    for (long block : blocks)
        Telemetry::on_nav_status(b.context, "ground", nav_status(id, block));
}

// The id is passed as the handler's second argument and the values are empty, unlike NAV_STATUS,
// which carries its id among its values.
void done_once(bench& b, const std::string& id, int times = 1) {
    for (int i = 0; i < times; ++i)
        Telemetry::on_done_once(b.context, id, {});
}

// Blocks of the bench: init 0, kill 1, takeoff 2, nop 7.

TEST(NavStatus, KillAfterInitIsReadyOnce) {
    bench b;
    // The move from 0 to 1 gives READY; the repeated 1 is no move and gives nothing.
    reports(b, "1", {0, 1, 1});
    EXPECT_THAT(b.outbox.journal(), ElementsAre("log sends READY(1)", "send PLAN EVENT"));
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 READY"));
    EXPECT_EQ(b.table.find("1").last_block, 1);
}

// The stored block starts at 0, so a first report of 1 looks like a move from init block 0 to the
// kill block.
TEST(NavStatus, AFirstReportInTheKillBlockIsReadyWhenInitIsZero) {
    bench b;
    reports(b, "1", {1});
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 READY"));
}

TEST(NavStatus, KillAfterAFlightBlockIsReadyAgainWithoutTheTask) {
    // The aircraft's link started over in flight: the new one is on the
    // ground and knows nothing of the scan ordered before.
    bench b;
    // Moving from 0 to 1 is READY and from 2 to 4 is FLYING. The task and count are then set by
    // hand, and the move from 4 to 1 must give a second READY and clear both, while the repeated 1
    // adds nothing.
    reports(b, "1", {0, 1, 2, 4});
    b.table.find("1").current_task = Registry::ScanTask{};
    b.table.find("1").done_count = 1;
    reports(b, "1", {1, 1});
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 READY", "EVENT 1 FLYING", "EVENT 1 READY"));
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::NoTask{}});
    EXPECT_EQ(b.table.find("1").done_count, 0);
    // Its DONE_ONCE reports then give no outcome.
    done_once(b, "1");
    EXPECT_EQ(events(b).size(), 3u);

    // A first report in the kill block is no restart: READY only when the
    // aircraft's init block is 0 (the last block before any report).
    bench other;
    other.table.find("3").init_block = 10;
    other.table.find("3").kill_block = 11;
    // From 0 to 11 gives nothing, as 0 is not init block 10; from 11 to 4 gives nothing; from 4 to
    // 11 is the single READY.
    reports(other, "3", {11, 4, 11});
    EXPECT_THAT(events(other), ElementsAre("EVENT 3 READY"));
}

TEST(NavStatus, LeavingTheTakeoffBlockIsFlying) {
    bench b;
    // Staying in block 2 sends nothing; the move from 2 to 4 does. The block entered does not
    // matter, as the return to init below gives FLYING too.
    reports(b, "1", {2, 2, 4});
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 FLYING"));
    reports(b, "3", {2, 0});  // back from takeoff to init
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 FLYING", "EVENT 3 FLYING"));
}

TEST(NavStatus, FlyingTakesPrecedenceOverReady) {
    bench b;
    // A flight plan whose init and takeoff blocks share a number: leaving it
    // for the kill block is FLYING, not READY.
    b.table.find("1").takeoff_block = 0;
    // The stored block is still 0, which now matches both rules, and one event comes out instead
    // of two.
    reports(b, "1", {1});
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 FLYING"));
}

TEST(NavStatus, NopWithADropTaskSucceedsAtEveryReport) {
    bench b;
    b.table.find("1").current_task = Registry::DropTask{};
    // The move from 2 to 4 is FLYING, then each of the three nop reports is a SUCCESS, not just
    // the first.
    reports(b, "1", {2, 4, 7, 7, 7});  // takeoff, drop, nop
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 FLYING", "EVENT 1 SUCCESS", "EVENT 1 SUCCESS", "EVENT 1 SUCCESS"));
    for (Registry::task other : {Registry::task{Registry::ScanTask{}}, Registry::task{Registry::EightTask{}},
                                 Registry::task{Registry::NoTask{}}}) {
        // These runs start in block 4 rather than in takeoff, so no FLYING is due and an empty
        // list shows that nop reports mean nothing for the other tasks.
        bench quiet;
        quiet.table.find("1").current_task = other;
        reports(quiet, "1", {4, 7, 7, 7});
        EXPECT_THAT(events(quiet), IsEmpty());
    }
}

TEST(NavStatus, NopReportsOfTheDropBeforeDoNotAnswerANewDrop) {
    // DROP, dropped, in the nop block; a second DROP is ordered while the
    // nop block's reports still come: they are the first drop's, not a
    // success of the second.
    bench b;
    b.table.find("1").current_task = Registry::DropTask{};
    // This first pass through 4 and 7 earns the first drop's SUCCESS. It is cleared below together
    // with the messages of the new order, which carry no event.
    reports(b, "1", {4, 7});
    Tasks::start_drop(b.context, "1", {100, 200, 50});
    b.outbox.messages.clear();
    reports(b, "1", {7, 7});
    EXPECT_THAT(events(b), IsEmpty());
    // Only after reports from outside the nop block does a 7 count again, so the new drop gets its
    // one SUCCESS here.
    reports(b, "1", {4, 4, 7});
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 SUCCESS"));
}

// Aircraft 3 reports its takeoff block between two reports of aircraft 1. With a shared last
// block, the move to 1 would start from 2 and read as FLYING; with one per aircraft it starts from
// 0 and is READY.
TEST(NavStatus, ReportsOfOneAircraftDoNotMoveAnother) {
    bench b;
    reports(b, "1", {0});
    reports(b, "3", {2});
    reports(b, "1", {1});
    EXPECT_THAT(events(b), ElementsAre("EVENT 1 READY"));
    EXPECT_EQ(b.table.find("3").last_block, 2);
}

// One report completes a scan, so three reports give three outcomes. The count is back at 0 and
// the task stays, ready for the next report.
TEST(DoneOnce, ScanGetsAnOutcomeAtEveryReport) {
    bench b;
    b.table.find("1").current_task = Registry::ScanTask{};
    done_once(b, "1", 3);
    ASSERT_EQ(b.outbox.messages.size(), 3u);
    EXPECT_EQ(b.table.find("1").done_count, 0);
    EXPECT_EQ(b.table.find("1").current_task, Registry::task{Registry::ScanTask{}});
}

TEST(DoneOnce, EightGetsAnOutcomeAtEverySecondReport) {
    bench b;
    b.table.find("1").current_task = Registry::EightTask{};
    // Message totals after each report show when an outcome is sent: the count reaches 2 at the
    // second and fourth reports, giving 0, 1, 1, 2.
    std::vector<std::size_t> sent_after;
    for (int i = 0; i < 4; ++i) {
        done_once(b, "1");
        sent_after.push_back(b.outbox.messages.size());
    }
    EXPECT_THAT(sent_after, ElementsAre(0u, 1u, 1u, 2u));
    const std::vector<std::string>& journal = b.outbox.journal();
    // Four receipt lines plus two outcomes of two entries each, a log line and a send, make 8. The
    // outcome is drawn at random, so the pattern accepts either name.
    ASSERT_EQ(journal.size(), 8u);
    EXPECT_EQ(journal[0], "log recieves DONE_ONCE(1)");
    EXPECT_EQ(journal[1], "log recieves DONE_ONCE(1)");
    EXPECT_THAT(journal[2], testing::MatchesRegex("log sends (SUCCESS|TIMEOUT)\\(1\\)"));
    EXPECT_EQ(journal[3], "send PLAN EVENT");
}

// Starting an eight does not reset the count. The report during the drop leaves it at 1, so a
// single report after the eight is ordered reaches 2, sends the outcome and resets the count to 0.
TEST(DoneOnce, ReportsDuringADropCountTowardTheNextEight) {
    bench b;
    Tasks::start_drop(b.context, "1", {0, 0, 50});
    done_once(b, "1");
    EXPECT_EQ(b.table.find("1").done_count, 1);
    Tasks::start_eight(b.context, "1", {0, 0, 50});
    // Both orders have already sent messages, so the outcome is counted from here.
    std::size_t before = b.outbox.messages.size();
    done_once(b, "1");
    EXPECT_EQ(b.outbox.messages.size(), before + 1);
    EXPECT_EQ(b.table.find("1").done_count, 0);
}

TEST(DoneOnce, WithoutATaskOnlyTheLogLineAndTheCount) {
    bench b;
    done_once(b, "5", 3);
    EXPECT_THAT(b.outbox.journal(),
                ElementsAre("log recieves DONE_ONCE(5)", "log recieves DONE_ONCE(5)", "log recieves DONE_ONCE(5)"));
    // The count grows even when no task is there to use it.
    EXPECT_EQ(b.table.find("5").done_count, 3);
}

// Each bench starts its generator from the same state, so two runs of 40 scan reports agree.
TEST(DoneOnce, OutcomesFollowTheGeneratorAndRepeatFromRunToRun) {
    std::vector<std::string> runs[2];
    for (auto& run : runs) {
        bench b;
        b.table.find("3").current_task = Registry::ScanTask{};
        done_once(b, "3", 40);
        run = events(b);
    }
    EXPECT_EQ(runs[0], runs[1]);

    // Drawing directly from a fresh context must give the same 40 names, which shows that each
    // outcome takes exactly one draw and that nothing else in the handler uses the generator.
    bench fresh;
    std::vector<std::string> drawn;
    for (int i = 0; i < 40; ++i)
        drawn.push_back(std::string("EVENT 3 ") + Telemetry::outcome_name(Telemetry::draw_outcome(fresh.context)));
    EXPECT_THAT(runs[0], ElementsAreArray(drawn));
}

// Both generators advance in step, one draw each per pass, and the ASSERT stops at the first
// difference. As the sequence repeats from run to run, the tally does not vary either.
TEST(DrawOutcome, TwoFreshGeneratorsDrawTheSameFairSequence) {
    bench a, b;
    constexpr int draws = 20000;
    int timeouts = 0;
    for (int i = 0; i < draws; ++i) {
        bool x = Telemetry::draw_outcome(a.context);
        ASSERT_EQ(x, Telemetry::draw_outcome(b.context)) << "draw " << i;
        timeouts += x;
    }
    // A fair bit: 10000 expected, standard deviation about 71.
    EXPECT_GT(timeouts, 9600);
    EXPECT_LT(timeouts, 10400);
    EXPECT_STREQ(Telemetry::outcome_name(true), "TIMEOUT");
    EXPECT_STREQ(Telemetry::outcome_name(false), "SUCCESS");
}

// Failures change nothing and send nothing.

TEST(TelemetryFailure, UnregisteredAircraft) {
    bench b;
    EXPECT_THROW(reports(b, "9", {1}), errors::NotFound);
    EXPECT_THROW(done_once(b, "9"), errors::NotFound);
    // The position fields are valid here, so the unknown id is the sole cause of the error.
    EXPECT_THROW(
        Telemetry::on_flight_param(
            b.context, "g",
            {{"ac_id", String{"9"}}, {"lat", Vexo::Float{1}}, {"long", Vexo::Float{1}}, {"alt", Vexo::Float{1}}}),
        errors::NotFound);
    EXPECT_THAT(b.outbox.journal(), IsEmpty());
}

TEST(TelemetryFailure, BlockTimeMustBeA32BitValue) {
    bench b;
    Vexo::Values values = nav_status("1", 1);
    // The number is unchanged and only its kind differs, Int for Int32. Block 1 would otherwise be
    // stored and give READY, so the stored 0 and the empty journal show that the check comes
    // first.
    values[3].second = Vexo::Int{12};
    EXPECT_THAT([&] { Telemetry::on_nav_status(b.context, "g", values); },
                ThrowsMessage<errors::InvalidArgument>("Vexo.int_assoc"));
    EXPECT_EQ(b.table.find("1").last_block, 0);
    EXPECT_THAT(b.outbox.journal(), IsEmpty());
}

// How a NAV_STATUS report's fields are found and checked: by the first pair
// of each name, in any order, each field's error before the next field's and
// before the aircraft is looked up.
struct nav_status_case {
    const char* label;
    Vexo::Values values;
    std::string outcome;  ///< "block N" recorded for aircraft 1, or errors::describe of the error
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of the
// whole case.
void PrintTo(const nav_status_case& c, std::ostream* os) { *os << c.label; }

// Accepted rows report block 4, which from the initial 0 causes no event, so the shared check for
// an empty journal holds for them too. Rows with duplicates put a value of another kind or number
// second, so reading the wrong pair would change the outcome. Rows with two faults show which is
// found first: aircraft 9 without a cur_block fails on the field, not on the lookup.
const std::vector<nav_status_case> nav_status_cases = {
    {"FieldsInAnyOrder",
     {{"block_time", Vexo::Int32{0}}, {"cur_block", Vexo::Int{4}}, {"ac_id", String{"1"}}},
     "block 4"},
    {"BlockAs32BitValue",
     {{"ac_id", String{"1"}}, {"cur_block", Vexo::Int32{4}}, {"block_time", Vexo::Int32{0}}},
     "block 4"},
    {"IntegerIdReadAsItsText",
     {{"ac_id", Vexo::Int{1}}, {"cur_block", Vexo::Int{4}}, {"block_time", Vexo::Int32{0}}},
     "block 4"},
    {"FirstPairOfANameWins",
     {{"ac_id", String{"1"}},
      {"cur_block", Vexo::Int{4}},
      {"block_time", Vexo::Int32{0}},
      {"ac_id", String{"9"}},
      {"cur_block", Vexo::Int{5}},
      {"block_time", Vexo::Int{0}}},
     "block 4"},
    {"FirstBlockTimeOfTheWrongKindWins",
     {{"ac_id", String{"1"}},
      {"cur_block", Vexo::Int{4}},
      {"block_time", Vexo::Int{0}},
      {"block_time", Vexo::Int32{0}}},
     "Invalid_argument: Vexo.int_assoc"},
    {"NoValuesAsAfterAnUnreadableLine", {}, "Failure: Attribute 'ac_id' not found in ''"},
    {"StoredNamesAreNotLowerCased",
     {{"AC_ID", String{"1"}}, {"cur_block", Vexo::Int{4}}, {"block_time", Vexo::Int32{0}}},
     "Failure: Attribute 'ac_id' not found in 'AC_ID=1 cur_block=4 block_time=0'"},
    {"MissingBlockBeforeTheLookup", {{"ac_id", String{"9"}}}, "Failure: Attribute 'cur_block' not found in 'ac_id=9'"},
    {"BlockOfTheWrongKindBeforeAMissingBlockTime",
     {{"ac_id", String{"1"}}, {"cur_block", Vexo::Float{4}}},
     "Invalid_argument: Vexo.int_assoc"},
    {"MissingBlockTime",
     {{"ac_id", String{"1"}}, {"cur_block", Vexo::Int{4}}},
     "Failure: Attribute 'block_time' not found in 'ac_id=1 cur_block=4'"},
    {"LookupAfterEveryField",
     {{"ac_id", String{"9"}}, {"cur_block", Vexo::Int{4}}, {"block_time", Vexo::Int32{0}}},
     "Not_found: aircraft '9' is not registered"},
};

class NavStatusFields : public testing::TestWithParam<nav_status_case> {};

TEST_P(NavStatusFields, ReadAsTheValueLookupsWould) {
    const nav_status_case& c = GetParam();
    bench b;
    std::string outcome;
    // Success and failure are reduced to one string so that a single comparison covers both. After
    // an error, aircraft 1 must equal a newly built entry, which proves that no field was stored
    // before the throw.
    try {
        Telemetry::on_nav_status(b.context, "g", c.values);
        outcome = "block " + std::to_string(b.table.find("1").last_block);
    } catch (const std::exception& e) {
        outcome = errors::describe(e);
        EXPECT_EQ(b.table.find("1"), recorder::entry_with_blocks("1"));
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_THAT(b.outbox.journal(), IsEmpty());
}

// The label becomes part of the test's name, so labels must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Reports, NavStatusFields, testing::ValuesIn(nav_status_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TelemetryFailure, FlightParamPositionsMustBeFloats) {
    bench b;
    Vexo::Values good{{"ac_id", String{"1"}},      {"lat", Vexo::Float{43.46}}, {"long", Vexo::Float{1.27}},
                      {"alt", Vexo::Float{120.0}}, {"course", Vexo::Float{0}},  {"speed", Vexo::Float{15}}};
    Telemetry::on_flight_param(b.context, "g", good);
    // The altitude is kept: it tells an aircraft first heard in a block of
    // no known kind in the air from one on the ground.
    Registry::aircraft_entry kept = recorder::entry_with_blocks("1");
    // Comparing whole entries shows that the altitude is the only thing stored from the report.
    kept.alt = 120.0;
    EXPECT_EQ(b.table.find("1"), kept);
    Vexo::Values integer_alt = good;
    integer_alt[3].second = Vexo::Int{120};
    EXPECT_THAT([&] { Telemetry::on_flight_param(b.context, "g", integer_alt); },
                ThrowsMessage<errors::InvalidArgument>("Vexo.float_assoc"));
    // Picking pairs 0, 1 and 3 leaves out long. The course and speed go as well, but the handler
    // does not require them.
    Vexo::Values no_long{good[0], good[1], good[3]};
    EXPECT_THROW(Telemetry::on_flight_param(b.context, "g", no_long), errors::Failure);
    EXPECT_THAT(b.outbox.journal(), IsEmpty());
    EXPECT_EQ(b.table.find("1"), kept);
}

}  // namespace
