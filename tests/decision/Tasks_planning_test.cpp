/*
 * Tests the planning thread from the outside: what it logs, which plans it stores, how it reports
 * each run and how it reacts to requests. A run reads the aircraft and goals from the status, has
 * the times built, then calls the solver, whose save and progress callbacks lead back into the
 * planner. Restart and end requests are flags in Synchro, guarded by planning_lock, that take
 * effect when a callback or a build check looks at them. Most tests put a fake status and a
 * scripted solver around the planner so that each step can be timed exactly; the later ones use
 * the real status and the Gecode solver.
 */
#include "decision/planning/Tasks_planning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "errors/Errors.h"

namespace {

using Tasks_planning::Planner;
using Tasks_status::action;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

Mission::waypoint wp(const std::string& name, double x, double y) { return {name, x, y}; }

// The default altitude of 50 is the one that the expected actions in several tests are built with,
// so the two must change together.
std::shared_ptr<Tasks_status::Aircraft_state> aircraft(const char* id, long balls, bool video, double alt = 50.0) {
    Mission::aircraft a;
    a.id = id;
    a.air_speed = 15.0;
    a.alt = alt;
    a.radius = 30.0;
    a.sensors.balls = balls;
    a.sensors.video = video;
    return std::make_shared<Tasks_status::Aircraft_state>(a);
}

// The number k gives each goal its own name and place, so the actions made from different goals
// compare as different.
Mission::goal identify(int k) { return Mission::Identify{wp("I" + std::to_string(k), 10.0 * k, 5), 0.5, 1}; }
Mission::goal drop(int k) { return Mission::Drop{wp("D" + std::to_string(k), 10.0 * k, -5), 0.5, 1}; }
// A rectangle 50 wide and 40 high whose left side is at 10 k: search(3) spans x from 30 to 80.
Mission::goal search(int k) {
    double x = 10.0 * k;
    return Mission::Search{wp("a", x, 0), wp("b", x + 50, 0), wp("c", x + 50, 40), wp("d", x, 40), 0.5, 1};
}

/// Status of the tests: fixed lists, optional failures.
class Fake_status : public Tasks_status::Source {
public:
    // This and the other accessors lock because the planning thread reads the lists while a test
    // thread may be replacing them.
    Tasks_status::Aircraft_list get_available_acs() override {
        std::lock_guard g(mutex);
        return acs;
    }
    Tasks_status::Goal_list current_goals() override {
        std::lock_guard g(mutex);
        return goals;
    }
    Model::Planning_times get_planning_times(const Tasks_planning::Run_input& run,
                                             const Tasks_status::Build_limit& limit) override {
        // The hook is copied under the lock and called after it is released. It may block or call
        // back into this class, and std::mutex cannot be locked twice by one thread.
        std::function<void(const Tasks_status::Build_limit&)> build;
        {
            std::lock_guard g(mutex);
            // The run is recorded before the failure is thrown, so runs counts the builds asked
            // for, not those that succeeded.
            runs.push_back(run);
            build_deadlines.push_back(limit.deadline);
            if (fail_times)
                throw errors::Failure("no times");
            build = while_building;
        }
        // The hook is optional, and calling an empty std::function would throw.
        if (build)
            build(limit);
        return times;
    }
    // Delegates to the real conversion so that stored plans hold genuine actions. The failure flag
    // is atomic because it is read here without the mutex.
    action action_of_goal(const Mission::goal& g, double alt) override {
        if (fail_actions)
            throw errors::Failure("no action");
        return Tasks_status::action_of_goal(g, alt);
    }
    // Replaces both lists under one lock. The restart test calls this from inside a solver script,
    // so that the next run finds other aircraft and goals.
    void set(Tasks_status::Aircraft_list a, Tasks_status::Goal_list g) {
        std::lock_guard guard(mutex);
        acs = std::move(a);
        goals = std::move(g);
    }

    std::mutex mutex;
    Tasks_status::Aircraft_list acs;
    Tasks_status::Goal_list goals;
    // One entry for each call of get_planning_times, in order; an empty list shows that a run
    // ended before asking for times.
    std::vector<Tasks_planning::Run_input> runs;
    bool fail_times = false;
    Model::Planning_times times;                            ///< handed to every run
    std::vector<Tasks_planning::Deadline> build_deadlines;  ///< of each run's build
    /// Played as the build of each run, the fake's lock not held.
    std::function<void(const Tasks_status::Build_limit&)> while_building;
    std::atomic<bool> fail_actions{false};
};

/// What the planning thread handed to the solver.
struct Call {
    // References to the callbacks of the solver call in progress, so a Call is good only while its
    // script runs. The vectors are copies.
    const Model::Solution_callback& save;
    const Model::Progress_callback& progress;
    std::vector<int> kinds, counts;
    std::vector<bool> flags;
};

/// A solver that runs one script per run (the last one for later runs).
class Scripted {
public:
    using Script = std::function<void(const Call&)>;
    // At least one script is needed, since the choice in solver() takes the index of the last one
    // as its upper limit.
    explicit Scripted(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}

