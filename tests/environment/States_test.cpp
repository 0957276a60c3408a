#include "environment/States.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Recorder.h"
#include "environment/Tasks.h"
#include "environment/Telemetry.h"
#include "message/Order_values.h"

namespace {

using recorder::bench;
using testing::ElementsAre;
using testing::IsEmpty;
using Vexo::String;

// Blocks of the bench: init 0, kill 1, takeoff 2, land 3, drop 4, eight 5,
// scan 6, nop 7; 10 is a block of no known kind (the flight plan's
// "landed", or "standby").

void report(bench& b, const std::string& id, long block) {
    Telemetry::on_nav_status(b.context, "ground",
                             {{"ac_id", String{id}}, {"cur_block", Vexo::Int{block}}, {"block_time", Vexo::Int32{0}}});
}

void altitude(bench& b, const std::string& id, double alt) {
    Telemetry::on_flight_param(
        b.context, "ground",
        {{"ac_id", String{id}}, {"lat", Vexo::Float{43.46}}, {"long", Vexo::Float{1.27}}, {"alt", Vexo::Float{alt}}});
}

/// The STATEs sent, read back.
std::vector<Order_values::reported_state> states(const bench& b) {
    std::vector<Order_values::reported_state> out;
    for (const auto& m : b.outbox.messages)
        if (m.name == "STATE")
            out.push_back(Order_values::state_of_values(m.values));
    return out;
}

TEST(States, ThePhaseFollowsTheBlocks) {
    struct Row {
        std::vector<long> blocks;
        const char* state;
    };
    const Row rows[] = {
        {{0}, "WAITING"},
        {{0, 1}, "READY"},
        {{0, 1, 2}, "FLYING"},
        {{0, 1, 2, 10}, "FLYING"},
        {{0, 1, 2, 6, 7}, "FLYING"},
        {{0, 1, 2, 7, 3}, "LANDING"},
        {{0, 1, 2, 3, 10}, "LANDED"},
        {{6}, "FLYING"},
        {{3, 10}, "LANDED"},
    };
    for (const Row& r : rows) {
        bench b;
        for (long block : r.blocks)
            report(b, "1", block);
        EXPECT_STREQ(States::name_of(b.table.find("1").phase), r.state) << testing::PrintToString(r.blocks);
    }
}

TEST(States, ABlockOfNoKnownKindHeardFirstIsToldByTheAltitude) {
    bench b;
    report(b, "1", 10);
    EXPECT_EQ(b.table.find("1").phase, Registry::phase::unheard);
    altitude(b, "1", 80.0);
    EXPECT_EQ(b.table.find("1").phase, Registry::phase::flying);
    report(b, "2", 10);
    altitude(b, "2", 0.0);
    EXPECT_EQ(b.table.find("2").phase, Registry::phase::landed);
}

TEST(States, APeerThatJoinsIsToldEveryAircraftHeardWithItsTaskUnderWay) {
    bench b;
    for (long block : {0, 1, 2, 6})
        report(b, "1", block);
    Tasks::start_scan(b.context, "1", {0, 0, 50}, {200, 100, 50});
    report(b, "2", 0);
    b.outbox.messages.clear();
    States::send_all(b.context);
    EXPECT_THAT(states(b), ElementsAre(Order_values::reported_state{"1", "FLYING", Orders::Scan{0, 0, 200, 100, 50}},
                                       Order_values::reported_state{"2", "WAITING", std::nullopt}));
    // An outcome ends the task: a planner that joins then is told none.
    Telemetry::on_done_once(b.context, "1", {});
    b.outbox.messages.clear();
    States::send_all(b.context);
    EXPECT_EQ(states(b)[0].task, std::nullopt);
}

TEST(States, AnAircraftNotHeardWhenAPeerJoinedIsToldWhenItIs) {
    // A restarted environment meets the planner before the reports come.
    bench b;
    States::send_all(b.context);
    EXPECT_THAT(b.outbox.messages, IsEmpty());
    report(b, "1", 6);  // in its scan block: under way before the program started
    report(b, "1", 6);
    report(b, "2", 0);   // waiting: its READY will come as an event
    report(b, "3", 1);   // first heard in its kill block: READY says it
    report(b, "5", 10);  // a block of no known kind: the altitude tells
    altitude(b, "5", 0.0);
    EXPECT_THAT(b.outbox.journal(),
                ElementsAre("log found 1: FLYING in block 6", "log sends STATE(1, FLYING, NONE)", "send PLAN STATE",
                            "log sends READY(3)", "send PLAN EVENT", "log found 5: LANDED in block 10",
                            "log sends STATE(5, LANDED, NONE)", "send PLAN STATE"));
}

TEST(States, ReadyAgainOrADropSucceededEndsTheTask) {
    bench b;
    for (long block : {0, 1, 2})
        report(b, "1", block);
    Tasks::start_drop(b.context, "1", {10, 20, 80});
    EXPECT_EQ(b.table.find("1").open_task, (Orders::task{Orders::Drop{10, 20, 80}}));
    report(b, "1", 4);
    EXPECT_EQ(b.table.find("1").open_task, (Orders::task{Orders::Drop{10, 20, 80}}));
    report(b, "1", 7);
    EXPECT_EQ(b.table.find("1").open_task, std::nullopt);
    Tasks::start_eight(b.context, "1", {10, 20, 80});
    report(b, "1", 1);  // its link started over on the ground
    EXPECT_EQ(b.table.find("1").open_task, std::nullopt);
    EXPECT_EQ(b.table.find("1").phase, Registry::phase::ready);
}

}  // namespace
