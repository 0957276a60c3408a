// The executive's decisions without a bus: plans, verdicts and events in,
// orders out, the aircraft's record in Tasks_status kept.

#include "decision/executive/Executive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "ivy/Bus.h"

namespace {

using Executive::Machine;
using Executive::Order;
using Executive::Phase;
using Executive::Step;
using Tasks_status::action;
using Tasks_status::Flight_state;
using Tasks_status::Verdict;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
    for (const Order& o : s.orders)
        out.push_back(Orders::name_of(o.order) + std::string(" ") + o.ac_id);
    return out;
}

Mission::mission mission_of(const std::vector<std::string>& ids, std::vector<Mission::goal> goals) {
    Mission::mission m;
    for (const std::string& id : ids) {
        Mission::aircraft a;
        a.id = id;
        a.air_speed = 15;
        a.alt = 60;
        a.radius = 50;
        a.sensors.video = true;
        a.sensors.balls = 2;
        m.aircrafts.push_back(a);
    }
    m.goals = std::move(goals);
    return m;
}

/// The plans as the planning thread stores them: the walk last-first.
void store_walks(Tasks_synchro::Synchro& synchro, Tasks_status::Status& status,
                 const std::vector<std::vector<action>>& walks) {
    std::lock_guard held(synchro.planning_lock);
    for (std::size_t i = 0; i < walks.size(); ++i)
        status.aircraft()[i]->plan.assign(walks[i].rbegin(), walks[i].rend());
}

/// A machine of aircraft "1" and "2" over three goals, with a clock.
struct Flight : ::testing::Test {
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status status{mission_of({"1", "2"}, {tower, camp, field}), synchro};
    Machine m{status};
    double t = 0.0;

    /// New plans, given in walk order, and whether planning has settled.
    Step plans(const std::vector<action>& walk1, const std::vector<action>& walk2, bool settled = false) {
        store_walks(synchro, status, {walk1, walk2});
        t += 0.1;
        return m.update(settled, t);
    }
    Step verdict(const std::string& id, Verdict v, bool settled = false) {
        status.set_verdict(id, v);
        t += 0.1;
        return m.update(settled, t);
    }
    Step ev(const std::string& id, const std::string& e) {
        t += later;
        return m.event(id, e, t);
    }
    Tasks_status::Record record(const std::string& id) { return *status.record(id); }
    /// Aircraft 1 ready and in the air with the walk given, its first
    /// action ordered.
    void airborne_1(const std::vector<action>& walk1, bool settled = false) {
        plans(walk1, {}, settled);
        ev("1", "READY");
        ev("1", "FLYING");
        ASSERT_EQ(m.phase("1"), Phase::Acting);
    }
};

TEST(Balls, AnAircraftIsNeverSentToDropMoreOftenThanItHasBalls) {
    // One ball, two drops in a plan made before the first was ordered (a
    // replan while it was under way kept the ball count of the start).
    Tasks_synchro::Synchro synchro;
    Mission::mission m = mission_of({"1"}, {camp, drop_at(-400, 300)});
    m.aircrafts[0].sensors.balls = 1;
    Tasks_status::Status status{m, synchro};
    Machine machine{status};
    store_walks(synchro, status, {{act(m.goals[0]), act(m.goals[1])}});
    double t = 0.1;
    machine.update(false, t);
    machine.event("1", "READY", t += later);
    Step s = machine.event("1", "FLYING", t += later);
    EXPECT_THAT(names(s), ElementsAre("DROP 1"));
    s = machine.event("1", "SUCCESS", t += later);
    EXPECT_THAT(names(s), IsEmpty());
    EXPECT_EQ(status.served_count(), 1u);
    s = machine.update(true, t + later);
    EXPECT_THAT(names(s), ElementsAre("LAND 1"));
}

