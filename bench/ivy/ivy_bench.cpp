// Speed of the Ivy agent between processes on loopback, each figure against
// an anchor measured in the same run, turn about (bench/figures/Figures.h):
//
//   ivy_bench [--cpus=A,B] [--rounds=N] [--figures-only]
//
// This process runs on CPU A, the peers it starts (children of itself,
// forked before GLib is touched) on CPU B. The peers of the message layer's
// expressions speak the protocol by hand on plain sockets (one process for
// all, connected to our agent only): agents of their own would meet each
// other too, 500 of them in some 125,000 connections.
//
//   ivy_round_trip_vs_tcp_floor      "PING n" sent, "PONG n" back, against one
//                                    byte written to a TCP echo and read back,
//                                    one of each in turn (see
//                                    alternate_round_trips);
//   ivy_cpu_per_round_trip_vs_floor  the same with both processes on CPU A:
//                                    CPU time of both per round trip, short
//                                    runs of each in turn;
//   ivy_throughput_vs_raw_tcp        NAV_STATUS lines one way, counted by the
//                                    sender and by the peer (a run that loses
//                                    one fails), against the same lines
//                                    written to a TCP socket 64 KiB at a time
//                                    and counted by the reader; lines/s;
//   ivy_throughput_64_idle_vs_none   the same on a bus with 64 more agents
//                                    whose expressions cannot match (each
//                                    "^IDLE_i (.*)"), against a bus with
//                                    none, rounds of each in turn;
//   ivy_throughput_64_message_peers_vs_none,
//   ivy_throughput_500_message_peers_vs_none
//                                    the same with 64 and 500 more peers
//                                    that hold what the message layer binds
//                                    for eight messages the lines never
//                                    carry ("^([^ ]*) +(NAME( .*|$))", as the
//                                    programs of a ground segment do), against
//                                    the same bus with none, rounds of the
//                                    three in turn;
//   ivy_fan_out_64_vs_raw_tcp        every line to 64 subscribers (one
//                                    process), time per line per receiver,
//                                    against the same lines written to 64 TCP
//                                    sockets and counted by their readers.

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Figures.h"
#include "PrivatePort.h"
#include "ivy/Agent.h"
#include "ivy/Frame.h"

namespace {

using bench_figures::seconds_of;

constexpr const char* nav_line = "12 NAV_STATUS 3 5 120 7 0.5 0 0 0 0";
constexpr const char* nav_binding = "^([^ ]*) +(NAV_STATUS( .*|$))";
constexpr long round_trips = 3000;
/// Round trips of one CPU measure, and measures of each side per round.
constexpr long cpu_run = 500;
constexpr int cpu_runs = 18;
constexpr long lines_per_run = 1'000'000;
constexpr long fan_out_lines = 20'000;
constexpr int subscribers = 64;
constexpr int idle_peers = 64;
/// Peers holding the message layer's expressions, the two fleets measured.
constexpr int message_peers_few = 64;
constexpr int message_peers_many = 500;
/// What each of them binds: messages a ground segment's programs listen to,
/// none of them the NAV_STATUS of the lines sent.
constexpr std::array<const char*, 8> unsent_messages{"TOFF", "SCAN",  "DROP",  "EIGHT",
                                                     "LAND", "EVENT", "STATE", "FLIGHT_PARAM"};
/// Hand-made peers connected at once, each batch waiting for our agent's
/// greeting: far below the connections it lets be in their handshake.
constexpr int peers_per_batch = 50;
/// Lines sent between two looks at the main loop.
constexpr int lines_per_batch = 1000;
/// Bytes queued above which the sender lets the loop drain its queue.
constexpr std::size_t queue_high = std::size_t{4} << 20;
constexpr std::size_t raw_write = std::size_t{64} << 10;

bench_figures::options opts;
std::vector<pid_t> children;

pid_t spawn(int cpu, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        bench_figures::pin(cpu);
        std::_Exit(body());
    }
    children.push_back(pid);
    return pid;
}

void run_loop() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
}

// ------------------------------------------------------------ the peers

/// Answers "PING n" with "PONG n", counts NAV_STATUS lines, answers "END"
/// with "DONE <count>".
int echo_agent(const std::string& bus) {
    ivy::Agent agent("BENCH_ECHO");
    long count = 0;
    agent.bind("^PING (.*)",
               [&agent](const ivy::Peer&, const std::vector<std::string>& g) { agent.send("PONG " + g[0]); });
    agent.bind(nav_binding, [&count](const ivy::Peer&, const std::vector<std::string>& g) {
        if (g.size() == 3)
            ++count;
    });
    agent.bind("^END$", [&agent, &count](const ivy::Peer&, const std::vector<std::string>&) {
        agent.send("DONE " + std::to_string(count));
        count = 0;
    });
    agent.start(bus);
    run_loop();
    return 0;
}