    // The returned function keeps a pointer to this object, so the Scripted must outlive the
    // planner that holds the function.
    Tasks_planning::Solver solver() {
        return [this](const Model::Solution_callback& save, const Model::Progress_callback& progress,
                      const std::vector<int>& kinds, const std::vector<int>& counts, const std::vector<bool>& flags,
                      const Model::Planning_times&, const Model::Trace_callback& trace,
                      Tasks_planning::Deadline deadline) {
            // The tests that compare the whole output have no such line in their lists, so they
            // also check that the solver's trace does not reach the log.
            trace("ignored");
            Call call{save, progress, kinds, counts, flags};
            Script script;
            {
                std::lock_guard g(mutex_);
                calls_.push_back({nullptr, nullptr, kinds, counts, flags, deadline});
                // The call just recorded selects the script. With two scripts, call 1 runs the
                // first, and calls 2, 3 and later run the second.
                script = scripts_[std::min(calls_.size(), scripts_.size()) - 1];
            }
            // Run with the mutex released: a script may wait for the test thread, which must still
            // be able to read calls().
            script(call);
            // Reached only if the script returns. When a callback throws to end the run, the
            // exception passes through the script and no outcome is given.
            return outcome.load();
        };
    }
    /// What every run's solver says of its end.
    std::atomic<Model::Outcome> outcome{Model::Outcome::optimum_proved};
    // What is kept of a call after it has ended: copies of its arguments and its deadline, with
    // nothing in place of the callbacks, which do not outlive it.
    struct Recorded {
        void* unused1;
        void* unused2;
        std::vector<int> kinds, counts;
        std::vector<bool> flags;
        Tasks_planning::Deadline deadline;
    };
    std::vector<Recorded> calls() {
        std::lock_guard g(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<Script> scripts_;
    std::vector<Recorded> calls_;
};

/// "HH:MM:SS.mmm [deliberative] " at the start of a log line.
bool has_stamp(const std::string& line) {
    // A # stands for one digit, and any other character must match as it is.
    const std::string pattern = "##:##:##.### [deliberative] ";
    // A line shorter than the stamp is turned away before the loop indexes it. The cast in the
    // loop is needed because std::isdigit is undefined for negative char values.
    if (line.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i])
            return false;
    return true;
}

/// Lines of the output, the stamp of log lines replaced by "[log] ".
std::vector<std::string> lines_of(const std::string& text) {
    // Must be the length of the pattern in has_stamp, 28 characters, or the cut would take too
    // much or too little. "12:34:56.789 [deliberative] End solver" becomes "[log] End solver".
    const std::size_t stamp_size = std::string("##:##:##.### [deliberative] ").size();
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline keeps empty lines in the middle, which the test without aircraft relies on, and adds
    // none after the final newline.
    for (std::string line; std::getline(in, line);)
        lines.push_back(has_stamp(line) ? "[log] " + line.substr(stamp_size) : line);
    return lines;
}

class Planning : public ::testing::Test {
protected:
    /// One planning run started like the console starts it, to its end.
    void run(std::vector<Scripted::Script> scripts, Model::Outcome outcome = Model::Outcome::optimum_proved) {
        // Assigning solver_ destroys the previous one, which an earlier planner may still point
        // at. A test that calls run() more than once must therefore reset planner_ first.
        solver_ = std::make_unique<Scripted>(std::move(scripts));
        solver_->outcome = outcome;
        planner_ = std::make_unique<Planner>(status, synchro, solver_->solver(), out);
        planner_->start_or_restart();
        // Once wait() returns the run is over, so the tests read the output, the status fields and
        // the plans without racing with it.
        planner_->wait();
    }
    std::vector<std::string> lines() const { return lines_of(out.str()); }
    long count_lines(const std::string& line) const {
        auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }
    std::vector<Scripted::Recorded> calls() { return solver_->calls(); }
    std::vector<std::vector<action>> plans() { return planner_->read_plans(status.acs); }
    // For a thread that does not hold the lock itself. On success the lock is given back at once,
    // so the check leaves nothing behind.
    bool lock_is_free() {
        if (!synchro.planning_lock.try_lock())
            return false;
        synchro.planning_lock.unlock();
        return true;
    }
    void set_flags(bool restart, bool end) {
        // Both flags change in one step, so the planner cannot see one without the other. Scripts
        // call this on the planning thread, which relies on the lock being free while the solver
        // runs.
        std::lock_guard g(synchro.planning_lock);
        synchro.restart_request = restart;
        synchro.end_request = end;
    }
    std::pair<bool, bool> flags() {
        std::lock_guard g(synchro.planning_lock);
        return {synchro.restart_request, synchro.end_request};
    }

