#include "ivy/Peers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t loopback = 0x7f000001;

/// One scenario: the events a connection table sees, one per line, and
/// what it must decide, one line per decision, in order.
///
/// Events ("@<ms>" sets the clock, kept for the following events):
///   datagram <port> <agent id> <name>   a discovery datagram from loopback
///   accept                              a connection accepted (its id is the next number)
///   start <connection> <port> <name>    its StartRegexp frame
///   end <connection>                    its EndRegexp frame
///   close <connection> / bye <connection>   it ended without / with Bye
///   tick                                the clock moved
///   announce                            we announced ourselves
/// Decisions, in the order the agent carries them out: "report <text>",
/// "departed <name>#<peer id>", "close <c>", "hold <c>", "resume <c>", "retire <c>",
/// "connect <connection> <port>", "arrived <name>#<peer id> ready <c>"; and at the end "sends <name>#<peer id> on <c>"
/// for every peer that has arrived.
struct Scenario {
    const char* name;
    const char* own_id;
    std::vector<std::string> events;
    std::vector<std::string> decisions;
};

std::vector<std::string> run(const Scenario& s) {
    ivy::Peers table(s.own_id);
    std::vector<std::string> out;
    const ivy::PeerTime zero{};
    ivy::PeerTime now = zero;
    auto name_of = [](const ivy::Peer& p) { return p.name + "#" + std::to_string(p.id); };
    for (const std::string& event : s.events) {
        std::istringstream words(event);
        std::string verb;
        words >> verb;
        if (!verb.empty() && verb[0] == '@') {
            now = zero + std::chrono::milliseconds(std::stol(verb.substr(1)));
            if (!(words >> verb))
                continue;
        }
        ivy::ConnectionId c = 0;
        if (verb == "datagram") {
            unsigned port = 0;
            std::string id, name;
            words >> port >> id >> name;
            table.datagram(loopback, static_cast<std::uint16_t>(port), id, name, now);
        } else if (verb == "accept") {
            table.accepted(loopback, now);
        } else if (verb == "start") {
            unsigned port = 0;
            std::string name;
            words >> c >> port >> name;
            const auto named = table.started(c, static_cast<std::uint16_t>(port), name, now);
            if (named == ivy::Peers::Named::again)
                out.push_back("second start " + std::to_string(c));
        } else if (verb == "end") {
            words >> c;
            table.ended(c, now);
        } else if (verb == "close" || verb == "bye") {
            words >> c;
            table.closed(c, verb == "bye", now);
        } else if (verb == "tick") {
            table.tick(now);
        } else if (verb == "announce") {
            table.announced(now);
        } else {
            ADD_FAILURE() << "unknown event " << event;
        }
        ivy::PeerDecisions d = table.take();
        for (const auto& line : d.reports)
            out.push_back("report " + line);
        for (const auto& p : d.departed)
            out.push_back("departed " + name_of(p));
        for (auto id : d.close)
            out.push_back("close " + std::to_string(id));
        for (auto id : d.hold)
            out.push_back("hold " + std::to_string(id));
        for (auto id : d.resume)
            out.push_back("resume " + std::to_string(id));
        for (auto id : d.retire)
            out.push_back("retire " + std::to_string(id));
        for (const auto& dial : d.connect)
            out.push_back("connect " + std::to_string(dial.connection) + " " + std::to_string(dial.port));
        for (const auto& a : d.arrived)
            out.push_back("arrived " + name_of(a.peer) + " ready " + std::to_string(a.ready_on));
    }
    for (const ivy::Peer& p : table.arrived_peers()) {
        auto on = table.sending_connection(p.id);
        out.push_back("sends " + name_of(p) + " on " + (on ? std::to_string(*on) : "none"));
    }
    return out;
}

const std::string handshake_report = "Ivy: closed 1 connection(s) that did not complete their handshake within 5 s";