TEST_F(Flight, takes_off_flies_each_action_in_walk_order_and_lands_at_the_end) {
    // Nothing before READY, even with a plan.
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}).orders.empty());
    EXPECT_EQ(m.phase("1"), Phase::Waiting_ready);
    EXPECT_EQ(record("1").flight, Flight_state::on_ground);

    EXPECT_THAT(names(ev("1", "READY")), ElementsAre("TOFF 1"));
    EXPECT_EQ(record("1").flight, Flight_state::flying);
    EXPECT_TRUE(status.aircraft()[0]->climb_from);                   // planned from the end of its climb
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}).orders.empty());  // waiting for FLYING

    // The walk's first goal first, though the record lists it last.
    EXPECT_EQ(record("1").plan, (std::vector<action>{act(camp), act(tower)}));
    Step s = ev("1", "FLYING");
    EXPECT_FALSE(status.aircraft()[0]->climb_from);
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0], Executive::order_of("1", act(tower)));
    EXPECT_EQ(record("1").serving, act(tower));

    // A second update, an event of another aircraft: nothing new for 1.
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}).orders.empty());
    EXPECT_TRUE(ev("2", "FLYING").orders.empty());

    s = ev("1", "SUCCESS");
    EXPECT_THAT(names(s), ElementsAre("DROP 1"));
    ASSERT_EQ(s.served.size(), 1u);
    EXPECT_EQ(s.served[0].ac_id, "1");
    EXPECT_EQ(s.served[0].action, act(tower));
    EXPECT_FALSE(s.restart);
    EXPECT_EQ(record("1").served, std::vector<Mission::goal>{tower});
    EXPECT_EQ(record("1").serving, act(camp));

    // The last outcome while planning still runs: no landing yet.
    s = ev("1", "SUCCESS");
    EXPECT_TRUE(s.orders.empty());
    EXPECT_EQ(s.served.size(), 1u);
    EXPECT_EQ(record("1").balls_left, 1);  // the drop took a ball
    EXPECT_EQ(record("1").serving, std::nullopt);
    EXPECT_EQ(m.phase("1"), Phase::Flying);
    EXPECT_FALSE(m.finished());

    EXPECT_THAT(names(plans({act(tower), act(camp)}, {}, true)), ElementsAre("LAND 1"));
    EXPECT_EQ(record("1").flight, Flight_state::landing);
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}, true).orders.empty());  // once
    EXPECT_FALSE(m.finished());
    ev("1", "LANDED");
    EXPECT_EQ(m.phase("1"), Phase::Landed);
    EXPECT_EQ(record("1").flight, Flight_state::landed);
    EXPECT_EQ(record("1").verdict, Verdict::available);  // landed by us: still available
    EXPECT_TRUE(m.finished());                           // aircraft 2 had nothing to do
    EXPECT_EQ(status.unserved_goals(), std::vector<Mission::goal>{field});
}

TEST_F(Flight, a_walk_is_flown_in_its_order_whatever_its_length) {
    // Each walk is stored last-first; the orders come in the walk's order.
    const std::vector<std::vector<action>> walks = {
        {act(field)},
        {act(field), act(tower)},
        {act(camp), act(field), act(tower)},
        {act(tower), act(camp), act(field)},
    };
    for (const auto& walk : walks) {
        Tasks_synchro::Synchro own;
        Tasks_status::Status st(mission_of({"1"}, {tower, camp, field}), own);
        Machine machine(st);
        store_walks(own, st, {walk});
        double now = 0;
        machine.update(true, now);
        machine.event("1", "READY", now += later);
        std::vector<action> flown;
        Step s = machine.event("1", "FLYING", now += later);
        while (!s.orders.empty() && s.orders[0].goal) {
            flown.push_back(*machine.current("1"));
            s = machine.event("1", "SUCCESS", now += later);
        }
        EXPECT_EQ(flown, walk);
        EXPECT_THAT(names(s), ElementsAre("LAND 1"));
    }
}

