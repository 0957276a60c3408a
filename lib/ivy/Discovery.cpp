/*
 * Makes an agent known on the bus port and hears the others. open() comes first: it keeps the
 * domains and the poller and makes the socket and the timer. start() then records the port, id and
 * name that send() and read() work from, announces, and arms the timer. Its expiries go through
 * on_timer(), which sends, counts in made_ and arms the next delay until reannounce_due() has none
 * left. read() filters what arrives before handing it on, and close() lets both descriptors go.
 */
#include "ivy/Discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "errors/Errors.h"

namespace ivy {

namespace {

/// The largest discovery datagram read.
constexpr std::size_t datagram_size = 2048;

// The text is copied out at once, since a later strerror() call may overwrite its buffer.
std::string system_error(int error) { return std::strerror(error); }

}  // namespace

// read() drops an announce that carries our own id, so two agents with equal ids would not hear
// each other. The random draw tells apart agents made in the same millisecond.
std::string make_agent_id(std::uint16_t tcp_port) {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> draw(1, 2'000'000'000u);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return std::to_string(draw(device)) + ':' + std::to_string(ms) + ':' + std::to_string(tcp_port);
}

// With made 0 this gives 1000 ms, with 4 it gives 16000 ms; from 5 on there is nothing.
std::optional<std::chrono::milliseconds> reannounce_due(std::size_t made) {
    if (made >= std::size(reannounce_after))
        return std::nullopt;
    return reannounce_after[made];
}

// close() takes open descriptors out of the poller, so the Poller must outlive this object unless
// close() was called before.
Discovery::~Discovery() { close(); }

void Discovery::open(const BusAddress& bus, Poller& poller) {
    bus_ = bus;
    poller_ = &poller;
    udp_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (udp_fd_ < 0)
        throw errors::Failure("Ivy.start: UDP socket: " + system_error(errno));
    try {
        int on = 1;
        // The two reuse options must come before bind(), which is where the kernel decides whether
        // the port may be shared. Without SO_BROADCAST, sending to a broadcast address is refused.
        setsockopt(udp_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(udp_fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        setsockopt(udp_fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(bus.port);
        if (::bind(udp_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
            throw errors::Failure("Ivy.start: UDP port " + std::to_string(bus.port) + ": " + system_error(errno));
        for (const Domain& d : bus.domains) {
            if (!d.multicast())
                continue;
            ip_mreq group{};
            group.imr_multiaddr.s_addr = htonl(d.address);
            group.imr_interface.s_addr = htonl(INADDR_ANY);
            if (setsockopt(udp_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) < 0)
                throw errors::Failure("Ivy.start: multicast group " + d.text() + ": " + system_error(errno));
            // Lets other agents on this host hear our multicast announces. Our own copy may come
            // back too; read() drops it by its id.
            unsigned char loop = 1;
            setsockopt(udp_fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        }
    } catch (...) {
        close();
        throw;
    }
    // The schedule's timer is polled with the sockets: a timeout of the main
    // loop instead would arm a kernel timer at every poll.
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0)
        std::fprintf(stderr, "Ivy: no timer to announce the agent again: %s\n", system_error(errno).c_str());
    else
        poller.watch(timer_fd_, timer_key, watch_in, timer_interest_);
    poller.watch(udp_fd_, udp_key, watch_in, udp_interest_);
}

// Each descriptor leaves the poller before it is closed, as its number may be given to another
// file right after. The -1 left behind makes a second call harmless.
void Discovery::close() {
    if (udp_fd_ >= 0) {
        if (poller_ != nullptr)
            poller_->watch(udp_fd_, udp_key, 0, udp_interest_);
        ::close(udp_fd_);
    }
    if (timer_fd_ >= 0) {
        if (poller_ != nullptr)
            poller_->watch(timer_fd_, timer_key, 0, timer_interest_);
        ::close(timer_fd_);
    }
    udp_interest_ = timer_interest_ = 0;
    udp_fd_ = timer_fd_ = -1;
    made_ = 0;
}

// On failure the list is empty, and ours() then recognises loopback addresses alone.
std::vector<std::uint32_t> host_addresses() {
    std::vector<std::uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
            found.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    freeifaddrs(list);
    return found;
}

// A different port means another agent, even on this host. Any loopback address counts as ours:
// 0x7f000001 shifted right by 24 gives 127.
bool Discovery::ours(std::uint32_t ip, std::uint16_t port) const {
    if (port != tcp_port_)
        return false;
    return (ip >> 24) == 127 || std::find(own_addresses_.begin(), own_addresses_.end(), ip) != own_addresses_.end();
}

void Discovery::start(std::uint16_t tcp_port, std::string agent_id, std::string name) {
    own_addresses_ = host_addresses();
    tcp_port_ = tcp_port;
    agent_id_ = std::move(agent_id);
    name_ = std::move(name);
    made_ = 0;
    send(protocol_version);
    arm();
}

void Discovery::announce_again() { send(reannounce_version); }

void Discovery::arm() {
    const auto due = reannounce_due(made_);
    if (timer_fd_ < 0 || !due)
        return;
    // The schedule counts from the start but the timer from now, so the delay is the gap between
    // two entries: 1000 ms with made_ 0, 2000 - 1000 = 1000 with 1, 16000 - 8000 = 8000 with 4.
    const auto delay = *due - (made_ == 0 ? std::chrono::milliseconds(0) : reannounce_after[made_ - 1]);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(delay.count() / 1000);
    when.it_value.tv_nsec = static_cast<long>(delay.count() % 1000) * 1'000'000;
    timerfd_settime(timer_fd_, 0, &when, nullptr);
}

void Discovery::on_timer() {
    std::uint64_t expirations = 0;
    // A wake with no expiry to read ends here and uses up no step of the schedule.
    if (::read(timer_fd_, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        return;
    announce_again();
    // Counted before arm(), which picks the next delay from made_.
    ++made_;
    arm();
}

void Discovery::send(int version) {
    const std::string datagram = datagram_of(tcp_port_, agent_id_, name_, version);
    for (const Domain& d : bus_.domains) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(d.address);
        to.sin_port = htons(bus_.port);
        if (sendto(udp_fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0)
            std::fprintf(stderr, "Ivy: cannot announce on %s:%u: %s\n", d.text().c_str(),
                         static_cast<unsigned>(bus_.port), system_error(errno).c_str());
    }
}

void Discovery::read(int batch, const std::function<bool(std::uint32_t ip, const Announcement&)>& heard) {
    char buffer[datagram_size];
    for (int i = 0; i < batch; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        // A datagram longer than the buffer is cut to its size. Dropped announces count toward
        // batch too.
        const ssize_t n = recvfrom(udp_fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0)
            return;
        auto a = announcement_of_datagram(std::string_view(buffer, static_cast<std::size_t>(n)));
        const std::uint32_t ip = ntohl(from.sin_addr.s_addr);
        if (!a || (a->version != protocol_version && a->version != reannounce_version) || a->agent_id == agent_id_ ||
            ours(ip, a->port))
            continue;
        if (!heard(ip, *a))
            return;
    }
}

}  // namespace ivy
