#pragma once
/// The rules that pair an agent's TCP connections with the peer agents
/// behind them, apart from any socket: connection events in, decisions out.
/// ivy/Agent.cpp owns the sockets, the write queues and the main loop; it
/// tells this table what happened on each connection and carries out what
/// the table decides (retire, close, connect, report an arrival or a
/// departure). Nothing here reads the clock: every event carries its time.
///
/// Who a connection belongs to. A connection we made after a discovery
/// datagram belongs to the peer that datagram named: its address, port and
/// agent id. A connection we accepted names its peer with its StartRegexp
/// frame (the TCP port it accepts on); that port is the peer's own word,
/// nothing verifies it.
///
/// One connection per pair. Two agents that start at the same instant each
/// connect to the other. Of the two connections of a pair, both sides keep
/// the one made by the agent whose id is smaller (byte order), once it has
/// delivered its EndRegexp, and retire the other (what is queued on it is
/// written, it is shut for writing and read to its end, so no frame is
/// lost and none is delivered twice). A peer that does not apply the rule
/// (another implementation) sees its connection end and closes it. Until
/// the retired half has ended, the kept one is held (sent on, not read):
/// the peer's lines written on the retired half before it saw the switch
/// are handled before those it writes on the kept one after, at most
/// retire_grace.
///
/// A connection that serves a peer is never displaced by a later claim.
/// An accepted connection that names a peer already served on a connection
/// that has delivered its EndRegexp (its handshake complete, its traffic
/// flowing):
/// - is retired at once when the rule keeps the serving connection (ours,
///   made after the peer's datagram, and our id is smaller);
/// - else is held: it has our greeting (queued as its StartRegexp came, so
///   that it can take the serving connection's place at once), and
///   nothing more is read from it until that peer itself ends the serving
///   connection. A twin (the
///   serving connection is ours) then takes its place with what it had
///   waiting, so a simultaneous start that both sides see late still ends
///   on one connection, in order; a connection claiming a peer that we
///   accepted (a pair is one connection each way) is a new peer then: the
///   old one departs, this one arrives. A held connection whose peer goes
///   on serving past retire_grace is reported once and closed: a forged
///   StartRegexp port costs the real peer nothing, and the duplicate
///   connection of an implementation that does not apply the pair rule
///   ends without delivering anything twice.
///
/// Meeting. A datagram is answered by connecting to its sender, unless the
/// sender may be connecting to us: when it came less than heard_window
/// after our own announce (the sender was there to hear it), we wait for
/// its connection (dial_wait_first when our agent id is the smaller, twice as
/// long else) and connect only if none came. Other implementations connect
/// to the sender of every announce they hear, even one they are connected
/// to already: two agents that start together would otherwise meet twice,
/// and a peer that does not apply the pair rule would see us leave.
///
/// Arrivals and departures. A peer arrives once, when the first of its
/// connections delivers its EndRegexp; it departs once, when its last
/// connection ends. A connection that ends without Bye while an accepted
/// connection from the same host, open already, has not named its peer may
/// be the retired half of a pair whose other half names the peer in a
/// moment: the departure waits for it, at most departure_grace. A
/// connection accepted after the end, or a datagram with another agent id
/// for that address and port, is a peer that restarted on the same port:
/// the old one departs first.
///
/// Bounds. A connection, made or accepted, that has not completed its
/// handshake (its EndRegexp) within handshake_timeout is closed, with one
/// line. At most dial_limit connections we made and accept_limit we
/// accepted may be in their handshake at once: a new one closes the oldest
/// (told once per tick), so announces pointing at ports that accept and
/// stay silent, or connections that never speak, cost a bounded number of
/// descriptors and never keep a real peer waiting. A retired connection
/// that the other side has not ended within retire_grace is closed.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ivy/Bus.h"

#include "log/Escape.h"