/// `count` agents in one process; with a binding of nav_binding each counts
/// and answers "END" with "FAN_DONE <count>", else they bind what never
/// comes.
int many_agents(const std::string& bus, int count, bool subscribe) {
    std::vector<std::unique_ptr<ivy::Agent>> agents;
    std::vector<long> counts(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        agents.push_back(std::make_unique<ivy::Agent>("BENCH_" + std::to_string(i)));
        ivy::Agent& a = *agents.back();
        if (subscribe) {
            long& n = counts[static_cast<std::size_t>(i)];
            a.bind(nav_binding, [&n](const ivy::Peer&, const std::vector<std::string>&) { ++n; });
            a.bind("^END$", [&a, &n](const ivy::Peer&, const std::vector<std::string>&) {
                a.send("FAN_DONE " + std::to_string(n));
                n = 0;
            });
        } else {
            a.bind("^IDLE_" + std::to_string(i) + " (.*)", [](const ivy::Peer&, const std::vector<std::string>&) {});
        }
        a.start(bus);
    }
    run_loop();
    return 0;
}

int tcp_connect(std::uint16_t port);

/// Reads fd until the greeting of the agent it is connected to has ended
/// (its EndRegexp frame); false when the connection ends first.
bool greeted(int fd) {
    std::string got;
    char buffer[4096];
    const std::string end_frame = std::string("5 0\x02\n");
    while (got.find("\n" + end_frame) == std::string::npos && !got.starts_with(end_frame)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

/// `count` peers, each on a connection of its own to the TCP port read from
/// port_pipe (our agent's), each binding the message layer's expression of
/// every unsent message; then they stay, reading what comes.
int message_peers(int port_pipe, int count) {
    std::uint16_t port = 0;
    if (read(port_pipe, &port, sizeof port) != sizeof port)
        return 1;
    std::vector<pollfd> fds;
    for (int first = 0; first < count; first += peers_per_batch) {
        const std::size_t batch_begin = fds.size();
        for (int i = first; i < std::min(count, first + peers_per_batch); ++i) {
            const int fd = tcp_connect(port);
            // Each names a port of its own: the agent knows a peer by it.
            std::string hello;
            ivy::append_frame(hello, ivy::FrameType::StartRegexp, 20000 + i, "BENCH_PEER_" + std::to_string(i));
            for (std::size_t m = 0; m < unsent_messages.size(); ++m)
                ivy::append_frame(hello, ivy::FrameType::AddRegexp, static_cast<long>(m),
                                  std::string("^([^ ]*) +(") + unsent_messages[m] + "( .*|$))");
            ivy::append_frame(hello, ivy::FrameType::EndRegexp, 0);
            if (write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
                return 1;
            fds.push_back(pollfd{fd, POLLIN, 0});
        }
        for (std::size_t k = batch_begin; k < fds.size(); ++k)
            if (!greeted(fds[k].fd))
                return 1;
    }
    std::vector<char> buffer(std::size_t{64} << 10);
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            return 1;
        for (pollfd& p : fds)
            if (p.revents != 0 && read(p.fd, buffer.data(), buffer.size()) <= 0)
                p.fd = -1;  // ended: poll skips it
    }
}

int tcp_listener(std::uint16_t& port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(s, 128) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        std::perror("ivy_bench: loopback listener");
        std::exit(1);
    }
    port = ntohs(local.sin_port);
    return s;
}

int tcp_connect(std::uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("ivy_bench: connect to the loopback listener");
        std::exit(1);
    }
    return s;
}

/// Echoes every byte of every connection, one connection at a time.
int floor_echo(int listener) {
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char byte = 0;
        while (read(fd, &byte, 1) == 1)
            if (write(fd, &byte, 1) != 1)
                break;
        close(fd);
    }
}

