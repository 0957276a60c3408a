/*
 * Feeds Map_view::Picture hand-made facts, positions and events, then compares the scene marks and
 * the text lines it gives back. The small mission and the matching Facts are the common start. A
 * test changes a fact, passes the whole value to refresh, and calls take_changed before it reads
 * scene(), while the text lines are read straight after refresh. The last test swaps the hand-made
 * run report for a live planner thread with a scripted solver; two promises keep that thread and
 * the test in step.
 */
#include "decision/console/Map_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <sstream>

namespace {

using Draw::goal_state;

const Mission::waypoint tower{"tower", 300, 400}, camp{"camp", -600, -800};
// The corners of a 600 by 400 rectangle. Routes draw a scan by two opposite corners, sw then ne,
// so those are the points the route expectations name.
const Mission::waypoint sw{"sw", -900, 500}, se{"se", -300, 500}, ne{"ne", -300, 900}, nw{"nw", -900, 900};

// The order of the goals is relied on throughout: index 0 is the tower, 1 the camp, 2 the search,
// both in m.goals and in the scene's goals, and the scripted solver uses the same numbers as
// nodes. Aircraft index 0 has the id "1" and index 1 the id "2", so events and positions take the
// id while facts take the index.
Mission::mission mission() {
    Mission::mission m;
    m.aircrafts = {{"1", 20, 60, 50, {true, 1}}, {"2", 10, 60, 50, {true, 1}}};
    m.waypoints = {tower, camp, sw, se, ne, nw};
    m.goals = {Mission::Identify{tower, 0.9, 10}, Mission::Drop{camp, 0.8, 20},
               Mission::Search{sw, se, ne, nw, 0.6, 30}};
    return m;
}

// The second argument is the same for all actions here, so two actions built from one goal compare
// equal, which the comparison of walks further down needs.
Tasks_status::action act(const Mission::goal& g) { return Tasks_status::action_of_goal(g, 60); }

/// Aircraft 1 plans the tower then the camp (stored last-first, as the
/// planning thread stores plans), aircraft 2 the search.
Map_view::Facts planned() {
    const Mission::mission m = mission();
    Map_view::Facts f;
    f.aircraft.resize(2);
    // The back of the vector is flown first: camp is stored before tower, and the walk is tower,
    // then camp.
    f.aircraft[0].plan = {act(m.goals[1]), act(m.goals[0])};
    f.aircraft[1].plan = {act(m.goals[2])};
    // All goals start as pending. A goal missing from this list reads as served, even when a
    // stored plan still holds it.
    f.pending = m.goals;
    return f;
}

// take_changed comes first, so that the scene read below reflects the last refresh. Its result is
// dropped because these tests look at the states and not at whether something changed.
std::vector<goal_state> states(Map_view::Picture& p) {
    p.take_changed();
    std::vector<goal_state> out;
    for (const Draw::goal_mark& g : p.scene().goals)
        out.push_back(g.state);
    return out;
}

TEST(Picture, AGoalsStateFollowsPlansOrdersOutcomesAndServing) {
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    // No facts have been given yet, so no goal has a plan or an order and all three are waiting.
    EXPECT_EQ(states(p), (std::vector<goal_state>{goal_state::waiting, goal_state::waiting, goal_state::waiting}));

    Map_view::Facts f = planned();
    p.refresh(f);
    EXPECT_EQ(states(p), (std::vector<goal_state>{goal_state::planned, goal_state::planned, goal_state::planned}));
    EXPECT_EQ(p.scene().goals[0].aircraft, 0u);
    EXPECT_EQ(p.scene().goals[2].aircraft, 1u);

    // Aircraft 1 flies the tower's eight.
    p.position("1", {100, 100}, 45);
    f.aircraft[0].seen = Tasks_status::Seen::flying;
    f.aircraft[0].current = act(m.goals[0]);
    p.refresh(f);
    EXPECT_EQ(states(p)[0], goal_state::being_served);
    EXPECT_EQ(p.scene().goals[0].aircraft, 0u);

    // It times out: timed out until it is flown again or served.
    p.event("1", "TIMEOUT");
    f.aircraft[0].seen = Tasks_status::Seen::flying;
    // With the order gone, the tower is still pending and still in the plan, the very facts that
    // read as planned at the start. Only the remembered TIMEOUT makes the difference, and it has
    // to survive the refresh.
    f.aircraft[0].current.reset();
    p.refresh(f);
    EXPECT_EQ(states(p)[0], goal_state::timed_out);
    f.aircraft[0].current = act(m.goals[0]);
    p.refresh(f);
    EXPECT_EQ(states(p)[0], goal_state::being_served);

    // Served: no longer pending.
    f.aircraft[0].current.reset();
    // The stored plan still lists the tower. Its absence from the pending goals alone must turn it
    // to served and override the earlier timeout.
    f.pending = {m.goals[1], m.goals[2]};
    p.refresh(f);
    EXPECT_EQ(states(p), (std::vector<goal_state>{goal_state::served, goal_state::planned, goal_state::planned}));
}

TEST(Picture, TheRouteRunsFromTheOrderUnderWayThroughThePlanLeft) {
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    Map_view::Facts f = planned();
    // The scan is now both the order under way and an entry of aircraft 2's plan. The route must
    // hold its corners once, so the expected list has two points and not four.
    f.aircraft[1].current = act(m.goals[2]);  // the scan: its two corners
    p.refresh(f);
    p.take_changed();
    EXPECT_EQ(p.scene().aircraft[0].route, (std::vector<Draw::point>{{300, 400}, {-600, -800}}));
    EXPECT_EQ(p.scene().aircraft[1].route, (std::vector<Draw::point>{{-900, 500}, {-300, 900}}));
    // The plan keeps its tower entry; the route has to leave it out because the goal is no longer
    // pending. Two points become one, the camp.
    f.pending = {m.goals[1], m.goals[2]};  // the tower served
    p.refresh(f);
    p.take_changed();
    EXPECT_EQ(p.scene().aircraft[0].route, (std::vector<Draw::point>{{-600, -800}}));
}

TEST(Picture, TheRouteFollowsTheWalkWhateverTheStoredOrder) {
    // One aircraft, walk tower, camp, search: stored search, camp, tower.
    // While the tower is flown the route runs on to the camp, then the
    // search; the stored order is left as it is.
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    Map_view::Facts f = planned();
    // Three goals give four points: one for the tower, one for the camp and two for the search.
    // The tower is also the current order and must not be drawn twice.
    f.aircraft[0].plan = {act(m.goals[2]), act(m.goals[1]), act(m.goals[0])};
    f.aircraft[1].plan.clear();
    f.aircraft[0].current = act(m.goals[0]);
    p.refresh(f);
    p.take_changed();
    EXPECT_EQ(p.scene().aircraft[0].route,
              (std::vector<Draw::point>{{300, 400}, {-600, -800}, {-900, 500}, {-300, 900}}));
    EXPECT_EQ(Tasks_status::walk_order(f.aircraft[0].plan),
              (std::vector<Tasks_status::action>{act(m.goals[0]), act(m.goals[1]), act(m.goals[2])}));
}

TEST(Picture, ASilentAircraftsArrowIsHollow) {
    Map_view::Picture p(mission());
    Map_view::Facts f = planned();
    p.position("1", {0, 0}, 0);
    f.aircraft[0].seen = Tasks_status::Seen::silent;
    p.refresh(f);
    p.take_changed();
    EXPECT_TRUE(p.scene().aircraft[0].hollow);
    // Aircraft 2 keeps the default Seen value, which must not count as silent although nothing was
    // reported for it.
    EXPECT_FALSE(p.scene().aircraft[1].hollow);
    f.aircraft[0].seen = Tasks_status::Seen::flying;  // heard again
    p.refresh(f);
    // Nothing but the arrow differs from the previous refresh, so this also checks that a change
    // of hollow by itself is reported as a change.
    ASSERT_TRUE(p.take_changed());
    EXPECT_FALSE(p.scene().aircraft[0].hollow);
}

TEST(Picture, TracksAreBoundedAndSkipTinyMovesAndBadPositionsAreRefused) {
    Map_view::Picture p(mission());
    for (std::size_t i = 0; i < Map_view::track_points + 50; ++i)
        p.position("1", {i * 2.0, 0}, 90);
    p.position("1", {(Map_view::track_points + 49) * 2.0 + 0.5, 0}, 90);  // under a metre
    EXPECT_FALSE(p.position("9", {0, 0}, 0));                             // no such aircraft
    EXPECT_FALSE(p.position("1", {NAN, 0}, 0));
    // A heading that is not finite does not refuse the position: the point is taken and the
    // heading stays at 0, as the last line of the test checks.
    EXPECT_TRUE(p.position("2", {5, 5}, INFINITY));
    p.take_changed();
    const Draw::aircraft_mark& a = p.scene().aircraft[0];
    ASSERT_EQ(a.track.size(), Map_view::track_points);
    // The loop gives 50 points more than the track holds, 2 m apart, so those at x = 0 to 98 are
    // dropped and x = 100 is the oldest left. Had the half-metre move been added as well, the
    // front would be 102.
    EXPECT_EQ(a.track.front(), (Draw::point{100, 0}));
    // The small move is left out of the track but still moves the aircraft's mark, and the refused
    // NAN position must not have replaced it.
    EXPECT_EQ(a.at, (Draw::point{(Map_view::track_points + 49) * 2.0 + 0.5, 0}));
    EXPECT_EQ(a.heading_deg, 90);
    EXPECT_EQ(p.scene().aircraft[1].heading_deg, 0);
}

TEST(Picture, OutcomesArePlacedAtTheLastPositionAndRepeatsCounted) {
    Map_view::Picture p(mission());
    // This outcome is dropped, not kept until a position arrives; otherwise the count below would
    // be 3.
    p.event("1", "SUCCESS");  // no position yet: nowhere to put it
    p.position("1", {0, 0}, 0);
    p.event("1", "SUCCESS");
    p.position("1", {100, 0}, 0);
    p.event("1", "SUCCESS");  // within 150 m of the previous: counted
    p.event("1", "READY");    // not an outcome
    p.event("1", "LANDED");
    p.event("7", "LANDED");  // unknown
    p.take_changed();
    const std::vector<Draw::outcome_mark>& o = p.scene().outcomes;
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].event, "SUCCESS");
    EXPECT_EQ(o[0].count, 2);
    // LANDED comes at the same place as the last SUCCESS yet gets its own mark, so merging needs
    // the same event as well as a short distance.
    EXPECT_EQ(o[1].event, "LANDED");
    EXPECT_EQ(o[1].at, (Draw::point{100, 0}));
}

