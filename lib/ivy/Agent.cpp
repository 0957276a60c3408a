#include "ivy/Agent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>

#include "errors/Errors.h"
#include "ivy/Address.h"
#include "ivy/Discovery.h"
#include "ivy/Expressions.h"
#include "ivy/Frame.h"
#include "ivy/Peers.h"
#include "ivy/Regex.h"

namespace ivy {

namespace {

using Clock = std::chrono::steady_clock;

/// Bytes read from a peer in one system call (256 KiB).
constexpr std::size_t read_chunk = std::size_t{256} << 10;
/// Connections accepted, or datagrams read, per dispatch at most.
constexpr int batch_per_dispatch = 64;
/// Written bytes after which the consumed front of a queue is dropped.
constexpr std::size_t compact_after = std::size_t{1} << 20;
/// How long accepting waits after the process ran out of descriptors,
/// unless one is freed earlier (250 ms).
constexpr auto accept_backoff = std::chrono::milliseconds(250);
/// Announces that could not be acted on (no descriptor), kept to retry.
constexpr std::size_t unmet_limit = 256;
/// Reports about one connection: a burst of 50, then 20 a second.
constexpr double report_burst = 50;
constexpr double report_rate = 20;
/// A connection that has sent more than 1,000 malformed frames, ten times
/// more than well-formed ones, sends nothing but garbage: dropped.
constexpr std::uint64_t garbage_limit = 1000;
constexpr std::uint64_t garbage_ratio = 10;

const GIOCondition read_events = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
const GIOCondition read_write_events = static_cast<GIOCondition>(G_IO_IN | G_IO_OUT | G_IO_HUP | G_IO_ERR);

void report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string system_error(int error) {
    return std::strerror(error);
}

std::string host_of(std::uint32_t ip) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{htonl(ip)};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

void set_nodelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string make_agent_id(std::uint16_t port) {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> draw(1, 2'000'000'000u);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::to_string(draw(device)) + ':' + std::to_string(ms) + ':' + std::to_string(port);
}

struct Binding {
    std::string expression;
    MessageCallback callback;
    // Captured groups of the expression: a Msg frame for it must carry
    // exactly that many.
    std::size_t group_count = 0;
};

/// The I/O side of one connection; who it belongs to is ivy/Peers' business.
struct Connection {
    ConnectionId id = 0;
    int fd = -1;
    gpointer tag = nullptr;
    bool connecting = false;
    bool open = true;
    bool retiring = false;  // the pair keeps another connection
    bool write_shut = false;
    bool watching_out = false;
    bool dirty = false;
    bool reading = false;  // its frames are being handled (a callback runs)
    bool muted = false;    // input interest removed while reading
    std::uint32_t ip = 0;
    Expressions expressions;
    bool refused_reported = false;  // the expression limit was told once
    bool closing = false;           // closed once send() returns
    bool held = false;              // the pairing table holds it: not read
    // Our StartRegexp, bindings and EndRegexp are on their way. An accepted
    // connection is greeted once it has named its peer, so a peer's
    // duplicate connection is kept without it seeing anything of it.
    bool greeted = false;
    // Its peer as the pairing table last gave it (peer_version): callbacks
    // get it without a look-up per message, and it outlives a callback
    // that ends the connection.
    std::shared_ptr<const Peer> peer;
    std::uint64_t peer_version = ~std::uint64_t{0};
    std::string held_bytes;         // read, not handled, while held
    std::size_t counted = 0;        // its bytes in State::total_queued
    // Reports about it (a token bucket) and its frames' quality.
    double report_tokens = report_burst;
    Clock::time_point report_refill{};
    std::uint64_t suppressed = 0;
    std::uint64_t malformed = 0;
    std::uint64_t wellformed = 0;
    Reassembler input;
    std::string out;
    std::size_t out_pos = 0;

    std::size_t queued() const { return out.size() - out_pos; }
};

struct PendingPing {
    std::uint64_t peer_id;
    PongCallback callback;
    Clock::time_point sent;
};

struct AgentSource {
    GSource source;
    Agent::State* state;
};

}  // namespace

struct Agent::State {
    std::string name;
    std::string ready;
    PeerCallback on_peer;
    DirectCallback on_direct;
    DieCallback on_die;
    BindingCallback on_binding;
    GMainContext* context = nullptr;

    std::vector<std::shared_ptr<Binding>> bindings;  // index: binding id

    bool running = false;
    std::string agent_id;
    std::uint16_t tcp_port = 0;
    BusAddress bus;
    Discovery discovery;
    int listen_fd = -1;
    GSource* source = nullptr;
    gpointer udp_tag = nullptr;
    gpointer listen_tag = nullptr;
    gpointer announce_tag = nullptr;
    std::map<ConnectionId, std::shared_ptr<Connection>> connections;
    Peers pairing;  // who each connection belongs to
    std::vector<std::shared_ptr<Connection>> dirty;
    std::vector<Peer> departed;  // departures not yet told
    std::map<long, PendingPing> pings;
    long next_ping_id = 1;
    std::unique_ptr<char[]> read_buffer;
    int dispatch_depth = 0;  // > 1: a callback runs a loop of its own
    std::size_t total_queued = 0;  // over every connection
    // A deque: a nested level added while an outer callback holds its set
    // leaves that set where it is.
    std::deque<std::vector<std::string>> group_sets;
    std::size_t group_depth = 0;
    // The connections our lines go on, by the first byte of a line (256:
    // the empty line) they may match; rebuilt when peers or their
    // expressions change. Idle peers are in no list.
    std::array<std::vector<std::shared_ptr<Connection>>, 257> senders;
    std::uint64_t senders_built = ~std::uint64_t{0};
    std::uint64_t expressions_changed = 0;
    int sending = 0;  // > 0: inside send(); closing waits for its end
    std::vector<std::shared_ptr<Connection>> close_after_send;
    // Accepting paused for want of descriptors.
    bool accept_paused = false;
    bool descriptors_reported = false;
    Clock::time_point accept_resume;
    struct Unmet {
        std::uint32_t ip;
        std::uint16_t port;
        std::string agent_id;
        std::string name;
    };
    std::vector<Unmet> unmet;

