// The environment program handling NAV_STATUS reports from the bus, against
// the bus's own throughput for the same lines, in one run:
//
// - measured: the real environment program (the fixture installation of
//   the system tests) on a private bus; this process floods it with a batch
//   of reports that change no aircraft's state, then two that make aircraft
//   1 READY. The environment handles reports in order, so its EVENT line
//   tells that it has handled the whole batch: reports per second from the
//   first sent to the event received.
// - anchor: the same batch to a sink, this program in its --sink role,
//   whose agent binds the expressions the environment's message layer binds
//   for its eight subscriptions (environment/Bindings), the NAV_STATUS one
//   only counting, the others doing nothing; it answers the same EVENT line
//   on the second marker. What the bus delivers to a peer with the
//   environment's subscriptions, without the handling.
// - a second, informational anchor: a sink with the NAV_STATUS expression
//   alone (what the bus delivers when the sender matches one expression).
//
// Beside the rates, the receiver's CPU time per report over the same span
// (the scheduler's count for its threads): the environment's against the
// sink's with the eight subscriptions, a figure the rates hide when the
// sender's matching caps both.
//
// Each round starts the receiver afresh (the environment or the sink, never
// both on the bus), the order swapped every other round.
//
//     environment_reports_bench [--cpus=A,B] [--rounds=N]
//
// --cpus pins this process (the sender) to CPU A and the receiver to CPU B.

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Figures.h"
#include "PrivatePort.h"
#include "environment/Bindings.h"
#include "ivy/Agent.h"
#include "message/MessageClass.h"

namespace {

using Clock = std::chrono::steady_clock;

/// Reports per batch.
constexpr long batch_size = 200'000;
/// Queued bytes above which the sender lets the loop write (1 MiB).
constexpr std::size_t high_water = std::size_t{1} << 20;
constexpr auto patience = std::chrono::seconds(30);

constexpr const char* feed_name = "feed";
/// The environment's answer to the markers: aircraft 1 goes from its init
/// block (0) to its kill block (1).
constexpr const char* first_marker = "feed NAV_STATUS 1 0 0 0 0 0.0";
constexpr const char* second_marker = "feed NAV_STATUS 1 1 0 0 0 0.0";
constexpr const char* ready_event = "^env_task EVENT 1 READY$";
/// What the message layer binds for a message from any sender.
std::string bound_expression(std::string_view name) { return "^([^ ]*) +(" + Vexo::detail::quote(name) + "( .*|$))"; }

/// CPU time of every thread of `pid` so far, in nanoseconds (the
/// scheduler's own count, /proc/PID/task/TID/schedstat); -1 when it cannot
/// be read.
double cpu_nanoseconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    GDir* dir = g_dir_open(tasks.c_str(), 0, nullptr);
    if (dir == nullptr)
        return -1;
    double total = 0;
    while (const char* tid = g_dir_read_name(dir)) {
        const std::string path = tasks + "/" + tid + "/schedstat";
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            unsigned long long on_cpu = 0;
            if (std::fscanf(f, "%llu", &on_cpu) == 1)
                total += static_cast<double>(on_cpu);
            std::fclose(f);
        }
    }
    g_dir_close(dir);
    return total;
}

template <class F>
bool run_until(F done, Clock::duration limit = patience) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

/// The reports of a batch: aircraft 1, 2 and 3 in blocks that fire no
/// transition (not the init-to-kill step, not leaving takeoff, not nop).
std::vector<std::string> batch_lines() {
    static const char* const blocks[] = {"1 4", "2 5", "3 5"};
    std::vector<std::string> lines;
    lines.reserve(batch_size);
    for (long i = 0; i < batch_size; ++i)
        lines.push_back(std::string(feed_name) + " NAV_STATUS " + blocks[i % 3] + " 0 " + std::to_string(i % 1000) +
                        " 1 12.5");
    return lines;
}

// ------------------------------------------------------------ the sink

int run_sink(const std::string& bus, bool all_subscriptions) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ivy::Agent agent("env_task", "", [loop](const ivy::Peer&, ivy::PeerEvent event) {
        if (event == ivy::PeerEvent::Disconnected)
            g_main_loop_quit(loop);
    });
    long received = 0;
    const std::string marker = std::string(second_marker).substr(std::strlen(feed_name) + 1);
    for (const Bindings::subscription& s : Bindings::subscriptions()) {
        if (s.message_name != "NAV_STATUS") {
            if (all_subscriptions)
                agent.bind(bound_expression(s.message_name), [](const ivy::Peer&, const std::vector<std::string>&) {});
            continue;
        }
        agent.bind(bound_expression(s.message_name), [&](const ivy::Peer&, const std::vector<std::string>& groups) {
            ++received;
            if (groups.size() > 1 && groups[1] == marker)
                agent.send("env_task EVENT 1 READY");
        });
    }
    agent.start(bus);
    g_main_loop_run(loop);
    agent.stop();
    return received > 0 ? 0 : 1;
}

// ------------------------------------------------------------ our side

const char* self_path = nullptr;
int receiver_cpu = -1;

