#pragma once
/// Orders sent up a link until the aircraft shows it has them.
///
/// A radio drops bytes, and an order lost on the way leaves an aircraft
/// waiting for ever (an eight it never flies, an outcome that never comes).
/// The ground's orders come in groups: MOVE_WAYPOINT for the waypoints of a
/// task, then the JUMP_TO_BLOCK that starts it. The aircraft's NAV_STATUS
/// tells the block it is in, so a jump is confirmed by a NAV_STATUS of its
/// block heard after it was sent. A group whose jump is not confirmed
/// within 1 s is sent again, waypoints and jump in their order, at most 5
/// times in all; while its aircraft is silent (nothing heard for 3 s, an
/// outage) it waits, untried, and goes again once the aircraft is heard. A
/// new group for an aircraft replaces the one still waiting. A jump that
/// did arrive but whose block the aircraft left before any report of it
/// could be heard is sent again too (the aircraft flies that block once
/// more): the price of not losing orders, paid only when reports are lost
/// as well.
///
/// MOVE_WAYPOINT sent alone, with no jump after it, has nothing to confirm
/// it and is not sent again. Times are seconds of the caller's monotonic
/// clock. Pure.

#include <optional>
#include <string>
#include <vector>

#include "link/Link_map.h"

namespace Link_orders {

/// How long a jump may go unconfirmed before its group is sent again (1 s).
inline constexpr double confirm_seconds = 1.0;
/// How many times a group is sent in all before it is given up (5).
inline constexpr int most_sends = 5;

class book {
public:
    explicit book(const Link_map::map& served);

    /// A MOVE_WAYPOINT payload sent to `a`: part of the next jump's group.
    void moved(const Link_map::aircraft& a, std::string payload);
    /// A JUMP_TO_BLOCK payload to `block` sent to `a` at `now`: the group is
    /// complete and waits for its confirmation.
    void jumped(const Link_map::aircraft& a, int block, std::string payload, double now);
    /// A NAV_STATUS of `a` in `block`: confirms a waiting jump to that block.
    void heard_block(const Link_map::aircraft& a, int block);

    /// A group to send again, or one given up.
    struct due_group {
        const Link_map::aircraft* aircraft = nullptr;
        int block = 0;
        std::vector<std::string> payloads;  ///< waypoints, then the jump; empty when given up
        int send = 0;                       ///< which sending this is (2 for the first resend)
        bool given_up = false;
    };
    /// The groups due at `now`; `silent` tells which aircraft to leave
    /// waiting. A due group's clock starts again from `now`.
    std::vector<due_group> due(double now, const std::vector<bool>& silent);

    /// The aircraft's place in `silent` (the order of the map).
    std::size_t index_of(const Link_map::aircraft& a) const;

private:
    struct group {
        std::vector<std::string> moves;
        std::optional<std::string> jump;
        int block = 0;
        double sent_at = 0;
        int sends = 0;
    };
    std::vector<Link_map::aircraft> served_;
    std::vector<group> building_;  ///< waypoints since the last jump
    std::vector<std::optional<group>> waiting_;
};

}  // namespace Link_orders
