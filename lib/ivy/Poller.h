#pragma once
/// The descriptors an agent watches, in one epoll set: the main loop polls
/// the set's own descriptor, and a wakeup costs the ready descriptors only,
/// however many are watched.

#include <sys/epoll.h>

#include <cstdint>
#include <span>

namespace ivy {

/// What a descriptor is watched for.
inline constexpr std::uint32_t watch_in = EPOLLIN;
inline constexpr std::uint32_t watch_out = EPOLLOUT;

class Poller {
public:
    /// Raises errors::Failure "Ivy.start: epoll: <system error>".
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    /// The descriptor the main loop polls for reading.
    int fd() const { return epoll_fd_; }

    /// Watches fd for events (watch_in, watch_out; 0: not at all: a
    /// hang-up is reported even to a descriptor watched for nothing), given
    /// what it is watched for now (current, updated). Its readiness comes
    /// back with key.
    void watch(int fd, std::uint64_t key, std::uint32_t events, std::uint32_t& current);

    /// The descriptors ready now, at most into.size(), without waiting.
    /// The caller gives the room: a callback may run the loop again while
    /// an outer dispatch goes through its list.
    std::span<const epoll_event> ready(std::span<epoll_event> into);

private:
    int epoll_fd_ = -1;
};

/// Ready descriptors handled per dispatch at most.
inline constexpr std::size_t ready_batch = 256;

}  // namespace ivy
