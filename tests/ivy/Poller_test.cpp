#include "ivy/Poller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace {

using ivy::Traffic;

/// What one dispatch of the loop's source found ready: key to events.
using Found = std::map<std::uint64_t, std::uint32_t>;

/// A main loop's source that hands the poller's readiness to the test, as
/// the agent's does.
struct TestSource {
    GSource source;
    ivy::Poller* poller;
    Found* found;
};

gboolean no_prepare(GSource*, gint* timeout) {
    *timeout = 0;
    return FALSE;
}

gboolean record_ready(GSource* source, GSourceFunc, gpointer) {
    auto* s = reinterpret_cast<TestSource*>(source);
    std::array<epoll_event, ivy::ready_batch> room;
    for (const epoll_event& e : s->poller->ready(room)) {
        const std::uint64_t key = e.data.u64;
        (*s->found)[key] |= e.events;
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs test_funcs = {no_prepare, nullptr, record_ready, nullptr, nullptr, nullptr};

/// A socket pair: the poller watches one end, the test writes on the other.
struct Pair {
    std::array<int, 2> ends{-1, -1};
    std::uint32_t watched = 0;

    Pair() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()) != 0)
            throw std::runtime_error("socketpair");
    }
    ~Pair() {
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
    }
    int ours() const { return ends[0]; }
    void poke() const { ASSERT_EQ(::send(ends[1], "x", 1, MSG_NOSIGNAL), 1); }
    void hang_up() {
        close(ends[1]);
        ends[1] = -1;
    }
};

class PollerTest : public testing::Test {
protected:
    GMainContext* context = g_main_context_new();
    ivy::Poller poller;
    GSource* source = nullptr;
    Found found;

    ~PollerTest() override {
        if (source != nullptr)
            detach();
        g_main_context_unref(context);
    }
    void attach() {
        source = g_source_new(&test_funcs, sizeof(TestSource));
        auto* s = reinterpret_cast<TestSource*>(source);
        s->poller = &poller;
        s->found = &found;
        poller.attach(source);
        g_source_attach(source, context);
    }
    void detach() {
        poller.detach();
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
    /// What is ready now, as the loop's dispatch finds it (or, detached,
    /// as ready() alone does).
    Found ready_now() {
        found.clear();
        if (source != nullptr) {
            g_main_context_iteration(context, FALSE);
        } else {
            std::array<epoll_event, ivy::ready_batch> room;
            for (const epoll_event& e : poller.ready(room)) {
                const std::uint64_t key = e.data.u64;
                found[key] |= e.events;
            }
        }
        return found;
    }
    /// True when p's descriptor is in the poller's epoll set (as key, for
    /// events: asked by changing it to what it is).
    bool in_epoll_set(const Pair& p, std::uint64_t key, std::uint32_t events) const {
        epoll_event e{};
        e.events = events;
        e.data.u64 = key;
        return epoll_ctl(poller.fd(), EPOLL_CTL_MOD, p.ours(), &e) == 0;
    }
    void watch(Pair& p, std::uint64_t key, std::uint32_t events, Traffic traffic = Traffic::busy) {
        poller.watch(p.ours(), key, events, p.watched, traffic);
        ASSERT_EQ(p.watched, events);
    }
};

TEST_F(PollerTest, DetachedEverythingIsInTheEpollSet) {
    Pair busy, rare;
    watch(busy, 1, ivy::watch_in);
    watch(rare, 2, ivy::watch_in, Traffic::rare);
    EXPECT_FALSE(poller.direct());
    EXPECT_TRUE(ready_now().empty());
    busy.poke();
    rare.poke();
    EXPECT_EQ(ready_now(), (Found{{1, EPOLLIN}, {2, EPOLLIN}}));
}

TEST_F(PollerTest, AFewBusyDescriptorsArePolledByTheLoopDirectly) {
    attach();
    Pair a, b, rare;
    watch(a, 1, ivy::watch_in);
    watch(b, 2, ivy::watch_in);
    watch(rare, 3, ivy::watch_in, Traffic::rare);
    EXPECT_TRUE(poller.direct());
    EXPECT_FALSE(in_epoll_set(a, 1, ivy::watch_in));
    EXPECT_TRUE(in_epoll_set(rare, 3, ivy::watch_in));
    EXPECT_TRUE(ready_now().empty());
    b.poke();
    EXPECT_EQ(ready_now(), (Found{{2, EPOLLIN}}));
    rare.poke();
    EXPECT_EQ(ready_now(), (Found{{2, EPOLLIN}, {3, EPOLLIN}}));
    // Writable, and what changed as it is watched for more.
    watch(a, 1, ivy::watch_in | ivy::watch_out);
    EXPECT_EQ(ready_now(), (Found{{1, EPOLLOUT}, {2, EPOLLIN}, {3, EPOLLIN}}));
}

TEST_F(PollerTest, ADescriptorWatchedForNothingIsNotReportedEvenHungUp) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "detached");
        if (attached)
            attach();
        Pair p;
        watch(p, 7, ivy::watch_in);
        p.hang_up();
        EXPECT_EQ(ready_now().count(7), 1u);
        watch(p, 7, 0);
        EXPECT_TRUE(ready_now().empty());
        watch(p, 7, ivy::watch_in);  // back: reported again
        EXPECT_EQ(ready_now().count(7), 1u);
        watch(p, 7, 0);
        if (attached)
            detach();
    }
}