    // --- start and stop
    void start(std::string_view address);
    void open_listener();
    void stop();
    void flush_blocking(Clock::time_point deadline);

    // --- main loop
    bool has_events() const;
    bool departure_due() const;
    void dispatch();
    void dispatch_once();
    void accept_peers();
    void pause_accepting(int error);
    void resume_accepting();
    void retry_unmet();
    std::optional<Clock::time_point> next_timer() const;
    void run_timers();
    void read_datagrams();
    void handle_io(const std::shared_ptr<Connection>& c, GIOCondition events);
    void finish_connect(Connection& c);
    void read_from(const std::shared_ptr<Connection>& c);
    void feed(const std::shared_ptr<Connection>& c, std::string_view bytes);
    void run_events();

    // --- frames
    bool handle_line(const std::shared_ptr<Connection>& c, std::string_view line);
    void on_start(Connection& c, long port, std::string_view name);
    void on_end(Connection& c);
    void on_msg(Connection& c, long id, std::string_view payload);
    void on_add(Connection& c, long id, std::string_view expression);
    void on_del(Connection& c, long id);
    bool arrived(std::uint64_t peer_id) const;
    std::shared_ptr<const Peer> binding_teller(const Connection& c) const;
    void on_pong(Connection& c, long id);
    void on_die_frame(Connection& c);
    std::string who(const Connection& c) const;
    void peer_report(Connection& c, const std::string& line);
    void on_malformed(Connection& c, const std::string& what);

    // --- peers and connections
    std::shared_ptr<Connection> add_connection(int fd, std::uint32_t ip, ConnectionId id, bool connecting);
    void queue_initial_frames(Connection& c);
    void follow_decisions();
    void apply(PeerDecisions& d);
    void dial(const PeerDecisions::Dial& d);
    void close_connection(Connection& c, bool said_bye = false);
    void hand_over_expressions(Connection& ended, std::uint64_t peer_id);
    void close_socket(Connection& c);
    Connection* connection(ConnectionId id) const;
    Connection* sendable(const Peer& to) const;

    // --- writes
    int match_and_queue(Connection& c, std::string_view line);
    int send(std::string_view line);
    void build_senders();
    void queued(Connection& c);
    void recount(Connection& c);
    void bound_total();
    void flush(Connection& c);
    void flush_dirty();
    void watch_out(Connection& c, bool on);
    void update_interest(Connection& c);
    void to_all(FrameType type, long id, std::string_view payload);

