/*
 * Writes and reads the two texts of the wire, frames and discovery datagrams. The writers put
 * delimiters around what they are given without looking inside it, so a text has to pass
 * framable() before it is sent as a payload. frame_of_line() returns a view into the line, which
 * must outlive it, while groups and announcements are copies. A bad frame raises an exception; a
 * bad datagram gives nullopt.
 */
#include "ivy/Frame.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "errors/Errors.h"

namespace ivy {

namespace {

// A 64-bit long takes at most 20 characters with its sign, so 24 are enough and the conversion
// cannot fail.
void append_number(std::string& out, long value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// The number must fill the whole text: "12x" fails because the parse ends at the x. A blank or '+'
// in front fails too, as does a value Int cannot hold.
template <class Int>
bool parse_number(std::string_view text, Int& value) {
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string frame_of(FrameType type, long id, std::string_view payload) {
    std::string out;
    append_frame(out, type, id, payload);
    return out;
}

void append_frame(std::string& out, FrameType type, long id, std::string_view payload) {
    append_number(out, static_cast<int>(type));
    out.push_back(' ');
    append_number(out, id);
    out.push_back(header_end);
    out.append(payload);
    out.push_back(frame_end);
}

void append_msg_frame(std::string& out, long id, const std::vector<std::string_view>& groups) {
    out.append("2 ", 2);
    append_number(out, id);
    out.push_back(header_end);
    for (std::string_view group : groups) {
        out.append(group);
        out.push_back(group_end);
    }
    out.push_back(frame_end);
}

FrameView frame_of_line(std::string_view line) {
    const std::size_t stx = line.find(header_end);
    if (stx == std::string_view::npos)
        throw errors::InvalidArgument("no STX after the header");
    const std::string_view header = line.substr(0, stx);
    const std::size_t blank = header.find(' ');
    int type = 0;
    // Parsing first proves the header is not empty, which front() needs. The sign test refuses
    // "-0", which would otherwise read as 0.
    if (!parse_number(header.substr(0, blank), type) || header.front() == '-')
        throw errors::InvalidArgument("the type is not a number");
    long id = 0;
    // npos is tested first: npos + 1 is 0, and the search for the id would start again at the
    // type.
    if (blank == std::string_view::npos || !parse_number(header.substr(blank + 1), id))
        throw errors::InvalidArgument("the id is not a number");
    if (type < 0 || type > last_frame_type)
        throw errors::InvalidArgument("unknown frame type " + std::to_string(type));
    return FrameView{static_cast<FrameType>(type), id, line.substr(stx + 1)};
}

std::vector<std::string> groups_of_payload(std::string_view payload) {
    std::vector<std::string> groups;
    groups_into(payload, groups);
    return groups;
}

// Strings already in groups are overwritten in turn, so payload must not point into them.
void groups_into(std::string_view payload, std::vector<std::string>& groups) {
    std::size_t count = 0;
    while (!payload.empty()) {
        std::size_t end = payload.find(group_end);
        const bool last = end == std::string_view::npos;
        if (last)
            end = payload.size();
        if (count == groups.size())
            groups.emplace_back(payload.substr(0, end));
        else
            groups[count].assign(payload.data(), end);
        ++count;
        if (last)
            break;
        payload.remove_prefix(end + 1);
    }
    groups.resize(count);
}

namespace {

constexpr std::uint64_t byte_ones = 0x0101010101010101ULL;
constexpr std::uint64_t byte_highs = 0x8080808080808080ULL;

/// True when one of the eight bytes of word is `byte`: (v - 1...1) & ~v
/// & 8...8 is nonzero exactly when some byte of v is zero.
bool holds_byte(std::uint64_t word, char byte) {
    // The XOR turns each byte equal to the one sought into zero. The cast keeps a negative char
    // from sign-extending over the whole product.
    const std::uint64_t v = word ^ (byte_ones * static_cast<unsigned char>(byte));
    return ((v - byte_ones) & ~v & byte_highs) != 0;
}

bool holds_unframable(std::uint64_t word) {
    return holds_byte(word, frame_end) || holds_byte(word, header_end) || holds_byte(word, group_end);
}

}  // namespace

bool framable(std::string_view text) {
    // Every line sent is looked at: eight bytes at a time, the last eight
    // overlapping the others (a byte at a time would take three times as
    // long on a report's line).
    if (text.size() < 8) {
        for (const char ch : text)
            if (ch == frame_end || ch == header_end || ch == group_end)
                return false;
        return true;
    }
    std::uint64_t word = 0;
    // Stops short of the end, as the last eight bytes are read below: 16 bytes take one turn here,
    // 17 take two and the tail overlaps by seven.
    for (std::size_t i = 0; i + 8 < text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (holds_unframable(word))
            return false;
    }
    std::memcpy(&word, text.data() + text.size() - 8, 8);
    return !holds_unframable(word);
}

// agent_id must hold no blank, or the reader takes the rest of it as part of the name.
std::string datagram_of(std::uint16_t port, std::string_view agent_id, std::string_view name, int version) {
    std::string out = std::to_string(version);
    out.push_back(' ');
    append_number(out, port);
    out.push_back(' ');
    out.append(agent_id);
    out.push_back(' ');
    out.append(name);
    out.push_back('\n');
    return out;
}

std::optional<Announcement> announcement_of_datagram(std::string_view datagram) {
    if (!datagram.empty() && datagram.back() == '\n')
        datagram.remove_suffix(1);
    Announcement a;
    // Takes the text up to the next blank. With no blank left it consumes nothing, which the agent
    // id below relies on.
    auto next_word = [&datagram]() -> std::optional<std::string_view> {
        const std::size_t blank = datagram.find(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        std::string_view word = datagram.substr(0, blank);
        datagram.remove_prefix(blank + 1);
        return word;
    };
    auto version = next_word();
    if (!version || !parse_number(*version, a.version))
        return std::nullopt;
    auto port = next_word();
    // The port has 16 bits, so 70000 is out of range and fails the parse.
    if (!port || !parse_number(*port, a.port) || a.port == 0)
        return std::nullopt;
    // An agent id without a name after it is taken with an empty name.
    auto agent_id = next_word();
    if (!agent_id) {
        agent_id = datagram;
        datagram = {};
    }
    if (agent_id->empty())
        return std::nullopt;
    a.agent_id = std::string(*agent_id);
    // What is left is the name, blanks included: "3 5000 id my app" gives "my app".
    a.name = std::string(datagram);
    return a;
}

}  // namespace ivy