/// Counts the line ends of `fan` connections at a time until each ends,
/// then writes each its count (8 bytes).
int line_counter(int listener, int fan) {
    std::vector<char> buffer(std::size_t{256} << 10);
    for (;;) {
        std::vector<int> fds;
        for (int i = 0; i < fan; ++i)
            fds.push_back(accept(listener, nullptr, nullptr));
        std::vector<long> counts(fds.size(), 0);
        std::vector<bool> open(fds.size(), true);
        std::size_t left = fds.size();
        while (left > 0)
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!open[i])
                    continue;
                const ssize_t n = fan == 1 ? read(fds[i], buffer.data(), buffer.size())
                                           : recv(fds[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n < 0 && errno == EAGAIN)
                    continue;
                if (n <= 0) {
                    open[i] = false;
                    --left;
                    continue;
                }
                for (ssize_t k = 0; k < n; ++k)
                    counts[i] += buffer[static_cast<std::size_t>(k)] == '\n';
            }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            (void)!write(fds[i], &counts[i], sizeof counts[i]);
            close(fds[i]);
        }
    }
}

// ------------------------------------------------------------ the measuring side

/// Our agent on one bus, talking to that bus's echo agent. Each has a main
/// context of its own: the loop of one polls only its descriptors.
struct Side {
    GMainContext* context = g_main_context_new();
    ivy::Agent agent{"BENCH", {}, {}, context};
    bool pong = false;
    long done = -1;
    long fan_done = 0;
    long fan_total = 0;
    long sequence = 0;

    explicit Side(const std::string& bus) {
        agent.bind("^PONG (.*)", [this](const ivy::Peer&, const std::vector<std::string>&) { pong = true; });
        agent.bind("^DONE (.*)",
                   [this](const ivy::Peer&, const std::vector<std::string>& g) { done = std::stol(g[0]); });
        agent.bind("^FAN_DONE (.*)", [this](const ivy::Peer&, const std::vector<std::string>& g) {
            ++fan_done;
            fan_total += std::stol(g[0]);
        });
        agent.start(bus);
    }
    void iterate() { g_main_context_iteration(context, TRUE); }
    void wait_peers(std::size_t n) {
        while (agent.peers().size() < n)
            iterate();
    }
    void round_trip() {
        pong = false;
        agent.send("PING " + std::to_string(++sequence));
        while (!pong)
            iterate();
    }
    double round_trips_seconds(long n) {
        return seconds_of([&] {
            for (long i = 0; i < n; ++i)
                round_trip();
        });
    }
    /// Sends `lines` NAV_STATUS lines; returns lines/s once the peers have
    /// counted them all (`receivers` of them).
    double throughput(long lines, int receivers) {
        done = -1;
        fan_done = 0;
        fan_total = 0;
        long sent = 0;
        const double s = seconds_of([&] {
            for (long i = 0; i < lines; ++i) {
                sent += agent.send(nav_line) > 0;
                if (i % lines_per_batch == lines_per_batch - 1) {
                    g_main_context_iteration(context, FALSE);
                    while (agent.queued_bytes() > queue_high)
                        iterate();
                }
            }
            agent.send("END");
            if (receivers == 0)
                while (done < 0)
                    iterate();
            else
                while (fan_done < receivers)
                    iterate();
        });
        const long counted = receivers == 0 ? done : fan_total / receivers;
        if (sent != lines || counted != lines || (receivers > 0 && fan_total != lines * receivers)) {
            std::fprintf(stderr, "ivy_bench: lines lost: %ld sent, %ld counted\n", sent, counted);
            std::exit(1);
        }
        return static_cast<double>(lines) / s;
    }
};

/// One byte written to a TCP echo and read back, `n` times.
void floor_round_trips(int fd, long n) {
    char byte = 'x';
    for (long i = 0; i < n; ++i)
        if (write(fd, &byte, 1) != 1 || read(fd, &byte, 1) != 1)
            std::exit(1);
}

/// Seconds per round trip of our agent and of the TCP floor, `n` of each,
/// one of ours and one of the floor's in turn (the order swapped every other
/// pair). The machine's swings last far longer than a round trip (tens of
/// microseconds), so they reach both sides alike; runs of thousands of round
/// trips in turn were not enough: their ratio moved by a third from one run
/// of the benchmark to the next.
std::pair<double, double> alternate_round_trips(Side& side, int floor_fd, long n) {
    double ours = 0.0, floor = 0.0;
    bench_figures::in_turn(
        n, [&] { ours += seconds_of([&] { side.round_trip(); }); },
        [&] { floor += seconds_of([&] { floor_round_trips(floor_fd, 1); }); });
    return {ours / static_cast<double>(n), floor / static_cast<double>(n)};
}