const char* const claim_report = "report Ivy: X at 127.0.0.1:7000 claims B, which is connected already: closed";

const Scenario scenarios[] = {
    // ---------------------------------------------------- simultaneous start
    // The kept half is not read until the retired half has ended: the
    // peer's lines written on the retired half before it saw the switch
    // come first.
    {"SimultaneousStartKeepsOursWhenOurIdIsSmaller",
     "1:1:5000",
     {"@0 datagram 7000 9:9:7000 B", "@3 accept", "start 2 7000 B", "end 2", "start 1 7000 B", "end 1", "close 2"},
     {"connect 1 7000", "arrived B#1 ready 2", "hold 1", "retire 2", "resume 1", "sends B#1 on 1"}},
    // Until then our lines go on the half that has the peer's whole list.
    {"OurLinesGoOnTheCompletedHalfUntilThePairIsDecided",
     "1:1:5000",
     {"@0 datagram 7000 9:9:7000 B", "@3 accept", "start 2 7000 B", "end 2", "start 1 7000 B"},
     {"connect 1 7000", "arrived B#1 ready 2", "sends B#1 on 2"}},
    {"SimultaneousStartKeepsTheirsWhenTheirIdIsSmaller",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "@3 accept", "start 2 7000 B", "end 2", "start 1 7000 B", "end 1", "close 1"},
     {"connect 1 7000", "hold 2", "retire 1", "arrived B#1 ready 2", "resume 2", "sends B#1 on 2"}},
    {"SimultaneousStartWhoseWinnerCompletesFirst",
     "1:1:5000",
     {"@0 datagram 7000 9:9:7000 B", "@1500 accept", "start 1 7000 B", "end 1", "start 2 7000 B", "end 2", "close 2"},
     {"connect 1 7000", "arrived B#1 ready 1", "retire 2", "sends B#1 on 1"}},
    {"SimultaneousStartWithTheDatagramAfterTheAcceptedConnection",
     "9:9:5000",
     {"@0 accept", "@2 datagram 7000 1:1:7000 B", "start 1 7000 B", "end 1", "start 2 7000 B", "end 2", "close 2"},
     {"connect 2 7000", "hold 1", "retire 2", "arrived B#1 ready 1", "resume 1", "sends B#1 on 1"}},
    // The peer may not have run its loop since: it may still send its lines
    // on the retired half until it sees our end of it, so that half stays.
    // The kept half waits for it retire_grace at most.
    {"ARetiredHalfOfASimultaneousStartStaysOpenUntilThePeerEndsIt",
     "1:1:5000",
     {"@0 datagram 7000 9:9:7000 B", "@3 accept", "start 2 7000 B", "end 2", "start 1 7000 B", "end 1", "@1000 tick",
      "@2003 tick", "@60000 tick"},
     {"connect 1 7000", "arrived B#1 ready 2", "hold 1", "retire 2", "resume 1", "sends B#1 on 1"}},
    {"ARetiredHalfWhoseWinnerIsTheirsStaysOpenUntilThePeerEndsIt",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "@3 accept", "start 2 7000 B", "end 2", "start 1 7000 B", "end 1", "@60000 tick",
      "close 1"},
     {"connect 1 7000", "hold 2", "retire 1", "arrived B#1 ready 2", "resume 2", "sends B#1 on 2"}},
    {"AKeptHalfWhosePeerEndsItWhileItWaitsIsForgotten",
     "1:1:5000",
     {"@0 datagram 7000 9:9:7000 B", "@3 accept", "start 2 7000 B", "end 2", "start 1 7000 B", "end 1", "close 1",
      "@3000 tick", "close 2"},
     {"connect 1 7000", "arrived B#1 ready 2", "hold 1", "retire 2", "departed B#1"}},

    // ---------------------------------------------------- later claims
    {"AClaimOnOurEstablishedConnectionIsHeldThenClosed",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "start 1 7000 B", "end 1", "@30000 accept", "start 2 7000 X", "@31999 tick",
      "@32000 tick"},
     {"connect 1 7000", "arrived B#1 ready 1", "hold 2", claim_report, "close 2", "sends B#1 on 1"}},
    {"AClaimIsRetiredAtOnceWhenOurConnectionWinsThePair",
     "1:1:5000",
     {"@0 datagram 7000 9:9:7000 B", "start 1 7000 B", "end 1", "@30000 accept", "start 2 7000 X", "@32000 tick"},
     {"connect 1 7000", "arrived B#1 ready 1", "retire 2", "close 2", "sends B#1 on 1"}},
    // A second connection from the peer we connected to, under its own
    // name: held while ours serves, then closed.
    {"ThePeersSecondConnectionIsHeldThenClosed",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "start 1 7000 B", "end 1", "@1000 accept", "start 2 7000 B", "end 2",
      "@3000 tick"},
     {"connect 1 7000", "arrived B#1 ready 1", "hold 2",
      "report Ivy: B at 127.0.0.1:7000 claims B, which is connected already: closed", "close 2", "sends B#1 on 1"}},
    {"ATwinOfOurConnectionIsHeld",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "start 1 7000 B", "end 1", "@501 accept", "start 2 7000 B", "close 1"},
     {"connect 1 7000", "arrived B#1 ready 1", "hold 2", "resume 2", "sends B#1 on 2"}},
    {"AClaimOnAnAcceptedConnectionIsHeldThenClosed",
     "9:9:5000",
     {"@0 accept", "start 1 7000 B", "end 1", "accept", "start 2 7000 X", "@2000 tick"},
     {"arrived B#1 ready 1", "hold 2", claim_report, "close 2", "sends B#1 on 1"}},
    {"AHeldClaimThatEndsItselfIsForgotten",
     "9:9:5000",
     {"@0 accept", "start 1 7000 B", "end 1", "accept", "start 2 7000 X", "close 2", "@5000 tick"},
     {"arrived B#1 ready 1", "hold 2", "sends B#1 on 1"}},
    {"ALateTwinTakesThePlaceOfOursWhenThePeerEndsOurs",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "start 1 7000 B", "end 1", "@9000 accept", "start 2 7000 B", "close 1", "end 2",
      "@20000 tick"},
     {"connect 1 7000", "arrived B#1 ready 1", "hold 2", "resume 2", "sends B#1 on 2"}},
    {"AHeldTwinIsClosedWhenThePeerSaysBye",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "start 1 7000 B", "end 1", "@9000 accept", "start 2 7000 B", "bye 1"},
     {"connect 1 7000", "arrived B#1 ready 1", "hold 2", "departed B#1", "close 2"}},
    {"AClaimOfAnAcceptedPeerIsANewPeerOnceTheOldOneEnds",
     "9:9:5000",
     {"@0 accept", "start 1 7000 B", "end 1", "@100 accept", "start 2 7000 B", "@200 close 1", "end 2"},
     {"arrived B#1 ready 1", "hold 2", "departed B#1", "resume 2", "arrived B#2 ready 2", "sends B#2 on 2"}},
    {"ASecondStartRegexpIsIgnored",
     "9:9:5000",
     {"@0 accept", "start 1 7000 B", "start 1 7001 C", "end 1"},
     {"second start 1", "arrived B#1 ready 1", "sends B#1 on 1"}},

    // ---------------------------------------------------- retired half
    {"ARetiredHalfIsNoDepartureWhenTheOtherHalfNamesThePeer",
     "9:9:5000",
     {"@0 accept", "datagram 7000 1:1:7000 B", "start 2 7000 B", "end 2", "@50 close 2", "@80 tick", "start 1 7000 B",
      "end 1", "@3000 tick"},
     {"connect 2 7000", "arrived B#1 ready 2", "sends B#1 on 1"}},
    {"ARetiredHalfIsADepartureWhenTheOtherHalfStaysSilent",
     "9:9:5000",
     {"@0 accept", "datagram 7000 1:1:7000 B", "start 2 7000 B", "end 2", "@50 close 2", "@2049 tick", "@2050 tick"},
     {"connect 2 7000", "arrived B#1 ready 2", "departed B#1"}},
    {"ARetiredHalfIsADepartureAtOnceWhenTheSilentOneCloses",
     "9:9:5000",
     {"@0 accept", "datagram 7000 1:1:7000 B", "start 2 7000 B", "end 2", "@50 close 2", "@60 close 1"},
     {"connect 2 7000", "arrived B#1 ready 2", "departed B#1"}},
    {"AByeIsADepartureAtOnce",
     "9:9:5000",
     {"@0 accept", "datagram 7000 1:1:7000 B", "start 2 7000 B", "end 2", "@50 bye 2"},
     {"connect 2 7000", "arrived B#1 ready 2", "departed B#1"}},

    // ---------------------------------------------------- restarts
    {"APeerRestartingOnTheSamePortArrivesAgain",
     "9:9:5000",
     {"@0 accept", "start 1 7000 B", "end 1", "@100 close 1", "@200 accept", "start 2 7000 B", "end 2"},
     {"arrived B#1 ready 1", "departed B#1", "arrived B#2 ready 2", "sends B#2 on 2"}},
    {"APeerRestartingWhileItsDepartureWaitsDepartsFirst",
     "9:9:5000",
     {"@0 accept", "datagram 7000 1:1:7000 B", "start 2 7000 B", "end 2", "@50 close 2", "@300 accept",
      "start 3 7000 B", "end 3"},
     {"connect 2 7000", "arrived B#1 ready 2", "departed B#1", "arrived B#2 ready 3", "sends B#2 on 3"}},
    {"ARestartedPeerAnnouncedBeforeTheOldOneEndedIsMetOnceItHasEnded",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "start 1 7000 B", "end 1", "@500 datagram 7000 2:2:7000 B", "close 1",
      "start 2 7000 B", "end 2"},
     {"connect 1 7000", "arrived B#1 ready 1", "departed B#1", "connect 2 7000", "arrived B#2 ready 2",
      "sends B#2 on 2"}},
    {"ARestartedPeerAnnouncedWhileItsDepartureWaitsIsMetAtOnce",
     "9:9:5000",
     {"@0 accept", "datagram 7000 1:1:7000 B", "start 2 7000 B", "end 2", "@50 close 2",
      "@60 datagram 7000 2:2:7000 B"},
     {"connect 2 7000", "arrived B#1 ready 2", "departed B#1", "connect 3 7000"}},

    // ---------------------------------------------------- datagrams and silence
    {"DatagramsOfOurselvesAndOfKnownAgentsAreNotConnectedTo",
     "9:9:5000",
     {"@0 datagram 5000 9:9:5000 SELF", "datagram 7000 1:1:7000 B", "datagram 7000 1:1:7000 B",
      "datagram 7001 1:1:7000 B"},
     {"connect 1 7000"}},
    {"ADatagramOfAPeerMetOnItsOwnConnectionIsNotConnectedTo",
     "9:9:5000",
     {"@0 accept", "start 1 7000 B", "end 1", "datagram 7000 1:1:7000 B"},
     {"arrived B#1 ready 1", "sends B#1 on 1"}},
    {"APeerThatCouldNotBeReachedIsForgottenAndMetOnItsNextAnnounce",
     "9:9:5000",
     {"@0 accept", "datagram 7000 1:1:7000 B", "close 2", "datagram 7000 1:1:7000 B", "start 3 7000 B", "end 3"},
     {"connect 2 7000", "connect 3 7000", "arrived B#2 ready 3", "sends B#2 on 3"}},
    {"AConnectionThatNeverNamesItsPeerIsClosed",
     "9:9:5000",
     {"@0 accept", "@1000 accept", "@4999 tick", "@5000 tick", "@6000 tick"},
     {"report " + handshake_report, "close 1", "report " + handshake_report, "close 2"}},
    {"AnAcceptedConnectionThatNeverEndsItsListIsClosed",
     "9:9:5000",
     {"@0 accept", "start 1 7000 B", "@4999 tick", "@5000 tick"},
     {"report " + handshake_report, "close 1"}},
    // Announces pointing at ports that accept and stay silent.
    {"AConnectionWeMadeThatNeverCompletesIsClosed",
     "9:9:5000",
     {"@0 datagram 7000 1:1:7000 B", "@4999 tick", "@5000 tick", "datagram 7000 1:1:7000 B"},
     {"connect 1 7000", "report " + handshake_report, "close 1", "connect 2 7000"}},

    // ---------------------------------------------------- meeting
    // An agent that announced right after ours heard ours, and connects to
    // us: we wait for its connection instead of making a second one.
    {"ADatagramJustAfterOurAnnounceWaitsForTheSendersConnection",
     "9:9:5000",
     {"@0 announce", "@100 datagram 7000 1:1:7000 B", "@120 accept", "start 1 7000 B", "end 1",
      "@200 datagram 7000 1:1:7000 B", "@5000 tick"},
     {"arrived B#1 ready 1", "sends B#1 on 1"}},
    {"ADatagramBeforeOurAnnounceIsTheSameCase",
     "1:1:5000",
     {"@0 announce", "@0 datagram 7000 9:9:7000 B", "@3 accept", "start 1 7000 B", "end 1", "@5000 tick"},
     {"arrived B#1 ready 1", "sends B#1 on 1"}},
    // It did not hear us: we connect once the wait is over, the agent with
    // the smaller id first, so two of ours starting together meet once.
    {"ASenderThatDoesNotConnectIsConnectedToAfterTheWait",
     "9:9:5000",
     {"@0 announce", "@100 datagram 7000 1:1:7000 B", "@299 tick", "@300 tick"},
     {"connect 1 7000"}},
    {"TheSmallerIdWaitsHalfAsLong",
     "1:1:5000",
     {"@0 announce", "@100 datagram 7000 9:9:7000 B", "@199 tick", "@200 tick"},
     {"connect 1 7000"}},
    {"ADatagramLongAfterOurAnnounceIsConnectedToAtOnce",
     "9:9:5000",
     {"@0 announce", "@7000 datagram 7000 1:1:7000 B"},
     {"connect 1 7000"}},
    // Met on its connection, a peer we waited for is known by its agent
    // id: a later datagram of it makes no connection.
    {"APeerMetOnTheConnectionWeWaitedForIsKnownByItsId",
     "9:9:5000",
     {"@0 announce", "@100 datagram 7000 1:1:7000 B", "@120 accept", "start 1 7000 B", "end 1",
      "@9000 datagram 7000 1:1:7000 B", "datagram 7001 1:1:7000 B"},
     {"arrived B#1 ready 1", "sends B#1 on 1"}},
};

