// What a peer can make the agent's input side do, on the same modules the
// agent uses (ivy/Frame, ivy/Expressions, ivy/Peers), without sockets.
//
// The input is a script. Its first byte seeds where reads are cut; then
// chunks of [tag][length][bytes]: tag % 4 gives what the bytes are
//   0, 1  bytes read on connection A (accepted) or B (made after a datagram),
//         cut into reads;
//   2     a discovery datagram;
//   3     a line of ours to send to both connections' peers;
// and tag & 0x80 ends that connection afterwards (A or B), 0x40 moves the
// clock by a second, 0x20 announces us (a later connection of a peer met
// before may then be its duplicate). Each step checks what the agent relies on: lines come
// out whole and in order whatever the cut, a frame's payload is what
// follows its header, Msg frames built from a match read back as the same
// groups, matches come in the order the peer sent its expressions, and the
// pairing table never serves a connection twice.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "errors/Errors.h"
#include "ivy/Expressions.h"
#include "ivy/Frame.h"
#include "ivy/Peers.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr std::uint32_t loopback = 0x7f000001;
// A small bound, so that overlong lines are reached.
constexpr std::size_t max_line = 4096;

struct Link {
    ivy::ConnectionId id = 0;
    bool open = false;
    ivy::Reassembler input{max_line};
    ivy::Expressions expressions;
    std::vector<long> order;  // ids in the order added (live ones)
};

struct Script {
    ivy::Peers table{"5:5:5000"};
    ivy::PeerTime now{};
    Link links[2];
    unsigned seed = 0;

    void take() {
        ivy::PeerDecisions d = table.take();
        for (const auto& dial : d.connect)
            if (!links[1].open) {
                links[1] = Link{};
                links[1].id = dial.connection;
                links[1].open = true;
                kept_[1].clear();
            } else {
                table.closed(dial.connection, false, now);
            }
        for (auto id : d.close)
            for (Link& l : links)
                if (l.id == id)
                    l.open = false;
        // Nothing is served twice.
        const auto sending = table.sending_connections();
        check(std::set<ivy::ConnectionId>(sending.begin(), sending.end()).size() == sending.size());
        std::set<std::uint64_t> peers;
        for (const ivy::Peer& p : table.arrived_peers())
            check(peers.insert(p.id).second);
        for (const auto& line : d.reports)
            check(line.find('\n') == std::string::npos);
    }

    void frame(Link& l, std::string_view line) {
        ivy::FrameView f{};
        try {
            f = ivy::frame_of_line(line);
        } catch (const errors::InvalidArgument&) {
            return;
        }
        check(f.payload == line.substr(line.find(ivy::header_end) + 1));
        switch (f.type) {
        case ivy::FrameType::StartRegexp:
            if (f.id > 0 && f.id <= 65535)
                table.started(l.id, static_cast<std::uint16_t>(f.id), f.payload, now);
            break;
        case ivy::FrameType::EndRegexp:
            if (table.identified(l.id))
                table.ended(l.id, now);
            break;
        case ivy::FrameType::AddRegexp:
            switch (l.expressions.add(f.id, f.payload)) {
            case ivy::Expressions::Added::New:
                l.order.push_back(f.id);
                break;
            case ivy::Expressions::Added::Refused:
                check(l.expressions.size() == ivy::expression_limit);
                break;
            case ivy::Expressions::Added::TooLarge:
                check(l.expressions.bytes() + f.payload.size() > ivy::expression_bytes_limit);
                break;
            case ivy::Expressions::Added::Invalid:
                check(!l.expressions.error().empty());
                break;
            case ivy::Expressions::Added::Replaced:
                break;
            }
            break;
        case ivy::FrameType::DelRegexp:
            l.expressions.remove(f.id);
            std::erase(l.order, f.id);
            break;
        case ivy::FrameType::Msg: {
            const auto groups = ivy::groups_of_payload(f.payload);
            std::string again;
            for (const auto& g : groups)
                again += g + ivy::group_end;
            // Only a payload that left out its last terminator differs.
            check(again == f.payload || again == std::string(f.payload) + ivy::group_end);
            break;
        }
        case ivy::FrameType::Bye:
            table.closed(l.id, true, now);
            l.open = false;
            break;
        default:
            break;
        }
        take();
    }