/// CPU time of a process, all its threads, in seconds (the kernel keeps it
/// in nanoseconds; /proc's figures are in clock ticks, 10 ms).
double cpu_seconds_of(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) {
        std::fprintf(stderr, "ivy_bench: no CPU clock for process %d\n", static_cast<int>(pid));
        std::exit(1);
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// CPU seconds of this process and `peer` per round trip, ours against the
/// floor's: `runs` runs of `n` round trips of each in turn (the order swapped
/// every other run), both processes on one CPU.
std::pair<double, double> alternate_cpu_per_round_trip(Side& side, pid_t echo, int floor_fd, pid_t floor_echo, long n,
                                                       int runs) {
    double ours = 0.0, floor = 0.0;
    auto cpu_of = [&](pid_t peer, const std::function<void()>& work) {
        const double before = cpu_seconds_of(getpid()) + cpu_seconds_of(peer);
        work();
        return cpu_seconds_of(getpid()) + cpu_seconds_of(peer) - before;
    };
    bench_figures::in_turn(
        runs, [&] { ours += cpu_of(echo, [&] { side.round_trips_seconds(n); }); },
        [&] { floor += cpu_of(floor_echo, [&] { floor_round_trips(floor_fd, n); }); });
    const double total = static_cast<double>(n) * runs;
    return {ours / total, floor / total};
}

/// Writes `lines` NAV_STATUS lines to `fan` connections 64 KiB at a time;
/// returns the seconds until every reader has counted them all.
double raw_lines_seconds(std::uint16_t port, long lines, int fan) {
    std::string chunk;
    while (chunk.size() + std::strlen(nav_line) + 1 <= raw_write)
        chunk.append(nav_line).push_back('\n');
    const long per_chunk = static_cast<long>(chunk.size() / (std::strlen(nav_line) + 1));
    std::vector<int> fds;
    for (int i = 0; i < fan; ++i)
        fds.push_back(tcp_connect(port));
    const double s = seconds_of([&] {
        for (long written = 0; written < lines;) {
            const long n = std::min(per_chunk, lines - written);
            const std::size_t bytes = static_cast<std::size_t>(n) * (std::strlen(nav_line) + 1);
            for (int fd : fds)
                for (std::size_t off = 0; off < bytes;) {
                    const ssize_t w = write(fd, chunk.data() + off, bytes - off);
                    if (w <= 0)
                        std::exit(1);
                    off += static_cast<std::size_t>(w);
                }
            written += n;
        }
        for (int fd : fds)
            shutdown(fd, SHUT_WR);
        for (int fd : fds) {
            long counted = 0;
            if (read(fd, &counted, sizeof counted) != sizeof counted || counted != lines) {
                std::fprintf(stderr, "ivy_bench: raw lines lost: %ld of %ld\n", counted, lines);
                std::exit(1);
            }
        }
    });
    for (int fd : fds)
        close(fd);
    return s;
}

/// Each round's (ours, anchor) pair, `rounds` rounds, as interleaved()
/// gives its rates: one vector for ours, one for the anchor.
std::vector<std::vector<double>> pairs_of_rounds(int rounds, const std::function<std::pair<double, double>()>& round) {
    std::vector<std::vector<double>> rates(2);
    for (int i = 0; i < rounds; ++i) {
        const auto [ours, anchor] = round();
        rates[0].push_back(ours);
        rates[1].push_back(anchor);
    }
    return rates;
}

void figure(const char* name, const std::vector<std::vector<double>>& rates, const char* unit, double scale = 1.0) {
    bench_figures::print_figure(name, bench_figures::median(rates[0]) * scale, bench_figures::median(rates[1]) * scale,
                                unit);
}

}  // namespace

