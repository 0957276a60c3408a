/*
 * Tests how Planning_link prints the plans of a mission and how it turns verdicts on aircraft into
 * availability changes and new planning runs. A Fixture joins the link to a real planner whose
 * Scripted solver returns a known plan, so the printed text and the number of aircraft in each run
 * can be compared exactly. Verdicts reach the link by a direct call or over a local bus bound to
 * it. Planning goes on in other threads, so a test that starts a run calls take() to wait for its
 * end before it checks the results.
 */
#include "decision/console/Planning_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "ivy/Bus.h"

// SKORVANE_SRC (the dictionary) is set by the global environment of
// Decision_gtk_test.cpp, in the same program.

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only the id differs between aircraft. The altitude of 50 comes back as z=50 in the expected plan
// lines.
Mission::aircraft aircraft(const std::string& id) {
    Mission::aircraft a;
    a.id = id;
    a.air_speed = 15.0;
    a.alt = 50.0;
    a.radius = 20.0;
    a.sensors.video = true;
    a.sensors.balls = 1;
    return a;
}

// The order of the goals matters: Scripted visits goal 0 and then goal 1, which gives the EIGHT at
// 100, 200 before the DROP at -30, 40. Ids may repeat, giving several records with one id.
Mission::mission mission_of(const std::vector<std::string>& ids) {
    Mission::mission m;
    for (const auto& id : ids)
        m.aircrafts.push_back(aircraft(id));
    m.goals.push_back(Mission::Identify{{"tower", 100, 200}, 0.9, 10});
    m.goals.push_back(Mission::Drop{{"camp", -30, 40}, 0.8, 5});
    return m;
}

/// A solver that stores one solution: every goal, in order, on the first
/// aircraft given; it records how many aircraft each run had.
struct Scripted {
    // Shared pointers, because solver() hands copies of them to its lambda: the planner's solver
    // and seen() then work on the same list, under the same mutex.
    std::shared_ptr<std::vector<std::size_t>> runs = std::make_shared<std::vector<std::size_t>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    Tasks_planning::Solver solver() const {
        return [runs = runs, mutex = mutex](const Model::Solution_callback& save, const Model::Progress_callback&,
                                            const std::vector<int>& kinds, const std::vector<int>& counts,
                                            const std::vector<bool>&, const Model::Planning_times&,
                                            const Model::Trace_callback&, Tasks_planning::Deadline) {
            {
                // Runs are recorded on a planning thread while the test may read them. The inner
                // scope frees the mutex before save is called.
                std::lock_guard held(*mutex);
                runs->push_back(counts.size());
            }
            const int g = static_cast<int>(kinds.size()), a = static_cast<int>(counts.size());
            // A run without aircraft is still recorded above, as 0, but saves no solution.
            if (a == 0)
                return Model::Outcome::optimum_proved;
            // s[n] is the node that follows n. Goals are 0 to g-1, then come the stop nodes from g
            // and the start nodes from g+a, one of each per aircraft. With g=2 and a=2 the loops
            // below build the single circuit 4, 0, 1, 2, 5, 3 and back to 4: aircraft 0 flies both
            // goals and aircraft 1 goes straight from its start 5 to its stop 3.
            Model::Solution s(g + 2 * a);
            int k = g + a;  // start node of aircraft 0
            for (int goal = 0; goal < g; ++goal)
                k = s[k] = goal;
            s[k] = g;  // stop node of aircraft 0
            // Each further aircraft is chained in behind the stop node of the one before it and
            // has an empty route.
            for (int i = 1; i < a; ++i)
                s[g + i - 1] = g + a + i, s[g + a + i] = g + i;
            s[g + a - 1] = g + a;  // back to the start of aircraft 0
            save(s);
            return Model::Outcome::optimum_proved;
        };
    }
    std::vector<std::size_t> seen() const {
        std::lock_guard held(*mutex);
        return *runs;
    }
};

