/*
 * Decides which connections an agent makes, holds, retires and closes for each peer, without
 * touching a socket or reading a clock. Events come in as calls with the time; they change the
 * links (one per connection) and the records (one per peer), and append to decisions_, which
 * take() hands over to be carried out. A connection goes through accepted() or dial(), then
 * started(), ended() and closed(); settle() chooses the one that carries our lines when a peer has
 * several. tick() does what depends on time alone, and next_deadline() tells when it is due.
 */
#include "ivy/Peers.h"

#include <algorithm>

#include "ivy/Address.h"

namespace ivy {

Peers::Peers(std::string own_agent_id) : own_id_(std::move(own_agent_id)) {}

// ---------------------------------------------------------------- records

Peers::Record& Peers::new_record(std::uint32_t ip, std::uint16_t port, std::string_view name, bool keyed) {
    // Peer 0 means "no peer" in a link, so the ids given here must never be 0.
    const std::uint64_t id = next_peer_++;
    auto made = std::make_shared<Record>();
    records_.emplace(id, made);
    Record& r = *made;
    r.info.id = id;
    r.info.name = std::string(name);
    r.info.host = host_text(ip);
    r.info.port = port;
    r.ip = ip;
    r.keyed = keyed;
    // Only a keyed record is found by its address. A second record at the same address stays
    // unkeyed until depart() passes the address on to it.
    if (keyed)
        by_address_[Address{ip, port}] = id;
    return r;
}

Peers::Record* Peers::record(std::uint64_t id) {
    auto found = records_.find(id);
    return found == records_.end() ? nullptr : found->second.get();
}

const Peers::Record* Peers::record(std::uint64_t id) const {
    auto found = records_.find(id);
    return found == records_.end() ? nullptr : found->second.get();
}

Peers::Record* Peers::keyed_record(std::uint32_t ip, std::uint16_t port) {
    auto found = by_address_.find(Address{ip, port});
    return found == by_address_.end() ? nullptr : record(found->second);
}

// The first connection attached carries our lines at once; a later one changes that only through
// settle().
void Peers::attach(Link& link, ConnectionId c, Record& r) {
    link.peer = r.info.id;
    r.links.push_back(c);
    if (!r.active)
        r.active = c;
}

void Peers::dial(std::uint32_t ip, std::uint16_t port, std::string_view agent_id, std::string_view name, PeerTime now) {
    Record& r = new_record(ip, port, name, true);
    r.info.agent_id = std::string(agent_id);
    by_agent_id_[r.info.agent_id] = r.info.id;
    // The connection has its id before a socket exists: the decision carries it, and later events
    // about the dial name it.
    const ConnectionId c = next_connection_++;
    Link& link = links_[c];
    link.ip = ip;
    link.outgoing = true;
    link.opened = now;
    attach(link, c, r);
    // Room is made before c is inserted, so the new dial cannot be the one evicted and the set
    // never exceeds its limit.
    make_room(handshakes_.dialling, dial_limit, now);
    handshakes_.dialling.insert(c);
    decisions_.connect.push_back(PeerDecisions::Dial{c, ip, port, std::string(agent_id), std::string(name)});
}

void Peers::make_room(std::set<ConnectionId>& handshaking, std::size_t limit, PeerTime now) {
    while (handshaking.size() >= limit) {
        // Ids are given in increasing order and the set is sorted, so the first is the oldest
        // handshake.
        const ConnectionId oldest = *handshaking.begin();
        ++handshakes_.evicted;
        // A dial decided in this same batch is not made at all.
        auto& dials = decisions_.connect;
        const auto pending = std::find_if(dials.begin(), dials.end(),
                                          [oldest](const PeerDecisions::Dial& d) { return d.connection == oldest; });
        if (pending != dials.end())
            dials.erase(pending);
        else
            decisions_.close.push_back(oldest);
        // Handled here as if the connection had ended without a Bye. This also takes it out of the
        // set, without which the loop would not end.
        closed(oldest, false, now);
    }
}

void Peers::dial_expected(PeerTime now) {
    // The addresses are collected first because the loop below erases from expected_.
    std::vector<Address> due;
    for (const auto& [address, e] : expected_)
        if (e.due <= now)
            due.push_back(address);
    for (const Address& address : due) {
        const Expected e = std::move(expected_.at(address));
        expected_.erase(address);
        // While the entry waited, the agent or its address may have become known through a
        // connection it made; a dial would then only duplicate it.
        if (by_agent_id_.count(e.agent_id) == 0 && by_address_.count(address) == 0)
            dial(address.first, address.second, e.agent_id, e.name, now);
    }
}

void Peers::depart(std::uint64_t id) {
    Record* r = record(id);
    if (r == nullptr)
        return;
    // Only a peer whose arrival was told has its departure told, so the two come in pairs.
    if (r->announced)
        decisions_.departed.push_back(r->info);
    // Copied now, as the record may be destroyed by the erase below while the address is still
    // needed.
    const Address address{r->ip, r->info.port};
    auto keyed = by_address_.find(address);
    const bool held_address = keyed != by_address_.end() && keyed->second == id;
    if (held_address)
        by_address_.erase(keyed);
    // The id may have been taken over by another record; only an entry that points to this one is
    // removed.
    if (auto known = by_agent_id_.find(r->info.agent_id); known != by_agent_id_.end() && known->second == id)
        by_agent_id_.erase(known);
    pending_.erase(id);
    records_.erase(id);
    if (!held_address)
        return;
    // A claim served as a peer of its own at that address may be the peer
    // itself, restarted: from now on its datagrams find it.
    for (auto& [other_id, other] : records_)
        if (!other->keyed && other->ip == address.first && other->info.port == address.second) {
            other->keyed = true;
            by_address_[address] = other_id;
            break;
        }
}

// Meets the agent whose datagram came while the old peer still held the address. Nothing happens
// while another record holds it; the entry then stays for a later departure.
void Peers::act_on_deferred(const Address& address, PeerTime now) {
    auto found = deferred_.find(address);
    if (found == deferred_.end() || by_address_.count(address) != 0)
        return;
    const Deferred d = std::move(found->second);
    deferred_.erase(found);
    if (by_agent_id_.count(d.agent_id) == 0)
        dial(address.first, address.second, d.agent_id, d.name, now);
}

// ---------------------------------------------------------------- events

void Peers::datagram(std::uint32_t ip, std::uint16_t port, std::string_view agent_id, std::string_view name,
                     PeerTime now) {
    ++version_;
    // Datagrams that carry no id, our own id or that of an agent already met change nothing, so
    // repeats are harmless.
    if (agent_id.empty() || agent_id == own_id_ || by_agent_id_.count(std::string(agent_id)) != 0)
        return;
    const Address address{ip, port};
    // A repeated datagram must not push the due time back, or a peer that announces itself often
    // would never be dialled.
    if (auto e = expected_.find(address); e != expected_.end() && e->second.agent_id == agent_id)
        return;
    if (Record* r = keyed_record(ip, port)) {
        if (r->info.agent_id.empty()) {
            // Met already, on a connection it made.
            r->info.agent_id = std::string(agent_id);
            by_agent_id_[r->info.agent_id] = r->info.id;
            // With the agent id known, the rule between two connections of this peer can at last
            // be applied.
            settle(*r, now);
            return;
        }
        // Another agent id at the same address and port: the peer
        // restarted. Met at once when the old one is gone, else once it is.
        if (!r->links.empty()) {
            // One entry per address: if several agent ids come while the old peer is connected,
            // the last one is met.
            deferred_[Address{ip, port}] = Deferred{std::string(agent_id), std::string(name)};
            return;
        }
        depart(r->info.id);
    }
    const bool may_have_heard_us = last_announce_ && now - *last_announce_ < heard_window;
    if (may_have_heard_us) {
        // It may be connecting to us: its connection names it (started).
        const auto wait = own_id_ < agent_id ? dial_wait_first : 2 * dial_wait_first;
        expected_[address] = Expected{std::string(agent_id), std::string(name), now + wait};
        return;
    }
    dial(ip, port, agent_id, name, now);
}

void Peers::announced(PeerTime now) { last_announce_ = now; }

ConnectionId Peers::accepted(std::uint32_t ip, PeerTime now) {
    ++version_;
    const ConnectionId c = next_connection_++;
    Link& link = links_[c];
    link.ip = ip;
    link.opened = now;
    make_room(handshakes_.greeting, accept_limit, now);
    // Until started() names a port, the link has no peer. It is kept here because it may turn out
    // to be the other half of a pair whose first half ended.
    unidentified_.insert(c);
    handshakes_.greeting.insert(c);
    return c;
}

// Finds a connection that serves the peer: its list of expressions is complete and it is not
// retired. Held connections are not in links, so they are never found here.
const Peers::Link* Peers::established(const Record& r) const {
    for (const ConnectionId other : r.links) {
        const Link& link = links_.at(other);
        if (link.ended && !link.retiring)
            return &link;
    }
    return nullptr;
}

// A held connection knows its peer but is not among the peer's links, so settle() ignores it and
// it cannot carry our lines. It leaves this state through release_held(), when the serving
// connection ends, or through tick(), when retire_grace has passed.
void Peers::hold(ConnectionId c, Link& link, Record& r, Hold kind, std::uint16_t port, std::string_view name,
                 PeerTime now) {
    link.hold = kind;
    link.peer = r.info.id;
    link.held_since = now;
    link.claimed_name = std::string(name);
    link.claimed_port = port;
    r.held.push_back(c);
    held_.insert(c);
    decisions_.hold.push_back(c);
}

Peers::Named Peers::started(ConnectionId c, std::uint16_t port, std::string_view name, PeerTime now) {
    ++version_;
    auto found = links_.find(c);
    // A second start, or one on a connection already forgotten, must not attach the link again.
    if (found == links_.end() || found->second.started)
        return Named::again;
    Link& link = found->second;
    link.started = true;
    if (link.outgoing) {
        // dial() attached the record, so it exists as long as the link does; only the name may be
        // news.
        Record& r = *record(link.peer);
        r.info.name = std::string(name);
        settle(r, now);
        return Named::greet;
    }
    unidentified_.erase(c);
    Record* r = keyed_record(link.ip, port);
    if (r != nullptr && r->pending) {
        if (std::find(r->may_adopt.begin(), r->may_adopt.end(), c) != r->may_adopt.end()) {
            // The other half of a pair whose first half just ended.
            r->pending = false;
            r->may_adopt.clear();
            pending_.erase(r->info.id);
        } else {
            // Opened after the end: the peer restarted on the same port.
            depart(r->info.id);
            r = nullptr;
        }
    }
    // c is identified now, so no other departed peer may go on waiting for it; depart_due() below
    // ends a wait this leaves without candidates.
    drop_adoption_candidate(c);
    bool retired_claim = false;
    if (r != nullptr) {
        if (const Link* served = established(*r)) {
            // A twin is the peer's half of a simultaneous start, possible only if we made the
            // serving connection and know the agent id to compare. With own id "a" and peer "b"
            // ours wins and c is retired; with own id "c" and peer "b" c is held as a twin.
            // Anything else is held as a successor.
            const bool twin = served->outgoing && !r->info.agent_id.empty();
            if (!(twin && own_id_ < r->info.agent_id)) {
                // It would displace the connection that serves the peer:
                // held, unread, until that peer ends that connection.
                hold(c, link, *r, twin ? Hold::Twin : Hold::Successor, port, name, now);
                return Named::greet;
            }
            // Our connection wins the pair: this one is retired as in a
            // simultaneous start (settle below).
            retired_claim = true;
        }
    }
    if (r == nullptr)
        r = &new_record(link.ip, port, name, true);
    if (auto e = expected_.find(Address{link.ip, port}); e != expected_.end()) {
        // The sender of a datagram we waited on: its agent id is known.
        if (r->info.agent_id.empty() && by_agent_id_.count(e->second.agent_id) == 0) {
            r->info.agent_id = e->second.agent_id;
            by_agent_id_[r->info.agent_id] = r->info.id;
        }
        expected_.erase(e);
    }
    // A claim about to be retired does not rename the peer being served.
    if (!retired_claim)
        r->info.name = std::string(name);
    // Set before settle(), which reads it to decide whether the kept connection must wait.
    link.later_claim = retired_claim;
    attach(link, c, *r);
    settle(*r, now);
    depart_due(now);
    return Named::greet;
}

void Peers::ended(ConnectionId c, PeerTime now) {
    ++version_;
    auto found = links_.find(c);
    // Without a peer the connection has not started, so the end of its list means nothing.
    if (found == links_.end() || found->second.peer == 0)
        return;
    found->second.ended = true;
    handshakes_.dialling.erase(c);
    handshakes_.greeting.erase(c);
    Record& r = *record(found->second.peer);
    settle(r, now);
    // The arrival is told once per record, however many of its connections complete.
    if (r.announced)
        return;
    r.announced = true;
    // The ready message goes where our lines go, if that connection has the
    // peer's whole list; else on the one that just completed.
    ConnectionId ready_on = c;
    if (r.active && links_.at(*r.active).ended && !links_.at(*r.active).retiring)
        ready_on = *r.active;
    if (links_.at(ready_on).retiring)
        ready_on = 0;
    // A ready_on of 0 says that no connection is to carry the ready message.
    decisions_.arrived.push_back(PeerDecisions::Arrival{r.info, ready_on});
}

void Peers::settle(Record& r, PeerTime now) {
    std::vector<ConnectionId> serving;
    for (const ConnectionId c : r.links)
        if (!links_.at(c).retiring)
            serving.push_back(c);
    // With a single connection left there is nothing to choose, whether or not its handshake is
    // complete.
    if (serving.size() == 1) {
        r.active = serving.front();
        return;
    }
    // Without the agent id the ids cannot be compared: the connections stay open side by side
    // until datagram() supplies it.
    if (serving.size() < 2 || r.info.agent_id.empty())
        return;
    // Keep the connection made by the agent with the smaller id.
    const bool ours_wins = own_id_ < r.info.agent_id;
    auto winner = std::find_if(serving.begin(), serving.end(), [this, ours_wins](ConnectionId c) {
        const Link& link = links_.at(c);
        return link.outgoing == ours_wins && link.started;
    });
    if (winner == serving.end() || !links_.at(*winner).ended) {
        // Until the rule decides, our lines go on a connection that has the
        // peer's whole list of expressions: matched against a list still
        // coming, a line sent as the peer arrives would reach nobody.
        if (r.active && !links_.at(*r.active).ended)
            for (const ConnectionId c : serving)
                if (links_.at(c).ended) {
                    r.active = c;
                    break;
                }
        return;
    }
    r.active = *winner;
    bool order_at_stake = false;
    // The others are retired only now that the winner has the peer's whole list, so our lines
    // always have a complete connection to move to.
    for (const ConnectionId c : serving)
        if (c != *winner) {
            Link& link = links_.at(c);
            // A claim retired on arrival carries nothing of the peer's
            // traffic; waiting for it would let a forged one stall the peer.
            order_at_stake = order_at_stake || !link.later_claim;
            retire(c, link, now);
        }
    if (order_at_stake)
        await_retired(*winner, links_.at(*winner), now);
}

// The kept connection is put on hold until the retired ones have closed, so that what the peer
// sent on them earlier is taken first. The flag keeps a second settle() from starting the wait
// over.
void Peers::await_retired(ConnectionId kept, Link& link, PeerTime now) {
    if (link.awaits_retired)
        return;
    link.awaits_retired = true;
    link.awaiting_since = now;
    awaiting_.insert(kept);
    decisions_.hold.push_back(kept);
}

// Lets the kept connection go on when no retired one is open any more, or when it has waited
// retire_grace, so that a retired connection that never closes cannot hold it up for good. Retired
// later claims do not count.
void Peers::release_awaiting(Record& r, PeerTime now) {
    bool retired_open = false;
    for (const ConnectionId c : r.links) {
        const Link& link = links_.at(c);
        retired_open = retired_open || (link.retiring && !link.later_claim);
    }
    for (const ConnectionId c : r.links) {
        Link& link = links_.at(c);
        if (!link.awaits_retired || (retired_open && now - link.awaiting_since < retire_grace))
            continue;
        link.awaits_retired = false;
        awaiting_.erase(c);
        decisions_.resume.push_back(c);
    }
}

// The link stays among the peer's links until closed(); settle() passes over retiring ones, so it
// is retired only once.
void Peers::retire(ConnectionId c, Link& link, PeerTime now) {
    link.retiring = true;
    link.retired_at = now;
    retiring_.insert(c);
    decisions_.retire.push_back(c);
}

bool Peers::unidentified_from(std::uint32_t ip) const {
    for (const ConnectionId c : unidentified_)
        if (links_.at(c).ip == ip)
            return true;
    return false;
}

void Peers::drop_adoption_candidate(ConnectionId c) {
    for (const std::uint64_t id : pending_) {
        Record& r = *record(id);
        std::erase(r.may_adopt, c);
    }
}

void Peers::closed(ConnectionId c, bool said_bye, PeerTime now) {
    ++version_;
    auto found = links_.find(c);
    if (found == links_.end())
        return;
    // Copied because the entry is erased at once, while the steps below still need its peer and
    // state.
    const Link link = found->second;
    links_.erase(found);
    unidentified_.erase(c);
    handshakes_.dialling.erase(c);
    handshakes_.greeting.erase(c);
    retiring_.erase(c);
    awaiting_.erase(c);
    drop_adoption_candidate(c);
    // A held connection never served the peer, so its end changes nothing but the list of those
    // waiting.
    if (link.hold != Hold::None) {
        held_.erase(c);
        if (Record* r = record(link.peer))
            std::erase(r->held, c);
        return;
    }
    if (link.peer == 0) {
        depart_due(now);  // a departure may have waited for this one only
        return;
    }
    Record& r = *record(link.peer);
    std::erase(r.links, c);
    if (r.active == c)
        r.active.reset();
    // Must come after c has left r.links, or the connection just closed would still count as a
    // retired one left open.
    if (link.retiring)
        release_awaiting(r, now);
    // Held connections come before settle() and departure: one of them may take over the peer or
    // its address.
    if (!r.held.empty() && established(r) == nullptr && release_held(r, said_bye, now))
        return;
    if (!r.links.empty()) {
        settle(r, now);
        return;
    }
    // An end without a Bye may be one half of a pair whose other half is accepted but not yet
    // named. The departure waits for the connections now open from that host; one opened later is
    // not a candidate and counts as a restart. With a Bye, or without candidates, the peer departs
    // at once.
    if (!said_bye && r.announced && unidentified_from(r.ip)) {
        r.pending = true;
        r.pending_since = now;
        r.may_adopt.clear();
        for (const ConnectionId u : unidentified_)
            if (links_.at(u).ip == r.ip)
                r.may_adopt.push_back(u);
        pending_.insert(r.info.id);
        return;
    }
    const Address address{r.ip, r.info.port};
    depart(r.info.id);
    act_on_deferred(address, now);
}

// Returns true when the peer has been dealt with, and false when closed() must go on as if nothing
// had been held.
bool Peers::release_held(Record& r, bool said_bye, PeerTime now) {
    // The connection that served the peer is gone: what waited for that
    // goes on, a twin as the peer's connection, a successor as a new peer.
    const std::vector<ConnectionId> waiting = std::move(r.held);
    r.held.clear();
    std::vector<ConnectionId> successors;
    for (const ConnectionId h : waiting) {
        Link& link = links_.at(h);
        held_.erase(h);
        const Hold kind = link.hold;
        link.hold = Hold::None;
        if (kind == Hold::Twin && said_bye) {
            // The peer leaves: its twin would only say Bye too.
            decisions_.close.push_back(h);
            // Forgotten here, so a later closed() for it finds no link and does nothing.
            links_.erase(h);
        } else if (kind == Hold::Twin) {
            attach(link, h, r);
            decisions_.resume.push_back(h);
        } else {
            link.peer = 0;
            successors.push_back(h);
        }
    }
    if (successors.empty()) {
        if (r.links.empty())
            return false;
        settle(r, now);
        return true;
    }
    if (!r.links.empty())
        return false;
    const Address address{r.ip, r.info.port};
    // The old peer departs first, which frees its address for the successors and puts its
    // departure into the decisions before their arrivals.
    depart(r.info.id);
    for (const ConnectionId h : successors) {
        Link& link = links_.at(h);
        // Tested for each successor: when two claim the same address, the first takes it and the
        // second gets an unkeyed record, which may inherit the address later.
        Record& fresh = keyed_record(address.first, address.second) == nullptr
                            ? new_record(link.ip, link.claimed_port, link.claimed_name, true)
                            : new_record(link.ip, link.claimed_port, link.claimed_name, false);
        attach(link, h, fresh);
        decisions_.resume.push_back(h);
    }
    return true;
}

void Peers::depart_due(PeerTime now) {
    // Collected first, since depart() erases from pending_ while it would be walked.
    std::vector<std::uint64_t> due;
    for (const std::uint64_t id : pending_) {
        const Record& r = *record(id);
        if (now - r.pending_since >= departure_grace || r.may_adopt.empty())
            due.push_back(id);
    }
    for (const std::uint64_t id : due) {
        const Record& r = *record(id);
        const Address address{r.ip, r.info.port};
        depart(id);
        act_on_deferred(address, now);
    }
}

void Peers::tick(PeerTime now) {
    ++version_;
    depart_due(now);
    dial_expected(now);
    std::vector<ConnectionId> silent;
    // Each set is sorted by id and so by age. The connections are only collected here because
    // closed() changes both sets.
    for (const auto* handshaking : {&handshakes_.dialling, &handshakes_.greeting})
        for (const ConnectionId c : *handshaking) {
            if (now - links_.at(c).opened < handshake_timeout)
                break;  // the rest are younger
            silent.push_back(c);
        }
    std::vector<ConnectionId> stale;
    // Only later claims are closed by time; for other retired connections it is the kept one that
    // stops waiting.
    for (const ConnectionId c : retiring_)
        if (links_.at(c).later_claim && now - links_.at(c).retired_at >= retire_grace)
            stale.push_back(c);
    for (const ConnectionId c : held_) {
        const Link& link = links_.at(c);
        if (now - link.held_since < retire_grace)
            continue;
        const Record* r = record(link.peer);
        // Written before the connection is closed, when its claimed name and port are forgotten.
        // The names come from the network, hence escaped().
        decisions_.reports.push_back("Ivy: " + escaped(link.claimed_name) + " at " + host_text(link.ip) + ":" +
                                     std::to_string(link.claimed_port) + " claims " +
                                     (r != nullptr ? escaped(r->info.name) : std::string("a peer")) +
                                     ", which is connected already: closed");
        stale.push_back(c);
    }
    // Gathered by peer first, because release_awaiting() erases from awaiting_.
    std::set<std::uint64_t> awaiting_peers;
    for (const ConnectionId c : awaiting_)
        awaiting_peers.insert(links_.at(c).peer);
    for (const std::uint64_t id : awaiting_peers)
        if (Record* r = record(id))
            release_awaiting(*r, now);
    if (!silent.empty())
        decisions_.reports.push_back("Ivy: closed " + std::to_string(silent.size()) +
                                     " connection(s) that did not complete their handshake within " +
                                     std::to_string(handshake_timeout.count() / 1000) + " s");
    if (handshakes_.evicted > 0)
        decisions_.reports.push_back("Ivy: closed " + std::to_string(handshakes_.evicted) +
                                     " connection(s) in their handshake to make room for newer ones (at most " +
                                     std::to_string(dial_limit) + " made and " + std::to_string(accept_limit) +
                                     " accepted at once)");
    // Reset before the closes below: these may let a deferred peer be dialled and evict another
    // handshake, which is then reported by the next tick.
    handshakes_.evicted = 0;
    for (const ConnectionId c : silent) {
        decisions_.close.push_back(c);
        closed(c, false, now);
    }
    for (const ConnectionId c : stale) {
        decisions_.close.push_back(c);
        closed(c, false, now);
    }
}

// An agent has at most one entry, its latest address. Its old entry is removed before the limit is
// tested, so a repeat finds room even in a full list; a new agent does not.
void Peers::unreachable(const PeerDecisions::Dial& dial) {
    std::erase_if(unreachable_, [&dial](const PeerDecisions::Dial& d) { return d.agent_id == dial.agent_id; });
    if (unreachable_.size() < unreachable_limit)
        unreachable_.push_back(dial);
}

void Peers::retry_unreachable(PeerTime now) {
    std::vector<PeerDecisions::Dial> retry;
    retry.swap(unreachable_);
    // Goes through datagram(), so agents met meanwhile are skipped and the usual waits apply.
    for (const auto& d : retry)
        datagram(d.ip, d.port, d.agent_id, d.name, now);
}

PeerDecisions Peers::take() {
    PeerDecisions out = std::move(decisions_);
    // A moved-from value need not be empty; without the reset, old decisions might be carried out
    // twice.
    decisions_ = PeerDecisions{};
    return out;
}

// ---------------------------------------------------------------- queries

std::shared_ptr<const Peer> Peers::peer_handle(ConnectionId c) const {
    auto found = links_.find(c);
    if (found == links_.end() || found->second.peer == 0)
        return nullptr;
    auto r = records_.find(found->second.peer);
    if (r == records_.end())
        return nullptr;
    // Shares ownership of the whole record but points at its info, so the handle stays valid after
    // the peer departs. The plain pointer of peer_of() holds only while the record exists.
    return std::shared_ptr<const Peer>(r->second, &r->second->info);
}

const Peer* Peers::peer_of(ConnectionId c) const {
    auto found = links_.find(c);
    if (found == links_.end() || found->second.peer == 0)
        return nullptr;
    const Record* r = record(found->second.peer);
    return r == nullptr ? nullptr : &r->info;
}

bool Peers::sends_on(ConnectionId c) const {
    auto found = links_.find(c);
    if (found == links_.end() || found->second.peer == 0 || found->second.retiring)
        return false;
    const Record* r = record(found->second.peer);
    return r != nullptr && r->active == c;
}

bool Peers::identified(ConnectionId c) const {
    auto found = links_.find(c);
    return found != links_.end() && found->second.started;
}

bool Peers::completed(ConnectionId c) const {
    auto found = links_.find(c);
    return found != links_.end() && found->second.ended;
}

bool Peers::is_retiring(ConnectionId c) const {
    auto found = links_.find(c);
    return found != links_.end() && found->second.retiring;
}

std::optional<ConnectionId> Peers::sending_connection(std::uint64_t peer_id) const {
    const Record* r = record(peer_id);
    if (r == nullptr || !r->active || links_.at(*r->active).retiring)
        return std::nullopt;
    return r->active;
}

// A peer whose departure is pending does not count as arrived, although the departure has not been
// told yet and may still be called off.
bool Peers::has_arrived(std::uint64_t peer_id) const {
    const Record* r = record(peer_id);
    return r != nullptr && r->announced && !r->pending;
}

std::vector<Peer> Peers::arrived_peers() const {
    std::vector<Peer> list;
    for (const auto& [id, r] : records_)
        if (r->announced && !r->pending)
            list.push_back(r->info);
    return list;
}

std::vector<ConnectionId> Peers::sending_connections() const {
    std::vector<ConnectionId> list;
    for (const auto& [id, r] : records_)
        if (r->active && !links_.at(*r->active).retiring)
            list.push_back(*r->active);
    return list;
}

// Has to name each condition tick() acts on: one left out would be handled only when something
// else causes a tick.
std::optional<PeerTime> Peers::next_deadline() const {
    std::optional<PeerTime> soonest;
    auto consider = [&soonest](PeerTime t) {
        if (!soonest || t < *soonest)
            soonest = t;
    };
    for (const std::uint64_t id : pending_) {
        const Record& r = *record(id);
        // With no candidate left the departure is due already, so a time in the past is given.
        consider(r.may_adopt.empty() ? r.pending_since : r.pending_since + departure_grace);
    }
    for (const auto* handshaking : {&handshakes_.dialling, &handshakes_.greeting})
        if (!handshaking->empty())
            consider(links_.at(*handshaking->begin()).opened + handshake_timeout);
    for (const auto& [address, e] : expected_)
        consider(e.due);
    if (handshakes_.evicted > 0)
        consider(PeerTime{});
    for (const ConnectionId c : retiring_)
        if (links_.at(c).later_claim)
            consider(links_.at(c).retired_at + retire_grace);
    for (const ConnectionId c : held_)
        consider(links_.at(c).held_since + retire_grace);
    for (const ConnectionId c : awaiting_)
        consider(links_.at(c).awaiting_since + retire_grace);
    return soonest;
}

std::string Peers::who(ConnectionId c) const {
    auto found = links_.find(c);
    if (found == links_.end())
        return "a peer";
    // The name and port are known only once the connection has a peer; before that, the host alone
    // has to do.
    if (const Peer* p = peer_of(c))
        return escaped(p->name) + " at " + p->host + ":" + std::to_string(p->port);
    return "a peer at " + host_text(found->second.ip);
}

}  // namespace ivy
