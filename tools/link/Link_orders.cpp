/*
 * Keeps, for each served aircraft, the waypoints gathered since its last jump and at most one
 * group awaiting confirmation. A jump moves the gathered group into the waiting slot, a report of
 * the same block empties the slot, and due hands back what must be sent again or given up. The
 * vectors run in parallel, so index_of gives the place in each of them.
 */
#include "link/Link_orders.h"

#include "errors/Errors.h"

namespace Link_orders {

book::book(const Link_map::map& served)
    : served_(served.served()), building_(served_.size()), waiting_(served_.size()) {}

std::size_t book::index_of(const Link_map::aircraft& a) const {
    for (std::size_t i = 0; i < served_.size(); ++i)
        if (served_[i].ac_id == a.ac_id)
            return i;
    throw errors::NotFound("Link_orders: aircraft '" + a.ac_id + "' is not served");
}

void book::moved(const Link_map::aircraft& a, std::string payload) {
    building_[index_of(a)].moves.push_back(std::move(payload));
}

void book::jumped(const Link_map::aircraft& a, int block, std::string payload, double now) {
    const std::size_t i = index_of(a);
    group g = std::move(building_[i]);
    building_[i] = {};
    g.jump = std::move(payload);
    g.block = block;
    g.sent_at = now;
    g.sends = 1;
    waiting_[i] = std::move(g);  // a new group replaces the one waiting
}

void book::heard_block(const Link_map::aircraft& a, int block) {
    std::optional<group>& w = waiting_[index_of(a)];
    if (w && w->block == block)
        w.reset();
}

std::vector<book::due_group> book::due(double now, const std::vector<bool>& silent) {
    std::vector<due_group> out;
    for (std::size_t i = 0; i < served_.size(); ++i) {
        std::optional<group>& w = waiting_[i];
        if (!w || now - w->sent_at < confirm_seconds)
            continue;
        if (i < silent.size() && silent[i])
            continue;  // an outage: wait for the aircraft
        // The jump itself counted as sending 1: sent at 10.0 and never confirmed, with due called
        // every second, it goes again at 11, 12, 13 and 14, and is given up at 15.
        if (w->sends >= most_sends) {
            out.push_back({&served_[i], w->block, {}, w->sends, true});
            w.reset();
            continue;
        }
        ++w->sends;
        w->sent_at = now;
        due_group d{&served_[i], w->block, w->moves, w->sends, false};
        d.payloads.push_back(*w->jump);
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace Link_orders