    void read(Link& l, std::string_view bytes) {
        if (!l.open)
            return;
        // The reference: the same stream cut at every line end.
        std::string reference = pending_reference(l) + std::string(bytes);
        std::vector<std::string> lines;
        bool whole = true;
        while (!bytes.empty() && whole && l.open) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t cut = 1 + (seed >> 16) % bytes.size();
            whole = l.input.feed(bytes.substr(0, cut), [&](std::string_view line) {
                check(line.size() <= max_line);
                check(line.find('\n') == std::string_view::npos);
                lines.emplace_back(line);
                frame(l, line);
                return l.open;
            });
            bytes.remove_prefix(cut);
        }
        if (!whole && l.open) {
            table.closed(l.id, false, now);
            l.open = false;
            take();
        }
        if (l.open) {
            std::string joined;
            for (const auto& line : lines)
                joined += line + '\n';
            check(reference.compare(0, joined.size(), joined) == 0);
            kept_[&l - links] = reference.substr(joined.size());
            check(kept_[&l - links].size() == l.input.pending());
        }
    }

    std::string pending_reference(const Link& l) { return kept_[&l - links]; }

    void send(std::string_view line) {
        if (!ivy::framable(line))
            return;
        for (Link& l : links) {
            if (!l.open)
                continue;
            std::vector<long> seen;
            std::string out;
            const auto r = l.expressions.match(line, [&](long id, const std::vector<std::string_view>& groups) {
                seen.push_back(id);
                out.clear();
                ivy::append_msg_frame(out, id, groups);
                check(out.back() == ivy::frame_end);
                const ivy::FrameView f = ivy::frame_of_line(std::string_view(out).substr(0, out.size() - 1));
                check(f.type == ivy::FrameType::Msg && f.id == id);
                const auto back = ivy::groups_of_payload(f.payload);
                check(back.size() == groups.size() || (groups.size() == 1 && groups[0].empty() && back.empty()));
                for (std::size_t i = 0; i < back.size(); ++i)
                    check(back[i] == groups[i]);
            });
            check(static_cast<std::size_t>(r.matched) == seen.size());
            // In the order the peer sent them.
            std::size_t at = 0;
            for (long id : seen) {
                while (at < l.order.size() && l.order[at] != id)
                    ++at;
                check(at < l.order.size());
                ++at;
            }
        }
    }

    std::string kept_[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Script s;
    s.seed = data[0];
    s.links[0].id = s.table.accepted(loopback, s.now);
    s.links[0].open = true;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t tag = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] * 8u + 1, size - at - 2);
        const std::string_view bytes(reinterpret_cast<const char*>(data) + at + 2, length);
        at += 2 + length;
        if (tag & 0x40) {
            s.now += std::chrono::seconds(1);
            s.table.tick(s.now);
            s.take();
        }
        if (tag & 0x20)
            s.table.announced(s.now);
        switch (tag % 4) {
        case 0:
        case 1:
            s.read(s.links[tag % 4], bytes);
            break;
        case 2:
            if (auto a = ivy::announcement_of_datagram(bytes)) {
                check(!a->agent_id.empty() && a->port != 0);
                s.table.datagram(loopback, a->port, a->agent_id, a->name, s.now);
                s.take();
            }
            break;
        case 3:
            s.send(bytes);
            break;
        }
        if (tag & 0x80) {
            Link& l = s.links[(tag >> 4) & 1];
            if (l.open) {
                s.table.closed(l.id, false, s.now);
                l.open = false;
                s.take();
            }
        }
    }
    return 0;
}