    Tasks_synchro::Synchro synchro;
    Fake_status status;
    std::ostringstream out;
    std::unique_ptr<Scripted> solver_;
    std::unique_ptr<Planner> planner_;  // last: ends before what it uses
};

// Goals 0..3, stops 4 5, starts 6 7: aircraft 0 flies 6 -> 3 -> 1 -> 4,
// aircraft 1 flies 7 -> 0 -> 2 -> 5.
const Model::Solution two_routes{2, 4, 5, 1, 7, 6, 3, 0};

TEST_F(Planning, ARunLogsItsPhasesAndStoresEachAircraftsPlan) {
    status.set({aircraft("1", 2, false, 80), aircraft("2", 0, true, 120)},
               {search(0), identify(1), drop(2), search(3)});
    run({[](const Call& c) { c.save(two_routes); }});
    // The second line holds the balls of each aircraft, each number followed by a space. It is
    // printed straight to the output, without a stamp.
    EXPECT_THAT(lines(), ElementsAre("[log] starts planning", "2 0 ", "[log] Calling solver", "[log] End solver"));
    ASSERT_EQ(calls().size(), 1u);
    // One code for each goal in list order: 0 for a drop, 1 for a search, 2 for an identification.
    EXPECT_EQ(calls()[0].kinds, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(calls()[0].counts, (std::vector<int>{2, 0}));
    EXPECT_EQ(calls()[0].flags, (std::vector<bool>{false, true}));
    const auto& goals = status.goals;
    // Plans list the goal reached last at the front: aircraft 0 flies to 3 and then 1, and its
    // plan reads 1, 3. Each action carries the altitude of its own aircraft, 80 or 120.
    EXPECT_THAT(
        plans(),
        ElementsAre(
            ElementsAre(Tasks_status::action_of_goal(goals[1], 80), Tasks_status::action_of_goal(goals[3], 80)),
            ElementsAre(Tasks_status::action_of_goal(goals[2], 120), Tasks_status::action_of_goal(goals[0], 120))));
    EXPECT_FALSE(synchro.planning_active);
    EXPECT_TRUE(lock_is_free());
    // the run was started with the status's lists and asked times for them
    ASSERT_EQ(status.runs.size(), 1u);
    // The lists hold shared pointers, so equality here means the very same aircraft objects and
    // not just equal ones.
    EXPECT_EQ(status.runs[0].first, status.acs);
    EXPECT_EQ(status.runs[0].second, status.goals);
}

TEST_F(Planning, KindCodesFollowTheGoalsWhateverTheirOrder) {
    status.set({aircraft("1", 1, true)}, {identify(0), identify(1), drop(2), search(3), drop(4)});
    run({[](const Call&) {}});
    EXPECT_EQ(calls()[0].kinds, (std::vector<int>{2, 2, 0, 1, 0}));
}

TEST_F(Planning, WithoutAircraftTheSolverIsStillCalledAndNothingIsStored) {
    status.set({}, {identify(0), drop(1)});
    // With no aircraft there are no stops or starts, so a solution has only the two goal entries.
    // Saving it must do no harm although there is no plan to store.
    run({[](const Call& c) { c.save({1, 0}); }});
    EXPECT_THAT(lines(), ElementsAre("[log] starts planning", "", "[log] Calling solver", "[log] End solver"));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_TRUE(calls()[0].counts.empty());
}

TEST_F(Planning, WithoutGoalsEveryPlanIsEmpty) {
    status.set({aircraft("1", 1, true), aircraft("2", 1, true)}, {});
    // An old plan is put in place first, so finding it empty afterwards shows that the run
    // replaced it instead of leaving it alone.
    status.acs[0]->plan = {Tasks_status::action_of_goal(identify(3))};
    // Without goals the stops are nodes 0 and 1 and the starts 2 and 3, so each start leads
    // straight to its own stop.
    run({[](const Call& c) { c.save({3, 2, 0, 1}); }});
    EXPECT_THAT(plans(), ElementsAre(::testing::IsEmpty(), ::testing::IsEmpty()));
}

TEST_F(Planning, RestartWinsOverEndAndStartsAFreshRun) {
    status.set({aircraft("1", 1, true), aircraft("2", 1, true)}, {identify(0), identify(1), drop(2), drop(3)});
    bool resumed = false;
    run({[&](const Call& c) {
             status.set({aircraft("9", 3, false)}, {search(5)});
             // Both requests are pending when progress is called. The restart must win, and the
             // call must not return, so resumed stays false.
             set_flags(true, true);
             c.progress(0);
             resumed = true;
         },
         [](const Call& c) {
             c.save({1, 2, 0});
         }});
    EXPECT_FALSE(resumed);
    // The end request is cleared along with the restart; left pending, it would end the fresh run
    // at its first callback.
    EXPECT_EQ(flags(), std::make_pair(false, false));
    // The first run has no "End solver" line, as it was cut short. The 3 in the second run is the
    // ball count of aircraft 9, which shows that the lists were read anew.
    EXPECT_THAT(lines(), ElementsAre("[log] starts planning", "1 1 ", "[log] Calling solver", "--Restart planning--",
                                     "[log] starts planning", "3 ", "[log] Calling solver", "[log] End solver"));
    // The one goal of the second run is a search, code 1, in contrast to the four goals of the
    // first.
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1].kinds, std::vector<int>{1});
    EXPECT_EQ(planner_->read_plans(status.acs)[0], std::vector<action>{Tasks_status::action_of_goal(search(5), 50)});
    EXPECT_TRUE(lock_is_free());
    EXPECT_FALSE(synchro.planning_active);
}

TEST_F(Planning, ARestartSeenInSaveStoresNothingOfThatSolution) {
    status.set({aircraft("1", 1, true)}, {identify(0)});
    run({[&](const Call& c) {
             // The request is already there when save is called, so save must look at it before
             // storing. The second script saves nothing, so a plan found later could only come
             // from this solution.
             set_flags(true, false);
             c.save({1, 2, 0});
         },
         [](const Call&) {}});
    EXPECT_THAT(plans(), ElementsAre(::testing::IsEmpty()));
    EXPECT_EQ(count_lines("--Restart planning--"), 1);
}

TEST_F(Planning, AnEndRequestEndsTheRunOnceAndLeavesPlanningActive) {
    status.set({aircraft("1", 1, true)}, {identify(0)});
    bool resumed = false;
    run({[&](const Call& c) {
        // Saved before the request, so this plan must survive the end of the run; the last check
        // of the test looks for it.
        c.save({1, 2, 0});
        set_flags(false, true);
        c.progress(0);
        resumed = true;
    }});
    EXPECT_FALSE(resumed);
    EXPECT_THAT(lines(), ElementsAre("[log] starts planning", "1 ", "[log] Calling solver", "--End planning--"));
    // An ended run leaves this flag set, unlike a finished or failed one. Whether the thread still
    // runs is therefore asked of running(), which is false here.
    EXPECT_TRUE(synchro.planning_active);
    EXPECT_EQ(flags(), std::make_pair(false, false));
    EXPECT_TRUE(lock_is_free());
    EXPECT_FALSE(planner_->running());
    EXPECT_EQ(plans()[0].size(), 1u);
}

TEST_F(Planning, ARequestAfterTheLastCallbackIsNotSeen) {
    status.set({aircraft("1", 1, true)}, {identify(0)});
    run({[&](const Call& c) {
        // The request comes after the last callback, so nothing in this run looks at it. The run
        // finishes normally and the flag stays pending.
        c.progress(0);
        set_flags(false, true);
    }});
    EXPECT_EQ(lines().back(), "[log] End solver");
    EXPECT_EQ(flags(), std::make_pair(false, true));
}

struct Failing_run {
    const char* name;
    // The status is passed in because the table is built before any fixture exists, so a script
    // cannot capture it.
    std::function<void(const Call&, Fake_status&)> script;
};

class Failures : public Planning, public ::testing::WithParamInterface<Failing_run> {};

TEST_P(Failures, TakeTheErrorPathKeepStoredPlansAndReleaseTheLock) {
    status.set({aircraft("1", 1, true)}, {identify(0), identify(1)});
    // first a good solution: aircraft 0 flies 4 -> 1 -> 0 -> 2
    run({[&](const Call& c) {
        // The good plan is stored first, so the check at the end can tell whether the failure kept
        // it, changed it or emptied it.
        c.save({2, 0, 3, 1});
        GetParam().script(c, status);
    }});
    // A failure in the solver phase logs its own line and then the usual end line, so "End solver"
    // alone does not mean success.
    EXPECT_THAT(lines(), ElementsAre("[log] starts planning", "1 ", "[log] Calling solver",
                                     "[log] Solver exited, cleaning the mess", "[log] End solver"));
    EXPECT_TRUE(lock_is_free());
    EXPECT_FALSE(synchro.planning_active);
    // Goal 0 is reached last and therefore stands first. This is the plan of the good solution,
    // untouched by the failing step after it.
    EXPECT_EQ(plans()[0], (std::vector<action>{Tasks_status::action_of_goal(identify(0), 50),
                                               Tasks_status::action_of_goal(identify(1), 50)}));
    EXPECT_EQ(planner_->last_run().end, Tasks_planning::Run_end::failed);
}

// The causes fall into four groups: solutions that are not routes, an action that cannot be made,
// an error of the solver itself, and a thrown int. The last is no std::exception, so only a
// handler for everything catches it.
const Failing_run failing_runs[] = {
    {"node_outside",
     [](const Call& c, Fake_status&) {
         // Start 3 leads to node 9, but one aircraft and two goals make only the nodes 0 to 3.
         c.save({2, 0, 3, 9});
     }},
    {"negative_node",
     [](const Call& c, Fake_status&) {
         c.save({2, 0, 3, -1});
     }},
    {"endless_route",
     [](const Call& c, Fake_status&) {
         // From start 3 the walk goes 0, 1, 0, 1 and never meets stop 2; without a limit on its
         // steps it would not end.
         c.save({1, 0, 3, 0});
     }},
    {"short_solution",
     [](const Call& c, Fake_status&) {
         // Three entries where four nodes need four.
         c.save({2, 0, 3});
     }},
    {"action_fails",
     [](const Call& c, Fake_status& status) {
         // The routes are valid here and the conversion to actions fails, so the new plan must be
         // complete before it replaces the stored one.
         status.fail_actions = true;
         c.save({2, 0, 3, 1});
     }},
    {"solver_fails", [](const Call&, Fake_status&) { throw errors::Failure("solver"); }},
    {"foreign_error", [](const Call&, Fake_status&) { throw 42; }},
};

// The name of each case becomes part of the test's name, where only letters, digits and
// underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Causes, Failures, ::testing::ValuesIn(failing_runs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Planning, AnErrorBeforeTheSolverIsReportedAndClearsPlanningActive) {
    status.set({aircraft("1", 1, true)}, {identify(0)});
    // The failure comes while the times are built, before the solver is called. It is told on the
    // error stream, not in the planning log.
    status.fail_times = true;
    ::testing::internal::CaptureStderr();
    run({[](const Call&) {}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tasks_planning: Failure: no times\n");
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(synchro.planning_active);
    EXPECT_FALSE(planner_->running());
    // A run that fails this early still counts: it has a number and an ending of its own.
    EXPECT_EQ(planner_->last_run().number, 1);
    EXPECT_EQ(planner_->last_run().end, Tasks_planning::Run_end::failed);
}

TEST_F(Planning, AMissionBeyondTheMemoryCapIsRefusedBeforeItsTimesAreBuilt) {
    // 20,000 goals for 3 aircraft: about 18 GB of tables, beyond what any
    // machine's cap allows (a quarter of its memory, at most 4 GiB).
    Tasks_status::Goal_list many;
    // With 3 stops and 3 starts this makes 20006 nodes, about 400 million legs for each aircraft.
    // As doubles, three such matrices alone take some 9.6 GB.
    for (int k = 0; k < 20000; ++k)
        many.push_back(identify(k));
    status.set({aircraft("1", 1, true), aircraft("2", 1, true), aircraft("3", 1, true)}, many);
    ::testing::internal::CaptureStderr();
    run({[](const Call&) {}});
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Only the fixed parts of the message are compared, because the cap depends on the memory of
    // the machine.
    EXPECT_THAT(said, ::testing::StartsWith("Tasks_planning: Failure: too large to plan: 20000 goals and 3 aircraft "
                                            "need about "));
    EXPECT_THAT(said, ::testing::HasSubstr(" MB, above the cap of "));
    EXPECT_TRUE(status.runs.empty());  // no times asked for
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(planner_->last_run().end, Tasks_planning::Run_end::failed);
}

TEST_F(Planning, StartOrRestartRequestsARestartOfARunningRun) {
    status.set({aircraft("1", 1, true)}, {identify(0)});
    std::promise<void> entered, go_on;
    // The script waits on this future, which holds the first run inside the solver until the test
    // lets it go.
    auto released = go_on.get_future().share();
    // Built by hand because run() waits for the end of the run, which this script would hold off
    // forever. The second script is needed too, as setting the promise a second time would throw.
    solver_ = std::make_unique<Scripted>(std::vector<Scripted::Script>{[&](const Call& c) {
                                                                           entered.set_value();
                                                                           released.wait();
                                                                           c.progress(0);
                                                                       },
                                                                       [](const Call&) {}});
    planner_ = std::make_unique<Planner>(status, synchro, solver_->solver(), out);
    planner_->start_or_restart();
    entered.get_future().wait();
    EXPECT_TRUE(planner_->running());
    // With a run in progress this starts no second thread but sets the restart flag. The check
    // that follows is free of races, since the held script cannot reach a callback before go_on is
    // set.
    planner_->start_or_restart();
    EXPECT_EQ(flags(), std::make_pair(true, false));
    go_on.set_value();
    planner_->wait();
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(count_lines("--Restart planning--"), 1);
    EXPECT_EQ(lines().back(), "[log] End solver");
}

// --- the plan walk alone

std::function<action(std::size_t)> action_of(const Tasks_status::Goal_list& goals) {
    // The function refers to the list instead of copying it, so the list must outlive it.
    return [&goals](std::size_t k) { return Tasks_status::action_of_goal(goals[k]); };
}

/// Times where every leg of aircraft a from node i to node j is distinct:
/// 100 a + 10 i + j seconds.
Model::Planning_times numbered_times(std::size_t acs, std::size_t nodes) {
    // The digits of a sum tell which legs went into it: aircraft 1 from node 7 to node 0 is 100 +
    // 70 + 0 = 170 seconds. Times stay distinct while there are at most ten nodes.
    Model::Planning_times t;
    t.seconds.assign(acs, std::vector<std::vector<double>>(nodes, std::vector<double>(nodes)));
    for (std::size_t a = 0; a < acs; ++a)
        for (std::size_t i = 0; i < nodes; ++i)
            for (std::size_t j = 0; j < nodes; ++j)
                t.seconds[a][i][j] = 100.0 * a + 10.0 * i + j;
    return t;
}

TEST(Longest_route_of, SumsEachAircraftsLegsFromStartToStopAndTakesTheLongest) {
    using Tasks_planning::longest_route_of;
    // two_routes: aircraft 0 flies 6 -> 3 -> 1 -> 4, aircraft 1 7 -> 0 -> 2 -> 5.
    EXPECT_EQ(longest_route_of(two_routes, numbered_times(2, 8), 4, 2), std::max(63.0 + 31 + 14, 170.0 + 102 + 125));
    // Goals 0 1, stops 2 3, starts 4 5: aircraft 0 flies 4 -> 0 -> 1 -> 2,
    // aircraft 1 serves nothing and still flies its leg 5 -> 3, the longer.
    EXPECT_EQ(longest_route_of({1, 2, 5, 4, 0, 3}, numbered_times(2, 6), 2, 2), 100.0 + 53);
    // Without goals each aircraft flies from its start to its stop: 2 -> 0, 3 -> 1.
    EXPECT_EQ(longest_route_of({3, 2, 0, 1}, numbered_times(2, 4), 0, 2), 131.0);
    EXPECT_EQ(longest_route_of({1, 0}, {}, 2, 0), std::nullopt);  // no aircraft
    // Times that do not fit the nodes tell nothing.
    EXPECT_EQ(longest_route_of(two_routes, {}, 4, 2), std::nullopt);
    // Four goals and two aircraft make 4 + 2 * 2 = 8 nodes, so a matrix of 7 does not fit.
    EXPECT_EQ(longest_route_of(two_routes, numbered_times(2, 7), 4, 2), std::nullopt);
    // Three matrices for two aircraft are neither one for each nor a single one for all, so no
    // time is given.
    EXPECT_EQ(longest_route_of(two_routes, numbered_times(3, 8), 4, 2), std::nullopt);
    // One matrix is read as the one for all (aircraft 1's legs 70 + 2 + 25).
    EXPECT_EQ(longest_route_of(two_routes, numbered_times(1, 8), 4, 2), 63.0 + 31 + 14);
    // A solution that is not a set of routes is refused as by plan_of_solution.
    EXPECT_THROW(longest_route_of({2, 0, 3, 9}, numbered_times(1, 4), 2, 1), errors::InvalidArgument);
    // Start 3 leads to 0, then 1, then 0 again, and stop 2 is never reached.
    EXPECT_THROW(longest_route_of({1, 0, 3, 0}, numbered_times(1, 4), 2, 1), errors::InvalidArgument);
}

TEST_F(Planning, TheRunIsRecordedWithItsBestLongestRouteAndHowItEnded) {
    using Tasks_planning::Run_end;
    // aircraft 1 flies every goal: 7 -> 0 -> 1 -> 2 -> 3 -> 5; aircraft 0 nothing: 6 -> 4
    const Model::Solution one_flies_all{1, 2, 3, 5, 7, 6, 4, 0};
    // In one_flies_all aircraft 1 needs 641 seconds and aircraft 0 only 64 for its leg from 6 to
    // 4, so 641 is the longest. Sharing the goals brings the longest down to 397.
    const double all = 170 + 101 + 112 + 123 + 135, shared = 170 + 102 + 125;  // two_routes: 108 and 397
    struct run_case {
        const char* name;
        std::vector<Scripted::Script> scripts;
        Model::Outcome outcome;
        long number;
        std::optional<double> best;
        Run_end end;
    };
    // Saves 641 first and 397 second, so the report must move on to the later and shorter of the
    // two.
    auto better = [&](const Call& c) {
        c.save(one_flies_all);
        c.save(two_routes);
    };
    const run_case cases[] = {
        {"proved", {better}, Model::Outcome::optimum_proved, 1, shared, Run_end::optimum_proved},
        {"time limit", {better}, Model::Outcome::time_limit_reached, 1, shared, Run_end::time_limit_reached},
        {"no solution", {[](const Call&) {}}, Model::Outcome::optimum_proved, 1, std::nullopt, Run_end::optimum_proved},
        {"ended",
         {[&](const Call& c) {
             c.save(one_flies_all);
             set_flags(false, true);
             // progress sees the request and does not return, so the outcome given for this case
             // is never used; the ending must be "ended" with the 641 already saved.
             c.progress(0);
         }},
         Model::Outcome::optimum_proved,
         1,
         all,
         Run_end::ended},
        // The new run's report starts afresh: nothing of the best of the
        // run it replaced.
        {"restarted",
         {[&](const Call& c) {
              c.save(one_flies_all);
              set_flags(true, false);
              c.progress(0);
          },
          [](const Call&) {}},
         Model::Outcome::time_limit_reached,
         2,
         std::nullopt,
         Run_end::time_limit_reached},
        {"failed",
         {[&](const Call& c) {
             c.save(one_flies_all);
             throw errors::Failure("solver");
         }},
         Model::Outcome::optimum_proved,
         1,
         all,
         Run_end::failed},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the old planner before run() replaces the solver it points at. A new planner also
        // numbers its runs from 1, which is why only the restarted case expects 2.
        planner_.reset();
        status.set({aircraft("1", 2, true), aircraft("2", 2, true)}, {search(0), identify(1), drop(2), search(3)});
        // Eight nodes fit the four goals and two aircraft; with times that do not fit, no longest
        // route could be reported.
        status.times = numbered_times(2, 8);
        ::testing::internal::CaptureStderr();
        // Read from the steady clock in seconds, the same scale as the start and finish in the
        // report, so that the three can be put in order.
        const double before =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        run(c.scripts, c.outcome);
        ::testing::internal::GetCapturedStderr();
        const Tasks_planning::Run_report r = planner_->last_run();
        EXPECT_EQ(r.number, c.number);
        // Exact comparison works because the legs are small whole numbers, which doubles add
        // without rounding. An empty optional equals only another empty one.
        EXPECT_EQ(r.best_longest_route, c.best);
        EXPECT_EQ(r.end, c.end);
        EXPECT_LE(before, r.started);
        EXPECT_LE(r.started, r.finished);
    }
}

TEST_F(Planning, WhileTheSolverSearchesTheRunIsRunningWithItsBestSoFar) {
    status.set({aircraft("1", 2, true), aircraft("2", 2, true)}, {search(0), identify(1), drop(2), search(3)});
    status.times = numbered_times(2, 8);
    std::vector<Tasks_planning::Run_report> seen;
    run({[&](const Call& c) {
        // Asked from inside the solver call, on the planning thread itself, so last_run() must not
        // wait for anything that is held while the solver runs.
        seen.push_back(planner_->last_run());
        c.save({1, 2, 3, 4, 7, 6, 0, 5});  // 6 -> 0 -> 1 -> 2 -> 3 -> 4 (130 s) and 7 -> 5 (175 s)
        seen.push_back(planner_->last_run());
    }});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].number, 1);
    EXPECT_EQ(seen[0].end, Tasks_planning::Run_end::running);
    EXPECT_EQ(seen[0].best_longest_route, std::nullopt);
    // The longest route belongs to the aircraft that serves nothing: its single leg of 175 seconds
    // exceeds the 130 of the aircraft with all four goals.
    EXPECT_EQ(seen[1].best_longest_route, 175.0);
    EXPECT_EQ(seen[1].end, Tasks_planning::Run_end::running);
}

