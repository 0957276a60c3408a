#include "ivy/Agent.h"
#include "ivy/Peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PrivatePort.h"
#include "errors/Errors.h"
#include "ivy/Address.h"
#include "ivy/Frame.h"
#include "ivy/Poller.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Groups = std::vector<std::string>;

using test_support::PrivatePort;

/// One of our agents and what it saw.
struct Node {
    std::vector<std::string> events;  // "connected B", "disconnected B"
    std::vector<std::pair<std::string, Groups>> received;
    ivy::Agent agent;

    Node(const std::string& name, GMainContext* context, const std::string& ready = {})
        : agent(
              name, ready,
              [this](const ivy::Peer& p, ivy::PeerEvent e) {
                  events.push_back((e == ivy::PeerEvent::Connected ? "connected " : "disconnected ") + p.name);
              },
              context) {}

    ivy::BindingId record(const std::string& expression) {
        return agent.bind(expression, [this](const ivy::Peer& from, const Groups& groups) {
            received.emplace_back(from.name, groups);
        });
    }
    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    bool sees(const std::string& name) const {
        for (const ivy::Peer& p : agent.peers())
            if (p.name == name)
                return true;
        return false;
    }
    ivy::Peer peer(const std::string& name) const {
        for (const ivy::Peer& p : agent.peers())
            if (p.name == name)
                return p;
        throw std::runtime_error("no peer " + name);
    }
};

/// A hand-made peer on a plain TCP socket: it says exactly the bytes a test
/// gives it.
struct RawPeer {
    int fd = -1;
    std::string got;

    explicit RawPeer(std::uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~RawPeer() { hang_up(); }
    void say(const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void hang_up() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    /// Reads what is there without waiting; false at end of file.
    bool pump() {
        char buffer[65536];
        while (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return true;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }
};

/// Sends the discovery datagram of agent again, as if it had started once
/// the others were there: those that already met it see it anew.
void announce_again(const ivy::Agent& agent, std::uint16_t bus_port) {
    const std::string datagram = ivy::datagram_of(agent.tcp_port(), agent.agent_id(), agent.name());
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(bus_port);
    to.sin_addr.s_addr = htonl(ivy::default_domain);
    sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(udp);
}

class AgentTest : public testing::Test {
protected:
    GMainContext* context = g_main_context_new();
    PrivatePort reserved;
    std::uint16_t port = reserved.port();
    std::string bus = "127.255.255.255:" + std::to_string(port);
    GSource* tick = nullptr;

    AgentTest() {
        // Wakes the loop now and then, so that waits can look at the clock.
        tick = g_timeout_source_new(5);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context);
    }
    ~AgentTest() override {
        g_source_destroy(tick);
        g_source_unref(tick);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }

    /// Runs the loop until done() holds, at most limit; returns done().
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return done();
            g_main_context_iteration(context, TRUE);
        }
        return true;
    }
    /// Runs the loop for a while (to let what should not happen show up).
    void run_for(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until)
            g_main_context_iteration(context, TRUE);
    }
    bool joined(const Node& a, const Node& b) {
        return run_until([&] { return a.sees(b.agent.name()) && b.sees(a.agent.name()); });
    }
};

// --------------------------------------------------------------- joining

enum class Order { FirstThenSecond, SecondThenFirst, SameInstant };

class Joining : public AgentTest, public testing::WithParamInterface<Order> {};

TEST_P(Joining, GivesOneConnectionPerPairWhateverTheOrder) {
    Node a("A", context), b("B", context);
    a.record("^(.*)$");
    b.record("^(.*)$");
    Node& first = GetParam() == Order::SecondThenFirst ? b : a;
    Node& second = GetParam() == Order::SecondThenFirst ? a : b;
    first.agent.start(bus);
    if (GetParam() != Order::SameInstant)
        run_for(50ms);
    second.agent.start(bus);
    // At the same instant each receives the other's datagram before either
    // reads: each connects to the other.
    if (GetParam() == Order::SameInstant)
        announce_again(first.agent, port);
    ASSERT_TRUE(joined(a, b));
    run_for(200ms);  // time for a second connection to show
    EXPECT_EQ(a.events, (std::vector<std::string>{"connected B"}));
    EXPECT_EQ(b.events, (std::vector<std::string>{"connected A"}));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(a.agent.send("from a " + std::to_string(i)), 1);
        EXPECT_EQ(b.agent.send("from b " + std::to_string(i)), 1);
    }
    ASSERT_TRUE(run_until([&] { return a.received.size() >= 100 && b.received.size() >= 100; }));
    run_for(100ms);
    EXPECT_EQ(a.received.size(), 100u);
    EXPECT_EQ(b.received.size(), 100u);
    EXPECT_EQ(a.received.back().second, Groups{"from b 99"});
}

INSTANTIATE_TEST_SUITE_P(Orders, Joining,
                         testing::Values(Order::FirstThenSecond, Order::SecondThenFirst, Order::SameInstant));

