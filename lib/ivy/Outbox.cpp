/*
 * Counts, bounds and writes the bytes queued on an agent's connections, and turns a line into
 * frames for the peers whose expressions match it. send() walks the index, appends frames to each
 * connection and passes it to queued(), which recounts it and then drops it, flushes it or lists
 * it for flush_dirty(). total_ is right only if a change of a queue is followed by recount().
 * While sending_ is above zero, connections to drop are only marked and emptied; they are closed
 * when the outermost send() ends.
 */
#include "ivy/Outbox.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ivy/Agent.h"

namespace ivy {

namespace {

// Agents may live on several threads, each with its own context.
std::mutex& live_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<Outbox*>& live() {
    // Never destroyed: the exit handler may run after static destructors.
    static auto* outboxes = new std::vector<Outbox*>;
    return *outboxes;
}

// The lock is held throughout, so no outbox can be destroyed while it is being written. Each has a
// deadline of its own: three outboxes with stuck peers may take three times stop_flush_wait.
void flush_at_exit() {
    std::lock_guard<std::mutex> hold(live_lock());
    for (Outbox* o : live())
        o->flush_blocking(std::chrono::steady_clock::now() + stop_flush_wait);
}

}  // namespace

Outbox::Outbox(const ConnectionMap& all, std::function<std::string(const Connection&)> who,
               std::function<void(Connection&)> close)
    : all_(all), who_(std::move(who)), close_(std::move(close)) {
    static const bool registered = [] { return std::atexit(flush_at_exit) == 0; }();
    (void)registered;
    std::lock_guard<std::mutex> hold(live_lock());
    live().push_back(this);
}

// The lists must leave while index_ still exists; filed_ keeps their connections alive until then.
Outbox::~Outbox() {
    for (const ConnectionPtr& c : filed_)
        c->expressions.leave();
    std::lock_guard<std::mutex> hold(live_lock());
    std::erase(live(), this);
}

void Outbox::flush_blocking(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> waiting;
        for (const auto& [id, c] : all_) {
            if (!c->open() || c->queued() == 0)
                continue;
            if (!c->flush())
                c->drop_queue();  // gone: nothing more can be written
            if (c->queued() > 0)
                waiting.push_back(pollfd{c->fd(), POLLOUT, 0});
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (waiting.empty() || left <= 0)
            return;
        // The result is not needed: after a timeout, a signal or a writable socket the next round
        // tries each queue again and works out the time left anew.
        poll(waiting.data(), waiting.size(), static_cast<int>(left));
    }
}

// Only the difference since the last count goes into total_: with 100 counted, 150 queued and a
// total of 1000, it becomes 1150 and then 1050. A second call changes nothing.
void Outbox::recount(Connection& c) {
    total_ += c.queued();
    total_ -= c.notes.counted;
    c.notes.counted = c.queued();
}

void Outbox::drop(Connection& c, const std::string& why) {
    std::fprintf(stderr, "Ivy: %s%s\n", who_(c).c_str(), why.c_str());
    close_soon(c);
}

void Outbox::close_soon(Connection& c) {
    if (sending_ == 0) {
        close_(c);
        return;
    }
    // send() walks the index: the connection goes once it is done; nothing
    // more is queued for it meanwhile. Closing it now would run the
    // application's callbacks, which may change the index.
    if (c.stage() == Stage::dropping || !c.enter(Stage::dropping))
        return;
    // Emptied and counted at once, so that bound_total() sees these bytes gone during the same
    // send().
    c.drop_queue();
    recount(c);
    close_after_send_.push_back(c.shared_from_this());
}

void Outbox::bound_total() {
    // Peers that do not read may not take the memory of the process: the
    // one with most queued goes first.
    while (total_ > total_queue_limit) {
        // Searched anew for each drop, since close_ may change the map the walk goes over.
        Connection* biggest = nullptr;
        for (const auto& [id, other] : all_)
            if (other->open() && other->stage() != Stage::dropping &&
                (biggest == nullptr || other->queued() > biggest->queued()))
                biggest = other.get();
        if (biggest == nullptr)
            return;
        drop(*biggest, " does not read: dropped with " + std::to_string(biggest->queued()) +
                           " bytes queued (all peers together may hold " + std::to_string(total_queue_limit) + ")");
    }
}

void Outbox::queued(Connection& c) {
    if (!c.open() || c.stage() == Stage::dropping)
        return;
    if (c.stage() == Stage::shut) {
        // Retired: the pair goes on on its other connection.
        c.drop_queue();
        recount(c);
        return;
    }
    recount(c);
    if (c.queued() >= queue_limit) {
        drop(c, " does not read: dropped with " + std::to_string(c.queued()) + " bytes queued");
        return;
    }
    if (total_ > total_queue_limit) {
        bound_total();
        // c itself may have been the one with most queued; then it must be neither flushed nor
        // listed.
        if (!c.open() || c.stage() == Stage::dropping)
            return;
    }
    if (c.queued() >= flush_threshold && !c.waiting_to_write()) {
        flush(c);
        return;
    }
    if (!c.notes.dirty) {
        c.notes.dirty = true;
        dirty_.push_back(c.shared_from_this());
    }
}

void Outbox::flush(Connection& c) {
    if (!c.flush()) {
        close_soon(c);
        return;
    }
    recount(c);
}

void Outbox::flush_dirty() {
    if (dirty_.empty())
        return;
    std::vector<ConnectionPtr> now;
    // Taken out first, since a flush may close a connection and its callbacks may queue more: that
    // goes on the new list, for the next call.
    now.swap(dirty_);
    for (auto& c : now) {
        c->notes.dirty = false;
        if (c->open() && !c->waiting_to_write())
            flush(*c);
    }
    now.clear();
    if (dirty_.empty())
        dirty_.swap(now);  // its room is kept for the next time
}

int Outbox::match_and_queue(Connection& c, std::string_view line) {
    const Expressions::Result r = c.expressions.match(
        line, [&c](long id, const std::vector<std::string_view>& groups) { append_msg_frame(c.out(), id, groups); });
    if (r.over_budget) {
        drop(c, "'s expressions took more than the match budget of a line: dropped");
        return 0;
    }
    return r.matched;
}

void Outbox::file_peers(const Peers& pairing) {
    std::vector<ConnectionPtr> now;
    for (const ConnectionId id : pairing.sending_connections()) {
        auto found = all_.find(id);
        const Peer* peer = pairing.peer_of(id);
        if (found == all_.end() || peer == nullptr || !found->second->sendable())
            continue;
        Connection& c = *found->second;
        // A peer's rank is its id: peers are visited in the order met.
        if (!c.expressions.filed_in(index_, peer->id, &c))
            c.expressions.join(index_, peer->id, &c);
        now.push_back(found->second);
    }
    // The marks compare the two lists without a search: the old list's are cleared, the new list's
    // set, and an old connection left without one leaves the index.
    for (const ConnectionPtr& c : filed_)
        c->notes.filed = false;
    for (const ConnectionPtr& c : now)
        c->notes.filed = true;
    for (const ConnectionPtr& c : filed_)
        if (!c->notes.filed)
            c->expressions.leave();
    filed_ = std::move(now);
    // Both counters only grow, so the sum differs as soon as either moves.
    filed_at_ = pairing.version() + changes_;
}

int Outbox::send(std::string_view line, const Peers& pairing) {
    if (filed_at_ != pairing.version() + changes_)
        file_peers(pairing);
    int reached = 0;
    ++sending_;
    // The index hands each peer's expressions together: a peer's matches
    // are queued, and its budget reset, as the next peer's come.
    Connection* current = nullptr;
    bool skipping = false;
    int matched = 0;
    LineBudget budget(0);
    // Runs when the next peer's entries begin, and once after the walk for the last peer. A
    // skipped peer is not counted as reached, even if some of its expressions matched before its
    // budget was spent.
    auto finish = [&] {
        if (current != nullptr && !skipping && matched > 0) {
            ++reached;
            queued(*current);
        }
    };
    index_.visit(line, [&](const ExpressionIndex::Entry& entry) {
        auto* filed = static_cast<Connection*>(entry.owner);
        if (filed == nullptr)
            return;  // never: file_peers files connections
        Connection& c = *filed;
        if (&c != current) {
            finish();
            current = &c;
            matched = 0;
            skipping = !c.sendable();
            if (!skipping)
                budget = LineBudget(c.expressions.size());
        }
        if (skipping)
            return;
        const std::uint32_t limit = budget.limit();
        const Regex::Outcome outcome = entry.expression->regex.search_within(line, groups_, limit);
        if (outcome == Regex::Outcome::Match) {
            ++matched;
            append_msg_frame(c.out(), entry.expression->id, groups_);
        }
        if (!budget.spend(outcome, limit)) {
            drop(c, "'s expressions took more than the match budget of a line: dropped");
            skipping = true;
        }
    });
    finish();
    if (--sending_ == 0 && !close_after_send_.empty()) {
        std::vector<ConnectionPtr> later;
        // Moved to a local list because close_ may run callbacks that send again and fill the
        // member.
        later.swap(close_after_send_);
        for (auto& c : later)
            close_(*c);
    }
    return reached;
}

void Outbox::clear() {
    dirty_.clear();
    for (const ConnectionPtr& c : filed_)
        c->expressions.leave();
    filed_.clear();
    close_after_send_.clear();
    // All ones is a sum the counters do not reach in practice, so the next send() files the peers
    // again.
    filed_at_ = ~std::uint64_t{0};
    total_ = 0;
}

}  // namespace ivy
