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

Outbox::~Outbox() {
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
        poll(waiting.data(), waiting.size(), static_cast<int>(left));
    }
}

void Outbox::recount(Connection& c) {
    total_ += c.queued();
    total_ -= c.notes.counted;
    c.notes.counted = c.queued();
}

void Outbox::drop(Connection& c, const std::string& why) {
    std::fprintf(stderr, "Ivy: %s%s\n", who_(c).c_str(), why.c_str());
    if (sending_ == 0) {
        close_(c);
        return;
    }
    // send() walks the index: the connection goes once it is done; nothing
    // more is queued for it meanwhile.
    if (c.stage() == Stage::dropping || !c.enter(Stage::dropping))
        return;
    c.drop_queue();
    recount(c);
    close_after_send_.push_back(c.shared_from_this());
}

void Outbox::bound_total() {
    // Peers that do not read may not take the memory of the process: the
    // one with most queued goes first.
    while (total_ > total_queue_limit) {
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
        close_(c);
        return;
    }
    recount(c);
}

void Outbox::flush_dirty() {
    if (dirty_.empty())
        return;
    std::vector<ConnectionPtr> now;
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

void Outbox::build(const Peers& pairing) {
    for (auto& list : by_first_)
        list.clear();
    for (const ConnectionId id : pairing.sending_connections()) {
        auto found = all_.find(id);
        if (found == all_.end() || !found->second->sendable())
            continue;
        for (int first = 0; first < 256; ++first)
            if (!found->second->expressions.idle_for(first))
                by_first_[static_cast<std::size_t>(first)].push_back(found->second);
        if (!found->second->expressions.idle_for(-1))
            by_first_[256].push_back(found->second);
    }
    built_ = pairing.version() + changes_;
}

int Outbox::send(std::string_view line, const Peers& pairing) {
    if (built_ != pairing.version() + changes_)
        build(pairing);
    int reached = 0;
    ++sending_;
    for (const auto& c : by_first_[line.empty() ? 256 : static_cast<unsigned char>(line.front())]) {
        if (!c->sendable())
            continue;
        if (match_and_queue(*c, line) > 0) {
            ++reached;
            queued(*c);
        }
    }
    if (--sending_ == 0 && !close_after_send_.empty()) {
        std::vector<ConnectionPtr> later;
        later.swap(close_after_send_);
        for (auto& c : later)
            close_(*c);
    }
    return reached;
}

void Outbox::clear() {
    dirty_.clear();
    for (auto& list : by_first_)
        list.clear();
    close_after_send_.clear();
    built_ = ~std::uint64_t{0};
    total_ = 0;
}

}  // namespace ivy
