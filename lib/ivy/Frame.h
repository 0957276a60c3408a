#pragma once
/// The Ivy wire format as pure functions: the frames of a TCP connection,
/// the discovery datagram, and the reassembly of frames out of a byte
/// stream. Nothing here touches a socket.
///
/// A frame is one line "<type> <id>\x02<payload>\n"; a Msg payload is each
/// captured group followed by \x03. The discovery datagram is
/// "3 <tcp port> <agent id> <application name>\n".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivy {

/// The frame types of protocol version 3, with their numbers on the wire.
enum class FrameType : int {
    Bye = 0,
    AddRegexp = 1,
    Msg = 2,
    Error = 3,
    DelRegexp = 4,
    EndRegexp = 5,
    StartRegexp = 6,
    DirectMsg = 7,
    Die = 8,
    Ping = 9,
    Pong = 10,
};

/// The largest type number that names a frame (Pong).
inline constexpr int last_frame_type = 10;

/// The protocol version carried by the discovery datagram (3).
inline constexpr int protocol_version = 3;
/// The version of our agents' announces after the first (1003): the same
/// datagram, which only our agents act on. Every other implementation
/// connects to the sender of each version-3 datagram it hears, even when
/// it is connected to it already, and would list us twice; one of another
/// version it ignores, with a line on its standard error.
inline constexpr int reannounce_version = 1003;

/// Header end (STX), group end (ETX) and frame end.
inline constexpr char header_end = '\x02';
inline constexpr char group_end = '\x03';
inline constexpr char frame_end = '\n';

/// One decoded frame. The payload is a view into the decoded line.
struct FrameView {
    FrameType type;
    long id;
    std::string_view payload;
};

/// "<type> <id>\x02<payload>\n". The payload must not hold '\n' (the caller
/// checks; see framable()).
std::string frame_of(FrameType type, long id, std::string_view payload = {});

/// Appends frame_of(type, id, payload) to out (no temporary string).
void append_frame(std::string& out, FrameType type, long id, std::string_view payload = {});

/// Appends the Msg frame "2 <id>\x02<g1>\x03<g2>\x03...\n" to out.
void append_msg_frame(std::string& out, long id, const std::vector<std::string_view>& groups);

/// Decodes one line (without its '\n').
/// Raises errors::InvalidArgument with one of the texts
///   "no STX after the header", "the type is not a number",
///   "the id is not a number", "unknown frame type <n>"
/// for a line that is not a frame.
FrameView frame_of_line(std::string_view line);

/// The groups of a Msg payload: each group ends with \x03. "" gives no
/// group, "\x03" one empty group; text after the last \x03 (a sender that
/// left out the final terminator) counts as one more group.
std::vector<std::string> groups_of_payload(std::string_view payload);

/// groups_of_payload into groups, reusing its strings' storage.
void groups_into(std::string_view payload, std::vector<std::string>& groups);

/// True when text can travel as one payload: it holds no '\n', \x02 nor
/// \x03.
bool framable(std::string_view text);

/// Cuts a byte stream into lines. Bytes are fed as they are read; each
/// complete line is handed over without its '\n', in order, whatever the
/// split of the reads. A line that grows past max_line bytes without a line
/// end makes feed() return false: the stream cannot be trusted any more.
class Reassembler {
public:
    /// 1 MiB: the longest line a peer may send.
    static constexpr std::size_t default_max_line = std::size_t{1} << 20;

    explicit Reassembler(std::size_t max_line = default_max_line) : max_line_(max_line) {}

    /// Calls on_line(std::string_view line) -> bool for every complete line
    /// in pending + bytes; a false return stops at once (the rest is
    /// dropped). Returns false when a line overflowed max_line or on_line
    /// asked to stop, true otherwise.
    template <class OnLine>
    bool feed(std::string_view bytes, OnLine&& on_line);

    /// Bytes of an incomplete line kept for the next feed().
    std::size_t pending() const { return pending_.size(); }

private:
    std::size_t max_line_;
    std::string pending_;
};

/// What a discovery datagram announces.
struct Announcement {
    int version = 0;
    std::uint16_t port = 0;
    std::string agent_id;
    std::string name;
};

/// "<version> <port> <agent id> <name>\n", version 3 unless told.
std::string datagram_of(std::uint16_t port, std::string_view agent_id, std::string_view name,
                        int version = protocol_version);

/// Reads a datagram; nullopt when it is not "<version> <port> <id> <name>"
/// with numbers where numbers belong (the version is not checked here).
std::optional<Announcement> announcement_of_datagram(std::string_view datagram);

template <class OnLine>
bool Reassembler::feed(std::string_view bytes, OnLine&& on_line) {
    if (!pending_.empty()) {
        const std::size_t end = bytes.find(frame_end);
        if (end == std::string_view::npos) {
            pending_.append(bytes);
            return pending_.size() <= max_line_;
        }
        pending_.append(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (pending_.size() > max_line_)
            return false;
        std::string line;
        line.swap(pending_);
        if (!on_line(std::string_view(line)))
            return false;
    }
    for (;;) {
        const std::size_t end = bytes.find(frame_end);
        if (end == std::string_view::npos)
            break;
        if (end > max_line_)
            return false;
        if (!on_line(bytes.substr(0, end)))
            return false;
        bytes.remove_prefix(end + 1);
    }
    if (bytes.size() > max_line_)
        return false;
    pending_.assign(bytes);
    return true;
}

}  // namespace ivy