TEST_F(Flight, an_aircraft_without_an_action_stays_on_the_ground) {
    ev("2", "READY");
    EXPECT_TRUE(plans({}, {}).orders.empty());
    EXPECT_FALSE(m.finished());  // planning may still give it something
    EXPECT_TRUE(plans({}, {}, true).orders.empty());
    EXPECT_EQ(m.phase("2"), Phase::On_ground);
    EXPECT_TRUE(m.finished());
    // A later plan gives it work: it takes off.
    EXPECT_THAT(names(plans({}, {act(field)}, true)), ElementsAre("TOFF 2"));
    EXPECT_FALSE(m.finished());
}

TEST_F(Flight, outcomes_while_not_acting_or_right_after_the_order_are_left_aside) {
    airborne_1({act(camp), act(tower)});
    // Within the stray window after the DROP order: a leftover.
    Step s = m.event("1", "SUCCESS", t + Executive::stray_outcome_seconds / 2);
    EXPECT_FALSE(s.used);
    EXPECT_EQ(m.current("1"), act(camp));

    s = ev("1", "SUCCESS");
    EXPECT_THAT(names(s), ElementsAre("EIGHT 1"));
    // The drop keeps reporting SUCCESS from the nop block until the
    // environment reads the EIGHT: it must not end the eight.
    s = m.event("1", "SUCCESS", t + 0.01);
    EXPECT_FALSE(s.used);
    EXPECT_TRUE(s.served.empty());
    EXPECT_EQ(m.current("1"), act(tower));

    // Outcomes of an aircraft on the ground or of an unknown one.
    EXPECT_FALSE(ev("2", "SUCCESS").used);
    EXPECT_FALSE(ev("9", "SUCCESS").used);
    EXPECT_FALSE(ev("1", "FLYING").used);  // not waiting for it
    EXPECT_FALSE(ev("1", "WHATEVER").used);
}

TEST_F(Flight, timeout_asks_to_plan_again_and_keeps_the_goal_until_planning_has_settled) {
    airborne_1({act(field), act(tower)}, true);
    Step s = ev("1", "TIMEOUT");
    EXPECT_TRUE(s.restart);
    EXPECT_TRUE(s.served.empty());
    EXPECT_THAT(names(s), ElementsAre("EIGHT 1"));  // the rest of the plan goes on
    EXPECT_EQ(status.unserved_goals().size(), 3u);

    // Done with the eight; the timed out scan is not taken again, nor does
    // the aircraft land, while the new planning runs, even with the same plan.
    s = ev("1", "SUCCESS");
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(plans({act(field), act(tower)}, {}).orders.empty());
    EXPECT_FALSE(m.finished());

    // Planning settled, the scan given again: tried again.
    EXPECT_THAT(names(plans({act(field)}, {}, true)), ElementsAre("SCAN 1"));
}

TEST_F(Flight, timeout_then_a_plan_without_the_goal_lands_once_settled) {
    airborne_1({act(field)}, true);
    EXPECT_TRUE(ev("1", "TIMEOUT").orders.empty());  // nothing else to do, planning runs
    EXPECT_TRUE(plans({act(field)}, {}).orders.empty());
    EXPECT_THAT(names(plans({}, {act(field)}, true)), ElementsAre("LAND 1"));
}

TEST_F(Flight, a_new_plan_mid_action_takes_effect_after_the_action_served_goals_skipped) {
    airborne_1({act(tower), act(camp)});
    // Replanned while the eight is flown: the scan, then the drop (the
    // eight under way is left out of the run).
    EXPECT_TRUE(plans({act(field), act(camp)}, {}).orders.empty());
    EXPECT_EQ(m.current("1"), act(tower));

    Step s = ev("1", "SUCCESS");  // the eight ends
    EXPECT_EQ(s.served[0].action, act(tower));
    EXPECT_THAT(names(s), ElementsAre("SCAN 1"));
    // A plan that still holds the served eight skips it.
    plans({act(tower), act(camp)}, {});
    s = ev("1", "SUCCESS");
    EXPECT_THAT(names(s), ElementsAre("DROP 1"));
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
    EXPECT_THAT(names(s), ElementsAre("SCAN 2"));
}