/// A text buffer that the planning threads and the test may write at once,
/// as they do on std::cout.
class Locked_buffer : public std::stringbuf {
public:
    // Copies and clears under one lock, so text written by another thread in between can't be
    // lost.
    std::string take() {
        std::lock_guard held(mutex_);
        std::string text = str();
        str("");
        return text;
    }

protected:
    // The lock covers one write only: a line built from several insertions may still be mixed with
    // another thread's text.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard held(mutex_);
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        std::lock_guard held(mutex_);
        return std::stringbuf::overflow(c);
    }

private:
    std::recursive_mutex mutex_;  // xsputn of the base class calls overflow
};

// Members are built in the order declared below, not in the order of the initializer list: status
// needs synchro, the planner needs status, scripted and out, and the link needs them in turn.
// Destruction runs backwards, so the link and the planner go before what they were given.
struct Fixture {
    explicit Fixture(const std::vector<std::string>& ids)
        : status(mission_of(ids), synchro),
          planner(status, synchro, scripted.solver(), out),
          link(status, planner, out, [this] { ++verdicts_applied; }) {}
    /// What was printed since the last call, once no run goes on.
    std::string take() {
        planner.wait();
        return buffer.take();
    }
    // One flag per record, in the order of the ids given to the fixture.
    std::vector<bool> available() const {
        std::vector<bool> result;
        for (const auto& r : status.records())
            result.push_back(r.verdict == Tasks_status::Verdict::available);
        return result;
    }
    Scripted scripted;
    Tasks_synchro::Synchro synchro;
    Locked_buffer buffer;
    std::ostream out{&buffer};
    Tasks_status::Status status;
    Tasks_planning::Planner planner;
    int verdicts_applied = 0;
    Planning_link::Link link;
};

// The scripted plan is stored DROP, EIGHT (last-first): the walk flies the
// eight first.
const std::string plan_of_two_goals = "plan 1: EIGHT x=100 y=200 z=50; DROP x=-30 y=40 z=50";

// The match is exact and case-sensitive; a text that is no verdict gives nullopt, which is
// distinct from false.
TEST(Planning_link, VerdictAvailability) {
    EXPECT_EQ(Planning_link::availability_of("VALID"), true);
    EXPECT_EQ(Planning_link::availability_of("FAIL"), false);
    EXPECT_EQ(Planning_link::availability_of("LOST"), false);
    EXPECT_EQ(Planning_link::availability_of("valid"), std::nullopt);
    EXPECT_EQ(Planning_link::availability_of(""), std::nullopt);
}

TEST(Planning_link, PlanLines) {
    Tasks_status::action eight{Orders::Eight{1, 2, 3}, Mission::Identify{}};
    Tasks_status::action scan{Orders::Scan{-1, -2, 3, 4, 9}, Mission::Search{}};
    EXPECT_EQ(Planning_link::plan_line("2", {}), "plan 2: -");
    // Stored last-first, printed in the order flown.
    EXPECT_EQ(Planning_link::plan_line("2", {eight, scan}),
              "plan 2: SCAN x1=-1 y1=-2 x2=3 y2=4 z=9; EIGHT x=1 y=2 z=3");
    EXPECT_EQ(Planning_link::unavailable_line("03"), "plan 03: unavailable");
}

// planning_changed() returns whether it printed. The first call prints even though no plan exists
// yet, and a repeat without a change prints nothing.
TEST(Planning_link, PrintsTheBlockWhenItChangesOnly) {
    Fixture f({"1", "2"});
    EXPECT_TRUE(f.link.planning_changed());
    EXPECT_EQ(f.take(), "plan 1: -\nplan 2: -\n");  // the first block, before any plan
    EXPECT_FALSE(f.link.planning_changed());
    f.planner.start_or_restart();
    f.planner.wait();
    // Drops what the run itself printed, so that the next comparison sees only the block.
    f.take();
    EXPECT_TRUE(f.link.planning_changed());
    EXPECT_EQ(f.take(), plan_of_two_goals + "\nplan 2: -\n");
    EXPECT_FALSE(f.link.planning_changed());
    EXPECT_EQ(f.take(), "");
}

