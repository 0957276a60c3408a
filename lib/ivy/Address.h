#pragma once
/// The bus address "DOMAIN[,DOMAIN...]:PORT" read into the domains to
/// announce on and the UDP port of the bus. Pure: no socket is opened.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ivy {

/// The port of a bus address that gives none (2010).
inline constexpr std::uint16_t default_bus_port = 2010;

/// The domain of a bus address whose domain list is empty.
inline constexpr std::uint32_t default_domain = 0x7FFFFFFFu;  // 127.255.255.255

/// One domain: an IPv4 address in host byte order, a broadcast address or a
/// multicast group (224.0.0.0 to 239.255.255.255).
struct Domain {
    std::uint32_t address = 0;
    bool multicast() const { return (address >> 28) == 0xE; }
    /// Dotted text, "127.255.255.255".
    std::string text() const;
    bool operator==(const Domain&) const = default;
};

struct BusAddress {
    std::vector<Domain> domains;
    std::uint16_t port = default_bus_port;
    bool operator==(const BusAddress&) const = default;
};

/// Reads "DOMAIN[,DOMAIN...]:PORT". A domain of one to three numbers is
/// completed with 255 ("10.3" is 10.3.255.255); an empty domain list gives
/// 127.255.255.255; no ":PORT" gives 2010. Blanks are not allowed.
/// Raises errors::InvalidArgument, text
///   "Ivy: malformed bus address \"<text>\": <reason>"
/// with reason one of "the port is not a number from 1 to 65535",
/// "the domain \"<d>\" is not one to four numbers from 0 to 255 joined by dots".
BusAddress bus_address_of_string(std::string_view text);

/// An IPv4 address (host order) as dotted text, "127.0.0.1".
std::string host_text(std::uint32_t ip);

}  // namespace ivy