namespace ivy {

using ConnectionId = std::uint64_t;
using PeerClock = std::chrono::steady_clock;
using PeerTime = PeerClock::time_point;

/// How long a departure waits for the other half of a pair (2 s).
inline constexpr std::chrono::milliseconds departure_grace{2000};
/// How long a connection may stay without completing its handshake (5 s).
inline constexpr std::chrono::milliseconds handshake_timeout{5000};
/// A datagram that came sooner than this after our announce may be from an
/// agent that heard it and is connecting to us (250 ms).
inline constexpr std::chrono::milliseconds heard_window{250};
/// How long we wait for such an agent's connection before making ours, when
/// our agent id is the smaller (100 ms; twice as long else, so that two of
/// our agents that each wait for the other meet on one connection). Other
/// implementations connect at once to an announce they hear; programs
/// started together meet a fraction of a second late at most.
inline constexpr std::chrono::milliseconds dial_wait_first{100};
/// Connections in their handshake at once: made by us, accepted.
inline constexpr std::size_t dial_limit = 256;
inline constexpr std::size_t accept_limit = 256;
/// Announces kept that could not be acted on for want of a descriptor.
inline constexpr std::size_t unreachable_limit = 256;
/// How long a retired connection may stay open after it was shut, and a
/// held one wait for its peer to end the serving connection (2 s).
inline constexpr std::chrono::milliseconds retire_grace{2000};

/// What the table asks of the agent after an event, carried out in this
/// order: reports, departures, close, hold, resume, retire, connect,
/// arrivals.
struct PeerDecisions {
    /// Open a TCP connection to ip:port; the table knows it as connection.
    struct Dial {
        ConnectionId connection;
        std::uint32_t ip;
        std::uint16_t port;
        std::string agent_id;
        std::string name;
    };
    /// A peer arrived: send the ready message on ready_on, then tell the
    /// application.
    struct Arrival {
        Peer peer;
        ConnectionId ready_on;
    };
    std::vector<Dial> connect;
    /// Write what is queued, shut for writing, keep reading to the end.
    std::vector<ConnectionId> retire;
    /// Close at once (its end is not told back to the table).
    std::vector<ConnectionId> close;
    /// Stop reading it, keeping what was read and not handled yet.
    std::vector<ConnectionId> hold;
    /// Read it again, beginning with what it kept.
    std::vector<ConnectionId> resume;
    std::vector<Arrival> arrived;
    std::vector<Peer> departed;
    /// Lines for standard error, peer-supplied text already escaped.
    std::vector<std::string> reports;

    bool empty() const {
        return connect.empty() && retire.empty() && close.empty() && hold.empty() && resume.empty() &&
               arrived.empty() && departed.empty() && reports.empty();
    }
};

class Peers {
public:
    /// own_agent_id: this agent's id (the pair rule compares it).
    explicit Peers(std::string own_agent_id = {});

    // ------------------------------------------------------------ events

    /// A discovery datagram from ip. Ours, a known agent id, or a peer
    /// known at that address and port are not connected to again.
    void datagram(std::uint32_t ip, std::uint16_t port, std::string_view agent_id, std::string_view name, PeerTime now);
    /// We announced ourselves (a discovery datagram of protocol_version on
    /// every domain: any agent that hears it connects to us).
    void announced(PeerTime now);
    /// A connection was accepted from ip; returns its id.
    ConnectionId accepted(std::uint32_t ip, PeerTime now);
    /// What a StartRegexp frame did to its connection.
    enum class Named {
        again,  ///< a second one: ignored
        greet,  ///< named: an accepted connection is greeted now
    };
    /// The StartRegexp frame of a connection: the port it names (1..65535)
    /// and its application name.
    Named started(ConnectionId c, std::uint16_t port, std::string_view name, PeerTime now);
    /// The EndRegexp frame of a connection that has started.
    void ended(ConnectionId c, PeerTime now);
    /// A connection ended (Bye when said_bye, else end of file, reset or
    /// dropped by the agent). Unknown ids are ignored.
    void closed(ConnectionId c, bool said_bye, PeerTime now);
    /// The clock moved: timeouts are due.
    void tick(PeerTime now);
    /// A dial could not be made for want of a descriptor (its connection is
    /// closed already): kept, at most unreachable_limit, to retry.
    void unreachable(const PeerDecisions::Dial& dial);
    /// A descriptor is free: the dials kept are tried again.
    void retry_unreachable(PeerTime now);

    /// What the events so far decided; the list is emptied.
    PeerDecisions take();

    // ------------------------------------------------------------ queries