// Unavailable aircraft are left out of the next run, so the scripted plan moves to the first one
// still available: aircraft 2 after LOST 1, and aircraft 1 again after VALID 1.
TEST(Planning_link, VerdictsFromTheBusChangeAvailabilityAndRestartPlanning) {
    ivy::LocalHub hub;
    ivy::LocalBus own(hub, "vyx");
    ivy::LocalBus op(hub, "operator");
    Vexo::MessageClass vyx = Vexo::message_class("vyx", own);
    Fixture f({"1", "2", "3"});
    f.link.bind(vyx);
    auto available = [&] { return f.available(); };

    op.send("op LOST 1");
    EXPECT_THAT(f.take(), HasSubstr("[verdicts] LOST 1 from op\n"));
    EXPECT_THAT(available(), ElementsAre(false, true, true));
    EXPECT_THAT(f.scripted.seen(), ElementsAre(2u));  // a run with the two left
    f.link.planning_changed();
    EXPECT_EQ(f.take(), "plan 1: unavailable\nplan 2: EIGHT x=100 y=200 z=50; DROP x=-30 y=40 z=50\nplan 3: -\n");

    op.send("tool FAIL 2");
    // Waiting between the verdicts lets each run end before the next begins, so each leaves its
    // own entry in seen().
    f.take();
    op.send("tool VALID 1");
    f.take();
    EXPECT_THAT(available(), ElementsAre(true, false, true));
    // Aircraft 2 and 3, then 3 alone, then 1 and 3.
    EXPECT_THAT(f.scripted.seen(), ElementsAre(2u, 1u, 2u));
    f.link.planning_changed();
    EXPECT_EQ(f.take(), plan_of_two_goals + "\nplan 2: unavailable\nplan 3: -\n");
}

// One verdict changes both records with id 7, yet calls the callback once and starts one run, with
// aircraft 8 only.
TEST(Planning_link, AVerdictForEveryRecordOfTheId) {
    Fixture f({"7", "7", "8"});
    f.link.verdict("7", "FAIL", "vyx");
    f.take();
    EXPECT_THAT(f.available(), ElementsAre(false, false, true));
    EXPECT_EQ(f.verdicts_applied, 1);
    EXPECT_THAT(f.scripted.seen(), ElementsAre(1u));
}

// Ids are compared as text, so 01 doesn't match aircraft 1. A rejected verdict reports on stderr
// and leaves the output, the callback and the planner untouched.
TEST(Planning_link, UnknownAircraftOrMessageChangesNothing) {
    struct Case {
        const char* id;
        const char* message;
        const char* error;
    };
    const Case cases[] = {
        {"9", "LOST", "decision: LOST for unknown aircraft 9\n"},
        {"01", "VALID", "decision: VALID for unknown aircraft 01\n"},
        {"1", "READY", "decision: READY is not a verdict\n"},
    };
    Fixture f({"1"});
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        f.link.verdict(c.id, c.message, "op");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
    }
    EXPECT_EQ(f.take(), "");
    EXPECT_THAT(f.available(), ElementsAre(true));
    EXPECT_EQ(f.verdicts_applied, 0);
    EXPECT_TRUE(f.scripted.seen().empty());
}

TEST(Planning_link, UnreadableVerdictIsIgnored) {
    ivy::LocalHub hub;
    ivy::LocalBus own(hub, "vyx");
    ivy::LocalBus op(hub, "operator");
    Vexo::MessageClass vyx = Vexo::message_class("vyx", own);
    Fixture f({"1"});
    f.link.bind(vyx);
    ::testing::internal::CaptureStderr();
    op.send("op LOST 1 2");  // one field too many
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("incorrect number of fields"));
    EXPECT_THAT(f.available(), ElementsAre(true));
    EXPECT_TRUE(f.scripted.seen().empty());
}

TEST(Planning_link, ARestartThatNoRunSawStartsOne) {
    // A request set while a run was past its last callback outlives the run.
    Fixture f({"1"});
    {
        // The scope gives the lock back before planning_changed(), since the flag is cleared
        // during the calls that follow.
        std::lock_guard held(f.synchro.planning_lock);
        f.synchro.restart_request = true;
    }
    f.link.planning_changed();
    f.take();
    EXPECT_THAT(f.scripted.seen(), ElementsAre(1u));
    std::lock_guard held(f.synchro.planning_lock);
    EXPECT_FALSE(f.synchro.restart_request);
}

}  // namespace