TEST_F(Flight, fail_in_the_air_lands_once_then_valid_takes_it_off_again_to_fly_its_new_plan) {
    airborne_1({act(tower), act(camp)});
    Step s = verdict("1", Verdict::failed);
    EXPECT_THAT(names(s), ElementsAre("LAND 1"));
    EXPECT_EQ(m.current("1"), std::nullopt);
    EXPECT_EQ(record("1").serving, std::nullopt);                          // its eight is free for the others
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}, true).orders.empty());  // once
    // Its eight's outcome comes later: nothing served, nothing sent.
    s = ev("1", "SUCCESS");
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.served.empty());
    ev("1", "LANDED");
    EXPECT_TRUE(plans({act(tower), act(camp)}, {}, true).orders.empty());  // still failed
    EXPECT_TRUE(m.finished());

    // VALID, and a plan for it: up again, and it flies that plan.
    EXPECT_THAT(names(verdict("1", Verdict::available)), ElementsAre("TOFF 1"));
    EXPECT_FALSE(m.finished());
    plans({act(camp), act(tower)}, {});
    EXPECT_THAT(names(ev("1", "FLYING")), ElementsAre("DROP 1"));
    EXPECT_THAT(names(ev("1", "SUCCESS")), ElementsAre("EIGHT 1"));
}

TEST_F(Flight, valid_while_still_coming_down_takes_off_once_landed) {
    airborne_1({act(tower)});
    verdict("1", Verdict::lost);
    EXPECT_TRUE(verdict("1", Verdict::available).orders.empty());  // LANDED not heard yet
    EXPECT_THAT(names(ev("1", "LANDED")), ElementsAre("TOFF 1"));
}

TEST_F(Flight, an_aircraft_made_unavailable_on_the_ground_gets_nothing_until_available_again) {
    ev("1", "READY");
    status.set_verdict("1", Verdict::failed);
    EXPECT_TRUE(plans({act(tower)}, {}).orders.empty());
    EXPECT_TRUE(plans({act(tower)}, {}, true).orders.empty());
    EXPECT_TRUE(m.finished());
    EXPECT_THAT(names(verdict("1", Verdict::available, true)), ElementsAre("TOFF 1"));
    // Unavailable while taking off: LAND, and FLYING then changes nothing.
    EXPECT_THAT(names(verdict("1", Verdict::lost, true)), ElementsAre("LAND 1"));
    EXPECT_TRUE(ev("1", "FLYING").orders.empty());
    EXPECT_EQ(m.phase("1"), Phase::Landing);
}

TEST_F(Flight, ready_in_the_air_is_a_link_that_started_over_on_the_ground) {
    airborne_1({act(camp), act(tower)}, true);
    ASSERT_EQ(m.current("1"), act(camp));
    // The aircraft's simulator restarted: on the ground, its drop lost.
    Step s = ev("1", "READY");
    EXPECT_TRUE(s.used);
    EXPECT_TRUE(s.restart);
    EXPECT_TRUE(s.served.empty());
    EXPECT_EQ(status.unserved_goals().size(), 3u);
    EXPECT_EQ(record("1").serving, std::nullopt);
    // Its plan still holds the drop: it takes off again for it.
    EXPECT_THAT(names(s), ElementsAre("TOFF 1"));
    EXPECT_EQ(m.phase("1"), Phase::Taking_off);
    ev("1", "FLYING");
    EXPECT_EQ(m.current("1"), act(camp));
    // An outcome of the old drop's order arriving late ends the new one
    // only after its own order: the stray window holds here as for any.
    EXPECT_FALSE(m.event("1", "SUCCESS", t + Executive::stray_outcome_seconds / 2).used);

    // READY while landing: on the ground, nothing more to do once settled.
    plans({act(camp)}, {}, true);
    s = ev("1", "SUCCESS");
    EXPECT_THAT(names(s), ElementsAre("LAND 1"));
    s = ev("1", "READY");
    EXPECT_TRUE(s.used);
    EXPECT_EQ(m.phase("1"), Phase::On_ground);
    // READY on the ground changes nothing.
    EXPECT_FALSE(ev("1", "READY").used);
    EXPECT_FALSE(ev("2", "SUCCESS").used);
}

