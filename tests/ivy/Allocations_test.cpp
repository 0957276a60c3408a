// The round trip of a line between two agents makes no heap allocation once
// it has run a while: every operator new of this test program is counted.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "PrivatePort.h"
#include "ivy/Agent.h"

namespace {

std::atomic<std::size_t> allocations{0};

void* allocate(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Groups = std::vector<std::string>;

// A sanitizer's runtime has allocators of its own around ours: the count is
// what a plain build does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

TEST(Allocations, NonePerRoundTripInTheSteadyState) {
    if (sanitized)
        GTEST_SKIP() << "counted in plain builds only";
    GMainContext* context = g_main_context_new();
    test_support::PrivatePort reserved;
    long pongs = 0;
    {
        ivy::Agent a("A", {}, {}, context), b("B", {}, {}, context);
        // B answers each ping with a pong, A each pong with the next ping:
        // the lines are short, the groups' strings kept.
        b.bind("^ping (.*)", [&b](const ivy::Peer&, const Groups&) { b.send("pong 1"); });
        a.bind("^pong (.*)", [&a, &pongs](const ivy::Peer&, const Groups&) {
            ++pongs;
            a.send("ping 1");
        });
        a.start(reserved.bus());
        b.start(reserved.bus());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((a.peers().empty() || b.peers().empty() || a.send("ping 1") == 0) &&
               std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, FALSE);
        auto run_until = [&](long count) {
            while (pongs < count && std::chrono::steady_clock::now() < deadline)
                g_main_context_iteration(context, TRUE);
        };
        run_until(2000);  // warm: queues, buffers and group sets have grown
        const std::size_t before = allocations.load();
        run_until(4000);
        const std::size_t made = allocations.load() - before;
        ASSERT_GE(pongs, 4000);
        EXPECT_EQ(made, 0u) << "allocations over 2000 round trips";
        a.stop();
        b.stop();
    }
    g_main_context_unref(context);
}

}  // namespace
