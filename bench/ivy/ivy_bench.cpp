// Speed of the Ivy agent between two processes on loopback, against the
// floor of two processes ping-ponging one byte over loopback TCP.
//
//   ivy_bench [benchmark options]
//
// The benchmark process starts two children of itself: an Ivy agent that
// answers "PING n" with "PONG n" and counts the NAV_STATUS lines it gets
// (answering "END" with "DONE <count>"), and a plain TCP echo of one byte.
//
// RoundTrip: one "PING n" sent, its "PONG n" received.
// Throughput: 200,000 lines "12 NAV_STATUS 3 5 120 7 0.5 0 0 0 0", bound
//   by the peer with "^([^ ]*) +(NAV_STATUS( .*|$))", then "END"; the run
//   fails when the peer did not count every line.
// FloorRoundTrip: one byte written to the TCP echo and read back.

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "PrivatePort.h"
#include "ivy/Agent.h"

namespace {

constexpr long lines_per_run = 200'000;
constexpr const char* nav_line = "12 NAV_STATUS 3 5 120 7 0.5 0 0 0 0";
constexpr const char* nav_binding = "^([^ ]*) +(NAV_STATUS( .*|$))";
/// Lines sent between two looks at the main loop.
constexpr int lines_per_batch = 1000;
/// Bytes queued above which the sender lets the loop drain its queue.
constexpr std::size_t queue_high = std::size_t{4} << 20;

std::string bus;
std::vector<pid_t> children;
std::uint16_t floor_port = 0;

// ------------------------------------------------------------ the children

int run_echo_agent(const std::string& address) {
    ivy::Agent agent("BENCH_ECHO");
    long count = 0;
    agent.bind("^PING (.*)", [&agent](const ivy::Peer&, const std::vector<std::string>& g) {
        agent.send("PONG " + g[0]);
    });
    agent.bind(nav_binding, [&count](const ivy::Peer&, const std::vector<std::string>& g) {
        if (g.size() == 3)
            ++count;
    });
    agent.bind("^END$", [&agent, &count](const ivy::Peer&, const std::vector<std::string>&) {
        agent.send("DONE " + std::to_string(count));
        count = 0;
    });
    agent.start(address);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

int run_floor_echo(int listener) {
    const int fd = accept(listener, nullptr, nullptr);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char byte = 0;
    while (read(fd, &byte, 1) == 1)
        if (write(fd, &byte, 1) != 1)
            break;
    return 0;
}

pid_t spawn(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::_Exit(body());
    }
    children.push_back(pid);
    return pid;
}

// ------------------------------------------------------------ the measuring side

struct Bench {
    ivy::Agent agent{"BENCH"};
    bool pong = false;
    long done = -1;

    Bench() {
        agent.bind("^PONG (.*)", [this](const ivy::Peer&, const std::vector<std::string>&) { pong = true; });
        agent.bind("^DONE (.*)", [this](const ivy::Peer&, const std::vector<std::string>& g) { done = std::stol(g[0]); });
        agent.start(bus);
        // The echo agent is there once it receives PING.
        while (agent.send("PING 0") == 0)
            g_main_context_iteration(nullptr, TRUE);
        while (!pong)
            g_main_context_iteration(nullptr, TRUE);
    }
};

Bench& bench() {
    static Bench* b = new Bench;
    return *b;
}

void RoundTrip(benchmark::State& state) {
    Bench& b = bench();
    long n = 0;
    for (auto _ : state) {
        b.pong = false;
        b.agent.send("PING " + std::to_string(++n));
        while (!b.pong)
            g_main_context_iteration(nullptr, TRUE);
    }
}
BENCHMARK(RoundTrip)->UseRealTime()->MinTime(2.0);

void Throughput(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        b.done = -1;
        for (long i = 0; i < lines_per_run; ++i) {
            b.agent.send(nav_line);
            if (i % lines_per_batch == lines_per_batch - 1) {
                g_main_context_iteration(nullptr, FALSE);
                while (b.agent.queued_bytes() > queue_high)
                    g_main_context_iteration(nullptr, TRUE);
            }
        }
        b.agent.send("END");
        while (b.done < 0)
            g_main_context_iteration(nullptr, TRUE);
        if (b.done != lines_per_run) {
            state.SkipWithError(("lost lines: the peer counted " + std::to_string(b.done)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * lines_per_run);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * lines_per_run), benchmark::Counter::kIsRate);
}
BENCHMARK(Throughput)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void FloorRoundTrip(benchmark::State& state) {
    static int fd = [] {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(floor_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return s;
    }();
    char byte = 'x';
    for (auto _ : state) {
        if (write(fd, &byte, 1) != 1 || read(fd, &byte, 1) != 1) {
            state.SkipWithError("the echo went away");
            break;
        }
    }
}
BENCHMARK(FloorRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    const test_support::PrivatePort port;
    bus = port.bus();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
    floor_port = ntohs(local.sin_port);
    // Children are forked before this process touches GLib.
    spawn([] { return run_echo_agent(bus); });
    spawn([listener] { return run_floor_echo(listener); });
    close(listener);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (pid_t pid : children) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}
