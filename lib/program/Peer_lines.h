#pragma once
/// The lines a program prints as peers join and leave the bus, so that an
/// operator reading its log sees an aircraft's link go and come back:
///
///     env_task: acsim@10.247.24.14:40123 joined the bus
///     env_task: acsim@10.247.24.14:40123 left the bus
///
/// the program's agent name first; the peer's name and host through
/// Escape::shown (log/Escape.h), so a peer cannot forge lines. A peer without a host (on an
/// in-process bus) gives "NAME: PEER joined the bus".

#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "ivy/Agent.h"

namespace Peer_lines {

/// The line for one arrival or departure, without a line end.
std::string line(std::string_view name, const ivy::Peer& peer, ivy::PeerEvent event);

/// A peer callback that writes line() and a line end on `out`, flushed.
/// `out` must outlive the callback.
ivy::PeerCallback printer(std::string name, std::ostream& out);

}  // namespace Peer_lines