TEST_F(Flight, landed_without_our_order_takes_the_aircraft_out_of_planning) {
    airborne_1({act(tower), act(camp)});
    Step s = ev("1", "LANDED");
    EXPECT_TRUE(s.used);
    EXPECT_TRUE(s.restart);  // its goals, for the others
    EXPECT_TRUE(s.orders.empty());
    EXPECT_EQ(m.phase("1"), Phase::Landed);
    EXPECT_EQ(record("1").verdict, Verdict::failed);
    EXPECT_EQ(record("1").serving, std::nullopt);
    EXPECT_TRUE(ev("1", "SUCCESS").served.empty());
}

TEST(Executive_machine, an_id_listed_twice_is_one_aircraft_whose_records_change_together) {
    const Mission::goal twice = identify_at(5, 5);
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status status(mission_of({"1", "1", "2"}, {twice, twice}), synchro);
    Machine m(status);
    store_walks(synchro, status, {{act(twice)}, {}, {act(twice)}});
    double t = 0;
    m.update(false, t);
    m.event("1", "READY", t += later);
    m.event("2", "READY", t += later);
    m.event("1", "FLYING", t += later);
    m.event("2", "FLYING", t += later);
    // Both copies under way, one on each aircraft.
    EXPECT_EQ(m.current("1"), act(twice));
    EXPECT_EQ(m.current("2"), act(twice));
    const auto records = status.records();
    EXPECT_EQ(records[0].serving, act(twice));
    EXPECT_EQ(records[1].serving, act(twice));
    EXPECT_EQ(records[1].flight, Flight_state::flying);
    EXPECT_EQ(m.event("1", "SUCCESS", t += later).served.size(), 1u);
    EXPECT_EQ(m.event("2", "SUCCESS", t += later).served.size(), 1u);
    EXPECT_TRUE(status.unserved_goals().empty());
    EXPECT_EQ(status.records()[1].served, std::vector<Mission::goal>{twice});
}

TEST_F(Flight, a_landed_aircraft_still_in_the_air_takes_off_again_only_once_at_rest) {
    airborne_1({act(tower)}, true);
    EXPECT_THAT(names(ev("1", "SUCCESS")), ElementsAre("LAND 1"));
    ev("1", "LANDED");  // sent with the order: the aircraft is still on its approach
    status.set_report("1", {{10, 10}, 0.0, 40.0, 15.0}, 0.0);
    // A new goal for it: no take-off while it is in the air.
    EXPECT_TRUE(plans({act(camp)}, {}, true).orders.empty());
    EXPECT_TRUE(m.report("1", t += 0.1).orders.empty());
    status.set_report("1", {{0, 0}, 0.0, 0.0, 0.0}, 0.0);  // at rest on the ground
    EXPECT_THAT(names(m.report("1", t += 0.1)), ElementsAre("TOFF 1"));
}

/// A STATE of the environment.
Order_values::reported_state state_of(const std::string& id, const std::string& state,
                                      std::optional<Orders::task> task = std::nullopt) {
    return {id, state, task};
}

TEST_F(Flight, a_planner_that_meets_the_environment_late_takes_the_aircraft_as_they_stand) {
    plans({act(tower), act(camp)}, {act(field)});
    // Aircraft 1 flies the eight of tower, ordered by an earlier planner:
    // taken over acting on that goal, planned again, no take-off.
    t += 0.1;
    Step s = m.state(state_of("1", "FLYING", act(tower).order), t);
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.restart);
    EXPECT_THAT(s.notes, ElementsAre("state of 1 taken over: FLYING, serving EIGHT x=320 y=450 z=60"));
    EXPECT_EQ(m.phase("1"), Phase::Acting);
    EXPECT_EQ(record("1").serving, act(tower));
    EXPECT_EQ(record("1").flight, Flight_state::flying);
    // Aircraft 2 was ready before we met: READY as a state takes it off.
    EXPECT_THAT(names(m.state(state_of("2", "READY"), t += 0.1)), ElementsAre("TOFF 2"));
    // Its outcome may come at once: the order was given long ago.
    s = m.event("1", "SUCCESS", t += 0.1);
    ASSERT_EQ(s.served.size(), 1u);
    EXPECT_EQ(s.served[0].action, act(tower));
}

