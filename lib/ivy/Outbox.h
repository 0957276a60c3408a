#pragma once
/// What an agent writes to its peers, over all its connections: each
/// connection's queue is flushed at the end of the current dispatch (before
/// the loop polls again), or at once when it passes flush_threshold; a
/// connection whose queue reaches queue_limit is dropped, and past
/// total_queue_limit over all of them the one with most queued is (one line
/// each). A line is matched only against the expressions it may match: the
/// outbox keeps the index of the expressions of every peer our lines go on
/// (ivy/ExpressionIndex.h); each list of expressions keeps it in step with
/// its peer's frames, and the peers are filed anew when the pairing table
/// or expressions_changed() says they changed. Connections to drop while a
/// line is being sent are closed once it is sent (nothing runs the
/// application's callbacks in between). At the exit of the process
/// (std::exit, or returning from main) every outbox writes what it still
/// has queued, waiting at most stop_flush_wait for peers that do not read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ivy/Connection.h"
#include "ivy/ExpressionIndex.h"
#include "ivy/Peers.h"

namespace ivy {

using ConnectionPtr = std::shared_ptr<Connection>;
using ConnectionMap = std::map<ConnectionId, ConnectionPtr>;

class Outbox {
public:
    /// all: the agent's connections; who(c) names a connection's peer in
    /// lines; close(c) closes a connection that must go.
    Outbox(const ConnectionMap& all, std::function<std::string(const Connection&)> who,
           std::function<void(Connection&)> close);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    /// Frames were appended to c.out(): counted, bounded, flushed soon.
    void queued(Connection& c);
    /// Writes what c has queued now (it is closed when its peer is gone).
    void flush(Connection& c);
    /// Flushes every connection that was queued on since the last time.
    void flush_dirty();
    /// c's queue changed outside queued() (dropped, or closed).
    void recount(Connection& c);
    /// Bytes queued and not yet written, over every connection.
    std::size_t total() const { return total_; }

    /// Queues a Msg frame on c for each of its peer's expressions that
    /// matches line; the number of them. A peer whose expressions spend the
    /// match budget of a line is dropped.
    int match_and_queue(Connection& c, std::string_view line);
    /// Sends line to every peer of pairing that it matches; the peers reached.
    int send(std::string_view line, const Peers& pairing);
    /// A connection's list of expressions was replaced as a whole (see
    /// Expressions' move): the peers are filed anew before the next send.
    void expressions_changed() { ++changes_; }

    /// Writes what is queued, waiting until deadline for peers that do not
    /// read (the agent stops, or the process ends).
    void flush_blocking(std::chrono::steady_clock::time_point deadline);
    /// Forgets every connection (the agent stopped).
    void clear();

private:
    void drop(Connection& c, const std::string& why);
    void bound_total();
    /// Files the lists of the connections our lines go on, and only them.
    void file_peers(const Peers& pairing);
    /// Closes c once the current send() is over (at once outside it).
    void close_soon(Connection& c);

    const ConnectionMap& all_;
    std::function<std::string(const Connection&)> who_;
    std::function<void(Connection&)> close_;
    std::vector<ConnectionPtr> dirty_;
    std::size_t total_ = 0;
    ExpressionIndex index_;
    std::vector<ConnectionPtr> filed_;  // whose lists are in index_: they live while there
    std::uint64_t filed_at_ = ~std::uint64_t{0};
    std::vector<std::string_view> groups_;
    std::uint64_t changes_ = 0;
    int sending_ = 0;  // > 0: inside send(): dropping waits for its end
    std::vector<ConnectionPtr> close_after_send_;
};

}  // namespace ivy