TEST_F(AgentTest, ThreeAgentsAtTheSameInstantEachSeeTheOtherTwoOnce) {
    Node a("A", context), b("B", context), c("C", context);
    for (Node* n : {&a, &b, &c})
        n->record("^(.*)$");
    for (Node* n : {&a, &b, &c})
        n->agent.start(bus);
    for (Node* n : {&a, &b})
        announce_again(n->agent, port);
    ASSERT_TRUE(run_until(
        [&] { return a.agent.peers().size() == 2 && b.agent.peers().size() == 2 && c.agent.peers().size() == 2; }));
    run_for(200ms);
    for (Node* n : {&a, &b, &c}) {
        EXPECT_EQ(n->events.size(), 2u) << n->agent.name();
        EXPECT_EQ(n->agent.send("hello"), 2);
    }
    ASSERT_TRUE(run_until([&] { return a.received.size() + b.received.size() + c.received.size() >= 6; }));
    run_for(100ms);
    EXPECT_EQ(a.received.size() + b.received.size() + c.received.size(), 6u);
}

TEST_F(AgentTest, AgentsOnOtherPortsDoNotMeet) {
    Node a("A", context), b("B", context);
    a.agent.start(bus);
    PrivatePort other;
    b.agent.start("127.255.255.255:" + std::to_string(other.port()));
    run_for(200ms);
    EXPECT_TRUE(a.events.empty());
    EXPECT_TRUE(b.events.empty());
}

TEST_F(AgentTest, AgentsMeetOnAMulticastGroup) {
    const std::string group = "239.255.77.1";
    {
        // Without a route for multicast (a host with no network) nothing can meet.
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, group.c_str(), &to.sin_addr);
        const bool routed = sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
        close(udp);
        if (!routed)
            GTEST_SKIP() << "no route for multicast";
    }
    Node a("A", context), b("B", context);
    b.record("^(.*)$");
    a.agent.start(group + ":" + std::to_string(port));
    b.agent.start(group + ":" + std::to_string(port));
    ASSERT_TRUE(joined(a, b));
    EXPECT_EQ(a.agent.send("over multicast"), 1);
    ASSERT_TRUE(run_until([&] { return !b.received.empty(); }));
}

/// A listening socket on loopback standing for the TCP port of a peer that
/// the test plays by hand.
struct RawListener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    RawListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        const bool listening = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
                               getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
        EXPECT_TRUE(listening) << "no loopback listener";
        port = ntohs(a.sin_port);
    }
    ~RawListener() { close(fd); }
    /// The connection the agent made, if it is there.
    int take() {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 ? accept(fd, nullptr, nullptr) : -1;
    }
};

/// Sends the discovery datagram of a peer played by hand.
void announce(std::uint16_t bus_port, std::uint16_t tcp_port, const std::string& id, const std::string& name) {
    const std::string datagram = ivy::datagram_of(tcp_port, id, name);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(bus_port);
    to.sin_addr.s_addr = htonl(ivy::default_domain);
    sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(udp);
}

/// The pair A and P (played by hand) each connected to the other; P keeps
/// its own connection and ends A's before A has read P's StartRegexp on
/// the one P made.
class RetiredHalf : public AgentTest {
protected:
    Node a{"A", context};
    RawListener p_port;
    std::unique_ptr<RawPeer> p_made;  // the connection P made to A
    int a_made = -1;                  // the connection A made to P