pid_t spawn(const std::vector<std::string>& args, bool environment) {
    const pid_t pid = fork();
    if (pid == 0) {
        bench_figures::pin(receiver_cpu);
        if (environment) {
            setenv("SKORVANE_HOME", FIXTURE_HOME, 1);
            setenv("SKORVANE_SRC", SKORVANE_SRC_DIR, 1);
            std::freopen("/dev/null", "w", stdout);  // its log lines
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

struct Feed {
    ivy::Agent agent{feed_name};
    std::string bus;
    bool ready = false;

    explicit Feed(std::string bus_address) : bus(std::move(bus_address)) {
        agent.bind(ready_event, [this](const ivy::Peer&, const std::vector<std::string>&) { ready = true; });
        agent.start(bus);
    }
    ~Feed() { agent.stop(); }

    /// What one round measured: reports per second from the first sent to
    /// the event received, and the receiver's CPU time per report over the
    /// same span (0 both when the receiver never answered).
    struct measure {
        double rate = 0.0;
        double cpu_per_report = 0.0;
    };

    /// Starts the receiver, waits until it takes NAV_STATUS lines, floods
    /// it with the batch and the markers, and waits for its event.
    measure round(const std::vector<std::string>& args, bool environment, const std::vector<std::string>& lines) {
        const pid_t pid = spawn(args, environment);
        measure result;
        // A report of the batch itself is the probe: it changes nothing.
        if (run_until([&] { return agent.send(lines[0]) >= 1; })) {
            ready = false;
            // Let the probes reach the receiver, so that its CPU count
            // starts with the batch.
            run_until([] { return false; }, std::chrono::milliseconds(50));
            const double cpu_before = cpu_nanoseconds(pid);
            const auto begin = Clock::now();
            for (const std::string& line : lines) {
                agent.send(line);
                if (agent.queued_bytes() > high_water)
                    run_until([&] { return agent.queued_bytes() < high_water / 4; });
            }
            agent.send(first_marker);
            agent.send(second_marker);
            if (run_until([&] { return ready; })) {
                const double cpu_after = cpu_nanoseconds(pid);
                const double reports = static_cast<double>(lines.size() + 2);
                result.rate = reports / std::chrono::duration<double>(Clock::now() - begin).count();
                if (cpu_before >= 0 && cpu_after >= cpu_before)
                    result.cpu_per_report = (cpu_after - cpu_before) / reports;
            }
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        // Let the agent see the peer leave before the next one comes.
        run_until([&] { return agent.peers().empty(); }, std::chrono::seconds(5));
        return result;
    }
};

}  // namespace

int main(int argc, char** argv) {
    self_path = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--sink") == 0)
        return run_sink(argv[2], true);
    if (argc == 3 && std::strcmp(argv[1], "--single-sink") == 0)
        return run_sink(argv[2], false);
    const auto options = bench_figures::options::read(argc, argv);
    bench_figures::pin(options.own_cpu);
    receiver_cpu = options.peer_cpu;
    signal(SIGPIPE, SIG_IGN);

    const test_support::PrivatePort port;
    Feed feed(port.bus());
    const std::vector<std::string> lines = batch_lines();
    const std::vector<std::string> environment_args = {ENVIRONMENT_PROGRAM, "-b", port.bus()};
    const std::vector<std::string> sink_args = {"/proc/self/exe", "--sink", port.bus()};
    const std::vector<std::string> single_sink_args = {"/proc/self/exe", "--single-sink", port.bus()};
    // Each measure gives its rate; its CPU per report is kept beside it.
    std::vector<std::vector<double>> cpu(3);
    auto measured = [&](std::size_t k, const std::vector<std::string>& args, bool environment) {
        return [&, k, environment] {
            const Feed::measure m = feed.round(args, environment, lines);
            cpu[k].push_back(m.cpu_per_report);
            return m.rate;
        };
    };
    const auto rates = bench_figures::interleaved(
        options.rounds,
        {measured(0, environment_args, true), measured(1, sink_args, false), measured(2, single_sink_args, false)});
    const char* const receivers[] = {"environment", "sink", "single-binding sink"};
    for (std::size_t k = 0; k < rates.size(); ++k)
        for (const double r : rates[k])
            if (r == 0.0) {
                std::fprintf(stderr, "environment_reports_bench: the %s never answered a batch\n", receivers[k]);
                return 1;
            }
    bench_figures::print_figure("environment_reports_vs_bus", bench_figures::median(rates[0]),
                                bench_figures::median(rates[1]), "reports/s");
    bench_figures::print_figure("environment_reports_vs_single_binding_bus", bench_figures::median(rates[0]),
                                bench_figures::median(rates[2]), "reports/s");
    // What the environment spends on a report beside what a peer with the
    // same eight subscriptions spends on it: the sender's matching, which
    // caps both rates above, is not in either.
    bench_figures::print_figure("environment_cpu_per_report_vs_sink", bench_figures::median(cpu[0]),
                                bench_figures::median(cpu[1]), "ns");
    return 0;
}
