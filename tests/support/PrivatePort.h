#pragma once
/// A private bus port for tests and benchmarks that put agents on a real
/// bus: never the default 2010, and kept for the life of the object by a
/// socket of its own that shares the port the way agents do (SO_REUSEADDR
/// and SO_REUSEPORT), so that no other test of the host is given it while
/// this one runs. The C++ twin of private_bus() in tests/system/conftest.py.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace test_support {

class PrivatePort {
public:
    PrivatePort() {
        for (;;) {
            // A port nobody holds...
            // (A probe that fails would leave port 0, which every bind
            // takes: a bus of no port at all.)
            const int probe = socket(AF_INET, SOCK_DGRAM, 0);
            if (probe < 0)
                throw std::system_error(errno, std::generic_category(), "PrivatePort: socket");
            sockaddr_in a{};
            a.sin_family = AF_INET;
            socklen_t size = sizeof a;
            const bool probed = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                                getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size) == 0;
            const int error = errno;
            close(probe);
            if (!probed)
                throw std::system_error(error, std::generic_category(), "PrivatePort: probe for a free port");
            if (ntohs(a.sin_port) == default_bus_port)
                continue;
            // ...then held, open to the agents.
            fd_ = socket(AF_INET, SOCK_DGRAM, 0);
            int on = 1;
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                port_ = ntohs(a.sin_port);
                return;
            }
            close(fd_);
        }
    }
    ~PrivatePort() { close(fd_); }
    PrivatePort(const PrivatePort&) = delete;
    PrivatePort& operator=(const PrivatePort&) = delete;

    std::uint16_t port() const { return port_; }
    /// "127.255.255.255:<port>", the loopback bus on this port.
    std::string bus() const { return "127.255.255.255:" + std::to_string(port_); }

private:
    // Other programs of the host use the default port (2010).
    static constexpr std::uint16_t default_bus_port = 2010;
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace test_support
