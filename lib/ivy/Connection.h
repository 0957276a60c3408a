#pragma once
/// One TCP connection of an agent: its socket, what is queued for it, what
/// it is watched for, and the stage of its life. Who it belongs to is
/// ivy/Peers.h's business, what its frames mean ivy/Agent.cpp's.
///
/// Its life, one stage at a time; a move the table does not list is a
/// fault of the agent: reported on standard error, and the connection is
/// closed (enter() returns false):
///
///   stage       | watched for          | moves to    | when
///   ------------+----------------------+-------------+---------------------------------------
///   connecting  | writing              | greeting    | the connect completed
///               |                      | closed      | it failed, or the handshake timed out
///   greeting    | reading (+ writing   | serving     | the peer's EndRegexp came
///               | while queued)        | held        | the pairing holds it (a later claim)
///               |                      | retiring    | the pair keeps the other connection
///               |                      | closed      | it ended, timed out, or was dropped
///   serving     | as greeting          | held        | the kept half waits for the retired one
///               |                      | retiring    | the pair keeps the other connection
///               |                      | closed      | it ended or was dropped
///   held        | nothing: not read,   | greeting,   | released: back to the stage it was in,
///               | bytes read kept      | serving     | the bytes kept handled first
///               |                      | retiring    | the pair keeps the other connection
///               |                      | closed      | it ended, or past the grace
///   retiring    | reading (+ writing   | shut        | its queue is written: shut for writing
///               | while queued)        | closed      | it ended, or past the grace
///   shut        | reading              | closed      | read to its end, or past the grace
///   dropping    | nothing              | closed      | the line being sent is sent
///   closed      | -                    | -           | the socket is closed, the queue dropped
///
/// Any stage but closed may also move to dropping: the connection must go
/// (its peer does not read, or its expressions spend the match budget)
/// while a line is being matched against every peer; its queue is dropped
/// and nothing more is queued for it until it is closed, as soon as that
/// line is sent.
///
/// Lines of ours may be queued while connecting, greeting, serving or held
/// (sendable()); what is queued is still written while retiring.
///
/// Beside its stage the agent keeps four notes on it. Each may be set or
/// unset only in the stages below (notes_allowed(), checked by enter()):
///
///   note     | meaning                             | set in           | unset in
///   ---------+-------------------------------------+------------------+-----------------------------
///   greeted  | our StartRegexp, bindings and       | every stage      | connecting (greeted as soon
///            | EndRegexp are queued                |                  | as it is made), greeting (an
///            |                                     |                  | accepted one, until the
///            |                                     |                  | peer's StartRegexp), dropping,
///            |                                     |                  | closed
///   dirty    | in the outbox's list to flush at    | every stage (a   | every stage
///            | the end of the dispatch             | closed one is    |
///            |                                     | skipped there)   |
///   reading  | its frames are being handled        | every stage but  | every stage
///            |                                     | connecting       |
///   muted    | a callback run by one of its frames | where reading is | every stage
///            | runs the main loop: watched for     | set, and only    |
///            | nothing until it returns, so that   | while it is      |
///            | its next frames wait                |                  |
///
/// Whatever the notes, a held, dropping or closed connection is watched for
/// nothing; muted adds nothing to held or dropping. When its frames are
/// handled (reading unset) it is never muted.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ivy/Bus.h"
#include "ivy/Expressions.h"
#include "ivy/Frame.h"
#include "ivy/Peers.h"
#include "ivy/Poller.h"

namespace ivy {

enum class Stage { connecting, greeting, serving, held, retiring, shut, dropping, closed };

/// True when the table above lets a connection move from one stage to the
/// other.
constexpr bool stage_move_allowed(Stage from, Stage to) {
    if (to == Stage::dropping)
        return from != Stage::dropping && from != Stage::closed;
    switch (from) {
    case Stage::connecting:
        return to == Stage::greeting || to == Stage::closed;
    case Stage::greeting:
    case Stage::serving:
        return to == Stage::serving || to == Stage::held || to == Stage::retiring || to == Stage::closed;
    case Stage::held:
        return to == Stage::greeting || to == Stage::serving || to == Stage::retiring || to == Stage::closed;
    case Stage::retiring:
        return to == Stage::shut || to == Stage::closed;
    case Stage::shut:
    case Stage::dropping:
        return to == Stage::closed;
    case Stage::closed:
        return false;
    }
    return false;
}

/// The agent's notes on a connection that its life constrains (the table
/// above).
struct LifeNotes {
    bool greeted = false;
    bool dirty = false;
    bool reading = false;
    bool muted = false;
};

/// True when a connection in stage may carry these notes.
constexpr bool notes_allowed(Stage stage, LifeNotes notes) {
    if (stage == Stage::closed)
        return true;
    if (!notes.greeted && stage != Stage::connecting && stage != Stage::greeting && stage != Stage::dropping)
        return false;
    if (notes.reading && stage == Stage::connecting)
        return false;
    return !notes.muted || notes.reading;
}

const char* stage_name(Stage stage);

/// Reports about one connection: a burst of 50, then 20 a second.
struct ReportBucket {
    double tokens = 50;
    std::chrono::steady_clock::time_point refill{};
    std::uint64_t suppressed = 0;  // not printed since the last one printed

