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

namespace {

using namespace std::chrono_literals;

/// Runs GLib's default context until `done` holds, for at most `limit`.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

struct escape_case {
    std::string text;
    std::string printed;
};

TEST(Shutdown, EscapedTextKeepsEverythingOnOneLine) {
    const escape_case cases[] = {
        {"planner", "planner"},
        {"", ""},
        {"two words", "two words"},
        {"a\nenvironment: forged", "a\\nenvironment: forged"},
        {"back\rover", "back\\rover"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"\x01\x1f", "\\x01\\x1f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const escape_case& c : cases) EXPECT_EQ(Shutdown::escaped_text(c.text), c.printed) << c.printed;
}

TEST(Shutdown, ToldToQuitLineNamesThePeerAndItsHost) {
    ivy::Peer planner;
    planner.name = "planner";
    planner.host = "127.0.0.1";
    EXPECT_EQ(Shutdown::told_to_quit_line("env_task", planner), "env_task: told to quit by planner@127.0.0.1");

    ivy::Peer in_process;
    in_process.name = "tester";
    EXPECT_EQ(Shutdown::told_to_quit_line("vyx", in_process), "vyx: told to quit by tester");

    ivy::Peer forger;
    forger.name = "x\nvyx: all is well";
    forger.host = "10.0.0.2";
    EXPECT_EQ(Shutdown::told_to_quit_line("vyx", forger), "vyx: told to quit by x\\nvyx: all is well@10.0.0.2");
}

TEST(Shutdown, EveryEndingSignalCallsQuitInsteadOfEndingTheProcess) {
    for (const int signal : Shutdown::ending_signals) {
        int quits = 0;
        Shutdown::watch watch([&quits] { ++quits; });
        ASSERT_EQ(std::raise(signal), 0);
        ASSERT_TRUE(run_until([&] { return quits > 0; })) << "signal " << signal;
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(watch.signal_received(), signal);
        EXPECT_FALSE(watch.told_to_quit());
    }
}

TEST(Shutdown, AWriteToAPipeWithoutReaderFailsInsteadOfKilling) {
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
    Shutdown::watch watch(program, [&quits] { ++quits; }, err);
    program.start(port.bus());
    planner.start(port.bus());
    auto sees = [](const ivy::Agent& a, const std::string& name) {
        for (const ivy::Peer& p : a.peers())
            if (p.name == name) return true;
        return false;
    };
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
    EXPECT_FALSE(program.running());
}

}  // namespace
