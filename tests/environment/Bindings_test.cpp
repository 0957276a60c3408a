#include "environment/Bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "Recorder.h"
#include "environment/Telemetry.h"

namespace {

using testing::ElementsAre;

TEST(Bindings, EightSubscriptionsInOrder) {
    std::vector<std::string> names;
    for (const auto& s : Bindings::subscriptions())
        names.push_back(std::string(s.class_name) + " " + std::string(s.message_name));
    EXPECT_THAT(names, ElementsAre("PLAN TOFF", "PLAN SCAN", "PLAN DROP", "PLAN EIGHT", "PLAN LAND",
                                   "ground NAV_STATUS", "ground FLIGHT_PARAM", "telemetry DONE_ONCE"));
    const auto& table = Bindings::subscriptions();
    EXPECT_EQ(table[0].run, &Tasks::on_toff);
    EXPECT_EQ(table[1].run, &Tasks::on_scan);
    EXPECT_EQ(table[2].run, &Tasks::on_drop);
    EXPECT_EQ(table[3].run, &Tasks::on_eight);
    EXPECT_EQ(table[4].run, &Tasks::on_land);
    EXPECT_EQ(table[5].run, &Telemetry::on_nav_status);
    EXPECT_EQ(table[6].run, &Telemetry::on_flight_param);
    EXPECT_EQ(table[7].run, &Telemetry::on_done_once);
}

TEST(Bindings, AFailingHandlerPrintsOneLineAndKeepsWhatItDid) {
    recorder::bench b;
    std::ostringstream err;
    const auto& drop = Bindings::subscriptions()[2];
    Vexo::Values unknown{{"ac_id", Vexo::String{"9"}}, {"x", Vexo::Int32{1}}, {"y", Vexo::Int32{2}}, {"z", Vexo::Int32{3}}};
    Bindings::safe_call(drop, b.context, "planner", unknown, err);
    EXPECT_EQ(err.str(), "environment: DROP: Not_found: aircraft '9' is not registered\n");
    EXPECT_THAT(b.outbox.journal(), ElementsAre("log recieves DROP(9, (1,2))"));

    // The next message is handled normally.
    err.str("");
    Bindings::safe_call(Bindings::subscriptions()[0], b.context, "planner", {{"ac_id", Vexo::String{"1"}}}, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(b.outbox.messages.size(), 1u);
}

TEST(Bindings, AnEmptyValuesListFailsAsAMissingField) {
    // The message layer hands an empty list when it cannot read a line.
    recorder::bench b;
    std::ostringstream err;
    Bindings::safe_call(Bindings::subscriptions()[5], b.context, "g", {}, err);
    EXPECT_EQ(err.str(), "environment: NAV_STATUS: Failure: Attribute 'ac_id' not found in ''\n");
}

TEST(Bindings, LogLinesCarryTheTimeAndTheTag) {
    recorder::bench b;
    std::ostringstream err;
    Bindings::safe_call(Bindings::subscriptions()[0], b.context, "p", {{"ac_id", Vexo::String{"2"}}}, err);
    EXPECT_TRUE(std::regex_match(b.log.str(), std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[env\\] recieves TOFF\\(2\\)\n")))
        << b.log.str();
}

}  // namespace
