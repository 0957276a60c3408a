#pragma once
/// The pings an agent sent and has not had the answer of.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "ivy/Agent.h"

namespace ivy {

class Pings {
public:
    /// A ping to peer_id: its id.
    long add(std::uint64_t peer_id, PongCallback on_pong) {
        const long id = next_id_++;
        pending_[id] = Pending{peer_id, std::move(on_pong), std::chrono::steady_clock::now()};
        return id;
    }
    /// A Pong from peer_id: the callback of that ping and its round trip,
    /// once; nothing for a ping we did not send to that peer.
    std::optional<std::pair<PongCallback, std::chrono::microseconds>> answer(long id, std::uint64_t peer_id) {
        auto found = pending_.find(id);
        if (found == pending_.end() || found->second.peer_id != peer_id)
            return std::nullopt;
        auto done = std::make_pair(std::move(found->second.callback),
                                   std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - found->second.sent));
        pending_.erase(found);
        return done;
    }
    /// The peer left: its pings are never answered.
    void forget(std::uint64_t peer_id) {
        std::erase_if(pending_, [peer_id](const auto& p) { return p.second.peer_id == peer_id; });
    }
    void clear() { pending_.clear(); }

private:
    struct Pending {
        std::uint64_t peer_id;
        PongCallback callback;
        std::chrono::steady_clock::time_point sent;
    };
    std::map<long, Pending> pending_;
    long next_id_ = 1;
};

}  // namespace ivy