    template <class F, class... Args>
    void call(const F& callback, Args&&... args);
};

namespace {

// Agents may live on several threads, each with its own context.
std::mutex& live_agents_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<Agent::State*>& live_agents() {
    // Never destroyed: the exit handler may run after static destructors.
    static auto* agents = new std::vector<Agent::State*>;
    return *agents;
}

void flush_at_exit() {
    std::lock_guard<std::mutex> hold(live_agents_lock());
    for (Agent::State* s : live_agents())
        if (s->running)
            s->flush_blocking(Clock::now() + stop_flush_wait);
}

gboolean source_prepare(GSource* source, gint* timeout) {
    Agent::State* s = reinterpret_cast<AgentSource*>(source)->state;
    s->flush_dirty();
    *timeout = -1;
    if (auto deadline = s->next_timer()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        *timeout = static_cast<gint>(std::clamp<long long>(left, 0, 60'000));
    }
    return s->has_events() || s->departure_due();
}

gboolean source_check(GSource* source) {
    Agent::State* s = reinterpret_cast<AgentSource*>(source)->state;
    // Ready descriptors make GLib dispatch by themselves.
    return s->has_events() || s->departure_due();
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<AgentSource*>(source)->state->dispatch();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

// ---------------------------------------------------------------- callbacks

template <class F, class... Args>
void Agent::State::call(const F& callback, Args&&... args) {
    if (!callback)
        return;
    // An exception must not cross the main loop's C frames.
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        report("Ivy: a callback failed: " + errors::describe(e));
    } catch (...) {
        report("Ivy: a callback failed");
    }
}

// ---------------------------------------------------------------- start, stop

void Agent::State::start(std::string_view address) {
    if (running)
        throw errors::Failure("Ivy.start: already started");
    bus = bus_address_of_string(address);
    discovery.open(bus);
    try {
        open_listener();
    } catch (...) {
        discovery.close();
        throw;
    }
    agent_id = make_agent_id(tcp_port);
    pairing = Peers(agent_id);
    if (!read_buffer)
        read_buffer = std::make_unique<char[]>(read_chunk);
    source = g_source_new(&source_funcs, sizeof(AgentSource));
    reinterpret_cast<AgentSource*>(source)->state = this;
    g_source_set_name(source, "ivy agent");
    // A source that may not recurse has its descriptors taken out of the
    // poll set and put back around every dispatch, each time waking the
    // loop once more: two system calls and a spare iteration per message.
    // Ours recurses safely (see read_from).
    g_source_set_can_recurse(source, TRUE);
    udp_tag = g_source_add_unix_fd(source, discovery.socket_fd(), read_events);
    listen_tag = g_source_add_unix_fd(source, listen_fd, read_events);
    if (discovery.timer_fd() >= 0)
        announce_tag = g_source_add_unix_fd(source, discovery.timer_fd(), read_events);
    g_source_attach(source, context);
    running = true;
    pairing.announced(Clock::now());
    discovery.start(tcp_port, agent_id, name);
}

void Agent::State::open_listener() {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0)
        throw errors::Failure("Ivy.start: TCP socket: " + system_error(errno));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    socklen_t size = sizeof local;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 || listen(listen_fd, SOMAXCONN) < 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&local), &size) < 0) {
        const int error = errno;
        close(listen_fd);
        listen_fd = -1;
        throw errors::Failure("Ivy.start: TCP port: " + system_error(error));
    }
    tcp_port = ntohs(local.sin_port);
}

void Agent::State::stop() {
    if (!running)
        return;
    running = false;
    for (auto& [id, c] : connections)
        if (c->open && !c->write_shut && c->greeted)
            append_frame(c->out, FrameType::Bye, 0);
    flush_blocking(Clock::now() + stop_flush_wait);
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
    for (auto& [id, c] : connections) {
        c->open = false;
        if (c->fd >= 0)
            close(c->fd);
        c->fd = -1;
    }
    connections.clear();
    for (auto& list : senders)
        list.clear();
    close_after_send.clear();
    senders_built = ~std::uint64_t{0};
    pairing = Peers();
    total_queued = 0;
    accept_paused = false;
    descriptors_reported = false;
    unmet.clear();
    dirty.clear();
    departed.clear();
    pings.clear();
    discovery.close();
    close(listen_fd);
    listen_fd = -1;
    listen_tag = udp_tag = announce_tag = nullptr;
    agent_id.clear();
    tcp_port = 0;
}

void Agent::State::flush_blocking(Clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> waiting;
        for (auto& [id, c] : connections) {
            if (!c->open || c->fd < 0 || c->queued() == 0)
                continue;
            const ssize_t n = ::send(c->fd, c->out.data() + c->out_pos, c->queued(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                c->out_pos += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                c->out_pos = c->out.size();  // gone: nothing more can be written
            if (c->queued() > 0)
                waiting.push_back(pollfd{c->fd, POLLOUT, 0});
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (waiting.empty() || left <= 0)
            return;
        poll(waiting.data(), waiting.size(), static_cast<int>(left));
    }
}

// ---------------------------------------------------------------- main loop

bool Agent::State::has_events() const {
    return !departed.empty();
}

bool Agent::State::departure_due() const {
    auto deadline = next_timer();
    return deadline && *deadline <= Clock::now();
}

std::optional<Clock::time_point> Agent::State::next_timer() const {
    std::optional<Clock::time_point> soonest = pairing.next_deadline();
    auto consider = [&soonest](Clock::time_point t) {
        if (!soonest || t < *soonest)
            soonest = t;
    };
    if (accept_paused)
        consider(accept_resume);
    return soonest;
}

void Agent::State::run_timers() {
    const auto now = Clock::now();
    if (accept_paused && now >= accept_resume)
        resume_accepting();
    if (running) {
        if (auto deadline = pairing.next_deadline(); deadline && *deadline <= now) {
            pairing.tick(now);
            follow_decisions();
        }
    }
}

void Agent::State::dispatch() {
    ++dispatch_depth;
    dispatch_once();
    --dispatch_depth;
}

void Agent::State::dispatch_once() {
    if (listen_tag != nullptr && g_source_query_unix_fd(source, listen_tag) != 0)
        accept_peers();
    if (running && g_source_query_unix_fd(source, udp_tag) != 0)
        read_datagrams();
    if (running && announce_tag != nullptr && g_source_query_unix_fd(source, announce_tag) != 0)
        discovery.on_timer();
    std::vector<std::pair<std::shared_ptr<Connection>, GIOCondition>> ready;
    if (running)
        for (auto& [id, c] : connections)
            if (c->open && c->tag != nullptr)
                if (GIOCondition events = g_source_query_unix_fd(source, c->tag); events != 0)
                    ready.emplace_back(c, events);
    for (auto& [c, events] : ready) {
        if (!running)
            break;
        if (c->open)
            handle_io(c, events);
    }
    if (running && departure_due())
        run_timers();
    if (running)
        run_events();
    if (running)
        flush_dirty();
}

void Agent::State::accept_peers() {
    for (int i = 0; i < batch_per_dispatch; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pause_accepting(errno);
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                report("Ivy: accept: " + system_error(errno));
            return;
        }
        descriptors_reported = false;  // the episode is over
        set_nodelay(fd);
        const std::uint32_t ip = ntohl(from.sin_addr.s_addr);
        add_connection(fd, ip, pairing.accepted(ip, Clock::now()), false);
    }
}

void Agent::State::pause_accepting(int error) {
    // The pending connection stays in the backlog and the listener stays
    // readable: watching it would spin. Wait until a descriptor is freed
    // (close_socket) or a short delay has passed.
    if (!descriptors_reported) {
        report("Ivy: accept: " + system_error(error) + ": new connections wait until a descriptor is free");
        descriptors_reported = true;
    }
    accept_paused = true;
    accept_resume = Clock::now() + accept_backoff;
    if (listen_tag != nullptr)
        g_source_remove_unix_fd(source, listen_tag);
    listen_tag = nullptr;
}

void Agent::State::resume_accepting() {
    if (!accept_paused || !running)
        return;
    accept_paused = false;
    listen_tag = g_source_add_unix_fd(source, listen_fd, read_events);
    retry_unmet();
}

void Agent::State::retry_unmet() {
    std::vector<Unmet> retry;
    retry.swap(unmet);
    for (const Unmet& u : retry) {
        pairing.datagram(u.ip, u.port, u.agent_id, u.name, Clock::now());
        follow_decisions();
        if (!running)
            return;
    }
}

void Agent::State::read_datagrams() {
    discovery.read(batch_per_dispatch, [this](std::uint32_t ip, const Announcement& a) {
        pairing.datagram(ip, a.port, a.agent_id, a.name, Clock::now());
        follow_decisions();
        return running;
    });
}

void Agent::State::dial(const PeerDecisions::Dial& d) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        pairing.closed(d.connection, false, Clock::now());
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // Met once a descriptor is free.
            const std::string agent_id = d.agent_id;
            std::erase_if(unmet, [&agent_id](const Unmet& u) { return u.agent_id == agent_id; });
            if (unmet.size() < unmet_limit)
                unmet.push_back(Unmet{d.ip, d.port, d.agent_id, d.name});
            pause_accepting(error);
            return;
        }
        report("Ivy: TCP socket: " + system_error(error));
        return;
    }
    set_nodelay(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(d.ip);
    to.sin_port = htons(d.port);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc < 0 && errno != EINPROGRESS) {
        report("Ivy: cannot connect to " + escaped(d.name) + " at " + host_of(d.ip) + ":" + std::to_string(d.port) +
               ": " + system_error(errno));
        close(fd);
        pairing.closed(d.connection, false, Clock::now());
        return;
    }
    auto c = add_connection(fd, d.ip, d.connection, rc < 0);
    queue_initial_frames(*c);
    queued(*c);
}