    /// The peer a connection belongs to; nullptr before it is known.
    const Peer* peer_of(ConnectionId c) const;
    /// The same, kept alive as long as the handle is held (a callback may
    /// end the connection it runs for).
    std::shared_ptr<const Peer> peer_handle(ConnectionId c) const;
    /// Changes with every event: what sending_connections() gives may
    /// have changed.
    std::uint64_t version() const { return version_; }
    /// True when our lines for its peer go on this connection.
    bool sends_on(ConnectionId c) const;
    /// True once its StartRegexp arrived.
    bool identified(ConnectionId c) const;
    /// True once its EndRegexp arrived: the peer's whole list came on it.
    bool completed(ConnectionId c) const;
    /// True once it was retired (nothing more is sent on it).
    bool is_retiring(ConnectionId c) const;
    /// The connection our lines go on for a peer that has arrived.
    std::optional<ConnectionId> sending_connection(std::uint64_t peer_id) const;
    /// True when the peer has arrived and not departed.
    bool has_arrived(std::uint64_t peer_id) const;
    /// The peers that have arrived and not departed, in the order met.
    std::vector<Peer> arrived_peers() const;
    /// The connections our lines go on, one per arrived or arriving peer,
    /// in the order the peers were met.
    std::vector<ConnectionId> sending_connections() const;
    /// The soonest time tick() has something to do, if any.
    std::optional<PeerTime> next_deadline() const;
    /// "<name> at <host>:<port>" for a known peer, "a peer at <host>"
    /// else; the name escaped.
    std::string who(ConnectionId c) const;
    /// Connections known to the table.
    std::size_t connection_count() const { return links_.size(); }

private:
    enum class Hold { None, Twin, Successor };
    struct Link {
        std::uint32_t ip = 0;
        Hold hold = Hold::None;
        PeerTime held_since;
        std::string claimed_name;
        std::uint16_t claimed_port = 0;
        bool outgoing = false;
        bool started = false;
        bool ended = false;
        bool retiring = false;
        bool later_claim = false;     // retired as a claim on a peer served already
        bool awaits_retired = false;  // kept, not read until the retired half ends
        PeerTime awaiting_since;
        PeerTime opened;
        PeerTime retired_at;
        std::uint64_t peer = 0;  // 0: not known yet
    };
    struct Record {
        Peer info;
        std::uint32_t ip = 0;
        bool keyed = true;                // found by address and port (a peer of its own is not)
        std::vector<ConnectionId> links;  // open ones, in the order opened
        std::optional<ConnectionId> active;
        bool announced = false;
        bool pending = false;  // departure waits for the other half
        PeerTime pending_since;
        std::vector<ConnectionId> may_adopt;  // unidentified connections open at the end
        std::vector<ConnectionId> held;       // claims waiting for the serving connection to end
    };
    using Address = std::pair<std::uint32_t, std::uint16_t>;

    Record& new_record(std::uint32_t ip, std::uint16_t port, std::string_view name, bool keyed);
    Record* record(std::uint64_t id);
    const Record* record(std::uint64_t id) const;
    Record* keyed_record(std::uint32_t ip, std::uint16_t port);
    void attach(Link& link, ConnectionId c, Record& r);
    const Link* established(const Record& r) const;
    bool release_held(Record& r, bool said_bye, PeerTime now);
    void settle(Record& r, PeerTime now);
    void depart_due(PeerTime now);
    void retire(ConnectionId c, Link& link, PeerTime now);
    void await_retired(ConnectionId kept, Link& link, PeerTime now);
    /// Resumes the kept halves of r that wait no more: no retired half of
    /// the pair is open, or retire_grace has passed.
    void release_awaiting(Record& r, PeerTime now);
    void hold(ConnectionId c, Link& link, Record& r, Hold kind, std::uint16_t port, std::string_view name,
              PeerTime now);
    void depart(std::uint64_t id);
    bool unidentified_from(std::uint32_t ip) const;
    void drop_adoption_candidate(ConnectionId c);
    void act_on_deferred(const Address& address, PeerTime now);
    void dial(std::uint32_t ip, std::uint16_t port, std::string_view agent_id, std::string_view name, PeerTime now);
    /// Closes the oldest connection of a full handshake set.
    void make_room(std::set<ConnectionId>& handshaking, std::size_t limit, PeerTime now);
    void dial_expected(PeerTime now);

    std::string own_id_;
    std::unordered_map<ConnectionId, Link> links_;
    std::map<std::uint64_t, std::shared_ptr<Record>> records_;  // by peer id: the order met
    std::map<Address, std::uint64_t> by_address_;
    std::unordered_map<std::string, std::uint64_t> by_agent_id_;
    struct Deferred {
        std::string agent_id;
        std::string name;
    };
    std::map<Address, Deferred> deferred_;
    std::set<ConnectionId> unidentified_;  // accepted, no StartRegexp yet
    // Not completed yet, in the order opened (ids grow with time).
    struct Handshakes {
        std::set<ConnectionId> dialling;
        std::set<ConnectionId> greeting;
        std::size_t evicted = 0;  // closed to make room, not told yet
    } handshakes_;
    struct Expected {
        std::string agent_id;
        std::string name;
        PeerTime due;
    };
    std::map<Address, Expected> expected_;  // senders that may be connecting to us
    std::vector<PeerDecisions::Dial> unreachable_;
    std::set<ConnectionId> retiring_;
    std::set<std::uint64_t> pending_;  // records whose departure waits
    std::set<ConnectionId> held_;      // announces met while the old peer still held the address
    std::set<ConnectionId> awaiting_;  // kept halves waiting for their retired halves to end
    std::optional<PeerTime> last_announce_;
    ConnectionId next_connection_ = 1;
    std::uint64_t version_ = 0;
    std::uint64_t next_peer_ = 1;
    PeerDecisions decisions_;
};

/// A peer's text as it is printed: the project's one rule for outside text
/// (log/Escape.h: valid UTF-8 kept, control bytes and broken UTF-8 as \xHH,
/// cut past a line's length), so it cannot forge a line, move the cursor
/// or fill the terminal.
inline std::string escaped(std::string_view text) { return Escape::shown(text); }

}  // namespace ivy