TEST(Picture, TheLinesTellWhatTheTelemetryShowsTheVerdictTheTaskAndGoalsLeft) {
    using Tasks_status::Seen;
    using Tasks_status::Verdict;
    const Mission::mission m = mission();
    Map_view::Picture p(m);
    EXPECT_EQ(p.aircraft_line(0), "not heard, available, 0 goals left; no task");
    Map_view::Facts f = planned();
    f.aircraft[0].seen = Seen::flying;
    f.aircraft[0].current = act(m.goals[0]);
    f.aircraft[0].report = Tasks_status::Report{{0, 0}, 90, 59.6, 15.04};
    // The line rounds to the nearest: 41.6 becomes 42 s, the height 59.6 becomes 60 m and the
    // speed 15.04 becomes 15.0 m/s.
    f.aircraft[0].task_seconds_left = 41.6;
    f.aircraft[1].seen = Seen::landed;
    f.aircraft[1].verdict = Verdict::lost;
    f.aircraft[1].report = Tasks_status::Report{{0, 0}, 0, 0, 0};
    p.refresh(f);
    EXPECT_EQ(p.aircraft_line(0), "flying, available, 2 goals left; 60 m, 15.0 m/s; EIGHT at tower, 42 s left");
    EXPECT_EQ(p.aircraft_line(1), "landed, lost, 1 goal left; 0 m, 0.0 m/s; no task");
    struct line_case {
        Seen seen;
        Verdict verdict;
        double silent_seconds;
        const char* line;
    };
    // The cases vary the seen state, the verdict and the silent time. Report and plan stay as set
    // above, which is why the rest of the line repeats. The silent time is cut and not rounded:
    // 4.7 gives 4 s.
    const line_case cases[] = {
        {Seen::on_ground, Verdict::failed, 0, "on ground, failed, 1 goal left; 0 m, 0.0 m/s; no task"},
        {Seen::landing, Verdict::available, 0, "landing, available, 1 goal left; 0 m, 0.0 m/s; no task"},
        {Seen::flying, Verdict::lost, 0, "flying, lost, 1 goal left; 0 m, 0.0 m/s; no task"},
        // Silent with its age in whole seconds; its verdict is the operator's.
        {Seen::silent, Verdict::available, 4.7, "silent for 4 s, available, 1 goal left; 0 m, 0.0 m/s; no task"},
    };
    for (const line_case& c : cases) {
        f.aircraft[1].seen = c.seen;
        f.aircraft[1].verdict = c.verdict;
        f.aircraft[1].silent_seconds = c.silent_seconds;
        p.refresh(f);
        EXPECT_EQ(p.aircraft_line(1), c.line);
    }
    // The goal served: the plan's other goal only is left.
    f.pending = {m.goals[1], m.goals[2]};
    // The plan and the current order are untouched. The count follows the pending goals and drops
    // from 2 to 1, while the task text follows the current order and still names the tower.
    p.refresh(f);
    EXPECT_EQ(p.aircraft_line(0), "flying, available, 1 goal left; 60 m, 15.0 m/s; EIGHT at tower, 42 s left");
}

