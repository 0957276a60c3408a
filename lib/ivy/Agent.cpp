/*
 * Runs one agent of the bus inside a GLib main loop, through a source of its own whose dispatch
 * reads datagrams and connections, runs timers, tells the application of departures and writes
 * what is queued. The table of peers is told of each event and answers with decisions (dial, hold,
 * resume, retire, close, announce an arrival), which follow_decisions carries out until none are
 * left. Application callbacks run in the middle of this work and may stop the agent, close
 * connections or run a loop of their own. That is why the code tests running and open() again
 * after such calls, and holds its own reference to a connection while handling it.
 */
#include "ivy/Agent.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors/Errors.h"
#include "ivy/Address.h"
#include "ivy/Bindings.h"
#include "ivy/Callback.h"
#include "ivy/Connection.h"
#include "ivy/Discovery.h"
#include "ivy/Expressions.h"
#include "ivy/Frame.h"
#include "ivy/Listener.h"
#include "ivy/Outbox.h"
#include "ivy/Peers.h"
#include "ivy/Pings.h"
#include "ivy/Poller.h"

namespace ivy {

namespace {

using Clock = std::chrono::steady_clock;

/// Bytes read from a peer in one system call (256 KiB).
constexpr std::size_t read_chunk = std::size_t{256} << 10;
/// Connections accepted, or datagrams read, per dispatch at most.
constexpr int batch_per_dispatch = 64;
/// A connection that has sent more than 1,000 malformed frames, ten times
/// more than well-formed ones, sends nothing but garbage: dropped.
constexpr std::uint64_t garbage_limit = 1000;
constexpr std::uint64_t garbage_ratio = 10;

/// Lines about no one connection (dials that an announce asked for, a
/// peer's faults told once): bounded as one connection's reports are, so
/// that a flood of announces costs a few lines a second.
void report(const std::string& line) {
    // One bucket for the whole process: several agents share its allowance.
    static ReportBucket bus_reports;
    bus_reports.print("the bus", line);
}

std::string system_error(int error) { return std::strerror(error); }

/// What the application gave the agent.
struct Application {
    std::string name;
    std::string ready;
    PeerCallback on_peer;
    DirectCallback on_direct;
    DieCallback on_die;
    BindingCallback on_binding;
    GMainContext* context = nullptr;
    // Not cleared by stop, so expressions bound before start or between two runs are sent by greet
    // to each new connection.
    Bindings bindings;
};

// g_source_new allocates this struct by its size and hands it back as a GSource pointer, so source
// must stay the first member for the casts to hold. No constructor runs; state is set by start and
// is not owned.
struct AgentSource {
    GSource source;
    Agent::State* state;
};

}  // namespace

// The agent proper, used by Agent and by the GLib source. pairing knows the peers and decides what
// should happen to their connections, while connections holds the sockets. The methods keep the
// two in step by telling pairing what happened and then calling follow_decisions.
struct Agent::State {
    Application app;
    bool running = false;
    std::string agent_id;
    std::unique_ptr<Poller> poller;  // before what it watches: destroyed after them
    std::unique_ptr<Listener> listener;
    Discovery discovery;
    GSource* source = nullptr;
    // Keyed by the same id that comes back in an epoll event. dispatch_once compares an event's
    // key with udp_key, timer_key and listener_key first, so a connection must not bear one of
    // those as its id.
    ConnectionMap connections;
    Peers pairing;  // who each connection belongs to
    // The callbacks capture this, so a State must stay at one address; Agent holds it by pointer.
    Outbox outbox{connections, [this](const Connection& c) { return who(c); },
                  [this](Connection& c) { close_connection(c); }};
    // apply adds to it in the midst of closing connections, and run_events tells the application
    // later in a dispatch. While it holds anything the source counts as ready, so the loop does
    // not sleep on an untold departure.
    std::vector<Peer> departed;  // departures not yet told
    Pings pings;
    struct Reading {
        std::unique_ptr<char[]> buffer;
        int depth = 0;
    } reading;

    void start(std::string_view address);
    void stop();

    bool has_events() const { return !departed.empty(); }
    // The next timer as the loop's last prepare found it: check and
    // dispatch use it as it is, so that an iteration costs one look at the
    // timers, and no clock read when none is set. One set by the dispatch
    // itself is found by the prepare that follows.
    std::optional<Clock::time_point> deadline;
    bool timer_due() const { return deadline && *deadline <= Clock::now(); }
    std::optional<Clock::time_point> next_timer() const;
    void dispatch_once();
    void run_timers();
    // Called when a descriptor may be free again. It takes up the peers that dial had to put off,
    // and carries out the resulting decisions before it returns.
    void retry_unreachable() {
        pairing.retry_unreachable(Clock::now());
        follow_decisions();
    }
    void read_datagrams();
    void accept_peers();
    void dial(const PeerDecisions::Dial& d);
    void handle_io(const ConnectionPtr& c, std::uint32_t events);
    void read_from(const ConnectionPtr& c);
    void feed(const ConnectionPtr& c, std::string_view bytes);
    void run_events();