int main(int argc, char** argv) {
    opts = bench_figures::options::read(argc, argv);
    const int a = opts.own_cpu;
    const int b = opts.peer_cpu < 0 ? a : opts.peer_cpu;
    const test_support::PrivatePort port_b, port_a, port_fan, port_idle, port_few, port_many;
    std::uint16_t floor_b = 0, floor_a = 0, raw_one = 0, raw_fan = 0;
    const int floor_b_listener = tcp_listener(floor_b);
    const int floor_a_listener = tcp_listener(floor_a);
    const int raw_one_listener = tcp_listener(raw_one);
    const int raw_fan_listener = tcp_listener(raw_fan);
    // Children are forked before this process touches GLib.
    const std::string bus_b = port_b.bus(), bus_a = port_a.bus(), bus_fan = port_fan.bus(), bus_idle = port_idle.bus();
    const std::string bus_few = port_few.bus(), bus_many = port_many.bus();
    // Our agent's TCP port goes to the hand-made peers once it is known.
    std::array<int, 2> few_port{}, many_port{};
    if (pipe(few_port.data()) != 0 || pipe(many_port.data()) != 0) {
        std::perror("ivy_bench: pipe");
        return 1;
    }
    spawn(b, [&] { return echo_agent(bus_b); });
    spawn(b, [&] { return echo_agent(bus_idle); });
    spawn(b, [&] { return many_agents(bus_idle, idle_peers, false); });
    spawn(b, [&] { return echo_agent(bus_few); });
    spawn(b, [&] { return echo_agent(bus_many); });
    spawn(b, [&] { return message_peers(few_port[0], message_peers_few); });
    spawn(b, [&] { return message_peers(many_port[0], message_peers_many); });
    const pid_t echo_a = spawn(a, [&] { return echo_agent(bus_a); });
    spawn(b, [&] { return floor_echo(floor_b_listener); });
    const pid_t floor_echo_a = spawn(a, [&] { return floor_echo(floor_a_listener); });
    spawn(b, [&] { return line_counter(raw_one_listener, 1); });
    spawn(b, [&] { return line_counter(raw_fan_listener, subscribers); });
    spawn(b, [&] { return many_agents(bus_fan, subscribers, true); });
    bench_figures::pin(a);

    Side on_b(bus_b), on_a(bus_a), fan(bus_fan), with_idle(bus_idle), with_few(bus_few), with_many(bus_many);
    for (auto [side, to] : {std::pair{&with_few, few_port[1]}, std::pair{&with_many, many_port[1]}}) {
        const std::uint16_t port = side->agent.tcp_port();
        if (write(to, &port, sizeof port) != sizeof port) {
            std::perror("ivy_bench: pipe");
            return 1;
        }
    }
    on_b.wait_peers(1);
    with_idle.wait_peers(1 + idle_peers);
    with_few.wait_peers(1 + message_peers_few);
    with_many.wait_peers(1 + message_peers_many);
    on_a.wait_peers(1);
    fan.wait_peers(subscribers);
    on_b.round_trips_seconds(200);  // warm up
    on_a.round_trips_seconds(200);

    const int floor_b_fd = tcp_connect(floor_b);
    const int floor_a_fd = tcp_connect(floor_a);
    floor_round_trips(floor_b_fd, 200);
    floor_round_trips(floor_a_fd, 200);
    figure("ivy_round_trip_vs_tcp_floor",
           pairs_of_rounds(opts.rounds, [&] { return alternate_round_trips(on_b, floor_b_fd, round_trips); }), "us",
           1e6);
    figure("ivy_cpu_per_round_trip_vs_floor",
           pairs_of_rounds(
               opts.rounds,
               [&] { return alternate_cpu_per_round_trip(on_a, echo_a, floor_a_fd, floor_echo_a, cpu_run, cpu_runs); }),
           "us", 1e6);
    close(floor_b_fd);
    close(floor_a_fd);

    const auto thr = bench_figures::interleaved(
        opts.rounds,
        {[&] { return on_b.throughput(lines_per_run, 0); },
         [&] { return static_cast<double>(lines_per_run) / raw_lines_seconds(raw_one, lines_per_run, 1); }});
    figure("ivy_throughput_vs_raw_tcp", thr, "lines/s");

    // Two buses side by side, one with the idle agents on it all along:
    // rounds of each in turn follow one another closely.
    const auto idle_thr = bench_figures::interleaved(
        opts.rounds,
        {[&] { return with_idle.throughput(lines_per_run, 0); }, [&] { return on_b.throughput(lines_per_run, 0); }});
    figure("ivy_throughput_64_idle_vs_none", idle_thr, "lines/s");

    const auto message_thr =
        bench_figures::interleaved(opts.rounds, {[&] { return with_few.throughput(lines_per_run, 0); },
                                                 [&] { return with_many.throughput(lines_per_run, 0); },
                                                 [&] { return on_b.throughput(lines_per_run, 0); }});
    figure("ivy_throughput_64_message_peers_vs_none", {message_thr[0], message_thr[2]}, "lines/s");
    figure("ivy_throughput_500_message_peers_vs_none", {message_thr[1], message_thr[2]}, "lines/s");

    const auto fan_out = bench_figures::interleaved(
        opts.rounds,
        {[&] { return 1.0 / fan.throughput(fan_out_lines, subscribers) / subscribers; },
         [&] { return raw_lines_seconds(raw_fan, fan_out_lines, subscribers) / fan_out_lines / subscribers; }});
    figure("ivy_fan_out_64_vs_raw_tcp", fan_out, "us/line/receiver", 1e6);

    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}
