/*
 * Splits the watched descriptors between a GLib source and an epoll set, and gathers what is ready
 * on both sides into one list of epoll events. watch() puts rare descriptors in the set and passes
 * busy ones to watch_busy(); to_epoll() and to_direct() move the busy ones as a group when their
 * number changes or a source comes or goes. direct_ is true only while a source is attached. busy_
 * is indexed by descriptor, busy_fds_ lists those watched, and slot ties the two together.
 */
#include "ivy/Poller.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "errors/Errors.h"

namespace ivy {

namespace {

// Hang-ups and errors need no bit here, since poll reports them unasked.
GIOCondition condition_of(std::uint32_t events) {
    unsigned condition = 0;
    if (events & watch_in)
        condition |= G_IO_IN;
    if (events & watch_out)
        condition |= G_IO_OUT;
    return static_cast<GIOCondition>(condition);
}

std::uint32_t events_of(GIOCondition condition) {
    std::uint32_t events = 0;
    if (condition & G_IO_IN)
        events |= EPOLLIN;
    if (condition & G_IO_OUT)
        events |= EPOLLOUT;
    if (condition & G_IO_HUP)
        events |= EPOLLHUP;
    // A descriptor closed behind our back: reading it fails, and its owner
    // closes it.
    if (condition & (G_IO_ERR | G_IO_NVAL))
        events |= EPOLLERR;
    return events;
}

}  // namespace

Poller::Poller() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_fd_ < 0)
        throw errors::Failure(std::string("Ivy.start: epoll: ") + std::strerror(errno));
    busy_fds_.reserve(direct_limit + 1);
}

Poller::~Poller() {
    // The source still refers to the set's descriptor, so it has to let go before the close.
    detach();
    close(epoll_fd_);
}

void Poller::attach(GSource* source) {
    detach();
    source_ = source;
    epoll_tag_ = g_source_add_unix_fd(source_, epoll_fd_, G_IO_IN);
    if (busy_fds_.size() <= direct_limit)
        to_direct();
}

void Poller::detach() {
    if (source_ == nullptr)
        return;
    if (direct_ && !to_epoll()) {
        // No room in the epoll set: the source goes all the same, and
        // nothing polls them until they are watched anew.
        for (const int fd : busy_fds_) {
            g_source_remove_unix_fd(source_, busy_[fd].tag);
            busy_[fd].tag = nullptr;
        }
        direct_ = false;
    }
    g_source_remove_unix_fd(source_, epoll_tag_);
    epoll_tag_ = nullptr;
    source_ = nullptr;
}

bool Poller::epoll_change(int op, int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    return epoll_ctl(epoll_fd_, op, fd, &e) == 0;
}

void Poller::watch(int fd, std::uint64_t key, std::uint32_t events, std::uint32_t& current, Traffic traffic) {
    if (events == current)
        return;
    if (traffic == Traffic::busy) {
        watch_busy(fd, key, events, current);
        return;
    }
    // The kernel tells adding from changing, so the operation follows from current: 0 to watch_in
    // is ADD, watch_in to both is MOD, anything to 0 is DEL.
    const int op = current == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    // A failed ADD or MOD leaves current alone, so the same call can be tried again. A removal
    // counts even when it fails, as it does for a descriptor already closed.
    if (epoll_change(op, fd, key, events) || op == EPOLL_CTL_DEL)
        current = events;
}

void Poller::watch_busy(int fd, std::uint64_t key, std::uint32_t events, std::uint32_t& current) {
    if (fd < 0)
        return;
    const auto at = static_cast<std::size_t>(fd);
    if (at >= busy_.size())
        busy_.resize(at + 1);
    Busy& b = busy_[at];
    if (current == 0) {
        // With the limit of 3, the fourth busy descriptor moves the first three to the set and
        // then joins them there.
        if (direct_ && busy_fds_.size() >= direct_limit)
            to_epoll();  // may fail: they stay with the loop, one more
        if (direct_)
            b.tag = g_source_add_unix_fd(source_, fd, condition_of(events));
        else if (!epoll_change(EPOLL_CTL_ADD, fd, key, events))
            return;
        b.key = key;
        b.events = events;
        b.slot = busy_fds_.size();
        busy_fds_.push_back(fd);
        current = events;
        return;
    }
    if (events == 0) {
        if (b.tag != nullptr)
            g_source_remove_unix_fd(source_, b.tag);
        else
            epoll_change(EPOLL_CTL_DEL, fd, key, 0);
        b.tag = nullptr;
        b.events = 0;
        // The last entry fills the gap, so nothing else has to shift: dropping 5 from [5, 8, 9]
        // gives [9, 8], with slot 0 for 9. If fd is itself the last, it is written over itself and
        // popped.
        const int last = busy_fds_.back();
        busy_fds_[b.slot] = last;
        busy_[static_cast<std::size_t>(last)].slot = b.slot;
        busy_fds_.pop_back();
        current = 0;
        // With the limit of 3 the way back opens at 1 descriptor; at 2 or 3 they stay in the set.
        if (!direct_ && source_ != nullptr && busy_fds_.size() <= direct_limit / 2)
            to_direct();
        return;
    }
    if (b.tag != nullptr)
        g_source_modify_unix_fd(source_, b.tag, condition_of(events));
    else if (!epoll_change(EPOLL_CTL_MOD, fd, key, events))
        return;
    b.events = events;
    current = events;
}

bool Poller::to_epoll() {
    // Everything is added to the set before any tag is removed, so a failure midway can be undone
    // with the loop still polling them all: failing at i = 2 takes out entries 1 and 0.
    for (std::size_t i = 0; i < busy_fds_.size(); ++i) {
        const Busy& b = busy_[static_cast<std::size_t>(busy_fds_[i])];
        if (!epoll_change(EPOLL_CTL_ADD, busy_fds_[i], b.key, b.events)) {
            while (i-- > 0)
                epoll_change(EPOLL_CTL_DEL, busy_fds_[i], 0, 0);
            return false;
        }
    }
    for (const int fd : busy_fds_) {
        Busy& b = busy_[static_cast<std::size_t>(fd)];
        g_source_remove_unix_fd(source_, b.tag);
        b.tag = nullptr;
    }
    direct_ = false;
    return true;
}

void Poller::to_direct() {
    for (const int fd : busy_fds_) {
        Busy& b = busy_[static_cast<std::size_t>(fd)];
        b.tag = g_source_add_unix_fd(source_, fd, condition_of(b.events));
        epoll_change(EPOLL_CTL_DEL, fd, 0, 0);
    }
    direct_ = true;
}

std::span<const epoll_event> Poller::ready(std::span<epoll_event> into) {
    std::size_t n = 0;
    if (direct_)
        for (const int fd : busy_fds_) {
            if (n == into.size())
                break;
            const Busy& b = busy_[static_cast<std::size_t>(fd)];
            if (const GIOCondition found = g_source_query_unix_fd(source_, b.tag); found != 0) {
                into[n].events = events_of(found);
                into[n].data.u64 = b.key;
                ++n;
            }
        }
    const bool set_ready = source_ == nullptr || g_source_query_unix_fd(source_, epoll_tag_) != 0;
    // epoll_wait refuses a room of zero, hence the second test. Its failure adds nothing and keeps
    // what the loop found.
    if (set_ready && n < into.size()) {
        const int more = epoll_wait(epoll_fd_, into.data() + n, static_cast<int>(into.size() - n), 0);
        if (more > 0)
            n += static_cast<std::size_t>(more);
    }
    return {into.data(), n};
}

}  // namespace ivy