TEST(Picture, TheTaskIsTheOrderAtTheGoalsNameWithTheTimeLeftWhenKnown) {
    const Mission::mission m = mission();
    Map_view::Aircraft_facts f;
    EXPECT_EQ(Map_view::Picture::task_text(f), "no task");
    f.current = act(m.goals[2]);
    // A search has four waypoints; the text takes the name of the first, sw.
    EXPECT_EQ(Map_view::Picture::task_text(f), "SCAN at sw");
    f.current = act(m.goals[1]);
    f.task_seconds_left = -0.2;  // past its end: none left, never less
    EXPECT_EQ(Map_view::Picture::task_text(f), "DROP at camp, 0 s left");
}

TEST(Lines, SilenceAndRunsAsTheLogTellsThem) {
    using Tasks_planning::Run_end;
    EXPECT_EQ(Map_view::silence_line({"3", true, 3.04}), "3 silent: no report for 3.0 s");
    EXPECT_EQ(Map_view::silence_line({"3", false, 0}), "3 heard again");
    struct run_case {
        Tasks_planning::Run_report run;
        std::optional<std::string> line;
    };
    // No value in the second column means that the run gives no line, as for runs still going,
    // restarted or ended. A run without a solution prints a dash for its route, and a failed one
    // leaves the route out even though it has one.
    const run_case cases[] = {
        {{2, 0, 1, 812.34, Run_end::optimum_proved}, "planning run 2 done: longest route 812.3 s, proved"},
        {{2, 0, 1, 812.34, Run_end::time_limit_reached}, "planning run 2 done: longest route 812.3 s, not proved"},
        {{2, 0, 1, std::nullopt, Run_end::time_limit_reached}, "planning run 2 done: longest route -, not proved"},
        {{2, 0, 1, 5.0, Run_end::failed}, "planning run 2 failed"},
        {{2, 0, 1, 5.0, Run_end::running}, std::nullopt},
        {{2, 0, 1, 5.0, Run_end::restarted}, std::nullopt},
        {{2, 0, 1, 5.0, Run_end::ended}, std::nullopt},
    };
    for (const run_case& c : cases)
        EXPECT_EQ(Map_view::run_line(c.run), c.line);
}