void Agent::State::handle_io(const std::shared_ptr<Connection>& c, GIOCondition events) {
    if (c->connecting) {
        finish_connect(*c);
        if (!c->open || c->connecting)
            return;
    }
    if (events & (G_IO_IN | G_IO_HUP | G_IO_ERR))
        read_from(c);
    if (c->open && running && (events & G_IO_OUT))
        flush(*c);
}

void Agent::State::finish_connect(Connection& c) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == EINPROGRESS || error == EALREADY)
        return;
    c.connecting = false;
    if (error != 0) {
        report("Ivy: cannot connect to " + who(c) + ": " + system_error(error));
        close_connection(c);
        return;
    }
    flush(c);
}

void Agent::State::read_from(const std::shared_ptr<Connection>& c) {
    if (c->reading) {
        // A callback of this connection runs a loop of its own: its frames
        // wait, unheard, until that callback returns.
        c->muted = true;
        update_interest(*c);
        return;
    }
    std::unique_ptr<char[]> nested;
    char* buffer = read_buffer.get();
    if (dispatch_depth > 1) {
        nested = std::make_unique<char[]>(read_chunk);
        buffer = nested.get();
    }
    const ssize_t n = recv(c->fd, buffer, read_chunk, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        close_connection(*c);
        return;
    }
    if (n == 0) {
        close_connection(*c);
        return;
    }
    feed(c, std::string_view(buffer, static_cast<std::size_t>(n)));
}

void Agent::State::feed(const std::shared_ptr<Connection>& c, std::string_view bytes) {
    c->reading = true;
    const bool whole = c->input.feed(bytes, [this, &c, bytes](std::string_view line) {
        const bool go_on = handle_line(c, line);
        if (!c->held || !c->open)
            return go_on;
        // Held: what follows this line waits, unread, for the table to
        // release the connection.
        const char* after = line.data() >= bytes.data() && line.data() < bytes.data() + bytes.size()
                                ? line.data() + line.size() + 1
                                : static_cast<const char*>(std::memchr(bytes.data(), frame_end, bytes.size())) + 1;
        c->held_bytes.assign(after, static_cast<std::size_t>(bytes.data() + bytes.size() - after));
        return false;
    });
    c->reading = false;
    if (c->held)
        return;
    if (c->muted && c->open && running) {
        c->muted = false;
        update_interest(*c);
    }
    if (!whole && c->open && running) {
        report("Ivy: " + who(*c) + " sent a line longer than " + std::to_string(Reassembler::default_max_line) +
               " bytes: connection closed");
        close_connection(*c);
    }
}

void Agent::State::run_events() {
    while (running && !departed.empty()) {
        const Peer p = departed.front();
        departed.erase(departed.begin());
        call(on_peer, p, PeerEvent::Disconnected);
    }
}

// ---------------------------------------------------------------- frames

std::string Agent::State::who(const Connection& c) const {
    return pairing.who(c.id);
}

