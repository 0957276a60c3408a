/*
 * Runs a serial device from main loop callbacks: bytes read pass through the reader and parser to
 * the payload user, and packets to send pass through a queue that is written as far as the line
 * accepts. A failure on either path ends in gone, which closes the device and starts a one-second
 * timer; on_retry reopens it and attach builds a fresh parser and reader. The watch ids and fd_
 * are the shared state: 0 and -1 mean that nothing is active.
 */
#include "link/Link_port.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "errors/Errors.h"

namespace Link_port {

port::port(std::string program, std::string path, Serial::speed rate, payload_user use)
    : program_(std::move(program)), path_(std::move(path)), rate_(rate), use_(std::move(use)) {}

port::~port() {
    // The sources hold a bare pointer to this port, so they must leave the main loop before it is
    // destroyed.
    if (read_watch_)
        g_source_remove(read_watch_);
    if (write_watch_)
        g_source_remove(write_watch_);
    if (retry_)
        g_source_remove(retry_);
    if (fd_ >= 0)
        Serial::close(fd_);
}

namespace {

/// init_serial sets the input speed only: a real modem's line would send at
/// whatever output speed it had. Both speeds are set here, raw as before.
int open_at(const std::string& path, Serial::speed rate) {
    const int fd = Serial::init_serial(path, rate);
    try {
        Serial::serial_set_baudrate(fd, rate);
    } catch (...) {
        // The caller never receives the descriptor when setting the speed throws, so it is closed
        // here; otherwise each failed retry would leak one.
        Serial::close(fd);
        throw;
    }
    return fd;
}

}  // namespace

void port::open() {
    fd_ = open_at(path_, rate_);
    attach();
}

void port::attach() {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0)
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // A new parser counts from zero. The old one's counts are banked before it is replaced, which
    // keeps the totals from falling after a reopening.
    if (parser_) {
        parser_errors_seen_ += parser_->error_count();
        parser_skipped_seen_ += parser_->skipped_count();
    }
    parser_ = std::make_unique<Serial::Transport>(framing_);
    // Per read: what the parser consumed that was neither a good packet nor
    // counted skipped was dropped for holding no start byte.
    reader_ = std::make_unique<Serial::Reader>([this](std::string_view bytes) -> std::size_t {
        std::size_t good = 0;
        const std::int64_t skipped_before = parser_->skipped_count();
        const std::size_t used = parser_->parse(
            [&](std::string_view payload) {
                good += payload.size() + Vexo::packet_overhead;
                use_(payload, payload.size() + Vexo::packet_overhead);
            },
            bytes);
        const std::int64_t skipped = parser_->skipped_count() - skipped_before;
        // If the parser consumed 50 bytes, of which good packets took 40 and 4 were counted as
        // skipped, the remaining 6 are unframed.
        const std::int64_t unframed = static_cast<std::int64_t>(used) - static_cast<std::int64_t>(good) - skipped;
        if (unframed > 0)
            unframed_ += unframed;
        return used;
    });
    read_watch_ = g_unix_fd_add(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
    if (!queue_.empty())
        flush();
}

gboolean port::on_readable(gint, GIOCondition, gpointer data) {
    port& p = *static_cast<port*>(data);
    const std::int64_t errors_before = p.totals_.bad_checksums, skipped_before = p.totals_.skipped_bytes;
    std::size_t got = 0;
    try {
        got = (*p.reader_)(p.fd_);
    } catch (const std::system_error& e) {
        if (e.code().value() == EAGAIN || e.code().value() == EINTR)
            return G_SOURCE_CONTINUE;
        // Returning G_SOURCE_REMOVE already removes this source. Its id is cleared first so that
        // gone does not remove it a second time.
        p.read_watch_ = 0;
        p.gone(std::strerror(e.code().value()));
        return G_SOURCE_REMOVE;
    } catch (const std::exception& e) {
        // The parser's own errors drop the bytes at hand; reading goes on.
        std::cerr << p.program_ << ": " << p.path_ << ": " << errors::describe(e) << std::endl;
    }
    if (got == 0 && p.reader_) {
        p.read_watch_ = 0;
        p.gone("end of file");
        return G_SOURCE_REMOVE;
    }
    p.totals_.bytes_read += static_cast<std::int64_t>(got);
    // Banked counts plus the current parser's give running totals; the values saved on entry then
    // tell on_trouble only what this read added.
    p.totals_.bad_checksums = p.parser_errors_seen_ + p.parser_->error_count();
    p.totals_.skipped_bytes = p.parser_skipped_seen_ + p.parser_->skipped_count() + p.unframed_;
    if (p.on_trouble && (p.totals_.bad_checksums > errors_before || p.totals_.skipped_bytes > skipped_before))
        p.on_trouble(p.totals_.bad_checksums - errors_before, p.totals_.skipped_bytes - skipped_before);
    return G_SOURCE_CONTINUE;
}

void port::read_waiting() {
    // A line that keeps delivering would keep this going: a few reads are
    // what was there when the program was told to stop.
    constexpr int most_reads = 64;
    for (int i = 0; i < most_reads && fd_ >= 0 && read_watch_; ++i) {
        pollfd ready{fd_, POLLIN, 0};
        // A zero timeout makes poll return at once, so an idle line ends the loop instead of
        // delaying the program's exit.
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0)
            return;
        // on_readable clears read_watch_ when the device goes, so the id is saved here. Called
        // directly, its return value removes nothing, and the source has to be taken out by hand.
        const guint watch = read_watch_;
        if (on_readable(fd_, G_IO_IN, this) == G_SOURCE_REMOVE) {
            g_source_remove(watch);  // the main loop would have removed it
            return;
        }
    }
}

