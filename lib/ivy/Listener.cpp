/*
 * Opens the listening socket, hands out accepted connections in batches, and takes the port out of
 * the poller while no descriptor is to be had. accept_some() works only while the socket is open
 * and not paused; pause() stops the watching, and resume() or close() ends that state. The flag
 * behind the one line per episode outlives resume(): an accept that succeeds clears it, as does
 * open(). The free functions also serve connections the agent makes itself.
 */
#include "ivy/Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors/Errors.h"

namespace ivy {

void set_nodelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// ip and port come in host byte order and are converted here. in_progress is also true on the
// failing path, so it means something only when a descriptor is returned.
int connect_to(std::uint32_t ip, std::uint16_t port, bool& in_progress) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    set_nodelay(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    in_progress = rc < 0;
    if (rc < 0 && errno != EINPROGRESS) {
        // close() may overwrite errno, which the caller is to read.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void Listener::open() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw errors::Failure(std::string("Ivy.start: TCP socket: ") + std::strerror(errno));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof local;
    // local has port 0, so bind() lets the system choose; getsockname() then writes the chosen
    // port back into local.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 || listen(fd_, SOMAXCONN) < 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) < 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw errors::Failure(std::string("Ivy.start: TCP port: ") + std::strerror(error));
    }
    port_ = ntohs(local.sin_port);
    paused_ = reported_ = false;
    poller_.watch(fd_, listener_key, watch_in, interest_);
}

void Listener::close() {
    if (fd_ < 0)
        return;
    poller_.watch(fd_, listener_key, 0, interest_);
    ::close(fd_);
    fd_ = -1;
    port_ = 0;
    paused_ = false;
}

void Listener::accept_some(int batch, const std::function<void(int fd, std::uint32_t ip)>& accepted) {
    // Both conditions are tested again each round, since accepted() may lead to close() or
    // pause().
    for (int i = 0; i < batch && fd_ >= 0 && !paused_; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (out_of_descriptors(errno))
                pause(errno);
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                std::fprintf(stderr, "Ivy: accept: %s\n", std::strerror(errno));
            return;
        }
        reported_ = false;  // the episode is over
        set_nodelay(fd);
        accepted(fd, ntohl(from.sin_addr.s_addr));
    }
}

void Listener::pause(int error) {
    if (!reported_)
        std::fprintf(stderr, "Ivy: accept: %s: new connections wait until a descriptor is free\n",
                     std::strerror(error));
    reported_ = true;
    paused_ = true;
    resume_at_ = std::chrono::steady_clock::now() + accept_backoff;
    if (fd_ >= 0)
        poller_.watch(fd_, listener_key, 0, interest_);
}

std::optional<std::chrono::steady_clock::time_point> Listener::resume_at() const {
    if (!paused_)
        return std::nullopt;
    return resume_at_;
}

// reported_ stays set, so an accept that fails again right after this pauses again without a
// second line.
bool Listener::resume() {
    if (!paused_ || fd_ < 0)
        return false;
    paused_ = false;
    poller_.watch(fd_, listener_key, watch_in, interest_);
    return true;
}

}  // namespace ivy