TEST(Plan_of_solution, ActionsOfTheWalkGoFrontFirstAndStartNodesAddNothing) {
    Tasks_status::Goal_list goals{identify(0), identify(1), drop(2), search(3)};
    auto act = action_of(goals);
    // Aircraft 0 flies 6, 3, 1, 4. Only nodes below 4 are goals, so the walk yields 3 and 1, and
    // the plan turns them round.
    EXPECT_EQ(Tasks_planning::plan_of_solution(two_routes, 4, 2, 0, act), (std::vector<action>{act(1), act(3)}));
    EXPECT_EQ(Tasks_planning::plan_of_solution(two_routes, 4, 2, 1, act), (std::vector<action>{act(2), act(0)}));
    // 6 -> 7 (another start) -> 2 -> 5 (another aircraft's stop ends the walk)
    Model::Solution through{0, 0, 5, 0, 0, 0, 7, 2};
    EXPECT_EQ(Tasks_planning::plan_of_solution(through, 4, 2, 0, act), std::vector<action>{act(2)});
}

struct Bad_walk {
    const char* name;
    Model::Solution solution;
    const char* text;
};

class Bad_walks : public ::testing::TestWithParam<Bad_walk> {};

TEST_P(Bad_walks, AreErrorsNotEndlessOrOutOfBounds) {
    // Two goals and one aircraft, so each solution below is read against 2 + 2 * 1 = 4 nodes.
    Tasks_status::Goal_list goals{identify(0), identify(1)};
    // The matcher itself calls the lambda and compares the whole message, so rewording an error in
    // plan_of_solution means changing the table as well.
    EXPECT_THAT([&] { Tasks_planning::plan_of_solution(GetParam().solution, 2, 1, 0, action_of(goals)); },
                ThrowsMessage<errors::InvalidArgument>(StrEq(GetParam().text)));
}

