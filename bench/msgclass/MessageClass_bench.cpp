// Messaging between two processes through the message-class object, over
// our Ivy agent on loopback, with the shipped dictionary (class "ground"):
//
// - Throughput (the figure, printed first): this process message_sends
//   NAV_STATUS lines as fast as the bus takes them; the peer process
//   message_binds them, reads each into values and checks its sequence
//   number. A batch ends when the peer tells how many it received: the rate
//   is of messages received and read. The anchor, batch about with it: the
//   same lines, written beforehand, sent with the agent's send and counted
//   by the peer's plain bind of the same expression (the bus's own
//   throughput for these lines).
// - RoundTrip: one NAV_STATUS sent, answered by the peer's handler with a
//   NAV_STATUS bound the same way, received by our handler.
// - LayerRoundTrip: the same round trip on the in-process bus (ivy::LocalBus),
//   the share of the message layer alone.
// - LoopbackFloor: one byte ping-ponged over a loopback TCP connection with
//   a second process (blocking reads and writes, no delay): the least a
//   round trip between two processes costs on this machine.
//
// Usage: msgclass_bench [--cpus=A,B] [--rounds=N] [--figures-only] [benchmark options]
// --cpus pins this process to CPU A and the peer processes to CPU B.
// The summary after the table gives the round trip against the floor
// (medians of the repetitions).

#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Figures.h"
#include "PrivatePort.h"
#include "ivy/Agent.h"
#include "message/Dictionary.h"
#include "message/MessageClass.h"
#include "xml/XmlNode.h"

namespace {

using Clock = std::chrono::steady_clock;

/// Messages per throughput batch.
constexpr long batch_size = 200'000;
/// Queued bytes above which the sender lets the loop write (1 MiB), well
/// under the agent's 16 MiB limit.
constexpr std::size_t high_water = std::size_t{1} << 20;
/// The longest wait for a peer or a reply.
constexpr auto patience = std::chrono::seconds(20);

constexpr const char* sender_name = "bench_send";
constexpr const char* raw_sender_name = "bench_raw";
constexpr const char* ping_name = "bench_ping";
constexpr const char* echo_name = "bench_echo";

const char* self_path = nullptr;
int peer_cpu = -1;
std::string bus_address;

void pin(int cpu) {
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

/// Starts this program again in a peer role.
pid_t spawn(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        pin(peer_cpu);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(self_path));
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    return pid;
}

const Vexo::class_tables& ground_tables() {
    static const Vexo::class_tables tables = Vexo::load_class(xml::read_file(SHIPPED_DICTIONARY), "ground");
    return tables;
}

Vexo::Values nav_status(long sequence) {
    return {{"ac_id", Vexo::String{"7"}},    {"cur_block", Vexo::Int{3}},
            {"cur_stage", Vexo::Int{1}},     {"block_time", Vexo::Int32{static_cast<std::int32_t>(sequence)}},
            {"stage_time", Vexo::Int32{12}}, {"dist_to_wp", Vexo::Float{42.5}}};
}

/// Runs the default loop until done() holds or patience runs out.
template <class F>
bool run_until(F done) {
    const auto deadline = Clock::now() + patience;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// ---------------------------------------------------------------- the peer

/// The peer process: counts and checks what "bench_send" sends, answers what
/// "bench_ping" sends; tells the count on "bench_end"; ends when we leave.
int run_peer(const std::string& bus) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ivy::Agent agent("bench_peer", "", [loop](const ivy::Peer&, ivy::PeerEvent event) {
        if (event == ivy::PeerEvent::Disconnected)
            g_main_loop_quit(loop);
    });
    Vexo::MessageClass ground(ground_tables(), agent);
    long received = 0;
    long wrong = 0;
    ground.message_bind(sender_name, "NAV_STATUS", [&](const std::string&, const Vexo::Values& values) {
        if (values.size() != 6 || Vexo::int32_assoc("block_time", values) != received)
            ++wrong;
        ++received;
    });
    // The anchor's receiver: the expression message_bind makes, bound plainly.
    agent.bind(std::string("^") + raw_sender_name + " +(NAV_STATUS( .*|$))",
               [&](const ivy::Peer&, const std::vector<std::string>& groups) {
                   if (groups.empty())
                       ++wrong;
                   ++received;
               });
    ground.message_bind(ping_name, "NAV_STATUS", [&](const std::string&, const Vexo::Values& values) {
        ground.message_send(echo_name, "NAV_STATUS", values);
    });
    agent.bind("^bench_end$", [&](const ivy::Peer&, const std::vector<std::string>&) {
        agent.send("bench_count " + std::to_string(received) + " " + std::to_string(wrong));
        received = 0;
        wrong = 0;
    });
    agent.start(bus);
    g_main_loop_run(loop);
    agent.stop();
    return 0;
}

/// The floor's peer: echoes every byte on a loopback connection.
int run_tcp_echo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char byte;
    while (read(fd, &byte, 1) == 1)
        if (write(fd, &byte, 1) != 1)
            break;
    close(fd);
    return 0;
}