class PeersScenario : public testing::TestWithParam<Scenario> {};

TEST_P(PeersScenario, DecidesAsExpected) { EXPECT_EQ(run(GetParam()), GetParam().decisions); }

INSTANTIATE_TEST_SUITE_P(Table, PeersScenario, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(PeersDeadline, IsTheSoonestTimeout) {
    ivy::Peers table("9:9:5000");
    const ivy::PeerTime zero{};
    EXPECT_FALSE(table.next_deadline());
    table.accepted(loopback, zero + 100ms);
    EXPECT_EQ(table.next_deadline(), zero + 100ms + ivy::handshake_timeout);
    table.started(1, 7000, "B", zero + 200ms);
    EXPECT_EQ(table.next_deadline(), zero + 100ms + ivy::handshake_timeout);
    table.ended(1, zero + 300ms);
    EXPECT_FALSE(table.next_deadline());
}

// What a peer can make us hold: a new connection in its handshake closes
// the oldest one past the limit, once told.
TEST(PeersBounds, ConnectionsInTheirHandshakeAreBounded) {
    ivy::Peers table("9:9:5000");
    const ivy::PeerTime zero{};
    for (std::size_t i = 0; i < ivy::dial_limit; ++i)
        table.datagram(loopback, static_cast<std::uint16_t>(10000 + i), "1:1:" + std::to_string(i), "A", zero);
    EXPECT_EQ(table.take().connect.size(), ivy::dial_limit);
    table.datagram(loopback, 9999, "2:2:9999", "NEW", zero + 1ms);
    ivy::PeerDecisions d = table.take();
    ASSERT_EQ(d.connect.size(), 1u);
    EXPECT_EQ(d.close, std::vector<ivy::ConnectionId>{1});
    for (std::size_t i = 0; i < ivy::accept_limit + 1; ++i)
        table.accepted(loopback, zero + 2ms);
    EXPECT_EQ(table.take().close.size(), 1u);
    EXPECT_EQ(table.connection_count(), ivy::dial_limit + ivy::accept_limit);
    ASSERT_TRUE(table.next_deadline());
    table.tick(zero + 3ms);
    EXPECT_EQ(table.take().reports,
              std::vector<std::string>{"Ivy: closed 2 connection(s) in their handshake to make room for newer ones "
                                       "(at most 256 made and 256 accepted at once)"});
}

// A dial the table decided in the same batch, and made room for before the
// agent carried it out, is not made at all: no connection unknown to it.
TEST(PeersBounds, ADialMadeRoomForBeforeItWasMadeIsDropped) {
    ivy::Peers table("9:9:5000");
    const ivy::PeerTime zero{};
    for (std::size_t i = 0; i < ivy::dial_limit + 1; ++i)
        table.datagram(loopback, static_cast<std::uint16_t>(10000 + i), "1:1:" + std::to_string(i), "A", zero);
    const ivy::PeerDecisions d = table.take();
    ASSERT_EQ(d.connect.size(), ivy::dial_limit);
    EXPECT_EQ(d.connect.front().connection, 2u);
    EXPECT_TRUE(d.close.empty());
    EXPECT_EQ(table.connection_count(), ivy::dial_limit);
}

TEST(PeersDeadline, IncludesTheKeptHalfOfAPairWaitingForItsRetiredHalf) {
    ivy::Peers table("1:1:5000");
    const ivy::PeerTime zero{};
    table.datagram(loopback, 7000, "9:9:7000", "B", zero);
    const ivy::ConnectionId theirs = table.accepted(loopback, zero);
    table.started(theirs, 7000, "B", zero);
    table.ended(theirs, zero);
    table.started(1, 7000, "B", zero + 10ms);
    table.ended(1, zero + 10ms);
    EXPECT_EQ(table.next_deadline(), zero + 10ms + ivy::retire_grace);
    table.closed(theirs, false, zero + 20ms);
    EXPECT_FALSE(table.next_deadline());
}

struct Escape_case {
    std::string text;
    std::string shown;
};

// The agent's lines follow the project's one rule for outside text.
const Escape_case escapes[] = {
    {"plain name-1.2", "plain name-1.2"},
    {"two\nlines\r", "two\\x0alines\\x0d"},
    {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
    {"back\\slash\ttab", "back\\\\slash\\x09tab"},
    {std::string("nul\0byte\x7f\xc3\xa9", 11), "nul\\x00byte\\x7f\xc3\xa9"},
    {std::string(500, 'n'), std::string(200, 'n') + "... (500 bytes)"},
};

class Escaped : public testing::TestWithParam<Escape_case> {};

TEST_P(Escaped, ShowsEveryByteOnOneLine) { EXPECT_EQ(ivy::escaped(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(Table, Escaped, testing::ValuesIn(escapes));

}  // namespace