TEST(Picture, ThePlannerLineTellsTheRunAsThePlannerRecordedIt) {
    using Tasks_planning::Run_end;
    struct line_case {
        Tasks_planning::Run_report run;
        double now;
        const char* line;
    };
    // While a run goes on, the time shown is now minus its start: 101.25 - 100 = 1.25, printed as
    // 1.2 because an exact tie rounds to the even digit. Once finished, it is finish minus start,
    // and now = 130 plays no part.
    const line_case cases[] = {
        {{}, 5.0, "planner: not started"},
        {{1, 100.0, 0.0, std::nullopt, Run_end::running},
         100.04,
         "planner: solving, best longest route -, not proved, 0.0 s since start"},
        {{3, 100.0, 0.0, 812.34, Run_end::running},
         101.25,
         "planner: solving, best longest route 812.3 s, not proved, 1.2 s since start"},
        {{3, 100.0, 100.4, 812.34, Run_end::optimum_proved},
         130.0,
         "planner: finished, best longest route 812.3 s, proved, run took 0.4 s"},
        // Only the solver's word proves: a run as short that reached its
        // limit, was restarted, ended or failed proved nothing.
        {{3, 100.0, 100.4, 812.34, Run_end::time_limit_reached},
         130.0,
         "planner: finished, best longest route 812.3 s, not proved, run took 0.4 s"},
        {{3, 100.0, 106.0, 812.34, Run_end::time_limit_reached},
         130.0,
         "planner: finished, best longest route 812.3 s, not proved, run took 6.0 s"},
        {{3, 100.0, 100.2, 812.34, Run_end::restarted},
         130.0,
         "planner: finished, best longest route 812.3 s, not proved, run took 0.2 s"},
        {{3, 100.0, 100.2, std::nullopt, Run_end::ended},
         130.0,
         "planner: finished, best longest route -, not proved, run took 0.2 s"},
        {{3, 100.0, 100.2, 50.0, Run_end::failed},
         130.0,
         "planner: finished, best longest route 50.0 s, not proved, run took 0.2 s"},
    };
    const Mission::mission m = mission();
    for (const line_case& c : cases) {
        // A new Picture for each case, so that no line can come from the report of the case
        // before.
        Map_view::Picture p(m);
        Map_view::Facts f = planned();
        f.run = c.run;
        p.refresh(f);
        EXPECT_EQ(p.planner_line(c.now), c.line);
    }
}

