// The executive's decisions without a bus: plans and events in, orders out.

#include "Executive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors/Errors.h"

namespace {

using Executive::Aircraft_view;
using Executive::Machine;
using Executive::Order;
using Executive::Phase;
using Executive::Step;
using Tasks_status::action;

Mission::goal identify_at(double x, double y) { return Mission::Identify{{"i", x, y}, 0.9, 10}; }
Mission::goal drop_at(double x, double y) { return Mission::Drop{{"d", x, y}, 0.8, 20}; }
Mission::goal search_of(double x1, double y1, double x2, double y2) {
    return Mission::Search{{"a", x1, y1}, {"b", x2, y1}, {"c", x2, y2}, {"d", x1, y2}, 0.5, 30};
}

const Mission::goal tower = identify_at(320, 450);
const Mission::goal camp = drop_at(400, -800);
const Mission::goal field = search_of(-900, 500, -300, 900);

action act(const Mission::goal& g) { return Tasks_status::action_of_goal(g, 60); }

/// Far enough apart that no outcome is taken for a leftover of the order.
constexpr double later = Executive::stray_outcome_seconds + 0.5;

/// The names of the orders of a step, as "TOFF 1", "EIGHT 1", ...
std::vector<std::string> names(const Step& s) {
    std::vector<std::string> out;
    for (const Order& o : s.orders) out.push_back(o.name + " " + o.ac_id);
    return out;
}

/// A machine of aircraft "1" and "2" over three goals, with a clock.
struct Flight : ::testing::Test {
    Machine m{{"1", "2"}, {tower, camp, field}};
    double t = 0.0;

    Step plans(std::vector<action> p1, std::vector<action> p2, bool settled = false, bool available1 = true,
               bool available2 = true) {
        t += 0.1;
        return m.update({{"1", available1, std::move(p1)}, {"2", available2, std::move(p2)}}, settled, t);
    }
    Step ev(const std::string& id, const std::string& e) {
        t += later;
        return m.event(id, e, t);
    }
    /// Aircraft 1 ready and in the air with the plan given, its first
    /// action ordered.
    void airborne_1(std::vector<action> p1, bool settled = false) {
        plans(p1, {}, settled);
        ev("1", "READY");
        ev("1", "FLYING");
        ASSERT_EQ(m.phase("1"), Phase::Acting);
    }
};

TEST_F(Flight, takes_off_flies_each_action_after_the_previous_outcome_and_lands_at_the_end) {
    // Nothing before READY, even with a plan.
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}).orders.empty());
    EXPECT_EQ(m.phase("1"), Phase::Waiting_ready);

    EXPECT_THAT(names(ev("1", "READY")), ::testing::ElementsAre("TOFF 1"));
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}).orders.empty());  // waiting for FLYING

    Step s = ev("1", "FLYING");
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0], (Order{"1", "EIGHT", act(tower)}));

    // A second update, an event of another aircraft: nothing new for 1.
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}).orders.empty());
    EXPECT_TRUE(ev("2", "FLYING").orders.empty());

    s = ev("1", "SUCCESS");
    EXPECT_THAT(names(s), ::testing::ElementsAre("DROP 1"));
    ASSERT_EQ(s.served.size(), 1u);
    EXPECT_EQ(s.served[0].ac_id, "1");
    EXPECT_EQ(s.served[0].action, act(tower));
    EXPECT_FALSE(s.restart);

    // The last outcome while planning still runs: no landing yet.
    s = ev("1", "SUCCESS");
    EXPECT_TRUE(s.orders.empty());
    EXPECT_EQ(s.served.size(), 1u);
    EXPECT_EQ(m.phase("1"), Phase::Flying);
    EXPECT_FALSE(m.finished());

    EXPECT_THAT(names(plans({act(tower), act(camp)}, {}, true)), ::testing::ElementsAre("LAND 1"));
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}, true).orders.empty());  // once
    EXPECT_FALSE(m.finished());
    ev("1", "LANDED");
    EXPECT_EQ(m.phase("1"), Phase::Landed);
    EXPECT_TRUE(m.finished());  // aircraft 2 had nothing to do
    EXPECT_EQ(m.pending(), std::vector<Mission::goal>{field});
}