// ---------------------------------------------------------------- our side

struct Figures {
    std::vector<double> rates;  // messages per second
    // Microseconds per round trip, of the runs with the most iterations
    // (the library's first short runs only estimate the count).
    std::vector<std::pair<long, double>> round_trips;
    std::vector<std::pair<long, double>> floors;
    long sent = 0;
    long received = 0;
    long wrong = 0;
};
Figures figures;

/// This process on the bus, with the peer process, for the whole run.
struct Side {
    ivy::Agent agent{"bench_main"};
    Vexo::MessageClass ground{ground_tables(), agent};
    pid_t peer = -1;
    std::optional<std::pair<long, long>> count;
    long echoes = 0;

    bool start() {
        ground.message_bind(echo_name, "NAV_STATUS", [this](const std::string&, const Vexo::Values&) { ++echoes; });
        agent.bind("^bench_count ([0-9]+) ([0-9]+)$", [this](const ivy::Peer&, const std::vector<std::string>& g) {
            count = std::pair{std::stol(g[0]), std::stol(g[1])};
        });
        agent.start(bus_address);
        peer = spawn({"--peer", bus_address});
        return run_until([this] { return !agent.peers().empty(); });
    }
    ~Side() {
        agent.stop();
        if (peer > 0)
            waitpid(peer, nullptr, 0);
    }
};

Side& side() {
    static Side s;
    static const bool started = s.start();
    if (!started) {
        std::fprintf(stderr, "msgclass_bench: the peer never joined\n");
        std::exit(1);
    }
    return s;
}

/// One batch: send(i) for each i, then the peer's count; messages per
/// second received, or 0 when the peer did not answer.
template <class Send>
double batch_rate(Side& s, Send&& send, Figures& tally) {
    const auto begin = Clock::now();
    for (long i = 0; i < batch_size; ++i) {
        send(i);
        if (s.agent.queued_bytes() > high_water)
            run_until([&] { return s.agent.queued_bytes() < high_water / 4; });
    }
    s.count.reset();
    s.agent.send("bench_end");
    if (!run_until([&] { return s.count.has_value(); }))
        return 0.0;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    tally.sent += batch_size;
    tally.received += s.count->first;
    tally.wrong += s.count->second;
    return static_cast<double>(s.count->first) / seconds;
}

/// The message layer's throughput against the bus's own, batch about.
void throughput_figure(int rounds) {
    Side& s = side();
    std::vector<std::string> lines;
    lines.reserve(batch_size);
    const Vexo::message_record& message = s.ground.message_of_name("NAV_STATUS").second;
    for (long i = 0; i < batch_size; ++i)
        lines.push_back(std::string(raw_sender_name) + " " + s.ground.string_of_message(message, nav_status(i)));
    Figures layer, raw;
    const auto rates = bench_figures::interleaved(
        rounds, {[&] {
                     return batch_rate(
                         s, [&](long i) { s.ground.message_send(sender_name, "NAV_STATUS", nav_status(i)); }, layer);
                 },
                 [&] {
                     return batch_rate(
                         s, [&](long i) { s.agent.send(lines[static_cast<std::size_t>(i)]); }, raw);
                 }});
    for (const Figures* f : {&layer, &raw})
        std::printf("%s: sent %ld, received %ld, lost %ld, wrong %ld\n", f == &layer ? "message layer" : "bus", f->sent,
                    f->received, f->sent - f->received, f->wrong);
    bench_figures::print_figure("msgclass_send_to_handler_vs_bus", bench_figures::median(rates[0]),
                                bench_figures::median(rates[1]), "msg/s");
}

