/*
 * Turns a peer's arrival or departure into one line of text and wraps that in a callback which
 * writes it to a stream.
 */
#include "program/Peer_lines.h"

#include <utility>

#include "log/Escape.h"

namespace Peer_lines {

std::string line(std::string_view name, const ivy::Peer& peer, ivy::PeerEvent event) {
    std::string text = std::string(name) + ": " + Escape::shown(peer.name);
    if (!peer.host.empty())
        text += "@" + Escape::shown(peer.host) + ":" + std::to_string(peer.port);
    // Any event other than Connected is told as a departure.
    text += event == ivy::PeerEvent::Connected ? " joined the bus" : " left the bus";
    return text;
}

ivy::PeerCallback printer(std::string name, std::ostream& out) {
    return [name = std::move(name), &out](const ivy::Peer& peer, ivy::PeerEvent event) {
        out << line(name, peer, event) << std::endl;
    };
}

}  // namespace Peer_lines
