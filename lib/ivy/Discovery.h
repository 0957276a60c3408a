#pragma once
/// How an agent makes itself known on the bus: the UDP socket of the bus
/// port, the announce at start and the announces after it.
///
/// At start the agent announces itself once with a version-3 datagram, as
/// every implementation does: each agent that hears it connects. Then, so
/// that a datagram lost on the way costs a late meeting and not a peer
/// never met, it announces itself again reannounce_after[0], [1], ... after
/// the start, and no more: an idle bus costs nothing. Those announces are
/// of reannounce_version (ivy/Frame.h): our agents act on them as on the
/// first, others ignore them, so a peer met once is never made to connect
/// again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ivy/Address.h"
#include "ivy/Frame.h"
#include "ivy/Poller.h"

namespace ivy {

/// When the announces after the first are made, counted from the start:
/// 1, 2, 4, 8 and 16 s.
inline constexpr std::chrono::milliseconds reannounce_after[] = {
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
    std::chrono::milliseconds(8000), std::chrono::milliseconds(16000)};

/// The time from the start to the announce after made ones, or nothing
/// when the schedule is over.
std::optional<std::chrono::milliseconds> reannounce_due(std::size_t made);

/// Keys of the bus socket and of the timer in the agent's Poller.
inline constexpr std::uint64_t udp_key = ~std::uint64_t{0};
inline constexpr std::uint64_t timer_key = ~std::uint64_t{0} - 2;

/// A new agent id: "<random number>:<milliseconds since 1970>:<tcp port>".
std::string make_agent_id(std::uint16_t tcp_port);

class Discovery {
public:
    Discovery() = default;
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    /// Opens the bus port (shared with the other agents of the host) and the
    /// schedule's timer, both watched in poller (under udp_key and
    /// timer_key). Raises errors::Failure "Ivy.start: <what>: <system
    /// error>" when the socket cannot be set up.
    void open(const BusAddress& bus, Poller& poller);
    void close();

    /// Announces the agent with a version-3 datagram on every domain and
    /// starts the schedule.
    void start(std::uint16_t tcp_port, std::string agent_id, std::string name);
    /// One announce of reannounce_version now, beside the schedule.
    void announce_again();

    /// The timer is readable: announces again and arms the next one.
    void on_timer();

    /// Reads at most batch datagrams; heard(sender ip, announce) for each
    /// well-formed announce of another agent, of either version. An
    /// announce that points at our own TCP port on an address of this host
    /// is no other agent: connecting to it would meet ourselves. Stops
    /// early when heard returns false.
    void read(int batch, const std::function<bool(std::uint32_t ip, const Announcement&)>& heard);

private:
    void send(int version);
    void arm();
    bool ours(std::uint32_t ip, std::uint16_t port) const;

    BusAddress bus_;
    Poller* poller_ = nullptr;
    int udp_fd_ = -1;
    int timer_fd_ = -1;  // -1: no timer could be made, no announce after the first
    std::uint32_t udp_interest_ = 0;
    std::uint32_t timer_interest_ = 0;
    std::uint16_t tcp_port_ = 0;
    std::string agent_id_;
    std::string name_;
    std::size_t made_ = 0;
    std::vector<std::uint32_t> own_addresses_;  // of this host's interfaces, at start
};

/// The IPv4 addresses of this host's interfaces (host order).
std::vector<std::uint32_t> host_addresses();

}  // namespace ivy