bool Agent::State::handle_line(const std::shared_ptr<Connection>& c, std::string_view line) {
    FrameView f{};
    try {
        f = frame_of_line(line);
    } catch (const errors::InvalidArgument& e) {
        on_malformed(*c, e.what());
        return c->open && running;
    }
    ++c->wellformed;
    const bool needs_peer = f.type == FrameType::Msg || f.type == FrameType::EndRegexp ||
                            f.type == FrameType::DirectMsg || f.type == FrameType::Die || f.type == FrameType::Pong;
    if (needs_peer && !pairing.identified(c->id)) {
        peer_report(*c, "Ivy: frame of type " + std::to_string(static_cast<int>(f.type)) +
                            " before StartRegexp from " + who(*c) + ": skipped");
        return true;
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
        if (auto from = pairing.peer_handle(c->id))  // the callback may end this connection
            call(on_direct, *from, f.id, std::string(f.payload));
        break;
    case FrameType::Die:
        on_die_frame(*c);
        break;
    case FrameType::Ping:
        append_frame(c->out, FrameType::Pong, f.id);
        queued(*c);
        break;
    case FrameType::Pong:
        on_pong(*c, f.id);
        break;
    }
    return c->open && running;
}

bool Agent::State::arrived(std::uint64_t peer_id) const {
    for (const Peer& p : pairing.arrived_peers())
        if (p.id == peer_id)
            return true;
    return false;
}

std::shared_ptr<const Peer> Agent::State::binding_teller(const Connection& c) const {
    // Only the connection the pair keeps, once its peer has arrived: the
    // initial list and a retired half's frames are not changes.
    if (!on_binding)
        return nullptr;
    std::shared_ptr<const Peer> p = pairing.peer_handle(c.id);
    if (!p || pairing.sending_connection(p->id) != c.id || !arrived(p->id) || !pairing.completed(c.id))
        return nullptr;
    return p;
}

void Agent::State::on_add(Connection& c, long id, std::string_view expression) {
    ++expressions_changed;
    const std::shared_ptr<const Peer> teller = binding_teller(c);
    std::string replaced;
    if (const std::string* old = teller ? c.expressions.pattern_of(id) : nullptr)
        replaced = *old;
    const Expressions::Added added = c.expressions.add(id, expression);
    switch (added) {
    case Expressions::Added::New:
    case Expressions::Added::Replaced:
        if (!teller || (added == Expressions::Added::Replaced && replaced == expression))
            return;  // nothing changed (a list handed over from another connection, said again)
        if (added == Expressions::Added::Replaced)
            call(on_binding, *teller, id, replaced, BindingEvent::Removed);
        if (running)
            call(on_binding, *teller, id, std::string(expression), BindingEvent::Added);
        return;
    case Expressions::Added::Invalid:
        append_frame(c.out, FrameType::Error, id, c.expressions.error());
        queued(c);
        return;
    case Expressions::Added::Refused:
        if (c.refused_reported)
            return;
        c.refused_reported = true;
        append_frame(c.out, FrameType::Error, id,
                     "too many expressions: " + std::to_string(expression_limit) + " at most, this one is refused");
        report("Ivy: " + who(c) + " registered more than " + std::to_string(expression_limit) +
               " expressions: its further AddRegexp are refused");
        queued(c);
        return;
    }
}

void Agent::State::on_del(Connection& c, long id) {
    const std::shared_ptr<const Peer> teller = binding_teller(c);
    const std::string* old = teller ? c.expressions.pattern_of(id) : nullptr;
    const std::string removed = old ? *old : std::string();
    c.expressions.remove(id);
    ++expressions_changed;
    if (old)
        call(on_binding, *teller, id, removed, BindingEvent::Removed);
}

void Agent::State::peer_report(Connection& c, const std::string& line) {
    const auto now = Clock::now();
    if (c.report_refill != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - c.report_refill).count();
        c.report_tokens = std::min(report_burst, c.report_tokens + seconds * report_rate);
    }
    c.report_refill = now;
    if (c.report_tokens < 1) {
        ++c.suppressed;
        return;
    }
    c.report_tokens -= 1;
    if (c.suppressed > 0) {
        report("Ivy: " + std::to_string(c.suppressed) + " more reports about " + who(c) + " were not printed");
        c.suppressed = 0;
    }
    report(line);
}

void Agent::State::on_malformed(Connection& c, const std::string& what) {
    ++c.malformed;
    peer_report(c, "Ivy: malformed frame from " + who(c) + ": " + escaped(what));
    if (c.malformed > garbage_limit && c.malformed > garbage_ratio * c.wellformed) {
        report("Ivy: " + who(c) + " sends nothing but malformed frames: dropped after " +
               std::to_string(c.malformed));
        close_connection(c);
    }
}

void Agent::State::on_start(Connection& c, long port, std::string_view peer_name) {
    if (port <= 0 || port > UINT16_MAX) {
        on_malformed(c, "StartRegexp port " + std::to_string(port));
        return;
    }
    const auto named = pairing.started(c.id, static_cast<std::uint16_t>(port), peer_name, Clock::now());
    if (named == Peers::Named::again) {
        peer_report(c, "Ivy: second StartRegexp from " + who(c) + ": skipped");
        return;
    }
    if (named == Peers::Named::greet && !c.greeted) {
        // Before the decisions: a retired connection is shut once what is
        // queued on it is written.
        queue_initial_frames(c);
        queued(c);
        if (!c.open)
            return;
    }
    follow_decisions();
}

void Agent::State::on_end(Connection& c) {
    pairing.ended(c.id, Clock::now());
    follow_decisions();
}