TEST_F(Flight, an_aircraft_without_an_action_stays_on_the_ground) {
    ev("2", "READY");
    EXPECT_TRUE(plans({}, {}).orders.empty());
    EXPECT_FALSE(m.finished());  // planning may still give it something
    EXPECT_TRUE(plans({}, {}, true).orders.empty());
    EXPECT_EQ(m.phase("2"), Phase::On_ground);
    EXPECT_TRUE(m.finished());
    // A later plan gives it work: it takes off.
    EXPECT_THAT(names(plans({}, {act(field)}, true)), ::testing::ElementsAre("TOFF 2"));
    EXPECT_FALSE(m.finished());
}

TEST_F(Flight, outcomes_while_not_acting_or_right_after_the_order_are_left_aside) {
    airborne_1({act(camp), act(tower)});
    // Within the stray window after the DROP order: a leftover.
    Step s = m.event("1", "SUCCESS", t + Executive::stray_outcome_seconds / 2);
    EXPECT_FALSE(s.used);
    EXPECT_EQ(m.current("1"), act(camp));

    s = ev("1", "SUCCESS");
    EXPECT_THAT(names(s), ::testing::ElementsAre("EIGHT 1"));
    // The drop keeps reporting SUCCESS from the nop block until the
    // environment reads the EIGHT: it must not end the eight.
    s = m.event("1", "SUCCESS", t + 0.01);
    EXPECT_FALSE(s.used);
    EXPECT_TRUE(s.served.empty());
    EXPECT_EQ(m.current("1"), act(tower));

    // Outcomes of an aircraft on the ground or of an unknown one.
    EXPECT_FALSE(ev("2", "SUCCESS").used);
    EXPECT_FALSE(ev("9", "SUCCESS").used);
    EXPECT_FALSE(ev("1", "READY").used);   // not waiting for it
    EXPECT_FALSE(ev("1", "FLYING").used);  // not waiting for it
    EXPECT_FALSE(ev("1", "WHATEVER").used);
}

TEST_F(Flight, timeout_asks_to_plan_again_and_keeps_the_goal_until_planning_has_settled) {
    airborne_1({act(field), act(tower)}, true);
    Step s = ev("1", "TIMEOUT");
    EXPECT_TRUE(s.restart);
    EXPECT_TRUE(s.served.empty());
    EXPECT_THAT(names(s), ::testing::ElementsAre("EIGHT 1"));  // the rest of the plan goes on
    EXPECT_EQ(m.pending().size(), 3u);

    // Done with the eight; the timed out scan is not taken again, nor does
    // the aircraft land, while the new planning runs, even with the same plan.
    s = ev("1", "SUCCESS");
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(plans({act(field), act(tower)}, {}).orders.empty());
    EXPECT_FALSE(m.finished());

    // Planning settled, the scan given again: tried again.
    EXPECT_THAT(names(plans({act(field)}, {}, true)), ::testing::ElementsAre("SCAN 1"));
}

TEST_F(Flight, timeout_then_a_plan_without_the_goal_lands_once_settled) {
    airborne_1({act(field)}, true);
    EXPECT_TRUE(ev("1", "TIMEOUT").orders.empty());  // nothing else to do, planning runs
    EXPECT_TRUE(plans({act(field)}, {}).orders.empty());
    EXPECT_THAT(names(plans({}, {act(field)}, true)), ::testing::ElementsAre("LAND 1"));
}

TEST_F(Flight, a_new_plan_mid_action_takes_effect_after_the_action_served_goals_skipped) {
    airborne_1({act(tower), act(camp)});
    // Replanned while the eight is flown: the scan first, then the eight
    // (under way), then the drop.
    EXPECT_TRUE(plans({act(field), act(tower), act(camp)}, {}).orders.empty());
    EXPECT_EQ(m.current("1"), act(tower));

    Step s = ev("1", "SUCCESS");  // the eight ends
    EXPECT_EQ(s.served[0].action, act(tower));
    EXPECT_THAT(names(s), ::testing::ElementsAre("SCAN 1"));
    s = ev("1", "SUCCESS");
    EXPECT_THAT(names(s), ::testing::ElementsAre("DROP 1"));  // the eight is served: skipped
}

