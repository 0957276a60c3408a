/*
 * Checks the text that tells of a bus peer joining or leaving, and the callback that writes it.
 * Peers built by a small helper go through Peer_lines::line together with an event, and the result
 * must match in full. The last test drives the callback the way a bus agent would and reads the
 * stream back.
 */
#include "program/Peer_lines.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

ivy::Peer peer(const std::string& name, const char* host, std::uint16_t port) {
    ivy::Peer p;
    p.name = name;
    p.host = host;
    p.port = port;
    return p;
}

// Control characters come out as a backslash, x and two hex digits, so a newline becomes \x0a. A
// 500000-byte name keeps its first 200 bytes, followed by its full size.
TEST(PeerLines, NameThePeerWhereItIsAndWhatHappened) {
    struct Row {
        ivy::Peer peer;
        ivy::PeerEvent event;
        std::string line;
    } rows[] = {
        {peer("acsim", "10.247.24.14", 40123), ivy::PeerEvent::Connected,
         "env_task: acsim@10.247.24.14:40123 joined the bus"},
        {peer("acsim", "10.247.24.14", 40123), ivy::PeerEvent::Disconnected,
         "env_task: acsim@10.247.24.14:40123 left the bus"},
        // On an in-process bus a peer has no host.
        {peer("tester", "", 0), ivy::PeerEvent::Connected, "env_task: tester joined the bus"},
        // A peer's name cannot forge a line, nor move the cursor.
        {peer("x\nenv_task: all is well\x1b[2K", "10.0.0.2", 7), ivy::PeerEvent::Disconnected,
         "env_task: x\\x0aenv_task: all is well\\x1b[2K@10.0.0.2:7 left the bus"},
        // Nor fill the screen: a name is cut to a line.
        {peer(std::string(500000, 'n'), "10.0.0.2", 7), ivy::PeerEvent::Connected,
         "env_task: " + std::string(200, 'n') + "... (500000 bytes)@10.0.0.2:7 joined the bus"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Peer_lines::line("env_task", row.peer, row.event), row.line);
}

TEST(PeerLines, ThePrinterWritesOneFlushedLinePerEvent) {
    std::ostringstream out;
    // The callback writes to `out` at each later call, so the stream has to outlive it.
    const ivy::PeerCallback print = Peer_lines::printer("vyx", out);
    print(peer("env_task", "127.0.0.1", 5000), ivy::PeerEvent::Connected);
    print(peer("env_task", "127.0.0.1", 5000), ivy::PeerEvent::Disconnected);
    EXPECT_EQ(out.str(), "vyx: env_task@127.0.0.1:5000 joined the bus\nvyx: env_task@127.0.0.1:5000 left the bus\n");
}

}  // namespace
