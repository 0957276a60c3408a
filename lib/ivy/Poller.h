#pragma once
/// The descriptors an agent watches. The busy ones (the connections to
/// peers) are polled by the main loop directly while they are few: a
/// wakeup then costs no system call beyond the loop's poll. Past
/// direct_limit of them they all go into one epoll set, as the others
/// (the bus port, the timer, the listening port) always are: the main loop
/// polls the set's own descriptor, and a wakeup costs the ready
/// descriptors only, however many are watched. They come back to the loop
/// once they are direct_limit / 2 or fewer, so that a count wavering about
/// the limit does not move them every time.

#include <glib.h>
#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ivy {

/// What a descriptor is watched for.
inline constexpr std::uint32_t watch_in = EPOLLIN;
inline constexpr std::uint32_t watch_out = EPOLLOUT;

/// How often a descriptor is expected to be ready.
enum class Traffic {
    /// Seldom: always in the epoll set.
    rare,
    /// Often (a peer's connection): polled by the main loop directly while
    /// such descriptors are few.
    busy,
};

/// Busy descriptors the main loop polls directly at most (3): each one
/// the loop polls costs every wakeup a little (about as much as the
/// epoll_wait the epoll set costs a wakeup, whatever it holds, once there
/// are three).
inline constexpr std::size_t direct_limit = 3;

class Poller {
public:
    /// Raises errors::Failure "Ivy.start: epoll: <system error>".
    Poller();
    /// Detaches first.
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    /// The epoll set's own descriptor.
    int fd() const { return epoll_fd_; }

    /// Hands the descriptors to source, the main loop's source that calls
    /// ready() from its dispatch: the epoll set's descriptor and, while
    /// they are few, the busy ones. Until then, and after detach(), every
    /// descriptor is in the epoll set alone.
    void attach(GSource* source);
    /// Takes the descriptors back from the source (before it is destroyed):
    /// all of them in the epoll set again.
    void detach();

    /// Watches fd for events (watch_in, watch_out; 0: not at all, not even
    /// for a hang-up, so that a descriptor set aside is never reported),
    /// given what it is watched for now (current, updated). Its readiness
    /// comes back with key.
    void watch(int fd, std::uint64_t key, std::uint32_t events, std::uint32_t& current,
               Traffic traffic = Traffic::rare);

    /// The descriptors ready, at most into.size(): those the main loop
    /// polls directly as its last poll found them, then those of the epoll
    /// set ready now (asked only when the loop found the set ready, or when
    /// no source is attached), without waiting. The caller gives the room:
    /// a callback may run the loop again while an outer dispatch goes
    /// through its list.
    std::span<const epoll_event> ready(std::span<epoll_event> into);

    /// True while the busy descriptors are polled by the main loop directly.
    bool direct() const { return direct_; }

private:
    struct Busy {
        std::uint64_t key = 0;
        std::uint32_t events = 0;  // 0: not watched
        gpointer tag = nullptr;    // the source's, while polled directly
        std::size_t slot = 0;      // its place in busy_fds_
    };
    bool epoll_change(int op, int fd, std::uint64_t key, std::uint32_t events);
    void watch_busy(int fd, std::uint64_t key, std::uint32_t events, std::uint32_t& current);
    bool to_epoll();
    void to_direct();

    int epoll_fd_ = -1;
    GSource* source_ = nullptr;
    gpointer epoll_tag_ = nullptr;
    bool direct_ = false;
    std::vector<Busy> busy_;     // by descriptor
    std::vector<int> busy_fds_;  // the busy descriptors watched, in no order
};

/// Ready descriptors handled per dispatch at most.
inline constexpr std::size_t ready_batch = 256;

}  // namespace ivy