    bool handle_line(const ConnectionPtr& c, std::string_view line);
    void on_start(Connection& c, long port, std::string_view name);
    void on_end(Connection& c);
    void on_msg(Connection& c, long id, std::string_view payload);
    void on_add(Connection& c, long id, std::string_view expression);
    void on_del(Connection& c, long id);
    std::shared_ptr<const Peer> binding_teller(const Connection& c) const;
    void on_pong(Connection& c, long id);
    void on_die_frame(Connection& c);
    std::string who(const Connection& c) const { return pairing.who(c.id()); }
    void peer_report(Connection& c, const std::string& line) { c.notes.reports.print(who(c), line); }
    void on_malformed(Connection& c, const std::string& what);

    ConnectionPtr add_connection(int fd, std::uint32_t ip, ConnectionId id, Stage first);
    void greet(Connection& c);
    void follow_decisions();
    void apply(PeerDecisions& d);
    void close_connection(Connection& c, bool said_bye = false);
    void hand_over_expressions(Connection& ended, std::uint64_t peer_id);
    void close_socket(Connection& c);
    // Null for an id no longer in the map or whose socket is closed, so a decision about a
    // connection that has ended since is passed over.
    Connection* connection(ConnectionId id) const {
        auto found = connections.find(id);
        return found == connections.end() || !found->second->open() ? nullptr : found->second.get();
    }
    // The connection on which pairing wants lines for this peer to go, or null. The pointer owns
    // nothing: a call that closes connections can leave it dangling.
    Connection* sendable(const Peer& to) const {
        auto id = pairing.sending_connection(to.id);
        return id ? connection(*id) : nullptr;
    }

