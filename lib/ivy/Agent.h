#pragma once
/// The project's Ivy agent: one process's presence on an Ivy bus (protocol
/// version 3), running inside a GLib main loop.
///
/// Threads. Everything runs on the thread that runs the agent's
/// GMainContext (the default context unless one is given; GTK's loop is
/// that same loop): every callback is called from that loop, one at a time,
/// and every member function must be called on that thread. From inside
/// any callback the application may call bind, unbind, send, send_direct,
/// ping, send_die and stop; it must not destroy the agent. A callback may
/// also run the main loop itself (a modal dialog does): other peers are
/// served meanwhile, and the frames that follow on the connection whose
/// frame is being handled wait until the callback returns. A callback that
/// throws is reported on standard error ("Ivy: a callback failed: <kind>:
/// <text>") and the agent goes on.
///
/// Writes. Frames are queued per peer and written from the main loop: at
/// the end of the current dispatch (before the loop polls again), or at once
/// when a peer's queue passes 64 KiB, so a burst of sends costs few system
/// calls and never blocks the loop. stop(), the destructor and the exit of
/// the process (std::exit, or returning from main) write what is still
/// queued, waiting at most half a second for peers that do not read. A peer
/// whose queue reaches 16 MiB is not reading: it is dropped, with one line
/// on standard error.
///
/// One connection per pair of agents. An agent connects to the sender of
/// each discovery datagram it has no connection to, unless the sender may
/// have heard our own announce and be connecting to us: then it waits for
/// that connection a moment first (ivy/Peers.h). Two agents that start at
/// the same instant may still each connect to the other. Every peer is known by
/// its address and the TCP port it accepts on (from the datagram for a
/// connection we made, from the StartRegexp frame for one we accepted),
/// so both connections of a pair land on the same peer. The pair then has
/// both agent ids, each side having received the other's datagram, and both
/// sides keep the connection made by the agent whose id is smaller (byte
/// order). Until that connection has delivered the peer's EndRegexp, our
/// lines go on one that has (the peer's whole list of expressions came on
/// it), or, when that one ended, on the other, matched against the list
/// the ended one had. Once it has, each side sends on it only, writes what
/// it still had queued on the other, and shuts the other down for writing;
/// each reads the other to its end, so no frame is lost, and then closes
/// it. Until the other has ended, the kept one is not read (at most 2 s),
/// so that the peer's lines are handled in the order it sent them,
/// whichever connection brings them sooner. The application sees one
/// peer, with one arrival and one departure. A connection that ends
/// without Bye while one from the same host has not named its peer yet may
/// be such a retired half: the departure waits (at most 2 s) for that
/// connection to name its peer.
///
/// Hostile and unlucky peers. A connection that names a peer already
/// connected does not displace it (ivy/Peers.h). A connection, made or
/// accepted, that has not completed its handshake within 5 s is closed,
/// and those in their handshake at once are bounded (ivy/Peers.h). A peer may register
/// expression_limit expressions (ivy/Expressions.h): past it it gets one
/// Error frame, one line is printed and its further AddRegexp are refused;
/// a peer whose expressions spend the match budget of one line is dropped
/// with one line. All peers together may hold total_queue_limit queued
/// bytes: past it the peer with the most queued is dropped. Reports about
/// one connection are limited to a burst of 50 and 20 a second (the number
/// not printed is told with the next one), and a connection that sends
/// more than 1,000 malformed frames, ten times more than good ones, is
/// dropped. Every text a peer supplied (names, Error payloads) is printed
/// escaped. When the process runs out of descriptors, accepting waits
/// (one line per episode) until a connection is closed or 250 ms have
/// passed, and announces that could not be acted on are acted on then.
///
/// Robustness. A malformed frame is reported on standard error and skipped;
/// a line of more than 1 MiB without a line end closes that peer only; the
/// expressions of peers are matched with bounds (ivy/Regex.h), a match that
/// reaches a bound counting as no match; a peer that vanishes is removed
/// and its departure reported once; writes never raise SIGPIPE.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ivy/Bus.h"