/// A solver that reports a long solution, waits to be let go, reports a
/// shorter one and proves it; it keeps the times it was given.
struct Two_solutions {
    // A promise can be set once, so one object serves a single solver run; a second run would
    // throw at set_value.
    std::promise<void> first_saved, go_on;
    Model::Planning_times times;

    // The returned function captures this, so the object must outlive the planner that calls it.
    // In the test it is declared before the planner and therefore destroyed after it.
    Tasks_planning::Solver solver() {
        return [this](const Model::Solution_callback& save, const Model::Progress_callback&, const std::vector<int>&,
                      const std::vector<int>&, const std::vector<bool>&, const Model::Planning_times& given,
                      const Model::Trace_callback&, Tasks_planning::Deadline) {
            // Stored before first_saved is set: the test thread reads the times only after waiting
            // on that promise, which orders the write before the read.
            times = given;
            // Nodes: goals 0..2, stops 3..4, starts 5..6.
            save({1, 2, 3, 6, 5, 0, 4});  // aircraft 1 flies every goal, 2 nothing
            first_saved.set_value();
            // Holds the planner thread here, so the test can look at a run that has one solution
            // and is not finished.
            go_on.get_future().wait();
            save({1, 3, 4, 6, 5, 0, 2});  // aircraft 1 the tower and the camp, 2 the search
            return Model::Outcome::optimum_proved;
        };
    }
};