    /// True when a report may be printed now.
    bool take(std::chrono::steady_clock::time_point now);
    /// Prints line on standard error if the bucket lets it, after a line
    /// telling how many about who were not printed since the last one.
    void print(const std::string& who, const std::string& line);
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    /// Takes fd (non-blocking), in stage first (connecting or greeting).
    Connection(ConnectionId id, int fd, std::uint32_t ip, Stage first, Poller& poller);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ConnectionId id() const { return id_; }
    std::uint32_t ip() const { return ip_; }
    int fd() const { return fd_; }
    Stage stage() const { return stage_; }
    bool open() const { return stage_ != Stage::closed; }
    /// Lines of ours may be queued on it (connecting, greeting, serving, held).
    bool sendable() const {
        return stage_ == Stage::connecting || stage_ == Stage::greeting || stage_ == Stage::serving ||
               stage_ == Stage::held;
    }
    /// What is queued on it may still be written (sendable, or retiring).
    bool writable() const { return sendable() || stage_ == Stage::retiring; }

    bool enter(Stage to);
    /// Held: out of the poll set, until release().
    void hold();
    /// The bytes read and not handled when it was held, handled first once
    /// it is released.
    void keep(std::string_view unhandled) { held_bytes_.assign(unhandled); }
    /// Back to the stage before hold(); returns the bytes kept.
    std::string release();
    /// Closes the socket and drops what is queued.
    void close();

    // --- what is written to it
    /// Frames are appended here, then the agent decides when to flush.
    std::string& out() { return out_; }
    std::size_t queued() const { return out_.size() - out_pos_; }
    /// Drops what is queued (a connection being closed, or shut already).
    void drop_queue();
    /// Writes what it can without blocking; a retiring connection whose
    /// queue is out is shut for writing (shut). False when the peer is gone.
    bool flush();
    /// A short write left bytes queued: it is watched for writing.
    bool waiting_to_write() const { return (interest_ & watch_out) != 0 && stage_ != Stage::connecting; }
    /// After a connect: 0 when it completed, EINPROGRESS while it goes on,
    /// else the error.
    int connect_result();

    // --- what is read from it
    /// Hands every complete line of bytes to on_line(line) -> bool (false:
    /// stop). A line whose handling held the connection stops the rest,
    /// kept for release(). False when a line grew past the bound or
    /// on_line stopped.
    template <class OnLine>
    bool feed(std::string_view bytes, OnLine&& on_line);
    /// One read: > 0 bytes, 0 at the end, -1 nothing now, -2 an error.
    ssize_t receive(char* buffer, std::size_t size);
    Reassembler& input() { return input_; }
    /// Muted: watched for nothing while its frames are being handled (the
    /// notes' table).
    void mute(bool on);
    bool muted() const { return muted_; }
    LifeNotes life_notes() const { return {notes.greeted, notes.dirty, notes.reading, muted_}; }

    /// The agent's notes on it: the first three as in the table above, the
    /// others bookkeeping of any stage.
    struct Notes {
        bool greeted = false;
        bool dirty = false;
        bool reading = false;
        bool filed = false;             // its expressions are in the outbox's index
        bool identified = false;        // its StartRegexp came (as the pairing table says)
        bool refused_reported = false;  // the expression limit was told once
        std::size_t counted = 0;        // its bytes in the agent's total
        // Its peer as the pairing table last gave it (peer_version).
        std::shared_ptr<const Peer> peer;
        std::uint64_t peer_version = ~std::uint64_t{0};
        ReportBucket reports;
        std::uint64_t malformed = 0;
        std::uint64_t wellformed = 0;
    };
    Notes notes;
    Expressions expressions;

private:
    void update_interest();

    ConnectionId id_;
    int fd_;
    std::uint32_t ip_;
    Stage stage_;
    Stage before_hold_ = Stage::greeting;
    Poller& poller_;
    std::uint32_t interest_ = 0;
    bool muted_ = false;
    std::string out_;
    std::size_t out_pos_ = 0;
    Reassembler input_;
    std::string held_bytes_;
};

template <class OnLine>
bool Connection::feed(std::string_view bytes, OnLine&& on_line) {
    return input_.feed(bytes, [this, bytes, &on_line](std::string_view line) {
        const bool go_on = on_line(line);
        if (stage_ != Stage::held)
            return go_on;
        // Held: what follows this line waits for release(). The line is in
        // bytes, or it began in what an earlier read left pending.
        const char* after = line.data() >= bytes.data() && line.data() < bytes.data() + bytes.size()
                                ? line.data() + line.size() + 1
                                : static_cast<const char*>(std::memchr(bytes.data(), frame_end, bytes.size())) + 1;
        keep(std::string_view(after, static_cast<std::size_t>(bytes.data() + bytes.size() - after)));
        return false;
    });
}

}  // namespace ivy
