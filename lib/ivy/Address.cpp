/*
 * Turns the text of a bus address into a port and a list of 32-bit domains in host byte order, and
 * writes such an address back as dotted text. The port is cut off at the last colon first, then
 * the rest is read domain by domain between commas. Malformed input ends in refuse, which throws,
 * so a caller gets a whole BusAddress or none.
 */
#include "ivy/Address.h"

#include <charconv>

#include "errors/Errors.h"

namespace ivy {

namespace {

constexpr int address_bytes = 4;
constexpr std::uint32_t byte_max = 255;

[[noreturn]] void refuse(std::string_view text, const std::string& reason) {
    throw errors::InvalidArgument("Ivy: malformed bus address \"" + std::string(text) + "\": " + reason);
}

bool read_number(std::string_view text, std::uint32_t max, std::uint32_t& value) {
    if (text.empty())
        return false;
    // from_chars skips no blanks and takes no sign here, and the test against the end refuses
    // "12a". A number too large for 32 bits shows up in ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// "10.3" is gathered as 0x0A03, then two bytes of 255 are shifted in, giving 0x0A03FFFF. domain is
// written only on success.
bool read_domain(std::string_view text, Domain& domain) {
    std::uint32_t address = 0;
    int count = 0;
    for (;;) {
        const std::size_t dot = text.find('.');
        std::uint32_t byte = 0;
        // A fifth number is refused here. A trailing dot leaves an empty text, which read_number
        // refuses.
        if (count == address_bytes || !read_number(text.substr(0, dot), byte_max, byte))
            return false;
        address = (address << 8) | byte;
        ++count;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    for (; count < address_bytes; ++count)
        address = (address << 8) | byte_max;
    domain.address = address;
    return true;
}

}  // namespace

std::string Domain::text() const {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & byte_max) + '.' +
           std::to_string((address >> 8) & byte_max) + '.' + std::to_string(address & byte_max);
}

std::string host_text(std::uint32_t ip) { return Domain{ip}.text(); }

BusAddress bus_address_of_string(std::string_view text) {
    BusAddress bus;
    std::string_view domains = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::uint32_t port = 0;
        if (!read_number(text.substr(colon + 1), UINT16_MAX, port) || port == 0)
            refuse(text, "the port is not a number from 1 to 65535");
        bus.port = static_cast<std::uint16_t>(port);
        domains = text.substr(0, colon);
    }
    while (!domains.empty()) {
        const std::size_t comma = domains.find(',');
        const std::string_view one = domains.substr(0, comma);
        Domain domain;
        if (!read_domain(one, domain))
            refuse(text,
                   "the domain \"" + std::string(one) + "\" is not one to four numbers from 0 to 255 joined by dots");
        bus.domains.push_back(domain);
        if (comma == std::string_view::npos)
            break;
        domains.remove_prefix(comma + 1);
        // Without this test "10," would end the loop as if the comma were not there.
        if (domains.empty())
            refuse(text, "the domain \"\" is not one to four numbers from 0 to 255 joined by dots");
    }
    if (bus.domains.empty())
        bus.domains.push_back(Domain{default_domain});
    return bus;
}

}  // namespace ivy