void Agent::State::on_msg(Connection& c, long id, std::string_view payload) {
    if (id < 0 || static_cast<std::size_t>(id) >= bindings.size())
        return;
    // Copies: the callback may unbind this binding or stop the agent.
    std::shared_ptr<Binding> binding = bindings[id];
    if (c.peer_version != pairing.version()) {
        c.peer = pairing.peer_handle(c.id);
        c.peer_version = pairing.version();
    }
    if (!binding || !c.peer)
        return;
    const Peer& from = *c.peer;  // c outlives the callback: its caller holds it
    // The groups' strings are kept from one message to the next (one set
    // per nesting level: a callback may run the loop): no allocation per
    // message once they have grown.
    if (group_sets.size() <= group_depth)
        group_sets.resize(group_depth + 1);
    std::vector<std::string>& groups = group_sets[group_depth];
    groups_into(payload, groups);
    // A peer that matched our expression sends each of its groups; any
    // other count is a malformed frame, and callbacks may rely on the count.
    if (groups.size() != binding->group_count) {
        peer_report(c, "Ivy: " + who(c) + " sent " + std::to_string(groups.size()) + " groups for binding " +
                           std::to_string(id) + ", which captures " + std::to_string(binding->group_count) +
                           ": frame skipped");
        return;
    }
    ++group_depth;
    call(binding->callback, from, groups);
    --group_depth;
}

void Agent::State::on_pong(Connection& c, long id) {
    auto ping = pings.find(id);
    const Peer* p = pairing.peer_of(c.id);
    if (ping == pings.end() || p == nullptr || ping->second.peer_id != p->id)
        return;
    PendingPing done = std::move(ping->second);
    pings.erase(ping);
    const Peer from = *p;
    call(done.callback, from, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - done.sent));
}

void Agent::State::on_die_frame(Connection& c) {
    const Peer* p = pairing.peer_of(c.id);
    if (p == nullptr)
        return;
    const Peer from = *p;
    call(on_die, from);
    stop();
}

// ---------------------------------------------------------------- peers

std::shared_ptr<Connection> Agent::State::add_connection(int fd, std::uint32_t ip, ConnectionId id,
                                                         bool connecting) {
    auto c = std::make_shared<Connection>();
    c->id = id;
    c->fd = fd;
    c->ip = ip;
    c->connecting = connecting;
    c->watching_out = connecting;
    c->tag = g_source_add_unix_fd(source, fd, connecting ? read_write_events : read_events);
    connections.emplace(c->id, c);
    return c;
}

void Agent::State::queue_initial_frames(Connection& c) {
    c.greeted = true;
    append_frame(c.out, FrameType::StartRegexp, tcp_port, name);
    for (std::size_t id = 0; id < bindings.size(); ++id)
        if (bindings[id])
            append_frame(c.out, FrameType::AddRegexp, static_cast<long>(id), bindings[id]->expression);
    append_frame(c.out, FrameType::EndRegexp, 0);
}

Connection* Agent::State::connection(ConnectionId id) const {
    auto found = connections.find(id);
    return found == connections.end() || !found->second->open ? nullptr : found->second.get();
}

void Agent::State::follow_decisions() {
    // Carrying out a decision may produce more (a connection that fails,
    // a callback that sends): take them until there are none.
    for (;;) {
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
        std::erase_if(pings, [&p](const auto& ping) { return ping.second.peer_id == p.id; });
        departed.push_back(p);
    }
    for (const ConnectionId id : d.close)
        if (Connection* c = connection(id))
            close_socket(*c);
    for (const ConnectionId id : d.hold)
        if (Connection* c = connection(id)) {
            c->held = true;
            update_interest(*c);
        }
    for (const ConnectionId id : d.resume) {
        auto found = connections.find(id);
        if (found == connections.end() || !found->second->open || !found->second->held)
            continue;
        std::shared_ptr<Connection> c = found->second;
        c->held = false;
        update_interest(*c);
        // What it had waiting comes first, before anything is sent to it.
        std::string waiting;
        waiting.swap(c->held_bytes);
        if (!waiting.empty())
            feed(c, waiting);
        if (!running)
            return;
    }
    for (const ConnectionId id : d.retire)
        if (Connection* c = connection(id)) {
            c->retiring = true;
            flush(*c);
        }
    for (const auto& dial_to : d.connect)
        dial(dial_to);
    for (const auto& arrival : d.arrived) {
        if (!running)
            return;
        Connection* to = connection(arrival.ready_on);
        if (to != nullptr && !ready.empty() && !to->retiring && match_and_queue(*to, ready) > 0)
            queued(*to);
        call(on_peer, arrival.peer, PeerEvent::Connected);
    }
}

void Agent::State::close_socket(Connection& c) {
    if (!c.open)
        return;
    c.open = false;
    if (c.tag != nullptr && source != nullptr)
        g_source_remove_unix_fd(source, c.tag);
    c.tag = nullptr;
    close(c.fd);
    c.fd = -1;
    c.out.clear();
    c.out_pos = 0;
    recount(c);
    connections.erase(c.id);  // c lives on in whoever holds a shared_ptr to it
    if (accept_paused)
        resume_accepting();  // a descriptor is free
}