double per_iteration(Clock::time_point begin, const benchmark::State& state) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count() /
           static_cast<double>(state.iterations());
}

void RoundTrip(benchmark::State& state) {
    Side& s = side();
    const Vexo::Values values = nav_status(0);
    const auto begin = Clock::now();
    for (auto _ : state) {
        const long expected = s.echoes + 1;
        s.ground.message_send(ping_name, "NAV_STATUS", values);
        if (!run_until([&] { return s.echoes >= expected; })) {
            state.SkipWithError("no echo");
            return;
        }
    }
    figures.round_trips.emplace_back(state.iterations(), per_iteration(begin, state));
}
BENCHMARK(RoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The same round trip on the in-process bus: what the message layer itself
// costs (two writes, two matches, two reads), without sockets or loop.
void LayerRoundTrip(benchmark::State& state) {
    ivy::LocalHub hub;
    ivy::LocalBus near(hub, "near");
    ivy::LocalBus far(hub, "far");
    Vexo::MessageClass ours(ground_tables(), near);
    Vexo::MessageClass theirs(ground_tables(), far);
    long echoes = 0;
    theirs.message_bind(ping_name, "NAV_STATUS", [&](const std::string&, const Vexo::Values& values) {
        theirs.message_send(echo_name, "NAV_STATUS", values);
    });
    ours.message_bind(echo_name, "NAV_STATUS", [&](const std::string&, const Vexo::Values&) { ++echoes; });
    const Vexo::Values values = nav_status(0);
    for (auto _ : state)
        ours.message_send(ping_name, "NAV_STATUS", values);
    if (echoes != static_cast<long>(state.iterations()))
        state.SkipWithError("echoes lost");
}
BENCHMARK(LayerRoundTrip)->Unit(benchmark::kMicrosecond);

void LoopbackFloor(benchmark::State& state) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        state.SkipWithError("no loopback listener");
        if (listener >= 0)
            close(listener);
        return;
    }
    const pid_t peer = spawn({"--tcp-echo", std::to_string(ntohs(address.sin_port))});
    const int fd = accept(listener, nullptr, nullptr);
    close(listener);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char byte = 'x';
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (write(fd, &byte, 1) != 1 || read(fd, &byte, 1) != 1) {
            state.SkipWithError("the echo peer left");
            break;
        }
    }
    figures.floors.emplace_back(state.iterations(), per_iteration(begin, state));
    close(fd);
    waitpid(peer, nullptr, 0);
}
BENCHMARK(LoopbackFloor)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// Median of the measured runs: those with the most iterations.
double median_of_runs(const std::vector<std::pair<long, double>>& runs) {
    long most = 0;
    for (const auto& [iterations, value] : runs)
        most = std::max(most, iterations);
    std::vector<double> kept;
    for (const auto& [iterations, value] : runs)
        if (iterations == most)
            kept.push_back(value);
    return median(kept);
}

void summary() {
    if (!figures.round_trips.empty() && !figures.floors.empty()) {
        const double trip = median_of_runs(figures.round_trips);
        const double floor = median_of_runs(figures.floors);
        std::printf("round trip: %.2f us, loopback floor %.2f us, ratio %.3f\n", trip, floor, trip / floor);
    }
}

}  // namespace

int main(int argc, char** argv) {
    self_path = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0)
        return run_peer(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--tcp-echo") == 0)
        return run_tcp_echo(std::atoi(argv[2]));

    const auto options = bench_figures::options::read(argc, argv);
    pin(options.own_cpu);
    peer_cpu = options.peer_cpu;
    signal(SIGPIPE, SIG_IGN);
    const test_support::PrivatePort port;
    bus_address = port.bus();
    throughput_figure(options.rounds);
    if (options.figures_only)
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