// goals 0 1, stop 2, start 3
const Bad_walk bad_walks[] = {
    {"too_large", {2, 7, 3, 1}, "Tasks_planning.plan_of_solution: node 7 outside the arrays"},
    {"first_step", {2, 0, 3, -2}, "Tasks_planning.plan_of_solution: node -2 outside the arrays"},
    {"cycle", {1, 0, 3, 0}, "Tasks_planning.plan_of_solution: route of aircraft 0 never reaches a stop node"},
    {"start_to_itself", {1, 0, 3, 3}, "Tasks_planning.plan_of_solution: route of aircraft 0 never reaches a stop node"},
    {"size", {1, 0, 3}, "Tasks_planning.plan_of_solution: solution of 3 nodes for 4 nodes"},
};

INSTANTIATE_TEST_SUITE_P(Solutions, Bad_walks, ::testing::ValuesIn(bad_walks),
                         [](const auto& info) { return std::string(info.param.name); });

// --- threads

TEST(Planning_threads, ManyRestartsAndEndsWhileAnotherThreadReadsPlans) {
    Tasks_synchro::Synchro synchro;
    Fake_status status;
    status.set({aircraft("1", 4, true), aircraft("2", 4, true)}, {identify(0), identify(1), drop(2)});
    // goals 0 1 2, stops 3 4, starts 5 6: everything on aircraft 0, or on 1
    const Model::Solution on_first{1, 2, 3, 6, 5, 0, 4}, on_second{1, 2, 4, 6, 5, 3, 0};
    // Each run switches 200 times between all goals on one aircraft and all on the other, with a
    // chance to see a request at both callbacks. A run that meets none simply finishes.
    Scripted solver({[&](const Call& c) {
        for (int i = 0; i < 200; ++i) {
            c.save(i % 2 ? on_first : on_second);
            c.progress(i);
        }
    }});
    std::ostringstream out;
    std::atomic<bool> stop_reading{false};
    std::atomic<long> reads{0};
    {
        // The planner lives in a block of its own, so its thread is gone before the output and the
        // lock are examined below.
        Planner planner(status, synchro, solver.solver(), out);
        auto acs = status.acs;
        std::thread reader([&] {
            while (!stop_reading) {
                // Both plans are read in one call. Each stored solution gives 3 and 0 or 0 and 3
                // actions, so any other mix, such as 3 and 3, would mean a read halfway through a
                // store.
                auto plans = planner.read_plans(acs);
                // the plans of both aircraft change together
                bool consistent = (plans[0].empty() && plans[1].empty()) ||
                                  (plans[0].size() == 3 && plans[1].empty()) ||
                                  (plans[0].empty() && plans[1].size() == 3);
                EXPECT_TRUE(consistent);
                ++reads;
            }
        });
        std::mt19937 rng(7);
        for (int i = 0; i < 300; ++i) {
            // Half of the draws start or restart, a quarter ask for the end and a quarter wait.
            // The pause of up to 499 microseconds varies where in a run each request lands.
            switch (rng() % 4) {
            case 0:
                planner.request_end();
                break;
            case 1:
                planner.wait();
                break;
            default:
                planner.start_or_restart();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        }
        // A last end request, then wait, so no run goes on. The reader is stopped and joined after
        // that but inside the block, because it uses the planner.
        planner.request_end();
        planner.wait();
        stop_reading = true;
        reader.join();
        EXPECT_FALSE(planner.running());
    }
    EXPECT_GT(reads, 0);
    // Taking the lock proves that no run ended while holding it, whichever way it was cut short.
    EXPECT_TRUE(synchro.planning_lock.try_lock());
    synchro.planning_lock.unlock();
    auto lines = lines_of(out.str());
    // Makes sure that the random requests did hit a running run at least once; otherwise the test
    // would have shown little.
    EXPECT_GT(std::count(lines.begin(), lines.end(), "--Restart planning--"), 0);
}

Mission::mission random_mission(int goals, unsigned seed) {
    // Aircraft 1, 2 and 3 fly at 12, 14 and 16 with two balls each, and only the first has no
    // video. Every third goal is a drop, so 30 goals include 10 drops against 6 balls.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-1500, 1500);
    Mission::mission m;
    for (int a = 0; a < 3; ++a) {
        Mission::aircraft ac;
        ac.id = std::to_string(a + 1);
        ac.air_speed = 12 + 2 * a;
        ac.alt = 100;
        ac.radius = 60;
        ac.sensors.balls = 2;
        ac.sensors.video = a != 0;
        m.aircrafts.push_back(ac);
    }
    for (int k = 0; k < goals; ++k) {
        Mission::waypoint w = wp("w" + std::to_string(k), coord(rng), coord(rng));
        if (k % 3 == 0)
            m.goals.push_back(Mission::Drop{w, 0.5, 1 + k % 4});
        else
            m.goals.push_back(Mission::Identify{w, 0.5, 1 + k % 5});
    }
    return m;
}

TEST(Planning_threads, TheChangeCallbackTellsOfEachSolutionAndOfTheRunsEnd) {
    // What the callback sees when it runs: how many solutions were stored
    // and whether planning has settled once the callback has let go.
    Tasks_synchro::Synchro synchro;
    Fake_status status;
    status.set({aircraft("1", 1, true)}, {identify(0), drop(1)});
    std::mutex mutex;
    // Filled by the callback on the planning thread, hence the mutex, which the test takes as well
    // when it reads the list.
    std::vector<std::size_t> stored_when_told;
    std::atomic<std::size_t> stored{0};
    // The count goes up only after save has returned. A callback made from within save therefore
    // sees 0 and then 1, and the one at the end of the thread sees 2.
    Scripted solver({[&](const Call& c) {
        c.save({2, 0, 3, 1});  // start 3 -> goal 1 -> goal 0 -> stop 2
        ++stored;
        c.save({2, 3, 1, 0});  // start 3 -> goal 0 -> stop 2; goal 1 unserved
        ++stored;
    }});
    std::ostringstream out;
    Planner planner(status, synchro, solver.solver(), out, [&] {
        std::lock_guard g(mutex);
        stored_when_told.push_back(stored);
    });
    // A planner that has never been started counts as settled.
    EXPECT_TRUE(planner.settled());
    planner.start_or_restart();
    planner.wait();
    EXPECT_TRUE(planner.settled());
    std::lock_guard g(mutex);
    // Told after each solution was stored (before the script counted it),
    // then once more when the thread ended.
    EXPECT_THAT(stored_when_told, ElementsAre(0u, 1u, 2u));
}

TEST(Planning_threads, NotSettledWhileARunGoesOnOrARestartIsAskedFor) {
    Tasks_synchro::Synchro synchro;
    Fake_status status;
    status.set({aircraft("1", 1, true)}, {identify(0)});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> solving;
    Scripted solver({[&](const Call&) {
        // Tells the test thread that the solver has been reached; the script then stays there
        // until release is set, so the run surely goes on during the first check.
        solving.set_value();
        released.wait();
    }});
    std::ostringstream out;
    Planner planner(status, synchro, solver.solver(), out);
    planner.start_or_restart();
    solving.get_future().wait();
    EXPECT_FALSE(planner.settled());
    release.set_value();
    planner.wait();
    {
        std::lock_guard g(synchro.planning_lock);
        synchro.restart_request = true;  // asked for after the run's last callback
    }
    // No run is in progress any more, but the pending request alone keeps the planner unsettled.
    EXPECT_FALSE(planner.settled());
}

TEST_F(Planning, TheSolverIsGivenWhatIsLeftOfTheRunsBudgetAfterTheBuild) {
    status.set({aircraft("1", 1, true)}, {identify(0)});
    // The build takes at least 30 ms. A deadline counted anew from the end of the build would
    // differ from the build's own by at least that much.
    status.while_building = [](const Tasks_status::Build_limit&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    const auto before = std::chrono::steady_clock::now();
    run({[](const Call&) {}});
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(calls().size(), 1u);
    ASSERT_EQ(status.build_deadlines.size(), 1u);
    // One deadline for the build and the search: the run's start and its
    // budget (5 s by default).
    EXPECT_EQ(calls()[0].deadline, status.build_deadlines[0]);
    // The run starts at some moment between before and after, so its start plus the budget must
    // lie between these two limits.
    EXPECT_GE(calls()[0].deadline, before + Tasks_planning::default_budget);
    EXPECT_LE(calls()[0].deadline, after + Tasks_planning::default_budget);
}

TEST_F(Planning, ARestartRequestSeenWhileBuildingEndsTheBuildAndStartsAFreshRun) {
    status.set({aircraft("1", 1, true)}, {identify(0)});
    int builds = 0;
    status.while_building = [&](const Tasks_status::Build_limit& limit) {
        // The fresh run builds its times through the same hook; returning here lets it go on to
        // the solver.
        if (++builds > 1)
            return;
        set_flags(true, false);
        // check() must see the request just set and leave by an exception, so the line after it is
        // reached only if it did not.
        limit.check();
        ADD_FAILURE() << "the build went on after the restart request";
    };
    run({[](const Call& c) { c.save({1, 2, 0}); }});
    // The first run shows no "Calling solver" line, since it was stopped while its times were
    // still being built.
    EXPECT_THAT(lines(), ElementsAre("[log] starts planning", "1 ", "--Restart planning--", "[log] starts planning",
                                     "1 ", "[log] Calling solver", "[log] End solver"));
    EXPECT_EQ(calls().size(), 1u);  // only the fresh run reached the solver
    // Both runs asked for times, although only the second got as far as the solver.
    EXPECT_EQ(status.runs.size(), 2u);
    EXPECT_EQ(flags(), std::make_pair(false, false));
    EXPECT_TRUE(lock_is_free());
}

TEST(Planning_threads, ARunWhoseBudgetIsSpentInTheBuildFailsWithItsLineAndNothingReachesTheSolver) {
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status status(random_mission(30, 3));
    std::ostringstream out;
    Scripted solver({[](const Call&) {}});
    // A budget of zero puts the deadline at the start of the run, so the real build is late from
    // the outset. The empty braces stand for no change callback.
    Planner planner(status, synchro, solver.solver(), out, {}, std::chrono::milliseconds(0));
    ::testing::internal::CaptureStderr();
    planner.start_or_restart();
    planner.wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Tasks_planning: Failure: out of time building the planning times of 30 goals and 3 aircraft "
              "(budget 0 s)\n");
    EXPECT_TRUE(solver.calls().empty());
    // The second line, with the balls, may be anything; what counts is that no third line follows,
    // so the solver phase was never entered.
    EXPECT_THAT(lines_of(out.str()), ElementsAre("[log] starts planning", ::testing::_));
    EXPECT_FALSE(synchro.planning_active);
    EXPECT_EQ(planner.last_run().end, Tasks_planning::Run_end::failed);
    for (const auto& plan : planner.read_plans(status.aircraft()))
        EXPECT_TRUE(plan.empty());
}

TEST_F(Planning, ARunWhoseSearchHasNoTimeForItsFirstPlanFailsWithItsLine) {
    // 700 goals whose times the fake hands over at once, in a run of no
    // time at all: the solver cannot read them whole before it looks at
    // the clock, and stops there.
    const int g = 700, acs = 3, n = g + 2 * acs;
    Tasks_status::Goal_list many;
    for (int k = 0; k < g; ++k)
        many.push_back(identify(k));
    status.set({aircraft("1", 0, true), aircraft("2", 0, true), aircraft("3", 0, true)}, many);
    status.times.scores.assign(g, 1);
    // A single matrix serves all three aircraft. It has 706 rows and columns, close to half a
    // million legs to read.
    status.times.seconds.assign(1, std::vector<std::vector<double>>(n, std::vector<double>(n)));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            status.times.seconds[0][i][j] = std::abs(i - j);
    // The real solver with a budget of zero: the fake ignores the deadline while building, so it
    // is the search that first runs into it.
    planner_ = std::make_unique<Planner>(status, synchro, Tasks_planning::gecode_solver(), out,
                                         Tasks_planning::Change_callback{}, std::chrono::milliseconds(0));
    ::testing::internal::CaptureStderr();
    planner_->start_or_restart();
    planner_->wait();
    // This message starts differently from the ones about the build, because the failure arises in
    // the solver phase. That phase also adds its line to the planning log, which is checked next.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "decision: planning: Failure: out of time finding the first plan of 700 goals and 3 aircraft\n");
    EXPECT_EQ(count_lines("[log] Solver exited, cleaning the mess"), 1);
    EXPECT_FALSE(synchro.planning_active);
    EXPECT_EQ(planner_->last_run().end, Tasks_planning::Run_end::failed);
    for (const auto& plan : plans())
        EXPECT_TRUE(plan.empty());
}

TEST(Planning_threads, TheGecodeSolverRestartsAndEndsOnRequest) {
    Tasks_synchro::Synchro synchro;
    Mission::mission m = random_mission(30, 3);  // too large for the exact search: improved until the time limit
    Tasks_status::Status status(m);
    std::ostringstream out;
    Planner planner(status, synchro, Tasks_planning::gecode_solver(), out);
    // True once the planner has taken the pending requests, as it clears the flags when it acts on
    // them.
    auto seen = [&] {
        std::lock_guard g(synchro.planning_lock);
        return !synchro.restart_request && !synchro.end_request;
    };
    planner.start_or_restart();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Switched off in the second round, before its restart. Runs 1 and 2 can therefore use
        // aircraft 2, and runs 3 and 4 are planned without it.
        if (i == 1)
            status.set_available("2", false);
        planner.start_or_restart();
        // Waits until each restart has been taken. Two requests made before the planner looked
        // would merge into one, and the count of three below would not hold.
        while (!seen())
            std::this_thread::yield();
    }
    planner.request_end();
    planner.wait();
    auto lines = lines_of(out.str());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "--Restart planning--"), 3);
    EXPECT_EQ(lines.back(), "--End planning--");
    // the last runs planned without aircraft 2, whose plan stays as an
    // earlier run left it: only the plans of 1 and 3 share the goals
    auto plans = planner.read_plans(status.aircraft());
    // Only aircraft 1 and 3 took part in the last runs, so their plans together cannot list more
    // actions than there are goals.
    std::size_t served = plans[0].size() + plans[2].size();
    EXPECT_GT(served, 0u);
    EXPECT_LE(served, m.goals.size());
    for (const auto& a : plans[0])
        EXPECT_STREQ(Orders::name_of(a.order), "DROP");  // aircraft 1 has no video
    // The first start and three restarts make four runs, and the ending is that of the last one.
    EXPECT_EQ(planner.last_run().number, 4);
    EXPECT_EQ(planner.last_run().end, Tasks_planning::Run_end::ended);
}

