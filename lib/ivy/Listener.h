#pragma once
/// The TCP port an agent accepts its peers on. When the process runs out
/// of descriptors, accepting waits (one line per episode) until a
/// descriptor is freed (resume()) or accept_backoff has passed: the pending
/// connection stays in the backlog, and watching the port would spin.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "ivy/Poller.h"

namespace ivy {

/// How long accepting waits after the process ran out of descriptors (250 ms).
inline constexpr std::chrono::milliseconds accept_backoff{250};

/// Key of the listening socket in the agent's Poller.
inline constexpr std::uint64_t listener_key = ~std::uint64_t{0} - 1;

class Listener {
public:
    explicit Listener(Poller& poller) : poller_(poller) {}
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// Opens a TCP port of the system's choice on every address. Raises
    /// errors::Failure "Ivy.start: TCP port: <system error>".
    void open();
    void close();
    std::uint16_t port() const { return port_; }

    /// Accepts at most batch connections: accepted(fd, ip) for each
    /// (non-blocking, TCP_NODELAY). Out of descriptors, it pauses.
    void accept_some(int batch, const std::function<void(int fd, std::uint32_t ip)>& accepted);
    /// Out of descriptors otherwise (a dial that got none): pauses.
    void pause(int error);
    /// When a pause ends by itself, if paused.
    std::optional<std::chrono::steady_clock::time_point> resume_at() const;
    /// Accepts again (a descriptor was freed, or the pause is over).
    /// Returns false when it was not paused.
    bool resume();

private:
    Poller& poller_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::uint32_t interest_ = 0;
    bool paused_ = false;
    bool reported_ = false;  // the episode was told
    std::chrono::steady_clock::time_point resume_at_{};
};

/// Sets TCP_NODELAY: frames are small and each is wanted at once.
void set_nodelay(int fd);

/// Starts a connection to ip:port (non-blocking, TCP_NODELAY): its
/// descriptor, and in_progress when it is not complete yet; -1 and errno
/// when it could not be started.
int connect_to(std::uint32_t ip, std::uint16_t port, bool& in_progress);

/// True for the errors of a process out of descriptors (or of memory for them).
bool out_of_descriptors(int error);

}  // namespace ivy