    void SetUp() override {
        a.agent.start(bus);
        p_made = std::make_unique<RawPeer>(a.agent.tcp_port());
        // A greets it only once it names its peer, which P does late:
        // give A the time to accept it.
        run_for(200ms);
        p_made->pump();
        ASSERT_EQ(p_made->got, "");
        announce(port, p_port.port, "0:0:" + std::to_string(p_port.port), "P");
        ASSERT_TRUE(run_until([&] { return (a_made = p_port.take()) >= 0; }));
        const std::string start = "6 " + std::to_string(p_port.port) + "\x02P\n5 0\x02\n";
        ::send(a_made, start.data(), start.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(run_until([&] { return a.sees("P"); }));
        close(a_made);  // P retires A's connection: no Bye
    }
};

TEST_F(RetiredHalf, IsNoDepartureWhenTheOtherHalfNamesThePeer) {
    run_for(100ms);
    EXPECT_EQ(a.events, std::vector<std::string>{"connected P"});
    p_made->say("6 " + std::to_string(p_port.port) + "\x02P\n1 0\x02^(.*)$\n5 0\x02\n");
    ASSERT_TRUE(run_until([&] { return a.agent.send("still one peer") == 1; }));
    ASSERT_TRUE(run_until([&] {
        p_made->pump();
        return p_made->got.find("2 0\x02still one peer\x03\n") != std::string::npos;
    }));
    p_made->hang_up();
    ASSERT_TRUE(run_until([&] { return a.count("disconnected P") == 1; }));
    EXPECT_EQ(a.events, (std::vector<std::string>{"connected P", "disconnected P"}));
}

TEST_F(RetiredHalf, IsADepartureWhenTheOtherHalfStaysSilent) {
    // The silent connection may be anybody's: the departure waits 2 s.
    ASSERT_TRUE(run_until([&] { return a.count("disconnected P") == 1; }, 6s));
    EXPECT_EQ(a.events, (std::vector<std::string>{"connected P", "disconnected P"}));
}

// A and P (played by hand) each connected to the other. A's id is the
// smaller: once P's EndRegexp arrives on A's connection, A keeps that one
// and retires P's, on which P's lines flowed so far. P's lines written on
// its own connection before it saw the switch are handled before those it
// wrote on A's after, however late the first ones arrive (a segment lost
// and sent again on one connection only).
TEST_F(AgentTest, LinesAcrossTheSwitchOfAPairKeepTheirOrder) {
    Node a("A", context);
    a.record("^(.*)$");
    a.agent.start(bus);
    RawListener p_port;
    const std::string p_start = "6 " + std::to_string(p_port.port) + "\x02P\n5 0\x02\n";
    announce(port, p_port.port, "~:0:" + std::to_string(p_port.port), "P");
    int a_made = -1;
    ASSERT_TRUE(run_until([&] { return (a_made = p_port.take()) >= 0; }));
    RawPeer p_made(a.agent.tcp_port());
    p_made.say(p_start);
    ASSERT_TRUE(run_until([&] { return a.sees("P"); }));
    p_made.say("2 0\x02one\x03\n");
    ASSERT_TRUE(run_until([&] { return a.received.size() == 1; }));

    ::send(a_made, p_start.data(), p_start.size(), MSG_NOSIGNAL);  // the switch
    run_for(100ms);
    const std::string three = "2 0\x02three\x03\n";
    ::send(a_made, three.data(), three.size(), MSG_NOSIGNAL);
    run_for(100ms);
    p_made.say("2 0\x02two\x03\n");
    p_made.hang_up();  // P ends the half A retired
    ASSERT_TRUE(run_until([&] { return a.received.size() == 3; }));
    std::vector<std::string> lines;
    for (const auto& [from, groups] : a.received)
        lines.push_back(from + ": " + groups.at(0));
    EXPECT_EQ(lines, (std::vector<std::string>{"P: one", "P: two", "P: three"}));
    EXPECT_EQ(a.events, std::vector<std::string>{"connected P"});
    close(a_made);
}

// The same pair, A's line sent as soon as P arrives on P's connection,
// before P has said anything on A's: it goes where P's expressions are.
TEST_F(AgentTest, ALineSentAsAPeerArrivesReachesItBeforeThePairIsDecided) {
    Node a("A", context);
    a.agent.start(bus);
    RawListener p_port;
    announce(port, p_port.port, "~:0:" + std::to_string(p_port.port), "P");
    int a_made = -1;
    ASSERT_TRUE(run_until([&] { return (a_made = p_port.take()) >= 0; }));
    RawPeer p_made(a.agent.tcp_port());
    p_made.say("6 " + std::to_string(p_port.port) + "\x02P\n1 7\x02^(hello.*)\n5 0\x02\n");
    ASSERT_TRUE(run_until([&] { return a.sees("P"); }));
    EXPECT_EQ(a.agent.send("hello P"), 1);
    ASSERT_TRUE(run_until([&] {
        p_made.pump();
        return p_made.got.find("2 7\x02hello P\x03\n") != std::string::npos;
    }));
    close(a_made);
}

// The same pair, P's connection ended by P (it keeps A's) before P has
// said anything on A's: A's lines go on A's, matched against the list P
// gave on the connection that ended, and P's greeting on A's later tells A
// of no change.
TEST_F(AgentTest, LinesGoOnWhenThePeerEndsTheOnlyConnectionThatHadItsList) {
    Node a("A", context);
    std::vector<std::string> told;
    a.agent.on_binding_change([&told](const ivy::Peer&, long id, const std::string& expression, ivy::BindingEvent e) {
        told.push_back((e == ivy::BindingEvent::Added ? "added " : "removed ") + std::to_string(id) + " " + expression);
    });
    a.agent.start(bus);
    RawListener p_port;
    announce(port, p_port.port, "~:0:" + std::to_string(p_port.port), "P");
    int a_made = -1;
    ASSERT_TRUE(run_until([&] { return (a_made = p_port.take()) >= 0; }));
    const std::string p_start = "6 " + std::to_string(p_port.port) + "\x02P\n1 7\x02^(hello.*)\n5 0\x02\n";
    auto p_made = std::make_unique<RawPeer>(a.agent.tcp_port());
    p_made->say(p_start);
    ASSERT_TRUE(run_until([&] { return a.sees("P"); }));
    EXPECT_EQ(a.agent.send("hello 1"), 1);
    ASSERT_TRUE(run_until([&] {
        p_made->pump();
        return p_made->got.find("2 7\x02hello 1\x03\n") != std::string::npos;
    }));
    p_made.reset();  // P ends its own connection
    run_for(100ms);
    EXPECT_EQ(a.agent.send("hello 2"), 1);
    ::send(a_made, p_start.data(), p_start.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(run_until([&] { return a.agent.send("hello 3") == 1; }));
    std::string got;
    ASSERT_TRUE(run_until([&] {
        char buffer[4096];
        pollfd p{a_made, POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            const ssize_t n = recv(a_made, buffer, sizeof buffer, 0);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got.find("2 7\x02hello 3\x03\n") != std::string::npos;
    }));
    EXPECT_NE(got.find("2 7\x02hello 2\x03\n"), std::string::npos) << got;
    EXPECT_LT(got.find("hello 2"), got.find("hello 3"));
    EXPECT_EQ(a.events, std::vector<std::string>{"connected P"});
    EXPECT_EQ(told, std::vector<std::string>{});
    close(a_made);
}

// An announce with another agent id that points at our own port on this
// host is no other agent: meeting it would be meeting ourselves.
TEST_F(AgentTest, AnAnnounceOfOurOwnPortIsNotConnectedTo) {
    Node a("A", context);
    a.agent.start(bus);
    run_for(ivy::heard_window + 50ms);
    testing::internal::CaptureStderr();
    announce(port, a.agent.tcp_port(), "0:0:forged", "FORGED");
    run_for(ivy::dial_wait_first * 3);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(a.events.empty());
    EXPECT_TRUE(a.agent.peers().empty());
    EXPECT_EQ(errors, "");
}

TEST_F(AgentTest, AnAnnouncedPeerThatCannotBeReachedIsReportedOnly) {
    Node a("A", context);
    a.agent.start(bus);
    std::uint16_t closed_port = 0;
    {
        RawListener gone;  // a port that nobody listens on once this closes
        closed_port = gone.port;
    }
    // Later than a peer that heard our own announce would answer it.
    run_for(ivy::heard_window + 50ms);
    testing::internal::CaptureStderr();
    announce(port, closed_port, "0:0:1", "GHOST");
    const std::string expected = "cannot connect to GHOST at 127.0.0.1:" + std::to_string(closed_port);
    std::string errors;
    ASSERT_TRUE(run_until([&] { return a.agent.queued_bytes() == 0; }));
    run_for(200ms);
    errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, testing::HasSubstr(expected));
    EXPECT_TRUE(a.events.empty());
}

// --------------------------------------------------------------- messages

struct Delivery {
    std::string expression;
    std::string line;
    Groups groups;
};

const Delivery deliveries[] = {
    {"^([^ ]*) +(NAV_STATUS( .*|$))",
     "12 NAV_STATUS 3 5 120 7 0.5 0 0 0 0",
     {"12", "NAV_STATUS 3 5 120 7 0.5 0 0 0 0", " 3 5 120 7 0.5 0 0 0 0"}},
    {"^([^ ]*) +(NAV_STATUS( .*|$))", "12 NAV_STATUS", {"12", "NAV_STATUS", ""}},
    {"^HELLO", "HELLO you", {}},
    {"^(a)?(b)(c)?$", "b", {"", "b", ""}},
    {"^()x()$", "x", {"", ""}},
    {"^E (.*)$", "E ", {""}},
};

class Groups_ : public AgentTest, public testing::WithParamInterface<Delivery> {};

TEST_P(Groups_, ArriveExactlyBoundBeforeOrAfterStart) {
    const Delivery& d = GetParam();
    Node a("A", context), before("BEFORE", context), after("AFTER", context);
    before.record(d.expression);
    for (Node* n : {&a, &before, &after})
        n->agent.start(bus);
    ASSERT_TRUE(joined(a, before) && joined(a, after));
    after.record(d.expression);
    // The AddRegexp of a binding made after start reaches the peer.
    ASSERT_TRUE(run_until([&] { return a.agent.send(d.line) == 2; }));
    ASSERT_TRUE(run_until([&] { return !before.received.empty() && !after.received.empty(); }));
    EXPECT_EQ(before.received.front(), std::make_pair("A"s, d.groups));
    EXPECT_EQ(after.received.front(), std::make_pair("A"s, d.groups));
}

INSTANTIATE_TEST_SUITE_P(Table, Groups_, testing::ValuesIn(deliveries));

TEST_F(AgentTest, UnbindReachesThePeer) {
    Node a("A", context), b("B", context);
    const ivy::BindingId id = b.record("^PING (.*)");
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    EXPECT_EQ(a.agent.send("PING 1"), 1);
    ASSERT_TRUE(run_until([&] { return !b.received.empty(); }));
    b.agent.unbind(id);
    ASSERT_TRUE(run_until([&] { return a.agent.send("PING 2") == 0; }));
    run_for(100ms);
    EXPECT_EQ(b.received, (std::vector<std::pair<std::string, Groups>>{{"A", {"1"}}}));
}

// The index of the peers' expressions leaves out only what cannot match:
// the message layer's shape by its second word, prefixes, case folded by a
// class or an option; and it follows unbinding and departures.
TEST_F(AgentTest, EachPeerGetsWhatItsExpressionsMatchAndNothingElse) {
    Node a("A", context), b("B", context), c("C", context);
    b.record("^([^ ]*) +(NAV( .*|$))");
    b.record("^[aA]BC");
    b.record("^ground +(GPS( .*|$))");
    c.record("^([^ ]*) +(GPS( .*|$))");
    c.record("^(?i)abc");
    const ivy::BindingId nav = c.record("^([^ ]*) +(NAV( .*|$))");
    for (Node* n : {&a, &b, &c})
        n->agent.start(bus);
    ASSERT_TRUE(joined(a, b) && joined(a, c));
    const std::vector<std::pair<std::string, int>> lines{{"12 NAV 1", 2}, {"ground GPS 2", 2}, {"ABC", 2},
                                                         {"12 NAVX", 0},  {" NAV", 2},         {"ground\tGPS", 0}};
    for (const auto& [line, reached] : lines)
        EXPECT_EQ(a.agent.send(line), reached) << line;
    ASSERT_TRUE(run_until([&] { return b.received.size() == 4 && c.received.size() == 4; }));
    EXPECT_EQ(b.received, (std::vector<std::pair<std::string, Groups>>{{"A", {"12", "NAV 1", " 1"}},
                                                                       {"A", {"GPS 2", " 2"}},
                                                                       {"A", {}},
                                                                       {"A", {"", "NAV", ""}}}));
    EXPECT_EQ(c.received, (std::vector<std::pair<std::string, Groups>>{{"A", {"12", "NAV 1", " 1"}},
                                                                       {"A", {"ground", "GPS 2", " 2"}},
                                                                       {"A", {}},
                                                                       {"A", {"", "NAV", ""}}}));
    c.agent.unbind(nav);
    ASSERT_TRUE(run_until([&] { return a.agent.send("12 NAV 3") == 1; }));
    b.agent.stop();
    ASSERT_TRUE(run_until([&] { return a.agent.send("12 NAV 4") == 0; }));
    EXPECT_EQ(a.agent.send("12 GPS 5"), 1);
}

TEST_F(AgentTest, LinesFlowBothWaysWhetherTheLoopPollsThePeersOrTheEpollSetDoes) {
    // More peers than the loop polls directly, then few again: each line
    // reaches every peer, in order, and every peer's line reaches the hub.
    const std::size_t many = ivy::direct_limit + 3;
    Node hub("HUB", context);
    hub.record("^FROM (.*)");
    std::vector<std::unique_ptr<Node>> others;
    for (std::size_t i = 0; i < many; ++i) {
        others.push_back(std::make_unique<Node>("N" + std::to_string(i), context));
        others.back()->record("^TO (.*)");
    }
    hub.agent.start(bus);
    for (auto& n : others)
        n->agent.start(bus);
    ASSERT_TRUE(run_until([&] { return hub.agent.peers().size() == many; }));
    auto exchange = [&](const std::string& round) {
        hub.received.clear();
        for (auto& n : others)
            n->received.clear();
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(hub.agent.send("TO " + round + " " + std::to_string(k)), static_cast<int>(others.size()));
        for (auto& n : others)
            EXPECT_EQ(n->agent.send("FROM " + n->agent.name()), 1);
        ASSERT_TRUE(run_until([&] {
            return hub.received.size() == others.size() &&
                   std::all_of(others.begin(), others.end(), [](const auto& n) { return n->received.size() == 3; });
        }));
        for (auto& n : others) {
            EXPECT_EQ(n->received, (std::vector<std::pair<std::string, Groups>>{{"HUB", {round + " 0"}},
                                                                                {"HUB", {round + " 1"}},
                                                                                {"HUB", {round + " 2"}}}))
                << n->agent.name();
            EXPECT_EQ(std::count(hub.received.begin(), hub.received.end(),
                                 std::pair<std::string, Groups>{n->agent.name(), {n->agent.name()}}),
                      1);
        }
    };
    exchange("many");
    others.resize(2);  // the others leave the bus
    ASSERT_TRUE(run_until([&] { return hub.agent.peers().size() == 2; }));
    exchange("few");
}

TEST_F(AgentTest, EachPeerGetsTheReadyMessageOnce) {
    Node a("A", context, "A READY"), b("B", context), c("C", context);
    b.record("READY");
    c.record("^(.*) READY$");
    for (Node* n : {&a, &b, &c})
        n->agent.start(bus);
    ASSERT_TRUE(run_until([&] { return b.received.size() == 1 && c.received.size() == 1; }));
    run_for(100ms);
    EXPECT_EQ(b.received, (std::vector<std::pair<std::string, Groups>>{{"A", {}}}));
    EXPECT_EQ(c.received, (std::vector<std::pair<std::string, Groups>>{{"A", {"A"}}}));
}

TEST_F(AgentTest, SendRefusesWhatCannotBeFramed) {
    Node a("A", context), b("B", context);
    b.record("^(.*)");
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    for (const std::string& line : {"a\nb"s, "a\x02"s, "\x03"s})
        EXPECT_THAT([&] { a.agent.send(line); }, testing::ThrowsMessage<errors::InvalidArgument>(testing::StrEq(
                                                     "Ivy.send: a line may not hold a line end, STX or ETX")));
    EXPECT_EQ(a.agent.send("end"), 1);
    ASSERT_TRUE(run_until([&] { return !b.received.empty(); }));
    EXPECT_EQ(b.received, (std::vector<std::pair<std::string, Groups>>{{"A", {"end"}}}));
}

TEST_F(AgentTest, RefusesBadExpressionsAddressesAndNames) {
    Node a("A", context);
    EXPECT_THAT([&] { a.agent.bind("(", {}); },
                testing::ThrowsMessage<errors::InvalidArgument>(testing::StartsWith("Ivy.bind: missing closing")));
    EXPECT_THAT([&] { a.agent.start("127:x"); },
                testing::ThrowsMessage<errors::InvalidArgument>(
                    testing::StrEq("Ivy: malformed bus address \"127:x\": the port is not a number from 1 to 65535")));
    EXPECT_FALSE(a.agent.running());
    EXPECT_THAT([] { ivy::Agent("two\nlines"); }, testing::ThrowsMessage<errors::InvalidArgument>(testing::StrEq(
                                                      "Ivy: an application name may not hold a line end or STX")));
    a.agent.start(bus);
    EXPECT_THAT([&] { a.agent.start(bus); },
                testing::ThrowsMessage<errors::Failure>(testing::StrEq("Ivy.start: already started")));
}

TEST_F(AgentTest, CallbacksMayBindUnbindAndSend) {
    Node a("A", context), b("B", context);
    // B answers PING n with PONG n and binds, from inside the callback.
    b.agent.bind("^PING (.*)", [&](const ivy::Peer&, const Groups& g) {
        b.agent.send("PONG " + g[0]);
        if (g[0] == "1")
            b.record("^LATE");
    });
    ivy::BindingId pong = -1;
    pong = a.agent.bind("^PONG (.*)", [&](const ivy::Peer& from, const Groups& g) {
        a.agent.unbind(pong);  // the first answer only
        a.received.emplace_back(from.name, g);
        a.agent.send("PING 2");
    });
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    a.agent.send("PING 1");
    ASSERT_TRUE(run_until([&] { return a.agent.send("LATE") == 1; }));
    ASSERT_TRUE(run_until([&] { return !b.received.empty(); }));
    EXPECT_EQ(a.received, (std::vector<std::pair<std::string, Groups>>{{"B", {"1"}}}));
}

TEST_F(AgentTest, ACallbackMayRunALoopOfItsOwn) {
    // As a modal dialog does: a callback iterates the main loop until a
    // line of another peer arrives. The lines that follow on the first
    // peer's connection wait until the callback returns.
    Node a("A", context), b("B", context), c("C", context);
    std::vector<std::string> order;
    b.agent.bind("^(FIRST) (.*)", [&](const ivy::Peer&, const Groups& g) {
        order.push_back("first begins");
        a.agent.send("THIRD");  // arrives while this callback runs
        c.agent.send("SECOND");
        run_until([&] { return order.back() == "second"; });
        // The nested line's groups did not take the place of this one's.
        order.push_back(g == Groups{"FIRST", "of the lines"} ? "first ends" : "first ends with other groups");
    });
    b.agent.bind("^(SECOND|THIRD)",
                 [&](const ivy::Peer&, const Groups& g) { order.push_back(g[0] == "SECOND" ? "second" : "third"); });
    for (Node* n : {&a, &b, &c})
        n->agent.start(bus);
    ASSERT_TRUE(joined(a, b) && joined(b, c));
    a.agent.send("FIRST of the lines");
    ASSERT_TRUE(run_until([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first begins", "second", "first ends", "third"}));
}

// --------------------------------------------------------------- direct, ping, die, stop

TEST_F(AgentTest, DirectMessagePingAndDie) {
    Node a("A", context), b("B", context);
    std::vector<std::string> direct;
    b.agent.on_direct([&](const ivy::Peer& from, long id, const std::string& text) {
        direct.push_back(from.name + " " + std::to_string(id) + " " + text);
    });
    std::vector<std::string> died;
    b.agent.on_die([&](const ivy::Peer& from) { died.push_back(from.name); });
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    const ivy::Peer to_b = a.peer("B");

    EXPECT_TRUE(a.agent.send_direct(to_b, 42, "straight to you"));
    ASSERT_TRUE(run_until([&] { return !direct.empty(); }));
    EXPECT_EQ(direct, std::vector<std::string>{"A 42 straight to you"});
    EXPECT_THAT([&] { a.agent.send_direct(to_b, 1, "a\nb"); },
                testing::ThrowsMessage<errors::InvalidArgument>(
                    testing::StrEq("Ivy.send_direct: a text may not hold a line end")));

    std::vector<std::string> pongs;
    EXPECT_TRUE(
        a.agent.ping(to_b, [&](const ivy::Peer& from, std::chrono::microseconds) { pongs.push_back(from.name); }));
    ASSERT_TRUE(run_until([&] { return !pongs.empty(); }));
    EXPECT_EQ(pongs, std::vector<std::string>{"B"});

    EXPECT_TRUE(a.agent.send_die(to_b));
    ASSERT_TRUE(run_until([&] { return !b.agent.running(); }));
    EXPECT_EQ(died, std::vector<std::string>{"A"});
    ASSERT_TRUE(run_until([&] { return a.count("disconnected B") == 1; }));
    EXPECT_FALSE(a.agent.send_direct(to_b, 1, "gone"));
    EXPECT_FALSE(a.agent.ping(to_b, {}));
}

TEST_F(AgentTest, StopSaysByeAfterWhatWasSent) {
    Node a("A", context), b("B", context);
    b.record("^LINE (.*)");
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    for (int i = 0; i < 5000; ++i)
        a.agent.send("LINE " + std::to_string(i));
    a.agent.stop();
    EXPECT_FALSE(a.agent.running());
    EXPECT_EQ(a.agent.send("LINE late"), 0);
    ASSERT_TRUE(run_until([&] { return b.count("disconnected A") == 1; }));
    EXPECT_EQ(b.received.size(), 5000u);
    EXPECT_EQ(b.received.back().second, Groups{"4999"});
    // Bindings stay: started again, the agent meets its peer anew.
    a.record("^AGAIN");
    a.agent.start(bus);
    ASSERT_TRUE(run_until([&] { return b.agent.send("AGAIN") == 1; }));
    run_for(100ms);
    EXPECT_EQ(b.count("connected A"), 2);
    EXPECT_EQ(b.count("disconnected A"), 1);
}

TEST_F(AgentTest, StopFromInsideACallback) {
    Node a("A", context), b("B", context);
    b.agent.bind("^QUIT", [&](const ivy::Peer&, const Groups&) { b.agent.stop(); });
    b.record("^QUIT");
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    a.agent.send("QUIT");
    a.agent.send("QUIT");
    ASSERT_TRUE(run_until([&] { return a.count("disconnected B") == 1; }));
    EXPECT_FALSE(b.agent.running());
    EXPECT_TRUE(b.received.empty());
}

// --------------------------------------------------------------- the expressions of peers

/// Tells n's binding changes into told: "+ B 3 ^later", "- B 1 ^second".
void watch_bindings(Node& n, std::vector<std::string>& told) {
    n.agent.on_binding_change([&told](const ivy::Peer& p, long id, const std::string& e, ivy::BindingEvent event) {
        told.push_back((event == ivy::BindingEvent::Added ? "+ " : "- ") + p.name + " " + std::to_string(id) + " " + e);
    });
}

TEST_F(AgentTest, APeersExpressionsAreListedAndItsLaterChangesTold) {
    Node a("A", context), b("B", context);
    std::vector<std::string> told;
    watch_bindings(a, told);
    b.record("^first (.*)");
    const ivy::BindingId second = b.record("^second");
    b.record("third");
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    const ivy::Peer to_b = a.peer("B");
    // The initial list, in the order bound, is no change.
    EXPECT_EQ(a.agent.bindings_of(to_b), (std::vector<std::string>{"^first (.*)", "^second", "third"}));
    b.agent.unbind(second);
    b.record("^later (\\d+)");
    ASSERT_TRUE(run_until([&] { return told.size() == 2; }));
    EXPECT_EQ(told, (std::vector<std::string>{"- B 1 ^second", "+ B 3 ^later (\\d+)"}));
    EXPECT_EQ(a.agent.bindings_of(to_b), (std::vector<std::string>{"^first (.*)", "third", "^later (\\d+)"}));
    EXPECT_TRUE(b.agent.bindings_of(b.peer("A")).empty());  // A bound nothing
    b.agent.stop();
    ASSERT_TRUE(run_until([&] { return a.count("disconnected B") == 1; }));
    EXPECT_TRUE(a.agent.bindings_of(to_b).empty());
    EXPECT_EQ(told.size(), 2u);  // a departure is no removal
}

TEST_F(AgentTest, OnlyExpressionsKeptOrDroppedAfterArrivalAreTold) {
    Node a("A", context);
    std::vector<std::string> told;
    watch_bindings(a, told);
    a.agent.start(bus);
    RawPeer raw(a.agent.tcp_port());
    // Before EndRegexp: 1 replaced and 2 removed within the initial list.
    raw.say("6 1\x02RAW\n1 1\x02^one\n1 2\x02^two\n1 1\x02^uno\n4 2\x02\n5 0\x02\n"s);
    ASSERT_TRUE(run_until([&] { return a.sees("RAW"); }));
    EXPECT_EQ(a.agent.bindings_of(a.peer("RAW")), std::vector<std::string>{"^uno"});
    // A replacement, one that does not compile, a removal of an id it does
    // not hold, an expression added then removed.
    raw.say("1 1\x02^eins\n1 3\x02(unclosed\n4 9\x02\n1 4\x02tab\there\n4 4\x02\n"s);
    ASSERT_TRUE(run_until([&] { return told.size() >= 4; }));
    run_for(50ms);
    EXPECT_EQ(told,
              (std::vector<std::string>{"- RAW 1 ^uno", "+ RAW 1 ^eins", "+ RAW 4 tab\there", "- RAW 4 tab\there"}));
    EXPECT_EQ(a.agent.bindings_of(a.peer("RAW")), std::vector<std::string>{"^eins"});
}

// --------------------------------------------------------------- hostile and broken peers

TEST_F(AgentTest, APeerKilledMidFrameIsRemovedOnceAndOthersGoOn) {
    Node a("A", context), b("B", context);
    b.record("^(.*)$");
    a.record("^(.*)$");
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    {
        RawPeer raw(a.agent.tcp_port());
        raw.say("6 1\x02RAW\n1 0\x02^(.*)$\n5 0\x02\n2 0\x02half a fr"s);
        ASSERT_TRUE(run_until([&] { return a.sees("RAW"); }));
    }
    ASSERT_TRUE(run_until([&] { return a.count("disconnected RAW") == 1; }));
    run_for(100ms);
    EXPECT_EQ(a.count("disconnected RAW"), 1);
    EXPECT_EQ(a.received.size(), 0u);  // the half frame is not delivered
    EXPECT_EQ(a.agent.send("still here"), 1);
    EXPECT_EQ(b.agent.send("me too"), 1);
    ASSERT_TRUE(run_until([&] { return !a.received.empty() && !b.received.empty(); }));
}

TEST_F(AgentTest, MalformedFramesAreSkipped) {
    Node a("A", context);
    a.record("^(.*)$");
    a.agent.start(bus);
    RawPeer raw(a.agent.tcp_port());
    testing::internal::CaptureStderr();
    // Binding 0 captures one group: frames with none or two are malformed too.
    raw.say(
        "6 1\x02RAW\n5 0\x02\nno stx\nx 0\x02\n2 x\x02\n42 0\x02\n2 0\x02one\x03\n"
        "2 0\x02\n2 0\x02"
        "y\x03"
        "z\x03\n1 5\x02(unclosed\n2 0\x02two\x03\n"s);
    ASSERT_TRUE(run_until([&] { return a.received.size() == 2; }));
    ASSERT_TRUE(run_until([&] {
        raw.pump();
        return raw.got.find("3 5\x02") != std::string::npos;
    }));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, testing::HasSubstr("malformed frame from RAW at 127.0.0.1:1: no STX after the header"));
    EXPECT_THAT(errors, testing::HasSubstr("the type is not a number"));
    EXPECT_THAT(errors, testing::HasSubstr("the id is not a number"));
    EXPECT_THAT(errors, testing::HasSubstr("unknown frame type 42"));
    EXPECT_THAT(errors, testing::HasSubstr("sent 0 groups for binding 0, which captures 1: frame skipped"));
    EXPECT_THAT(errors, testing::HasSubstr("sent 2 groups for binding 0, which captures 1: frame skipped"));
    EXPECT_EQ(a.received, (std::vector<std::pair<std::string, Groups>>{{"RAW", {"one"}}, {"RAW", {"two"}}}));
    // The expression that does not compile is answered with an Error frame.
    EXPECT_THAT(raw.got, testing::HasSubstr("3 5\x02missing closing parenthesis"));
    EXPECT_TRUE(a.sees("RAW"));
}

TEST_F(AgentTest, AnOverlongLineClosesThatPeerOnly) {
    Node a("A", context), b("B", context);
    a.record("^(.*)$");
    a.agent.start(bus);
    b.agent.start(bus);
    ASSERT_TRUE(joined(a, b));
    RawPeer raw(a.agent.tcp_port());
    raw.say("6 1\x02RAW\n5 0\x02\n"s);
    ASSERT_TRUE(run_until([&] { return a.sees("RAW"); }));
    testing::internal::CaptureStderr();
    const std::string chunk(std::size_t{64} * 1024, 'x');
    bool open = true;
    for (int i = 0; i < 20 && open; ++i) {
        raw.say(chunk);
        open = !run_until([&] { return a.count("disconnected RAW") == 1; }, 20ms);
    }
    ASSERT_TRUE(run_until([&] { return a.count("disconnected RAW") == 1; }));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("RAW at 127.0.0.1:1 sent a line longer than 1048576 bytes: connection closed"));
    EXPECT_EQ(b.agent.send("fine"), 1);
    ASSERT_TRUE(run_until([&] { return a.received.size() == 1; }));
}

TEST_F(AgentTest, AHostileExpressionCountsAsNoMatch) {
    Node a("A", context);
    a.agent.start(bus);
    RawPeer raw(a.agent.tcp_port());
    raw.say("6 1\x02RAW\n1 0\x02^(a+)+$\n1 1\x02^(a)\n5 0\x02\n"s);
    ASSERT_TRUE(run_until([&] { return a.sees("RAW"); }));
    // Unbounded, the first expression would take 2^40 steps on this line.
    EXPECT_EQ(a.agent.send(std::string(40, 'a') + "b"), 1);
    ASSERT_TRUE(run_until([&] {
        raw.pump();
        return raw.got.find(
                   "2 1\x02"
                   "a\x03\n"s) != std::string::npos;
    }));
    EXPECT_EQ(raw.got.find("2 0\x02"), std::string::npos);
}

TEST_F(AgentTest, APeerThatDoesNotReadIsDropped) {
    Node a("A", context);
    a.agent.start(bus);
    RawPeer raw(a.agent.tcp_port());
    int small = 4096;
    setsockopt(raw.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    raw.say("6 1\x02RAW\n1 0\x02^(.*)$\n5 0\x02\n"s);
    ASSERT_TRUE(run_until([&] { return a.sees("RAW"); }));
    testing::internal::CaptureStderr();
    const std::string line(1000, 'z');
    int sent = 0;
    while (a.sees("RAW") && sent < 40'000) {
        a.agent.send(line);
        ++sent;
    }
    // The queue stays bounded: the peer goes once 16 MiB wait for it.
    EXPECT_LT(sent, 40'000);
    EXPECT_LE(a.agent.queued_bytes(), ivy::queue_limit);
    ASSERT_TRUE(run_until([&] { return a.count("disconnected RAW") == 1; }));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("RAW at 127.0.0.1:1 does not read: dropped"));
    EXPECT_EQ(a.agent.queued_bytes(), 0u);
}

TEST_F(AgentTest, AWriteToAVanishedPeerDoesNotKillTheProcess) {
    Node a("A", context);
    a.agent.start(bus);
    {
        RawPeer raw(a.agent.tcp_port());
        raw.say("6 1\x02RAW\n1 0\x02^(.*)$\n5 0\x02\n"s);
        ASSERT_TRUE(run_until([&] { return a.sees("RAW"); }));
    }
    // The peer is gone but not yet known to be: these writes meet a reset.
    for (int i = 0; i < 1000; ++i)
        a.agent.send("into the void " + std::to_string(i));
    ASSERT_TRUE(run_until([&] { return a.count("disconnected RAW") == 1; }));
}

}  // namespace