TEST_F(Flight, a_state_taken_over_with_a_task_that_serves_no_goal_left_flies_on) {
    plans({act(tower)}, {});
    const Mission::goal elsewhere = identify_at(1, 2);
    Step s = m.state(state_of("1", "FLYING", act(elsewhere).order), t += 0.1);
    EXPECT_THAT(s.notes, ElementsAre("state of 1 taken over: FLYING, EIGHT x=1 y=2 z=60 serves no goal left"));
    EXPECT_THAT(names(s), ElementsAre("EIGHT 1"));  // its plan, from where it is
    // Landed, or landing: on the ground for us.
    EXPECT_TRUE(m.state(state_of("2", "LANDING"), t += 0.1).used);
    EXPECT_EQ(m.phase("2"), Phase::Landed);
}

TEST_F(Flight, what_a_restarted_environment_does_not_know_is_ordered_again) {
    airborne_1({act(tower), act(camp)});
    // The same task: nothing to do.
    EXPECT_FALSE(m.state(state_of("1", "FLYING", act(tower).order), t += later).used);
    // No task (the environment started again): the order goes again.
    Step s = m.state(state_of("1", "FLYING"), t += later);
    EXPECT_THAT(s.notes, ElementsAre("the environment does not know the order of 1: sent again"));
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0], Executive::order_of("1", act(tower)));
    // Not twice within a second of the order.
    EXPECT_TRUE(m.state(state_of("1", "FLYING"), t += 0.1).orders.empty());
    // A take-off the environment never carried out.
    plans({act(tower), act(camp)}, {act(field)});
    EXPECT_THAT(names(ev("2", "READY")), ElementsAre("TOFF 2"));
    EXPECT_THAT(names(m.state(state_of("2", "READY"), t += later)), ElementsAre("TOFF 2"));
    // Landed, or on its approach, for the environment: the TOFF goes again
    // once it is on the ground.
    EXPECT_TRUE(m.state(state_of("2", "LANDING"), t += later).orders.empty());
    EXPECT_THAT(names(m.state(state_of("2", "LANDED"), t += later)), ElementsAre("TOFF 2"));
    // In the air for the environment, taking off for us: FLYING.
    EXPECT_THAT(names(m.state(state_of("2", "FLYING"), t += later)), ElementsAre("SCAN 2"));
}

TEST_F(Flight, a_state_that_contradicts_us_is_taken_as_its_event) {
    airborne_1({act(tower)});
    // READY of one in the air: its link started over on the ground.
    // Its task is dropped, planning starts over, and it takes off again.
    Step s = m.state(state_of("1", "READY"), t += later);
    EXPECT_TRUE(s.restart);
    EXPECT_THAT(names(s), ElementsAre("TOFF 1"));
    EXPECT_EQ(m.current("1"), std::nullopt);
    // Nothing for an aircraft not in the mission.
    EXPECT_FALSE(m.state(state_of("9", "FLYING"), t += later).used);
}