TEST_F(Flight, a_goal_under_way_on_one_aircraft_is_not_given_to_another) {
    airborne_1({act(field)});
    plans({act(field)}, {act(field), act(camp)});
    ev("2", "READY");
    ev("2", "FLYING");
    EXPECT_EQ(m.current("2"), act(camp));
    // 1 times out on the field: 2 may take it after its drop.
    Step s = ev("1", "TIMEOUT");
    EXPECT_TRUE(s.restart);
    s = ev("2", "SUCCESS");
    EXPECT_THAT(names(s), ::testing::ElementsAre("SCAN 2"));
}

TEST_F(Flight, an_aircraft_sent_to_land_is_retired_and_its_goals_planned_again_for_the_others) {
    airborne_1({act(camp)});
    plans({act(camp)}, {act(tower), act(camp)});
    ev("2", "READY");
    ev("2", "FLYING");
    EXPECT_EQ(m.current("2"), act(tower));
    // 1's drop served; its plan now holds only the eight that 2 flies: 1 lands.
    ev("1", "SUCCESS");
    Step s = plans({act(tower)}, {act(tower)}, true);
    EXPECT_THAT(names(s), ::testing::ElementsAre("LAND 1"));
    EXPECT_EQ(s.retired, std::vector<std::string>{"1"});
    EXPECT_TRUE(s.restart);  // tower and field still to serve
    // 2's eight times out; planning without 1 gives 2 the eight and the field.
    EXPECT_THAT(names(ev("2", "TIMEOUT")), ::testing::IsEmpty());
    EXPECT_TRUE(plans({act(tower)}, {}, false, false).orders.empty());
    EXPECT_THAT(names(plans({act(tower)}, {act(field), act(tower)}, true, false)),
                ::testing::ElementsAre("SCAN 2"));
    // Retired with nothing left to serve: no more planning.
    EXPECT_THAT(names(ev("2", "SUCCESS")), ::testing::ElementsAre("EIGHT 2"));
    s = ev("2", "SUCCESS");
    EXPECT_THAT(names(s), ::testing::ElementsAre("LAND 2"));
    EXPECT_FALSE(s.restart);
    ev("1", "LANDED");
    ev("2", "LANDED");
    EXPECT_TRUE(m.finished());
    EXPECT_TRUE(m.pending().empty());
}

TEST_F(Flight, landed_reported_without_our_order_retires_the_aircraft) {
    airborne_1({act(tower)});
    Step s = ev("1", "LANDED");
    EXPECT_EQ(s.retired, std::vector<std::string>{"1"});
    EXPECT_TRUE(s.restart);
}

TEST_F(Flight, an_aircraft_made_unavailable_in_the_air_is_sent_land_once_then_nothing) {
    airborne_1({act(tower), act(camp)});
    Step s = plans({act(tower), act(camp)}, {}, false, /*available1=*/false);
    EXPECT_THAT(names(s), ::testing::ElementsAre("LAND 1"));
    EXPECT_EQ(m.current("1"), std::nullopt);
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}, true, false).orders.empty());
    // Its eight's outcome comes later: nothing served, nothing sent.
    s = ev("1", "SUCCESS");
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.served.empty());
    ev("1", "LANDED");
    // Made available again once landed: it stays down.
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}, true).orders.empty());
    EXPECT_EQ(m.phase("1"), Phase::Landed);
    EXPECT_EQ(m.pending().size(), 3u);
}