void Agent::State::close_connection(Connection& c, bool said_bye) {
    if (!c.open)
        return;
    if (sending > 0) {
        // send() walks the list of senders: the connection goes once it is
        // done; nothing more is queued for it meanwhile.
        if (!c.closing) {
            c.closing = true;
            c.out.clear();
            c.out_pos = 0;
            recount(c);
            close_after_send.push_back(connections.at(c.id));
        }
        return;
    }
    const ConnectionId id = c.id;
    auto self = connections.at(id);  // c lives until we return
    const Peer* peer = pairing.completed(id) ? pairing.peer_of(id) : nullptr;
    const std::uint64_t peer_id = peer != nullptr ? peer->id : 0;  // read before the table forgets c
    close_socket(c);
    pairing.closed(id, said_bye, Clock::now());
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
    ++expressions_changed;
}

Connection* Agent::State::sendable(const Peer& to) const {
    auto id = pairing.sending_connection(to.id);
    return id ? connection(*id) : nullptr;
}

// ---------------------------------------------------------------- writes

int Agent::State::match_and_queue(Connection& c, std::string_view line) {
    const Expressions::Result r = c.expressions.match(
        line, [&c](long id, const std::vector<std::string_view>& groups) { append_msg_frame(c.out, id, groups); });
    if (r.over_budget) {
        report("Ivy: " + who(c) + "'s expressions took more than the match budget of a line: dropped");
        close_connection(c);
        return 0;
    }
    return r.matched;
}

void Agent::State::recount(Connection& c) {
    total_queued += c.queued();
    total_queued -= c.counted;
    c.counted = c.queued();
}

void Agent::State::bound_total() {
    // Peers that do not read may not take the memory of the process: the
    // one with most queued goes first.
    while (total_queued > total_queue_limit) {
        Connection* biggest = nullptr;
        for (auto& [id, other] : connections)
            if (other->open && !other->closing && (biggest == nullptr || other->queued() > biggest->queued()))
                biggest = other.get();
        if (biggest == nullptr)
            return;
        report("Ivy: " + who(*biggest) + " does not read: dropped with " + std::to_string(biggest->queued()) +
               " bytes queued (all peers together may hold " + std::to_string(total_queue_limit) + ")");
        close_connection(*biggest);
    }
}

void Agent::State::queued(Connection& c) {
    if (!c.open || c.closing)
        return;
    if (c.write_shut) {
        // Retired: the pair goes on on its other connection.
        c.out.clear();
        c.out_pos = 0;
        recount(c);
        return;
    }
    recount(c);
    if (c.queued() >= queue_limit) {
        report("Ivy: " + who(c) + " does not read: dropped with " + std::to_string(c.queued()) + " bytes queued");
        close_connection(c);
        return;
    }
    if (total_queued > total_queue_limit) {
        bound_total();
        if (!c.open)
            return;
    }
    if (c.queued() >= flush_threshold && !c.watching_out) {
        flush(c);
        return;
    }
    if (!c.dirty) {
        c.dirty = true;
        dirty.push_back(connections.at(c.id));
    }
}

void Agent::State::flush(Connection& c) {
    if (!c.open || c.connecting)
        return;
    if (c.queued() > 0) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.queued(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            close_connection(c);
            return;
        }
        if (n > 0)
            c.out_pos += static_cast<std::size_t>(n);
    }
    if (c.queued() == 0) {
        c.out.clear();
        c.out_pos = 0;
        recount(c);
        watch_out(c, false);
        if (c.retiring && !c.write_shut) {
            shutdown(c.fd, SHUT_WR);
            c.write_shut = true;
        }
        return;
    }
    // A short write means the socket's buffer is full: wait until it drains.
    if (c.out_pos >= compact_after) {
        c.out.erase(0, c.out_pos);
        c.out_pos = 0;
    }
    recount(c);
    watch_out(c, true);
}

void Agent::State::flush_dirty() {
    if (dirty.empty())
        return;
    std::vector<std::shared_ptr<Connection>> now;
    now.swap(dirty);
    for (auto& c : now) {
        c->dirty = false;
        if (c->open && !c->watching_out)
            flush(*c);
    }
}

void Agent::State::watch_out(Connection& c, bool on) {
    if (c.watching_out == on)
        return;
    c.watching_out = on;
    if (!c.muted)
        update_interest(c);
}

void Agent::State::update_interest(Connection& c) {
    if (c.muted || c.held) {
        // Out of the poll set altogether: a hang-up would be reported even
        // with no event asked for, and the loop would spin.
        if (c.tag != nullptr)
            g_source_remove_unix_fd(source, c.tag);
        c.tag = nullptr;
        return;
    }
    const GIOCondition events = c.watching_out ? read_write_events : read_events;
    if (c.tag == nullptr)
        c.tag = g_source_add_unix_fd(source, c.fd, events);
    else
        g_source_modify_unix_fd(source, c.tag, events);
}

void Agent::State::to_all(FrameType type, long id, std::string_view payload) {
    std::vector<std::shared_ptr<Connection>> all;
    for (auto& [cid, c] : connections)
        if (c->open && !c->retiring && c->greeted)
            all.push_back(c);
    for (auto& c : all) {
        append_frame(c->out, type, id, payload);
        queued(*c);
    }
}

// ---------------------------------------------------------------- Agent

Agent::Agent(std::string name, std::string ready_message, PeerCallback on_peer, GMainContext* context)
    : state_(std::make_unique<State>()) {
    if (name.find_first_of(std::string_view("\n\x02", 2)) != std::string::npos)
        throw errors::InvalidArgument("Ivy: an application name may not hold a line end or STX");
    if (!framable(ready_message))
        throw errors::InvalidArgument(unframable_line_text);
    state_->name = std::move(name);
    state_->ready = std::move(ready_message);
    state_->on_peer = std::move(on_peer);
    state_->context = context;
    static const bool registered = [] { return std::atexit(flush_at_exit) == 0; }();
    (void)registered;
    std::lock_guard<std::mutex> hold(live_agents_lock());
    live_agents().push_back(state_.get());
}