TEST(Executive_orders, text_and_values_follow_the_dictionary_fields) {
    struct Row {
        Order order;
        std::string text;
        Vexo::Values values;
    };
    const Mission::goal small = search_of(0, 0, 200, 100);
    const Row rows[] = {
        {{"1", Orders::Toff{}, std::nullopt}, "TOFF 1", {{"ac_id", Vexo::String{"1"}}}},
        {{"03", Orders::Land{}, std::nullopt}, "LAND 03", {{"ac_id", Vexo::String{"03"}}}},
        {Executive::order_of("2", act(small)),
         "SCAN 2 x1=0 y1=0 x2=200 y2=100 z=60",
         {{"ac_id", Vexo::String{"2"}},
          {"x1", Vexo::Int32{0}},
          {"y1", Vexo::Int32{0}},
          {"x2", Vexo::Int32{200}},
          {"y2", Vexo::Int32{100}},
          {"z", Vexo::Int32{60}}}},
        {Executive::order_of("1", act(drop_at(-5, 7))),
         "DROP 1 x=-5 y=7 z=60",
         {{"ac_id", Vexo::String{"1"}}, {"x", Vexo::Int32{-5}}, {"y", Vexo::Int32{7}}, {"z", Vexo::Int32{60}}}},
        {Executive::order_of("1", act(tower)),
         "EIGHT 1 x=320 y=450 z=60",
         {{"ac_id", Vexo::String{"1"}}, {"x", Vexo::Int32{320}}, {"y", Vexo::Int32{450}}, {"z", Vexo::Int32{60}}}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Executive::string_of_order(r.order), r.text);
        EXPECT_EQ(Executive::values_of_order(r.order), r.values) << r.text;
    }
    Order far = Executive::order_of("1", act(identify_at(3.0e9 / 4, 0)));
    std::get<Orders::Eight>(far.order).x = 3'000'000'000L;
    try {
        Executive::values_of_order(far);
        FAIL() << "no error";
    } catch (const errors::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Executive: coordinate out of range");
    }
}

/// The dictionary of the shipped tree, for the runner's message classes.
class Directories : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("SKORVANE_SRC", SKORVANE_DATA_SRC, 1);
        setenv("SKORVANE_HOME", "/nonexistent/skorvane-home", 1);
    }
};
const auto* const directories_environment = ::testing::AddGlobalTestEnvironment(new Directories);

TEST(Executive_runner, reports_on_the_bus_keep_the_record_and_events_bring_the_orders) {
    ivy::LocalHub hub;
    ivy::LocalBus own(hub, "vyx"), env(hub, "env_task"), aircraft(hub, "1");
    std::vector<std::string> heard;
    env.bind("^vyx (.*)$", [&](const ivy::Peer&, const std::vector<std::string>& g) { heard.push_back(g.at(0)); });
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status status(mission_of({"1", "2"}, {tower, camp}), synchro);
    int replans = 0;
    std::ostringstream log;
    Executive::Runner runner(
        status, [&] { ++replans; }, Vexo::message_class("PLAN", own), Vexo::message_class("ground", own), log);
    runner.bind();

    // A position 200 m east and 100 m north of the origin, in degrees.
    const Local_frame::degrees at = Local_frame::degrees_of_local({200, 100});
    char report[160];
    std::snprintf(report, sizeof report, "1 FLIGHT_PARAM 1 %.7f %.7f 60.00 87.5 15.00", at.lat, at.long_);
    aircraft.send(report);
    aircraft.send("9 FLIGHT_PARAM 9 43.4 1.27 0 0 0");  // not of the mission: left aside
    const auto r = status.record("1");
    ASSERT_TRUE(r->position);
    EXPECT_NEAR(r->position->x, 200, 0.05);
    EXPECT_NEAR(r->position->y, 100, 0.05);
    EXPECT_EQ(status.record("2")->position, std::nullopt);

    store_walks(synchro, status, {{act(camp), act(tower)}, {}});
    runner.update(false);
    env.send("env_task EVENT 1 READY");
    env.send("env_task EVENT 1 FLYING");
    EXPECT_THAT(heard, ElementsAre("TOFF 1", "DROP 1 400 -800 60"));
    EXPECT_EQ(status.record("1")->serving, act(camp));
    EXPECT_EQ(replans, 0);

    // A landing nobody here ordered: out of planning, and planning again.
    env.send("env_task EVENT 1 LANDED");
    EXPECT_EQ(status.record("1")->verdict, Verdict::failed);
    EXPECT_EQ(replans, 1);
    EXPECT_THAT(log.str(), ::testing::HasSubstr("[executive] sends DROP 1 x=400 y=-800 z=60\n"));
    EXPECT_THAT(log.str(), ::testing::HasSubstr("[executive] planning again\n"));
}