// Sums the legs between neighbouring nodes of a route written out from start to stop, with the
// times of aircraft ac. A list of fewer than two nodes gives 0.
double legs(const Model::Planning_times& t, std::size_t ac, const std::vector<std::size_t>& nodes) {
    double total = 0.0;
    for (std::size_t k = 1; k < nodes.size(); ++k)
        total += Model::matrix_of(t, ac)[nodes[k - 1]][nodes[k]];
    return total;
}

std::string one_decimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

TEST(Picture, ThePlannerLineShowsTheRoutesOfTheTimesTheSolverGot) {
    const Mission::mission m = mission();
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status status(m, synchro);
    // Aircraft 1 is in the air far to the east: its route starts there,
    // not from its field.
    status.set_flight("1", Tasks_status::Flight_state::flying);
    status.set_position("1", {20000, 0}, 90);
    Two_solutions solver;
    std::ostringstream out;
    Tasks_planning::Planner planner(status, synchro, solver.solver(), out);
    Map_view::Picture p(m);
    Map_view::Facts f = planned();
    auto line = [&](double now) {
        f.run = planner.last_run();
        p.refresh(f);
        return p.planner_line(now);
    };

    planner.start_or_restart();
    // Without this wait the line could be read before the first solution is recorded, and
    // solver.times before it is filled.
    solver.first_saved.get_future().wait();
    const Model::Planning_times& t = solver.times;
    const double everything = std::max(legs(t, 0, {5, 0, 1, 2, 3}), legs(t, 1, {6, 4}));
    const double started = planner.last_run().started;
    // The start is taken from the run's own record, so the elapsed time is exact whatever the
    // clock says: 2.26 prints as 2.3.
    EXPECT_EQ(line(started + 2.26),
              "planner: solving, best longest route " + one_decimal(everything) + " s, not proved, 2.3 s since start");

    solver.go_on.set_value();
    planner.wait();
    const double shared = std::max(legs(t, 0, {5, 0, 1, 3}), legs(t, 1, {6, 2, 4}));
    // If both solutions had the same longest route, the next line check could pass on the figure
    // of the first one.
    ASSERT_LT(shared, everything);
    const Tasks_planning::Run_report run = planner.last_run();
    EXPECT_EQ(run.number, 1);
    EXPECT_EQ(run.end, Tasks_planning::Run_end::optimum_proved);
    EXPECT_GE(run.finished, run.started);
    // Asking 60 s after the finish shows that the run's time stands still once it has ended.
    EXPECT_EQ(line(run.finished + 60), "planner: finished, best longest route " + one_decimal(shared) +
                                           " s, proved, run took " + one_decimal(run.finished - run.started) + " s");
    // Not what the aircraft on their fields would fly (the start-up times).
    Tasks_status::Aircraft_list at_start;
    for (const Mission::aircraft& a : m.aircrafts)
        at_start.push_back(std::make_shared<Tasks_status::Aircraft_state>(a));
    const Model::Planning_times first = Tasks_status::planning_times_of(at_start, m.goals);
    // Compared as printed text, because a difference too small to show in the line would leave the
    // check above unable to tell the two sets of times apart.
    EXPECT_NE(one_decimal(std::max(legs(first, 0, {5, 0, 1, 3}), legs(first, 1, {6, 2, 4}))), one_decimal(shared));
}

}  // namespace