TEST(Planning_threads, TheGecodeSolverTellsARunThatReachedItsTimeLimit) {
    Tasks_synchro::Synchro synchro;
    Tasks_status::Status status(random_mission(30, 3));  // too large for the exact search
    std::ostringstream out;
    Model::Options quick;
    // Far shorter than the default budget of the run, so it is this limit that ends the search.
    quick.time_limit = std::chrono::milliseconds(100);
    Planner planner(status, synchro, Tasks_planning::gecode_solver(quick), out);
    planner.start_or_restart();
    planner.wait();
    const Tasks_planning::Run_report run = planner.last_run();
    EXPECT_EQ(run.end, Tasks_planning::Run_end::time_limit_reached);
    // An assertion, because the next line reads the value and must not do so when there is none.
    ASSERT_TRUE(run.best_longest_route);
    EXPECT_GT(*run.best_longest_route, 0.0);
}

}  // namespace

namespace {

TEST(Planning_with_gecode, StoresTheBestPlansOfAMissionGoalReachedLastFirst) {
    Mission::mission m;
    Mission::aircraft filming, dropping;
    filming.id = "1";
    filming.air_speed = 20;
    filming.alt = 150;
    filming.radius = 50;
    filming.sensors.video = true;
    // A copy, so both aircraft share speed and radius, and with them the shape of the problem;
    // they differ in altitude and in what they carry.
    dropping = filming;
    dropping.id = "2";
    dropping.alt = 90;
    // No video and one ball: this aircraft can make the drop but not film, which leaves the other
    // two goals to aircraft 1.
    dropping.sensors = {false, 1};
    m.aircrafts = {filming, dropping};
    m.goals = {Mission::Identify{wp("E", -300, 1500), 0.5, 2}, Mission::Drop{wp("N", 0, 1000), 0.5, 3},
               Mission::Search{wp("a", -1000, 0), wp("b", -800, 0), wp("c", -800, 100), wp("d", -1000, 100), 0.5, 1}};
    Tasks_status::Status status(m);
    Tasks_synchro::Synchro synchro;
    std::ostringstream out;
    Planner planner(status, synchro, Tasks_planning::gecode_solver(), out);
    planner.start_or_restart();
    planner.wait();
    auto plans = planner.read_plans(status.aircraft());
    std::vector<std::vector<std::string>> lines(2);
    for (int a = 0; a < 2; ++a)
        for (const auto& act : plans[a])
            lines[a].push_back(Tasks_status::string_of_action(act));
    // aircraft 1 takes off north, flies the eight in the north first, then
    // sweeps the rectangle in the west on its way home (about 3500 m
    // against 4300 m the other way round): the plan lists the sweep first
    EXPECT_THAT(lines[0], ElementsAre("SCAN x1=-1000 y1=0 x2=-800 y2=100 z=150", "EIGHT x=-300 y=1500 z=150"));
    EXPECT_THAT(lines[1], ElementsAre("DROP x=0 y=1000 z=90"));
    EXPECT_EQ(lines_of(out.str()).back(), "[log] End solver");
    // Three goals: the exact search proves the best; its longest route is
    // the slower aircraft's, over the times of this run.
    const Tasks_planning::Run_report run = planner.last_run();
    EXPECT_EQ(run.end, Tasks_planning::Run_end::optimum_proved);
    // Builds the times again from the same aircraft and goals, so that the expected longest route
    // is worked out apart from the planner's own report.
    const Model::Planning_times times = Tasks_status::planning_times_of(status.aircraft(), m.goals);
    // Goals E 0, N 1, the rectangle 2; stops 3 4; starts 5 6.
    const auto& legs_of_1 = Model::matrix_of(times, 0);
    const auto& legs_of_2 = Model::matrix_of(times, 1);
    // The flight of aircraft 1 in flying order, from start 5 to E, the rectangle and stop 3, while
    // its plan lists these goals the other way round.
    const double first = legs_of_1[5][0] + legs_of_1[0][2] + legs_of_1[2][3];
    const double second = legs_of_2[6][1] + legs_of_2[1][4];
    ASSERT_TRUE(run.best_longest_route);
    // A small tolerance, because these times are not whole numbers and their sums may differ by
    // rounding.
    EXPECT_NEAR(*run.best_longest_route, std::max(first, second), 1e-6);
}

}  // namespace