bool port::send(std::string_view payload) {
    // The whole framed size is checked before anything is queued, so a packet enters complete or
    // not at all.
    if (fd_ < 0 || queue_.size() + payload.size() + Vexo::packet_overhead > send_queue_limit) {
        ++totals_.packets_dropped;
        return false;
    }
    queue_ += framing_.packet(payload);
    ++totals_.packets_sent;
    flush();
    return true;
}

void port::flush() {
    while (!queue_.empty() && fd_ >= 0) {
        const ssize_t n = ::write(fd_, queue_.data(), queue_.size());
        if (n > 0) {
            // A write may take only part of the queue. The rest stays at the front, and the next
            // write continues in the middle of the packet.
            queue_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // One watch is enough however many packets are queued while the line is busy; a second
            // would overwrite the id of the first, which could then no longer be removed.
            if (!write_watch_)
                write_watch_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
            return;
        }
        gone(n < 0 ? std::strerror(errno) : "nothing written");
        return;
    }
}

gboolean port::on_writable(gint, GIOCondition, gpointer data) {
    port& p = *static_cast<port*>(data);
    // Cleared before flush, because flush may meet a busy line again and must be free to add a new
    // watch.
    p.write_watch_ = 0;
    p.flush();
    return G_SOURCE_REMOVE;
}

void port::gone(const std::string& why) {
    std::cerr << program_ << ": " << path_ << " gone (" << why << "); trying again every second" << std::endl;
    if (read_watch_)
        g_source_remove(read_watch_);
    if (write_watch_)
        g_source_remove(write_watch_);
    read_watch_ = write_watch_ = 0;
    Serial::close(fd_);
    fd_ = -1;
    totals_.packets_dropped += queue_.empty() ? 0 : 1;
    queue_.clear();
    // Only one retry timer runs at a time.
    if (!retry_)
        retry_ = g_timeout_add(1000, on_retry, this);
}

gboolean port::on_retry(gpointer data) {
    port& p = *static_cast<port*>(data);
    try {
        p.fd_ = open_at(p.path_, p.rate_);
    } catch (const std::exception&) {
        return G_SOURCE_CONTINUE;  // said once when it went; quiet until it is back
    }
    // Cleared before attach, so that a later loss of the device can start a new timer.
    p.retry_ = 0;
    std::cerr << p.program_ << ": " << p.path_ << " back" << std::endl;
    p.attach();
    return G_SOURCE_REMOVE;
}

}  // namespace Link_port