namespace ivy {

/// What happened to a peer.
enum class PeerEvent {
    /// Its initial list of expressions is complete and it got our ready
    /// message.
    Connected,
    /// It left (Bye, end of file, reset) or was dropped.
    Disconnected,
};

using PeerCallback = std::function<void(const Peer& peer, PeerEvent event)>;
/// A DirectMsg frame: the peer, the application-chosen id, the text.
using DirectCallback = std::function<void(const Peer& from, long id, const std::string& text)>;
/// A Die frame from a peer: called before the agent leaves the bus.
using DieCallback = std::function<void(const Peer& from)>;
/// The answer to ping(): the peer and the time from ping() to its Pong.
using PongCallback = std::function<void(const Peer& from, std::chrono::microseconds round_trip)>;
/// What a peer did to one of its expressions.
enum class BindingEvent { Added, Removed };
/// A connected peer added (AddRegexp) or removed (DelRegexp) an
/// expression: the peer, the id the peer gave it, the expression.
using BindingCallback =
    std::function<void(const Peer& peer, long id, const std::string& expression, BindingEvent event)>;

/// Bytes queued for one peer at which it is flushed at once (64 KiB).
inline constexpr std::size_t flush_threshold = std::size_t{64} << 10;
/// Bytes queued for one peer at which it is dropped (16 MiB).
inline constexpr std::size_t queue_limit = std::size_t{16} << 20;
/// Bytes queued for all peers together past which the peer with the most
/// queued is dropped (64 MiB).
inline constexpr std::size_t total_queue_limit = std::size_t{64} << 20;
/// The longest time stop() waits for peers to take their frames (500 ms).
inline constexpr std::chrono::milliseconds stop_flush_wait{500};

class Agent : public Bus {
public:
    /// An agent named name (no line end, no \x02) that sends ready_message
    /// to each peer once the peer's initial expressions are known (empty:
    /// none). on_peer tells of arrivals and departures. context: the main
    /// context to run in, nullptr for the default one. Raises
    /// errors::InvalidArgument "Ivy: an application name may not hold a
    /// line end or STX" for such a name, and send()'s error for a ready
    /// message that cannot be framed.
    Agent(std::string name, std::string ready_message = {}, PeerCallback on_peer = {}, GMainContext* context = nullptr);
    /// stop(), then releases the agent.
    ~Agent() override;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    /// Joins the bus at address ("DOMAIN[,DOMAIN...]:PORT", see
    /// ivy/Address.h): opens the UDP port of the bus (shared with the other
    /// agents of the host) and a TCP port of the system's choice, then
    /// announces itself on every domain, and again 1, 2, 4, 8 and 16 s
    /// later, then no more (ivy/Discovery.h): a datagram lost on the way
    /// costs our agents a late meeting, not a peer never met, and an idle
    /// bus costs nothing. Those later announces are of a version that only
    /// our agents act on, so that a peer met already is never made to
    /// connect again (another implementation connects to the sender of every
    /// announce it hears); it prints one line about each. Raises errors::InvalidArgument
    /// for a malformed address (ivy/Address.h gives the text) and
    /// errors::Failure "Ivy.start: <what>: <system error>" when a socket
    /// cannot be set up, "Ivy.start: already started" when it runs.
    void start(std::string_view address);

    /// Leaves the bus: Bye to every peer, what is queued written (at most
    /// stop_flush_wait), every socket closed. No callback runs for it. The
    /// bindings stay; start() may be called again. Does nothing when not
    /// started.
    void stop();

    bool running() const;

    /// Announces the agent once more on every domain, now, beside the
    /// schedule start() keeps, as the later announces of the schedule are:
    /// peers of ours that have not met it connect. Does nothing when not
    /// started.
    void announce();

    /// As Bus::bind. A binding made before start() is announced to each
    /// peer when they meet; one made later reaches every connected peer
    /// at once (an AddRegexp frame), as unbind does (a DelRegexp frame).
    BindingId bind(std::string_view expression, MessageCallback callback) override;
    void unbind(BindingId id) override;
    /// As Bus::send; the line is matched against each peer's expressions in
    /// the order the peer sent them, one Msg frame per expression that
    /// matches. Only the expressions it may match are searched, over every
    /// peer at once (ivy/ExpressionIndex.h): the peers whose expressions
    /// cannot match it cost it nothing. Not started: nothing is sent and 0
    /// is returned.
    int send(std::string_view line) override;

    /// Sends a DirectMsg frame (id, text) to one peer. Returns false when
    /// that peer is not connected any more. Raises errors::InvalidArgument
    /// "Ivy.send_direct: a text may not hold a line end" for such a text.
    bool send_direct(const Peer& to, long id, std::string_view text);

    /// Pings a peer; on_pong runs once when its Pong arrives. Returns false
    /// when that peer is not connected any more.
    bool ping(const Peer& to, PongCallback on_pong);

    /// Asks a peer to quit (a Die frame). Returns false when that peer is
    /// not connected any more.
    bool send_die(const Peer& to);

    /// Called for each DirectMsg frame received.
    void on_direct(DirectCallback callback);
    /// Called when a peer asks us to quit; the agent then stops by itself
    /// (the application decides whether the process ends).
    void on_die(DieCallback callback);

    /// Called when a connected peer (after its PeerEvent::Connected) adds
    /// or removes an expression; its initial expressions are not told
    /// (bindings_of lists them). An AddRegexp that replaces the expression
    /// of an id is told as Removed, then Added; an expression refused
    /// (invalid, or past expression_limit) and a DelRegexp of an id the
    /// peer does not hold are not told. Runs on the agent's loop thread,
    /// as every callback.
    void on_binding_change(BindingCallback callback);
    /// The expressions a connected peer holds, in the order it sent them;
    /// empty for a peer not connected (yet or any more). On the agent's
    /// thread, as every member (from a callback too).
    std::vector<std::string> bindings_of(const Peer& peer) const;

    /// The connected peers (announced by PeerEvent::Connected), in the
    /// order they were first met.
    std::vector<Peer> peers() const;

    /// Bytes queued and not yet written, over every peer: a producer of
    /// many lines may wait in the loop while this is high.
    std::size_t queued_bytes() const;

    const std::string& name() const;
    /// "<random number>:<milliseconds since 1970>:<tcp port>"; empty
    /// before start().
    const std::string& agent_id() const;
    /// The TCP port peers connect to; 0 before start().
    std::uint16_t tcp_port() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace ivy