    void to_all(FrameType type, long id, std::string_view payload);
    bool to_peer(const Peer& to, FrameType type, long id, std::string_view payload = {});
};

namespace {

gboolean source_prepare(GSource* source, gint* timeout) {
    Agent::State* s = reinterpret_cast<AgentSource*>(source)->state;
    // Lines queued outside a dispatch, by a send from the application for instance, are written
    // before the loop goes to sleep.
    s->outbox.flush_dirty();
    *timeout = -1;
    s->deadline = s->next_timer();
    bool due = false;
    if (s->deadline) {
        // Rounded up, because 0.4 ms left rounded down to 0 would make the loop spin until the
        // deadline. A deadline 0.4 ms past gives 0 and counts as due. A wait is capped at a
        // minute, after which the next prepare works out the rest.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*s->deadline - Clock::now()).count();
        *timeout = static_cast<gint>(std::clamp<long long>(left, 0, 60'000));
        due = left <= 0;
    }
    return s->has_events() || due;
}

gboolean source_check(GSource* source) {
    Agent::State* s = reinterpret_cast<AgentSource*>(source)->state;
    // A ready descriptor (a connection the loop polls, or the epoll set)
    // makes GLib dispatch by itself.
    return s->has_events() || s->timer_due();
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    Agent::State* s = reinterpret_cast<AgentSource*>(source)->state;
    ++s->reading.depth;  // > 1: a callback runs a loop of its own
    s->dispatch_once();
    --s->reading.depth;
    // Only stop removes the source, by destroying it, so it is kept whatever happened in the
    // dispatch.
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

// ---------------------------------------------------------------- start, stop

void Agent::State::start(std::string_view address) {
    if (running)
        throw errors::Failure("Ivy.start: already started");
    // Read before anything is opened: a malformed address throws with the agent unchanged.
    const BusAddress bus = bus_address_of_string(address);
    // Made at the first start and kept by stop, so a later start opens the same objects again.
    if (!poller) {
        poller = std::make_unique<Poller>();
        listener = std::make_unique<Listener>(*poller);
    }
    discovery.open(bus, *poller);
    // If the listener cannot open, discovery is closed again and running stays false, so start may
    // be tried once more.
    try {
        listener->open();
    } catch (...) {
        discovery.close();
        throw;
    }
    // The id is made from the TCP port, so the listener must be open by now. The table of peers
    // starts afresh with this id.
    agent_id = make_agent_id(listener->port());
    pairing = Peers(agent_id);
    if (!reading.buffer)
        reading.buffer = std::make_unique<char[]>(read_chunk);
    source = g_source_new(&source_funcs, sizeof(AgentSource));
    reinterpret_cast<AgentSource*>(source)->state = this;
    g_source_set_name(source, "ivy agent");
    // A source that may not recurse has its descriptors taken out of the
    // poll set and put back around every dispatch, each time waking the
    // loop once more. Ours recurses safely (see read_from).
    g_source_set_can_recurse(source, TRUE);
    poller->attach(source);
    // A null context means GLib's default one. The callbacks run in the thread that iterates the
    // context.
    g_source_attach(source, app.context);
    running = true;
    pairing.announced(Clock::now());
    discovery.start(listener->port(), agent_id, app.name);
}

void Agent::State::stop() {
    if (!running)
        return;
    // Cleared before anything is taken down. stop may be called from a callback deep inside a
    // dispatch, and the handlers further up the stack test running before they go on with tables
    // that are emptied here. It also makes a second stop, such as the destructor's, return at
    // once.
    running = false;
    for (auto& [id, c] : connections)
        if (c->writable() && c->notes.greeted)
            append_frame(c->out(), FrameType::Bye, 0);
    // The farewells may wait for slow peers, but only until stop_flush_wait has passed.
    outbox.flush_blocking(Clock::now() + stop_flush_wait);
    poller->detach();
    // Destroying takes the source out of its context, and the unref gives up the reference from
    // g_source_new. GLib holds another during a dispatch, so this works from within a callback
    // too.
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
    // Closed one by one because a handler further up the stack may still hold a ConnectionPtr:
    // clearing the map would not end that connection, whereas now its open() tells the handler to
    // leave it.
    for (auto& [id, c] : connections)
        c->close();
    connections.clear();
    outbox.clear();
    pairing = Peers();
    departed.clear();
    pings.clear();
    discovery.close();
    listener->close();
    agent_id.clear();
}

// ---------------------------------------------------------------- main loop

std::optional<Clock::time_point> Agent::State::next_timer() const {
    std::optional<Clock::time_point> soonest = pairing.next_deadline();
    // A listener paused for want of descriptors has a time to resume, which is a timer like those
    // of pairing; the earlier of the two counts.
    if (auto resume = listener ? listener->resume_at() : std::nullopt; resume && (!soonest || *resume < *soonest))
        soonest = resume;
    return soonest;
}

void Agent::State::run_timers() {
    const auto now = Clock::now();
    if (auto resume = listener->resume_at(); resume && now >= *resume && listener->resume())
        retry_unreachable();
    // Asked afresh, since the retry above may have changed the deadlines or led to a callback that
    // stopped the agent.
    if (auto deadline = pairing.next_deadline(); running && deadline && *deadline <= now) {
        pairing.tick(now);
        follow_decisions();
    }
}

void Agent::State::dispatch_once() {
    // Only what is ready is visited, however many connections are open.
    std::array<epoll_event, ready_batch> room;
    for (const epoll_event& e : poller->ready(room)) {
        if (!running)
            return;
        // A copy: epoll_event is packed, its data not aligned for a reference.
        const std::uint64_t key = e.data.u64;
        if (key == udp_key) {
            read_datagrams();
        } else if (key == timer_key) {
            discovery.on_timer();
        } else if (key == listener_key) {
            // Every other key is looked up as a connection id. An event whose connection was
            // closed by an earlier event of the same batch finds nothing and is dropped.
            accept_peers();
        } else if (auto found = connections.find(key); found != connections.end()) {
            const ConnectionPtr c = found->second;  // lives through its handling
            handle_io(c, e.events);
        }
    }
    // Timers come first, then departures, then output, so that lines sent by the callbacks of the
    // first two leave in this same dispatch.
    if (running && timer_due())
        run_timers();
    if (running)
        run_events();
    if (running)
        outbox.flush_dirty();
}

void Agent::State::accept_peers() {
    listener->accept_some(batch_per_dispatch, [this](int fd, std::uint32_t ip) {
        // pairing gives the id before the connection exists, so the connection must be in the map
        // before decisions about it are followed. Nothing is sent yet: an accepted connection is
        // greeted by on_start, once the peer's StartRegexp is in.
        add_connection(fd, ip, pairing.accepted(ip, Clock::now()), Stage::greeting);
        follow_decisions();  // a full handshake set closed its oldest
    });
}

void Agent::State::read_datagrams() {
    discovery.read(batch_per_dispatch, [this](std::uint32_t ip, const Announcement& a) {
        pairing.datagram(ip, a.port, a.agent_id, a.name, Clock::now());
        follow_decisions();
        // Tells the reader whether to go on, since a callback reached through the decisions may
        // have stopped the agent and closed discovery.
        return running;
    });
}

void Agent::State::dial(const PeerDecisions::Dial& d) {
    bool in_progress = false;
    const int fd = connect_to(d.ip, d.port, in_progress);
    if (fd < 0) {
        // Saved at once, because the calls below may overwrite errno.
        const int error = errno;
        // pairing had already given this connection an id and must hear that it came to nothing,
        // whatever the cause.
        pairing.closed(d.connection, false, Clock::now());
        // A shortage of descriptors says nothing about the peer, so the dial is put off instead of
        // being reported as failed.
        if (!out_of_descriptors(error)) {
            report("Ivy: cannot connect to " + escaped(d.name) + " at " + host_text(d.ip) + ":" +
                   std::to_string(d.port) + ": " + system_error(error));
            return;
        }
        pairing.unreachable(d);  // met once a descriptor is free
        listener->pause(error);
        return;
    }
    // The greeting is queued even while the connect is under way; handle_io writes it when the
    // socket is connected.
    greet(*add_connection(fd, d.ip, d.connection, in_progress ? Stage::connecting : Stage::greeting));
}

void Agent::State::handle_io(const ConnectionPtr& c, std::uint32_t events) {
    if (c->stage() == Stage::connecting) {
        const int error = c->connect_result();
        if (error == EINPROGRESS)
            return;
        if (error != 0) {
            report("Ivy: cannot connect to " + who(*c) + ": " + system_error(error));
            close_connection(*c);
            return;
        }
        // Sends the greeting that dial queued. The write may close the connection, hence the test
        // after it.
        outbox.flush(*c);
        if (!c->open())
            return;
    }
    // A hang-up or an error is handled by reading, so that bytes which arrived before it, a Bye
    // for instance, are still acted on.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        read_from(c);
    if (c->open() && running && (events & EPOLLOUT))
        outbox.flush(*c);
}

void Agent::State::read_from(const ConnectionPtr& c) {
    if (c->notes.reading) {
        // A callback of this connection runs a loop of its own: its frames
        // wait, unheard, until that callback returns.
        c->mute(true);
        return;
    }
    std::unique_ptr<char[]> nested;
    char* buffer = reading.buffer.get();
    // A nested dispatch gets a buffer of its own: the shared one still holds bytes that the outer
    // feed is working through.
    if (reading.depth > 1) {
        nested = std::make_unique<char[]>(read_chunk);
        buffer = nested.get();
    }
    const ssize_t n = c->receive(buffer, read_chunk);
    // A result of -1 leaves the connection as it is; 0 and any other negative value close it.
    if (n == -1)
        return;
    if (n <= 0) {
        close_connection(*c);
        return;
    }
    feed(c, std::string_view(buffer, static_cast<std::size_t>(n)));
}

void Agent::State::feed(const ConnectionPtr& c, std::string_view bytes) {
    // While this is set, a nested read_from mutes the connection instead of feeding later bytes
    // into the middle of the present ones.
    c->notes.reading = true;
    const bool whole = c->feed(bytes, [this, &c](std::string_view line) { return handle_line(c, line); });
    c->notes.reading = false;
    if (c->muted())
        c->mute(false);  // its frames are handled: watched again, unless held
    // A decision taken during these frames may have put the connection on hold. What it has
    // waiting comes back through release in apply.
    if (c->stage() == Stage::held)
        return;
    // handle_line returns false only when the connection is closed or the agent stopped. With both
    // still up, an unfinished feed therefore means a line over the limit.
    if (!whole && c->open() && running) {
        report("Ivy: " + who(*c) + " sent a line longer than " + std::to_string(Reassembler::default_max_line) +
               " bytes: connection closed");
        close_connection(*c);
    }
}

void Agent::State::run_events() {
    while (running && !departed.empty()) {
        // Copied and removed before the call: the callback may run a loop whose dispatch empties
        // the same list, or stop the agent, which clears it.
        const Peer p = departed.front();
        departed.erase(departed.begin());
        call_safely(app.on_peer, p, PeerEvent::Disconnected);
    }
}

// ---------------------------------------------------------------- frames

bool Agent::State::handle_line(const ConnectionPtr& c, std::string_view line) {
    FrameView f{};
    // A malformed frame is counted and skipped; by itself it does not end the connection.
    try {
        f = frame_of_line(line);
    } catch (const errors::InvalidArgument& e) {
        on_malformed(*c, e.what());
        return c->open() && running;
    }
    ++c->notes.wellformed;
    // These types are handled in the name of a peer, so they are skipped until the connection is
    // identified. The others, among them AddRegexp and Ping, are taken at once.
    const bool needs_peer = f.type == FrameType::Msg || f.type == FrameType::EndRegexp ||
                            f.type == FrameType::DirectMsg || f.type == FrameType::Die || f.type == FrameType::Pong;
    if (needs_peer && !c->notes.identified) {
        if (!pairing.identified(c->id())) {
            peer_report(*c, "Ivy: frame of type " + std::to_string(static_cast<int>(f.type)) +
                                " before StartRegexp from " + who(*c) + ": skipped");
            return true;
        }
        c->notes.identified = true;  // for as long as the connection lives
    }
    switch (f.type) {
    case FrameType::Bye:
        close_connection(*c, true);
        break;
    case FrameType::AddRegexp:
        on_add(*c, f.id, f.payload);
        break;
    case FrameType::Msg:
        on_msg(*c, f.id, f.payload);
        break;
    case FrameType::Error:
        peer_report(*c, "Ivy: error from " + who(*c) + ": " + std::to_string(f.id) + " " + escaped(f.payload));
        break;
    case FrameType::DelRegexp:
        on_del(*c, f.id);
        break;
    case FrameType::EndRegexp:
        on_end(*c);
        break;
    case FrameType::StartRegexp:
        on_start(*c, f.id, f.payload);
        break;
    case FrameType::DirectMsg:
        if (auto from = pairing.peer_handle(c->id()))  // the callback may end this connection
            call_safely(app.on_direct, *from, f.id, std::string(f.payload));
        break;
    case FrameType::Die:
        on_die_frame(*c);
        break;
    case FrameType::Ping:
        // The id goes back unchanged, since the sender finds its waiting callback by it, as
        // on_pong does here.
        append_frame(c->out(), FrameType::Pong, f.id);
        outbox.queued(*c);
        break;
    case FrameType::Pong:
        on_pong(*c, f.id);
        break;
    }
    // False ends the feed, so later lines of the same chunk are not handled for a closed
    // connection or a stopped agent.
    return c->open() && running;
}

std::shared_ptr<const Peer> Agent::State::binding_teller(const Connection& c) const {
    // Only the connection the pair keeps, once its peer has arrived: the
    // initial list and a retired half's frames are not changes.
    if (!app.on_binding)
        return nullptr;
    std::shared_ptr<const Peer> p = pairing.peer_handle(c.id());
    if (!p || pairing.sending_connection(p->id) != c.id() || !pairing.has_arrived(p->id) || !pairing.completed(c.id()))
        return nullptr;
    return p;
}

void Agent::State::on_add(Connection& c, long id, std::string_view expression) {
    const std::shared_ptr<const Peer> teller = binding_teller(c);
    std::string replaced;
    // Copied before add puts the new pattern in its place. Without a teller nobody will be told,
    // so the lookup is spared.
    if (const std::string* old = teller ? c.expressions.pattern_of(id) : nullptr)
        replaced = *old;
    const Expressions::Added added = c.expressions.add(id, expression);
    switch (added) {
    case Expressions::Added::New:
    case Expressions::Added::Replaced:
        if (!teller || (added == Expressions::Added::Replaced && replaced == expression))
            return;  // nothing changed (a list handed over from another connection, said again)
        // A replacement is told as two changes, the old text removed and then the new one added.
        // The first callback may stop the agent, in which case the second is left out.
        if (added == Expressions::Added::Replaced)
            call_safely(app.on_binding, *teller, id, replaced, BindingEvent::Removed);
        if (running)
            call_safely(app.on_binding, *teller, id, std::string(expression), BindingEvent::Added);
        return;
    case Expressions::Added::Invalid:
        append_frame(c.out(), FrameType::Error, id, c.expressions.error());
        outbox.queued(c);
        return;
    case Expressions::Added::Refused:
    case Expressions::Added::TooLarge:
        // Told once per connection: a peer that goes on registering past a limit gets a single
        // Error frame and causes a single report.
        if (c.notes.refused_reported)
            return;
        c.notes.refused_reported = true;
        append_frame(c.out(), FrameType::Error, id, refusal_error(added));
        report("Ivy: " + who(c) + " registered " + refusal_report(added));
        outbox.queued(c);
        return;
    }
}

void Agent::State::on_del(Connection& c, long id) {
    const std::shared_ptr<const Peer> teller = binding_teller(c);
    const std::string* old = teller ? c.expressions.pattern_of(id) : nullptr;
    // Copied before remove, since old points into the list that remove changes.
    const std::string removed = old ? *old : std::string();
    c.expressions.remove(id);
    if (old)
        call_safely(app.on_binding, *teller, id, removed, BindingEvent::Removed);
}

void Agent::State::on_malformed(Connection& c, const std::string& what) {
    ++c.notes.malformed;
    peer_report(c, "Ivy: malformed frame from " + who(c) + ": " + escaped(what));
    // With 1,001 malformed frames a connection is dropped if it sent 100 well-formed ones (1,001
    // is more than 1,000), but kept if it sent 101 (1,001 is less than 1,010). At 1,000 malformed
    // frames it is kept in any case.
    if (c.notes.malformed > garbage_limit && c.notes.malformed > garbage_ratio * c.notes.wellformed) {
        report("Ivy: " + who(c) + " sends nothing but malformed frames: dropped after " +
               std::to_string(c.notes.malformed));
        close_connection(c);
    }
}

void Agent::State::on_start(Connection& c, long port, std::string_view peer_name) {
    // The id field of a StartRegexp frame carries the peer's port. The range test comes before the
    // cast to 16 bits, which would turn 65536 into 0.
    if (port <= 0 || port > UINT16_MAX) {
        on_malformed(c, "StartRegexp port " + std::to_string(port));
        return;
    }
    const auto named = pairing.started(c.id(), static_cast<std::uint16_t>(port), peer_name, Clock::now());
    if (named == Peers::Named::again) {
        peer_report(c, "Ivy: second StartRegexp from " + who(c) + ": skipped");
        return;
    }
    // A connection we dialled was greeted by dial already; the greeted test keeps the list of
    // expressions from going out twice.
    if (named == Peers::Named::greet && !c.notes.greeted) {
        // Before the decisions: a retired connection is shut once what is
        // queued on it is written.
        greet(c);
        if (!c.open())
            return;
    }
    follow_decisions();
}

void Agent::State::on_end(Connection& c) {
    // Only a greeting connection moves on to serving. One that is already retiring, for instance,
    // must not be brought back by a late EndRegexp.
    if (c.stage() == Stage::greeting)
        c.enter(Stage::serving);
    pairing.ended(c.id(), Clock::now());
    follow_decisions();
}

void Agent::State::on_msg(Connection& c, long id, std::string_view payload) {
    // The peer is kept with the connection and looked up again only when the version of pairing
    // has changed, which spares a table lookup for each message. A null result is kept in the same
    // way, and the message is dropped.
    if (c.notes.peer_version != pairing.version()) {
        c.notes.peer = pairing.peer_handle(c.id());
        c.notes.peer_version = pairing.version();
    }
    if (!c.notes.peer)
        return;
    // c outlives the callback: its caller holds it.
    if (const std::string fault = app.bindings.deliver(*c.notes.peer, id, payload); !fault.empty())
        peer_report(c, "Ivy: " + who(c) + " " + fault);
}

void Agent::State::on_pong(Connection& c, long id) {
    const Peer* p = pairing.peer_of(c.id());
    if (p == nullptr)
        return;
    // Copied, because the callback may change the table that p points into.
    const Peer from = *p;
    // The sender goes along with the id, and a pong for which pings finds no callback is passed
    // over.
    if (auto done = pings.answer(id, from.id))
        call_safely(done->first, from, done->second);
}

void Agent::State::on_die_frame(Connection& c) {
    const Peer* p = pairing.peer_of(c.id());
    if (p == nullptr)
        return;
    const Peer from = *p;
    // The application is told while the agent still runs, so it can send last lines before the
    // stop. If it stops the agent itself, the stop below does nothing.
    call_safely(app.on_die, from);
    stop();
}

// ---------------------------------------------------------------- peers

ConnectionPtr Agent::State::add_connection(int fd, std::uint32_t ip, ConnectionId id, Stage first) {
    // The map's reference goes when close_socket erases the entry, so a caller that runs callbacks
    // on a connection needs a ConnectionPtr of its own.
    auto c = std::make_shared<Connection>(id, fd, ip, first, *poller);
    connections.emplace(id, c);
    return c;
}

void Agent::State::greet(Connection& c) {
    // From now on to_all includes this connection, so later changes of the bindings reach it one
    // by one. Until now they did not need to, as the whole list is sent below.
    c.notes.greeted = true;
    append_frame(c.out(), FrameType::StartRegexp, listener->port(), app.name);
    app.bindings.each(
        [&c](long id, const std::string& expression) { append_frame(c.out(), FrameType::AddRegexp, id, expression); });
    append_frame(c.out(), FrameType::EndRegexp, 0);
    outbox.queued(c);
}

void Agent::State::follow_decisions() {
    // Carrying out a decision may produce more (a connection that fails,
    // a callback that sends): take them until there are none.
    for (;;) {
        // Calls nested in apply take only the decisions made since, while d stays with this call.
        // Its ids may have ended in the meantime, so apply looks each one up again.
        PeerDecisions d = pairing.take();
        if (d.empty())
            return;
        apply(d);
        if (!running)
            return;
    }
}

void Agent::State::apply(PeerDecisions& d) {
    for (const auto& line : d.reports)
        report(line);
    for (const Peer& p : d.departed) {
        // A peer that has left will not answer, so its waiting ping callbacks are dropped.
        pings.forget(p.id);
        departed.push_back(p);
    }
    for (const ConnectionId id : d.close)
        if (Connection* c = connection(id))
            close_socket(*c);
    for (const ConnectionId id : d.hold)
        if (Connection* c = connection(id))
            c->hold();
    for (const ConnectionId id : d.resume) {
        auto found = connections.find(id);
        if (found == connections.end() || found->second->stage() != Stage::held)
            continue;
        // Held here because the feed below may close the connection and erase it from the map.
        ConnectionPtr c = found->second;
        // What it had waiting comes first, before anything is sent to it.
        const std::string waiting = c->release();
        if (!waiting.empty())
            feed(c, waiting);
        if (!running)
            return;
    }
    for (const ConnectionId id : d.retire) {
        Connection* c = connection(id);
        if (c != nullptr && c->stage() == Stage::connecting)
            close_connection(*c);  // nothing of it reached the peer yet
        else if (c != nullptr && c->stage() != Stage::shut && c->enter(Stage::retiring))
            outbox.flush(*c);  // a shut one is retired already
    }
    for (const auto& dial_to : d.connect)
        dial(dial_to);
    for (const auto& arrival : d.arrived) {
        if (!running)
            return;
        Connection* to = connection(arrival.ready_on);
        // The ready message is queued before the application hears of the arrival, so it precedes
        // whatever the callback sends to this peer. It goes out only if an expression of the peer
        // matches it.
        if (to != nullptr && !app.ready.empty() && to->sendable() && outbox.match_and_queue(*to, app.ready) > 0)
            outbox.queued(*to);
        call_safely(app.on_peer, arrival.peer, PeerEvent::Connected);
    }
}

// Ends the socket and drops the connection from the map without telling pairing. apply calls it
// directly for closes that pairing decided itself; other closes go through close_connection.
void Agent::State::close_socket(Connection& c) {
    if (!c.open())
        return;
    c.close();
    outbox.recount(c);
    const ConnectionPtr keep = connections.at(c.id());  // whoever holds a pointer keeps it alive
    connections.erase(c.id());
    if (listener->resume())
        retry_unreachable();  // a descriptor is free
}

// For an end that pairing has yet to learn of, be it a lost socket, a Bye or a fault. The open
// test makes a repeated call for the same connection do nothing.
void Agent::State::close_connection(Connection& c, bool said_bye) {
    if (!c.open())
        return;
    const ConnectionId id = c.id();
    const ConnectionPtr self = connections.at(id);  // c lives until we return
    const Peer* peer = pairing.completed(id) ? pairing.peer_of(id) : nullptr;
    const std::uint64_t peer_id = peer != nullptr ? peer->id : 0;  // read before the table forgets c
    close_socket(c);
    pairing.closed(id, said_bye, Clock::now());
    // Only a connection whose list was complete has one to pass on; 0 stands for none. This comes
    // before the decisions are followed, because their callbacks may already send to the peer.
    if (peer_id != 0)
        hand_over_expressions(c, peer_id);
    follow_decisions();
}

void Agent::State::hand_over_expressions(Connection& ended, std::uint64_t peer_id) {
    // The peer's lines now go on a connection whose list of expressions is
    // still coming: matched against that part, a line would reach nobody.
    // The list of the connection that ended is the peer's whole list, as of
    // its last frame; the other connection's frames, older ones and then the
    // changes made since, bring it up to date again.
    auto next = pairing.sending_connection(peer_id);
    if (!next || pairing.completed(*next))
        return;
    Connection* to = connection(*next);
    if (to == nullptr)
        return;
    to->expressions = std::move(ended.expressions);
    outbox.expressions_changed();
}

void Agent::State::to_all(FrameType type, long id, std::string_view payload) {
    // Gathered first, since queueing a frame can close a connection and so change the map under
    // the loop. Connections not yet greeted are left out: greet sends them the whole list.
    std::vector<ConnectionPtr> all;
    for (auto& [cid, c] : connections)
        if (c->sendable() && c->notes.greeted)
            all.push_back(c);
    for (auto& c : all) {
        append_frame(c->out(), type, id, payload);
        outbox.queued(*c);
    }
}

// ---------------------------------------------------------------- Agent

Agent::Agent(std::string name, std::string ready_message, PeerCallback on_peer, GMainContext* context)
    : state_(std::make_unique<State>()) {
    // These characters frame the lines of the bus, and the name travels inside the StartRegexp
    // frame.
    if (name.find_first_of(std::string_view("\n\x02", 2)) != std::string::npos)
        throw errors::InvalidArgument("Ivy: an application name may not hold a line end or STX");
    if (!framable(ready_message))
        throw errors::InvalidArgument(unframable_line_text);
    state_->app.name = std::move(name);
    state_->app.ready = std::move(ready_message);
    state_->app.on_peer = std::move(on_peer);
    state_->app.context = context;
}

Agent::~Agent() { state_->stop(); }

void Agent::start(std::string_view address) { state_->start(address); }

void Agent::stop() { state_->stop(); }

bool Agent::running() const { return state_->running; }

void Agent::announce() {
    if (state_->running)
        state_->discovery.announce_again();
}

BindingId Agent::bind(std::string_view expression, MessageCallback callback) {
    State& s = *state_;
    // Kept even when the agent is not running; greet sends it to the connections made later.
    const BindingId id = s.app.bindings.add(expression, std::move(callback));
    if (s.running)
        s.to_all(FrameType::AddRegexp, id, expression);
    return id;
}

void Agent::unbind(BindingId id) {
    State& s = *state_;
    // An id that was not bound sends nothing.
    if (s.app.bindings.remove(id) && s.running)
        s.to_all(FrameType::DelRegexp, id, {});
}

int Agent::send(std::string_view line) {
    // Tested before running, so an unframable line throws even when the agent is stopped.
    if (!framable(line))
        throw errors::InvalidArgument(unframable_line_text);
    State& s = *state_;
    if (!s.running)
        return 0;
    return s.outbox.send(line, s.pairing);
}

// False if the peer has no open connection to send on. True means that the frame was queued, not
// that it arrived.
bool Agent::State::to_peer(const Peer& to, FrameType type, long id, std::string_view payload) {
    Connection* c = sendable(to);
    if (c == nullptr)
        return false;
    append_frame(c->out(), type, id, payload);
    outbox.queued(*c);
    return true;
}

bool Agent::send_direct(const Peer& to, long id, std::string_view text) {
    // A line end inside the text would cut the frame in two for the receiver.
    if (text.find('\n') != std::string_view::npos)
        throw errors::InvalidArgument("Ivy.send_direct: a text may not hold a line end");
    return state_->to_peer(to, FrameType::DirectMsg, id, text);
}

bool Agent::ping(const Peer& to, PongCallback on_pong) {
    State& s = *state_;
    // The connection is tested before pings.add, so that no callback is left waiting for a ping
    // that could not be sent.
    return s.sendable(to) != nullptr && s.to_peer(to, FrameType::Ping, s.pings.add(to.id, std::move(on_pong)));
}

bool Agent::send_die(const Peer& to) { return state_->to_peer(to, FrameType::Die, 0); }

void Agent::on_direct(DirectCallback callback) { state_->app.on_direct = std::move(callback); }

void Agent::on_die(DieCallback callback) { state_->app.on_die = std::move(callback); }

void Agent::on_binding_change(BindingCallback callback) { state_->app.on_binding = std::move(callback); }

std::vector<std::string> Agent::bindings_of(const Peer& peer) const {
    // Empty until the peer has arrived, since its list may still be coming in.
    const Connection* c = state_->pairing.has_arrived(peer.id) ? state_->sendable(peer) : nullptr;
    return c ? c->expressions.patterns() : std::vector<std::string>{};
}

std::vector<Peer> Agent::peers() const { return state_->pairing.arrived_peers(); }

std::size_t Agent::queued_bytes() const { return state_->outbox.total(); }

const std::string& Agent::name() const { return state_->app.name; }

const std::string& Agent::agent_id() const { return state_->agent_id; }

// 0 until the first start creates the listener.
std::uint16_t Agent::tcp_port() const { return state_->listener ? state_->listener->port() : 0; }

}  // namespace ivy
