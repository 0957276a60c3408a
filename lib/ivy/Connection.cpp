/*
 * Carries one socket through its stages, from connecting to closed, with a queue of outgoing
 * bytes. enter checks each change of stage, and flush moves a retiring connection on to shut once
 * its queue is empty. update_interest derives the events asked of the poller from stage, queue and
 * mute, so code that changes one of these must call it afterwards.
 */
#include "ivy/Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace ivy {

namespace {

/// Written bytes after which the consumed front of a queue is dropped.
constexpr std::size_t compact_after = std::size_t{1} << 20;
constexpr double report_burst = 50;
constexpr double report_rate = 20;

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

const char* stage_name(Stage stage) {
    switch (stage) {
    case Stage::connecting:
        return "connecting";
    case Stage::greeting:
        return "greeting";
    case Stage::serving:
        return "serving";
    case Stage::held:
        return "held";
    case Stage::retiring:
        return "retiring";
    case Stage::shut:
        return "shut";
    case Stage::dropping:
        return "dropping";
    case Stage::closed:
        return "closed";
    }
    return "?";
}

// Tokens grow with the time since the last call, up to 50, and a report costs one: with 0.4 left,
// 0.1 s later there are 0.4 + 0.1 * 20 = 2.4, so it passes and leaves 1.4. The first call has no
// earlier time and adds nothing.
bool ReportBucket::take(std::chrono::steady_clock::time_point now) {
    if (refill != std::chrono::steady_clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - refill).count();
        tokens = std::min(report_burst, tokens + seconds * report_rate);
    }
    refill = now;
    if (tokens < 1) {
        ++suppressed;
        return false;
    }
    tokens -= 1;
    return true;
}

void ReportBucket::print(const std::string& who, const std::string& line) {
    const std::uint64_t left_out = suppressed;
    if (!take(std::chrono::steady_clock::now()))
        return;
    if (left_out > 0) {
        std::fprintf(stderr, "Ivy: %llu more reports about %s were not printed\n",
                     static_cast<unsigned long long>(left_out), who.c_str());
        suppressed = 0;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

Connection::Connection(ConnectionId id, int fd, std::uint32_t ip, Stage first, Poller& poller)
    : id_(id), fd_(fd), ip_(ip), stage_(first), poller_(poller) {
    update_interest();
}

Connection::~Connection() { close(); }

// Returns false only after closing the connection, so the caller must not go on using it then.
// Entering the current stage again succeeds without any check.
bool Connection::enter(Stage to) {
    if (to == stage_)
        return true;
    if (!stage_move_allowed(stage_, to)) {
        std::fprintf(stderr, "Ivy: internal fault: a connection may not go from %s to %s: closed\n", stage_name(stage_),
                     stage_name(to));
        close();
        return false;
    }
    if (to == Stage::closed) {
        close();
        return true;
    }
    if (!notes_allowed(to, life_notes())) {
        std::fprintf(stderr, "Ivy: internal fault: a connection may not be %s with these notes: %s%s%s%s: closed\n",
                     stage_name(to), notes.greeted ? "greeted" : "not greeted", notes.dirty ? ", dirty" : "",
                     notes.reading ? ", reading" : "", muted_ ? ", muted" : "");
        close();
        return false;
    }
    stage_ = to;
    update_interest();
    return true;
}

void Connection::hold() {
    if (stage_ == Stage::held || !open())
        return;
    // Saved before enter overwrites stage_, so that release can go back to it.
    before_hold_ = stage_;
    enter(Stage::held);
}

std::string Connection::release() {
    std::string kept;
    if (stage_ != Stage::held)
        return kept;
    kept.swap(held_bytes_);
    enter(before_hold_);
    return kept;
}

void Connection::close() {
    if (fd_ < 0)
        return;
    // Interest is withdrawn while the descriptor is still ours: after ::close the system may give
    // its number to another socket.
    poller_.watch(fd_, id_, 0, interest_, Traffic::busy);
    ::close(fd_);
    fd_ = -1;
    stage_ = Stage::closed;
    drop_queue();
}

void Connection::drop_queue() {
    out_.clear();
    out_pos_ = 0;
    if (open())
        update_interest();
}

// False means the socket failed; closing is left to the caller. A full socket is no failure: the
// rest stays queued and update_interest asks for writability.
bool Connection::flush() {
    if (!open() || stage_ == Stage::connecting)
        return true;
    if (queued() > 0 && stage_ != Stage::shut) {
        const ssize_t n = ::send(fd_, out_.data() + out_pos_, queued(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && !would_block(errno))
            return false;
        if (n > 0)
            out_pos_ += static_cast<std::size_t>(n);
    }
    if (queued() == 0 || stage_ == Stage::shut) {
        out_.clear();
        out_pos_ = 0;
        // Shut for writing only once the last queued byte is handed over, so the peer reads our
        // frames before the end of file, while we can still read its own.
        if (stage_ == Stage::retiring) {
            shutdown(fd_, SHUT_WR);
            enter(Stage::shut);
        }
    } else if (out_pos_ >= compact_after) {
        // Below this mark only out_pos_ moves, as erasing the front shifts all that remains.
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    update_interest();
    return true;
}

int Connection::connect_result() {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == EALREADY)
        error = EINPROGRESS;
    if (error == 0)
        enter(Stage::greeting);
    return error;
}

// Above 0 is the count of bytes read, 0 the peer's end of file, -1 nothing to read now, -2 a real
// error.
ssize_t Connection::receive(char* buffer, std::size_t size) {
    const ssize_t n = recv(fd_, buffer, size, 0);
    if (n < 0)
        return would_block(errno) ? -1 : -2;
    return n;
}

void Connection::mute(bool on) {
    muted_ = on && notes.reading;
    if (open())
        update_interest();
}

void Connection::update_interest() {
    // Stays 0 for a held connection, so what the peer sends waits in the socket. A finished
    // connect shows as writability.
    std::uint32_t events = 0;
    if (stage_ == Stage::connecting)
        events = watch_out;
    else if (stage_ == Stage::shut && !muted_)
        events = watch_in;
    else if (writable() && stage_ != Stage::held && !muted_)
        events = watch_in | (queued() > 0 ? watch_out : 0);
    poller_.watch(fd_, id_, events, interest_, Traffic::busy);
}

}  // namespace ivy
