/*
 * Checks how a program ends: by its main function's result, by an escaping exception, by a signal,
 * or by a die frame from another agent on the bus. Shutdown::watch turns the last two into a call
 * of the given quit function and remembers which it was. Since those calls may arrive through
 * GLib's main loop, the tests run the default context until the effect shows.
 */
#include "program/Shutdown.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>

#include "PrivatePort.h"
#include "errors/Errors.h"

namespace {

using namespace std::chrono_literals;

/// Runs GLib's default context until `done` holds, for at most `limit`.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Past the deadline the condition gets one last look, as it may have come true since the
        // loop tested it.
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        // FALSE keeps the iteration from blocking, so the deadline is still checked when no event
        // comes. The 1 ms sleep then stops the loop from spinning.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

TEST(Shutdown, GuardedMainPrintsWhatEscapesAndGivesStatus2) {
    // The capture spans all three calls, so the exact match below also shows that the plain
    // results 0 and 3 print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Shutdown::guarded_main("environment", [] { return 0; }), 0);
    EXPECT_EQ(Shutdown::guarded_main("environment", [] { return 3; }), 3);
    EXPECT_EQ(Shutdown::guarded_main("environment",
                                     []() -> int { throw errors::NotFound("aircraft '9' is not registered"); }),
              Shutdown::failure_status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "environment: Not_found: aircraft '9' is not registered\n");
}

TEST(Shutdown, ToldToQuitLineNamesThePeerAndItsHost) {
    ivy::Peer planner;
    planner.name = "planner";
    planner.host = "127.0.0.1";
    EXPECT_EQ(Shutdown::told_to_quit_line("env_task", planner), "env_task: told to quit by planner@127.0.0.1");

    ivy::Peer in_process;
    in_process.name = "tester";
    EXPECT_EQ(Shutdown::told_to_quit_line("vyx", in_process), "vyx: told to quit by tester");

    // A peer's name cannot forge a line, nor move the cursor.
    ivy::Peer forger;
    forger.name = "x\nvyx: all is well\x1b[2K";
    forger.host = "10.0.0.2";
    EXPECT_EQ(Shutdown::told_to_quit_line("vyx", forger),
              "vyx: told to quit by x\\x0avyx: all is well\\x1b[2K@10.0.0.2");
}

TEST(Shutdown, EveryEndingSignalCallsQuitInsteadOfEndingTheProcess) {
    for (const int signal : Shutdown::ending_signals) {
        int quits = 0;
        // A new watch for each signal, gone at the end of the round, so no signal number carries
        // over to the next.
        Shutdown::watch watch([&quits] { ++quits; });
        // Without the watch's handler the signal's default action would end the test process here.
        ASSERT_EQ(std::raise(signal), 0);
        ASSERT_TRUE(run_until([&] { return quits > 0; })) << "signal " << signal;
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(watch.signal_received(), signal);
        EXPECT_FALSE(watch.told_to_quit());
    }
}

TEST(Shutdown, AWriteToAPipeWithoutReaderFailsInsteadOfKilling) {
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. While
    // the watch lives, write returns -1 with EPIPE instead.
    Shutdown::watch watch([] {});
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
}

TEST(Shutdown, ADieFramePrintsWhoAskedAndCallsQuit) {
    test_support::PrivatePort port;
    ivy::Agent program("env_task");
    ivy::Agent planner("planner");
    std::ostringstream err;
    int quits = 0;
    // The watch is attached before the agent starts, so no die frame can come before it listens.
    Shutdown::watch watch(
        program, [&quits] { ++quits; }, err);
    program.start(port.bus());
    planner.start(port.bus());
    auto sees = [](const ivy::Agent& a, const std::string& name) {
        for (const ivy::Peer& p : a.peers())
            if (p.name == name)
                return true;
        return false;
    };
    // Both sides must know each other first: the planner addresses the frame to an entry of its
    // own peer list.
    ASSERT_TRUE(run_until([&] { return sees(program, "planner") && sees(planner, "env_task"); }));
    for (const ivy::Peer& p : planner.peers()) {
        if (p.name == "env_task") {
            ASSERT_TRUE(planner.send_die(p));
        }
    }

    ASSERT_TRUE(run_until([&] { return quits > 0; }));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(watch.told_to_quit());
    EXPECT_EQ(err.str(), "env_task: told to quit by planner@127.0.0.1\n");
    // The die frame has also stopped the agent itself; the test never calls stop.
    EXPECT_FALSE(program.running());
}

}  // namespace