Agent::~Agent() {
    state_->stop();
    std::lock_guard<std::mutex> hold(live_agents_lock());
    std::erase(live_agents(), state_.get());
}

void Agent::start(std::string_view address) {
    state_->start(address);
}

void Agent::stop() {
    state_->stop();
}

bool Agent::running() const {
    return state_->running;
}

void Agent::announce() {
    if (state_->running)
        state_->discovery.announce_again();
}

BindingId Agent::bind(std::string_view expression, MessageCallback callback) {
    std::size_t group_count = 0;
    try {
        group_count = static_cast<std::size_t>(Regex(expression).group_count());
    } catch (const errors::InvalidArgument& e) {
        throw errors::InvalidArgument(std::string("Ivy.bind: ") + e.what());
    }
    State& s = *state_;
    const auto id = static_cast<BindingId>(s.bindings.size());
    s.bindings.push_back(
        std::make_shared<Binding>(Binding{std::string(expression), std::move(callback), group_count}));
    if (s.running)
        s.to_all(FrameType::AddRegexp, id, expression);
    return id;
}

void Agent::unbind(BindingId id) {
    State& s = *state_;
    if (id < 0 || static_cast<std::size_t>(id) >= s.bindings.size() || !s.bindings[id])
        return;
    s.bindings[id].reset();
    if (s.running)
        s.to_all(FrameType::DelRegexp, id, {});
}

int Agent::send(std::string_view line) {
    if (!framable(line))
        throw errors::InvalidArgument(unframable_line_text);
    State& s = *state_;
    if (!s.running)
        return 0;
    return s.send(line);
}

void Agent::State::build_senders() {
    for (auto& list : senders)
        list.clear();
    for (const ConnectionId id : pairing.sending_connections()) {
        auto found = connections.find(id);
        if (found == connections.end() || !found->second->open || found->second->retiring)
            continue;
        for (int first = 0; first < 256; ++first)
            if (!found->second->expressions.idle_for(first))
                senders[static_cast<std::size_t>(first)].push_back(found->second);
        if (!found->second->expressions.idle_for(-1))
            senders[256].push_back(found->second);
    }
    senders_built = pairing.version() + expressions_changed;
}

int Agent::State::send(std::string_view line) {
    if (senders_built != pairing.version() + expressions_changed)
        build_senders();
    int reached = 0;
    ++sending;
    // Nothing in here changes the list: a connection to close waits.
    for (const auto& c : senders[line.empty() ? 256 : static_cast<unsigned char>(line.front())]) {
        if (!c->open || c->closing || c->retiring)
            continue;
        if (match_and_queue(*c, line) > 0) {
            ++reached;
            queued(*c);
        }
    }
    if (--sending == 0 && !close_after_send.empty()) {
        std::vector<std::shared_ptr<Connection>> later;
        later.swap(close_after_send);
        for (auto& c : later) {
            c->closing = false;
            close_connection(*c);
        }
    }
    return reached;
}

bool Agent::send_direct(const Peer& to, long id, std::string_view text) {
    if (text.find('\n') != std::string_view::npos)
        throw errors::InvalidArgument("Ivy.send_direct: a text may not hold a line end");
    Connection* c = state_->sendable(to);
    if (c == nullptr)
        return false;
    append_frame(c->out, FrameType::DirectMsg, id, text);
    state_->queued(*c);
    return true;
}

bool Agent::ping(const Peer& to, PongCallback on_pong) {
    State& s = *state_;
    Connection* c = s.sendable(to);
    if (c == nullptr)
        return false;
    const long id = s.next_ping_id++;
    s.pings[id] = PendingPing{to.id, std::move(on_pong), Clock::now()};
    append_frame(c->out, FrameType::Ping, id);
    s.queued(*c);
    return true;
}

bool Agent::send_die(const Peer& to) {
    Connection* c = state_->sendable(to);
    if (c == nullptr)
        return false;
    append_frame(c->out, FrameType::Die, 0);
    state_->queued(*c);
    return true;
}

void Agent::on_direct(DirectCallback callback) {
    state_->on_direct = std::move(callback);
}

void Agent::on_die(DieCallback callback) {
    state_->on_die = std::move(callback);
}

void Agent::on_binding_change(BindingCallback callback) {
    state_->on_binding = std::move(callback);
}

std::vector<std::string> Agent::bindings_of(const Peer& peer) const {
    const Connection* c = state_->arrived(peer.id) ? state_->sendable(peer) : nullptr;
    return c ? c->expressions.patterns() : std::vector<std::string>{};
}

std::vector<Peer> Agent::peers() const {
    return state_->pairing.arrived_peers();
}

std::size_t Agent::queued_bytes() const {
    std::size_t total = 0;
    for (const auto& [id, c] : state_->connections)
        total += c->queued();
    return total;
}

const std::string& Agent::name() const {
    return state_->name;
}

const std::string& Agent::agent_id() const {
    return state_->agent_id;
}

std::uint16_t Agent::tcp_port() const {
    return state_->tcp_port;
}

}  // namespace ivy