TEST(Executive_runner, a_state_on_the_bus_is_taken_over_and_goals_served_are_kept_across_a_restart) {
    const std::string journal = ::testing::TempDir() + "executive_journal.served";
    std::remove(journal.c_str());
    ivy::LocalHub hub;
    ivy::LocalBus own(hub, "vyx"), env(hub, "env_task");
    std::vector<std::string> heard;
    env.bind("^vyx (.*)$", [&](const ivy::Peer&, const std::vector<std::string>& g) { heard.push_back(g.at(0)); });
    const Mission::mission m = mission_of({"1", "2"}, {tower, camp});
    {
        Tasks_synchro::Synchro synchro;
        Tasks_status::Status status(m, synchro);
        std::ostringstream log;
        Executive::Runner runner(status, {}, Vexo::message_class("PLAN", own), Vexo::message_class("ground", own), log);
        runner.bind();
        runner.keep_journal(journal);
        store_walks(synchro, status, {{act(tower)}, {act(camp)}});
        runner.update(false);
        // Aircraft 1 flies the eight of tower already; 2 is ready.
        env.send("env_task STATE 1 FLYING EIGHT 320 450 320 450 60");
        env.send("env_task STATE 2 READY NONE 0 0 0 0 0");
        EXPECT_THAT(heard, ElementsAre("TOFF 2"));
        EXPECT_THAT(log.str(), ::testing::HasSubstr("[executive] state of 1 taken over: FLYING, serving EIGHT "
                                                    "x=320 y=450 z=60\n"));
        EXPECT_THAT(log.str(), ::testing::HasSubstr("[executive] 2 STATE READY\n"));
        env.send("env_task EVENT 1 SUCCESS");
        EXPECT_EQ(status.served_count(), 1u);
    }  // killed: the journal is not ended
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status status(m, synchro);
    std::ostringstream log;
    Executive::Runner again(status, {}, Vexo::message_class("PLAN", own), Vexo::message_class("ground", own), log);
    again.keep_journal(journal);
    EXPECT_EQ(status.served_count(), 1u);
    EXPECT_EQ(status.unserved_goals(), (std::vector<Mission::goal>{camp}));
    EXPECT_THAT(log.str(), ::testing::HasSubstr("goals served before this start, from " + journal + ": 1\n"));
    // Stopped on purpose: the next start is a new mission.
    again.end_journal();
    Tasks_synchro::Synchro fresh_synchro;
    Tasks_status::Status fresh(m, fresh_synchro);
    Executive::Runner anew(fresh, {}, Vexo::message_class("PLAN", own), Vexo::message_class("ground", own), log);
    anew.keep_journal(journal);
    EXPECT_EQ(fresh.served_count(), 0u);
    std::remove(journal.c_str());
}

}  // namespace

namespace {

TEST_F(Flight, an_outcome_counts_once_the_environment_has_read_its_order) {
    airborne_1({act(camp), act(tower)});
    // The environment answers orders with receipts: the first makes them
    // the rule.
    m.state(state_of("1", "FLYING", act(camp).order), t += 0.01);
    Step s = m.event("1", "SUCCESS", t += 0.01);  // however soon
    EXPECT_THAT(names(s), ElementsAre("EIGHT 1"));
    // The drop's SUCCESS repeated before the environment read the EIGHT:
    // left aside, even late, until the receipt.
    EXPECT_FALSE(m.event("1", "SUCCESS", t += 2 * Executive::stray_outcome_seconds).used);
    EXPECT_EQ(m.current("1"), act(tower));
    m.state(state_of("1", "FLYING", act(tower).order), t += 0.01);
    s = m.event("1", "TIMEOUT", t += 0.01);
    EXPECT_TRUE(s.used);
    EXPECT_TRUE(s.restart);
    EXPECT_EQ(record("1").served, std::vector<Mission::goal>{camp});
}

}  // namespace