TEST_F(Flight, an_aircraft_made_unavailable_on_the_ground_gets_nothing_until_available_again) {
    ev("1", "READY");
    EXPECT_TRUE(plans({act(tower)}, {}, false, false).orders.empty());
    EXPECT_TRUE(plans({act(tower)}, {}, true, false).orders.empty());
    EXPECT_TRUE(m.finished());
    EXPECT_THAT(names(plans({act(tower)}, {}, true, true)), ::testing::ElementsAre("TOFF 1"));
    // Unavailable while taking off: LAND, and FLYING then changes nothing.
    EXPECT_THAT(names(plans({act(tower)}, {}, true, false)), ::testing::ElementsAre("LAND 1"));
    EXPECT_TRUE(ev("1", "FLYING").orders.empty());
    EXPECT_EQ(m.phase("1"), Phase::Landing);
}

TEST_F(Flight, landed_in_any_phase_ends_the_aircraft) {
    airborne_1({act(tower), act(camp)});
    Step s = ev("1", "LANDED");
    EXPECT_TRUE(s.used);
    EXPECT_TRUE(s.orders.empty());
    EXPECT_EQ(m.phase("1"), Phase::Landed);
    EXPECT_TRUE(ev("1", "SUCCESS").served.empty());
}

TEST(Executive_machine, an_id_listed_twice_is_one_aircraft_and_equal_goals_count_apart) {
    const Mission::goal twice = identify_at(5, 5);
    Machine m({"1", "1", "2"}, {twice, twice});
    double t = 0;
    m.update({{"1", true, {act(twice)}}, {"2", true, {act(twice)}}}, false, t);
    m.event("1", "READY", t += later);
    m.event("2", "READY", t += later);
    m.event("1", "FLYING", t += later);
    m.event("2", "FLYING", t += later);
    // Both copies under way, one on each aircraft.
    EXPECT_EQ(m.current("1"), act(twice));
    EXPECT_EQ(m.current("2"), act(twice));
    EXPECT_EQ(m.event("1", "SUCCESS", t += later).served.size(), 1u);
    EXPECT_EQ(m.event("2", "SUCCESS", t += later).served.size(), 1u);
    EXPECT_TRUE(m.pending().empty());
}

TEST(Executive_orders, text_and_values_follow_the_dictionary_fields) {
    struct Row {
        Order order;
        std::string text;
        Vexo::Values values;
    };
    const Mission::goal small = search_of(0, 0, 200, 100);
    const Row rows[] = {
        {{"1", "TOFF", std::nullopt}, "TOFF 1", {{"ac_id", Vexo::String{"1"}}}},
        {{"03", "LAND", std::nullopt}, "LAND 03", {{"ac_id", Vexo::String{"03"}}}},
        {{"2", "SCAN", act(small)},
         "SCAN 2 x1=0 y1=0 x2=200 y2=100 z=60",
         {{"ac_id", Vexo::String{"2"}},
          {"x1", Vexo::Int32{0}},
          {"y1", Vexo::Int32{0}},
          {"x2", Vexo::Int32{200}},
          {"y2", Vexo::Int32{100}},
          {"z", Vexo::Int32{60}}}},
        {{"1", "DROP", act(drop_at(-5, 7))},
         "DROP 1 x=-5 y=7 z=60",
         {{"ac_id", Vexo::String{"1"}}, {"x", Vexo::Int32{-5}}, {"y", Vexo::Int32{7}}, {"z", Vexo::Int32{60}}}},
        {{"1", "EIGHT", act(tower)},
         "EIGHT 1 x=320 y=450 z=60",
         {{"ac_id", Vexo::String{"1"}}, {"x", Vexo::Int32{320}}, {"y", Vexo::Int32{450}}, {"z", Vexo::Int32{60}}}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Executive::string_of_order(r.order), r.text);
        EXPECT_EQ(Executive::values_of_order(r.order), r.values) << r.text;
    }
    Order far{"1", "EIGHT", act(identify_at(3.0e9 / 4, 0))};
    far.action->x = 3'000'000'000L;
    try {
        Executive::values_of_order(far);
        FAIL() << "no error";
    } catch (const errors::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Executive: coordinate out of range");
    }
}

}  // namespace