TEST_F(PollerTest, PastTheLimitAllGoToTheEpollSetAndComeBackAtHalf) {
    attach();
    std::vector<std::unique_ptr<Pair>> pairs;
    auto add = [&] {
        pairs.push_back(std::make_unique<Pair>());
        watch(*pairs.back(), pairs.size(), ivy::watch_in);
    };
    auto all_reported = [&] {
        Found every;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            pairs[i]->poke();
            every[i + 1] = EPOLLIN;
        }
        const Found got = ready_now();
        for (const auto& p : pairs) {  // drained: quiet again
            char buffer[16];
            while (::recv(p->ours(), buffer, sizeof buffer, 0) > 0) {
            }
        }
        return got == every;
    };
    for (std::size_t i = 0; i < ivy::direct_limit; ++i)
        add();
    EXPECT_TRUE(poller.direct());
    EXPECT_TRUE(all_reported());
    EXPECT_FALSE(in_epoll_set(*pairs.front(), 1, ivy::watch_in));
    add();
    EXPECT_FALSE(poller.direct());
    EXPECT_TRUE(in_epoll_set(*pairs.front(), 1, ivy::watch_in));
    EXPECT_TRUE(all_reported());
    // Down to more than half: still in the set, so that a count about the
    // limit does not move them back and forth.
    while (pairs.size() > ivy::direct_limit / 2 + 1) {
        watch(*pairs.back(), pairs.size(), 0);
        pairs.pop_back();
    }
    EXPECT_FALSE(poller.direct());
    EXPECT_TRUE(all_reported());
    watch(*pairs.back(), pairs.size(), 0);
    pairs.pop_back();
    EXPECT_TRUE(poller.direct());
    EXPECT_FALSE(in_epoll_set(*pairs.front(), 1, ivy::watch_in));
    EXPECT_TRUE(all_reported());
    // Gone and come back, a descriptor watched anew is reported.
    add();
    EXPECT_TRUE(all_reported());
    detach();
    EXPECT_FALSE(poller.direct());
    EXPECT_TRUE(in_epoll_set(*pairs.front(), 1, ivy::watch_in));
    EXPECT_TRUE(ready_now().empty());
    pairs.front()->poke();
    EXPECT_EQ(ready_now(), (Found{{1, EPOLLIN}}));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        watch(*pairs[i], i + 1, 0);
}

}  // namespace
