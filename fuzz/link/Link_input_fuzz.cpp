// skorvane-link's input path: bytes from a device through lib/serial's
// buffered reader (fed by a pipe, in chunks the input chooses) and packet
// parser with the message layer's framing, each payload read by the link's
// codec as the ground end reads it. The first input byte chooses the
// stream: even, the rest of the input as it is; odd, a stream of good
// packets from the link's two aircraft damaged by the rest of the input
// (bytes changed, dropped, cut). Nothing may crash, and a message is
// published only when it was sent: the packet that carried it is whole in
// the stream with its checksum right, and written again from the values
// read it gives the same payload, byte for byte. When the stream is good
// packets left undamaged, every one of them is published, in order.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/Link_codec.h"
#include "message/Dictionary.h"
#include "message/Framing.h"
#include "serial/Serial.h"
#include "xml/XmlNode.h"

namespace {

using Link_map::link_class;

const Link_codec::codec& codec() {
    static const xml::Node tree = xml::read_file(LINK_DICTIONARY);
    static const Link_codec::codec c(Vexo::load_class(tree, "ground"), Vexo::load_class(tree, "telemetry"),
                                     Link_map::map({{"1", 1}, {"SCOUT", 7}}));
    return c;
}

const Vexo::Transport framing;

void check(bool condition) {
    if (!condition)
        std::abort();
}

/// Good packets of both aircraft: reports as acsim sends them.
std::vector<std::string> good_packets() {
    const Link_codec::codec& c = codec();
    std::vector<std::string> out;
    for (const Link_map::aircraft& a : c.aircraft().served()) {
        const Vexo::Values nav{{"ac_id", Vexo::String{a.ac_id}}, {"cur_block", Vexo::Int{4}},
                               {"cur_stage", Vexo::Int{1}},      {"block_time", Vexo::Int32{12}},
                               {"stage_time", Vexo::Int32{3}},   {"dist_to_wp", Vexo::Float{151.25}}};
        const Vexo::Values position{{"ac_id", Vexo::String{a.ac_id}}, {"lat", Vexo::Float{43.4624}},
                                    {"long", Vexo::Float{1.2727}},    {"alt", Vexo::Float{50}},
                                    {"course", Vexo::Float{270.5}},   {"speed", Vexo::Float{15}}};
        out.push_back(framing.packet(*c.encode(link_class::ground, 1, a, nav).payload));
        out.push_back(framing.packet(*c.encode(link_class::ground, 2, a, position).payload));
        out.push_back(framing.packet(*c.encode(link_class::telemetry, 1, a, {}).payload));
    }
    return out;
}

/// The good packets, damaged by `how`: each pair of bytes (position,
/// change) changes the byte at position (change < 0x80: xor with it;
/// 0x80..0xbf: drop it; from 0xc0: cut the stream there).
std::string damaged_stream(std::string_view how, bool& damaged) {
    std::string stream;
    for (int round = 0; round < 3; ++round)
        for (const std::string& p : good_packets())
            stream += p;
    damaged = false;
    for (std::size_t i = 0; i + 1 < how.size() && !stream.empty(); i += 2) {
        const std::size_t at = static_cast<unsigned char>(how[i]) * 7 % stream.size();
        const auto change = static_cast<unsigned char>(how[i + 1]);
        if (change == 0)
            continue;
        damaged = true;
        if (change < 0x80)
            stream[at] = static_cast<char>(stream[at] ^ change);
        else if (change < 0xc0)
            stream.erase(at, 1);
        else
            stream.resize(at);
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool from_good = (data[0] & 1) != 0;
    bool damaged = true;
    const std::string stream = from_good ? damaged_stream(input.substr(1), damaged) : std::string(input.substr(1));
    // Chunks of 1 to 64 bytes, their sizes drawn from the first byte on.
    const std::size_t chunk = 1 + (data[0] >> 2) % 64;

    const Link_codec::codec& c = codec();
    Serial::Transport parser(framing);
    std::vector<std::string> published;
    Serial::Reader reader([&](std::string_view bytes) -> std::size_t {
        const std::size_t used = parser.parse(
            [&](std::string_view payload) {
                const Link_codec::decoded d = c.decode(payload, Link_codec::direction::down);
                if (!d.good)
                    return;
                const std::string packet = framing.packet(payload);
                check(stream.find(packet) != std::string::npos);
                check(framing.checksum(packet));
                const Link_codec::message& m = *d.good;
                const Link_codec::encoded again = c.encode(m.of, m.id, *m.aircraft, m.values);
                check(again.payload && *again.payload == payload);
                published.push_back(packet);
            },
            bytes);
        check(used <= bytes.size());
        return used;
    });

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        std::abort();
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::string_view piece = std::string_view(stream).substr(at, chunk);
        check(write(pipe_ends[1], piece.data(), piece.size()) == static_cast<ssize_t>(piece.size()));
        try {
            reader(pipe_ends[0]);
        } catch (const errors::Error&) {
            // A parser error drops the bytes at hand; the link reads on.
        }
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);

    if (from_good && !damaged) {
        std::string all;
        for (const std::string& p : published)
            all += p;
        check(all == stream);
    }
    return 0;
}
