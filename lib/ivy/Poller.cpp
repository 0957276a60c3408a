#include "ivy/Poller.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "errors/Errors.h"

namespace ivy {

Poller::Poller() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_fd_ < 0)
        throw errors::Failure(std::string("Ivy.start: epoll: ") + std::strerror(errno));
}

Poller::~Poller() { close(epoll_fd_); }

void Poller::watch(int fd, std::uint64_t key, std::uint32_t events, std::uint32_t& current) {
    if (events == current)
        return;
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    const int op = current == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(epoll_fd_, op, fd, &e) == 0 || op == EPOLL_CTL_DEL)
        current = events;
}

std::span<const epoll_event> Poller::ready(std::span<epoll_event> into) {
    const int n = epoll_wait(epoll_fd_, into.data(), static_cast<int>(into.size()), 0);
    return {into.data(), n > 0 ? static_cast<std::size_t>(n) : 0};
}

}  // namespace ivy
