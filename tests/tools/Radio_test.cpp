/*
 * Checks a simulated serial line that delays, damages and drops bytes. No real clock is involved:
 * send() takes the time of sending in seconds, and receive() hands over, once, the bytes that have
 * arrived by the time it is given. The seed passed to the constructor fixes the damage and losses,
 * so the statistical checks give the same result on each run. counts() keeps totals apart from the
 * bytes, which a receive() uses up.
 */
#include "radio/Channel.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/Errors.h"

namespace {

Channel::settings at(long baud) {
    Channel::settings s;
    s.baud = baud;
    return s;
}

/// Everything the channel delivers once the line is quiet.
std::string drain(Channel::channel& c) { return c.receive(1e9); }

// At 57600 baud ten bits a byte give 5760 bytes a second, or about 0.174 ms each. The last byte
// but one is thus in by 0.99983 s, which is why a read at 0.999999 s leaves exactly one. The
// tolerance of 1 and the extra 1e-9 allow for rounding at the edges.
TEST(RadioChannel, TheLineCarriesTenBitsAByteAtItsBaud) {
    Channel::channel c(at(57600), 1);
    const std::string bytes(5760, 'x');
    c.send(bytes, 0.0);
    // One second of line for 5760 bytes: the last arrives at 1.0 s.
    EXPECT_NEAR(*c.next_arrival(), 10.0 / 57600, 1e-12);
    const std::string by_half = c.receive(0.5);
    EXPECT_NEAR(static_cast<double>(by_half.size()), 2880, 1);
    EXPECT_EQ(c.receive(0.999999).size() + by_half.size(), 5759u);
    EXPECT_EQ(c.receive(1.0 + 1e-9).size(), 1u);
    EXPECT_EQ(c.counts().carried, 5760);
    // A byte sent once the line is free goes at once.
    c.send("y", 5.0);
    EXPECT_NEAR(*c.next_arrival(), 5.0 + 10.0 / 57600, 1e-9);
}

// Bytes are about 1 ms apart while jitter reaches 50 ms, so independent delays would shuffle them.
// The 200 values are distinct, which makes a swap visible in the final comparison.
TEST(RadioChannel, LatencyDelaysAndJitterNeverReorders) {
    Channel::settings s = at(9600);
    s.latency = 0.2;
    s.jitter = 0.05;
    Channel::channel c(s, 3);
    std::string sent;
    for (int i = 0; i < 200; ++i) {
        const std::string chunk(1, static_cast<char>(i));
        sent += chunk;
        c.send(chunk, i * 0.001);
    }
    // Jitter only adds to the delay: the first byte needs at least the latency and its own 1.04 ms
    // on the line, so nothing is there at 0.2 s.
    EXPECT_GE(*c.next_arrival(), 0.2 + 10.0 / 9600);
    EXPECT_EQ(c.receive(0.2), "");
    EXPECT_EQ(drain(c), sent);
}

TEST(RadioChannel, ByteErrorsAtTheirRateDamageEachByteTheyHit) {
    Channel::settings s = at(115200);
    s.byte_error_rate = 0.01;
    Channel::channel c(s, 42);
    const std::string bytes(100000, '\x55');
    c.send(bytes, 0);
    const std::string got = drain(c);
    ASSERT_EQ(got.size(), bytes.size());
    long differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        differ += got[i] != bytes[i];
    EXPECT_EQ(differ, c.counts().corrupted) << "a damaged byte is never left as it was";
    // The mean is 100000 * 0.01 = 1000 and the standard deviation about 31, so 150 leaves nearly
    // five of them.
    EXPECT_NEAR(static_cast<double>(differ), 1000, 150);
    Channel::settings all = s;
    all.byte_error_rate = 1;
    // With every byte hit, a damage that could pick the old value, 1 chance in 256, would leave an
    // 'a' among 256 bytes more often than not.
    Channel::channel every(all, 1);
    every.send(std::string(256, 'a'), 0);
    EXPECT_EQ(drain(every).find('a'), std::string::npos);
}

TEST(RadioChannel, TheSameSeedGivesTheSameDamageAndAnotherSeedAnother) {
    Channel::settings s = at(57600);
    s.byte_error_rate = 0.05;
    s.drop_rate = 0.01;
    s.burst_length = 8;
    s.jitter = 0.01;
    // Sends the same 20000 bytes in pieces of the given size. substr shortens the last piece, 20
    // bytes when the size is 333.
    auto run = [&](std::uint64_t seed, int chunk) {
        Channel::channel c(s, seed);
        const std::string bytes(20000, 'z');
        for (std::size_t i = 0; i < bytes.size(); i += chunk)
            c.send(bytes.substr(i, chunk), i * 1e-4);
        return drain(c);
    };
    EXPECT_EQ(run(7, 10), run(7, 333)) << "which bytes suffer depends on their order, not on how they were sent";
    EXPECT_NE(run(7, 10), run(8, 10));
}

// An outage is a start and a length, both in seconds. The count is read before any receive(), so
// losses must be settled when bytes are sent.
TEST(RadioChannel, BurstsAndOutagesDropBytes) {
    Channel::settings s = at(10000);  // 1 ms a byte
    s.outages = {{0.1, 0.05}};
    Channel::channel c(s, 1);
    c.send(std::string(300, 'o'), 0);
    // Bytes on the line from 0.1 to 0.15 s: about 50 of them.
    EXPECT_NEAR(static_cast<double>(c.counts().dropped), 50, 1);
    EXPECT_EQ(drain(c).size() + c.counts().dropped, 300u);

    Channel::settings b = at(10000);
    b.drop_rate = 1;
    b.burst_length = 4;
    Channel::channel bursts(b, 1);
    bursts.send(std::string(100, 'b'), 0);
    EXPECT_EQ(drain(bursts), "");
    // A byte inside a burst is counted once: 100 lost bytes give 100, not four times as many.
    EXPECT_EQ(bursts.counts().dropped, 100);

    Channel::channel later(at(10000), 1);
    later.add_outage(1.0, 1.0);
    later.send("before", 0.5);
    later.send("during", 1.5);
    later.send("after", 2.5);
    EXPECT_EQ(drain(later), "beforeafter");
}

// Each change spoils one value of settings that are otherwise accepted elsewhere in these tests,
// so the exception can be put down to that value. The constructor must throw, before any byte is
// sent.
TEST(RadioChannel, SettingsOutOfRangeAreRefused) {
    for (auto change : std::vector<void (*)(Channel::settings&)>{
             [](Channel::settings& s) { s.baud = 0; }, [](Channel::settings& s) { s.byte_error_rate = 1.5; },
             [](Channel::settings& s) { s.drop_rate = -0.1; }, [](Channel::settings& s) { s.burst_length = 0; },
             [](Channel::settings& s) { s.latency = -1; }}) {
        Channel::settings s = at(9600);
        change(s);
        EXPECT_THROW(Channel::channel(s, 1), errors::InvalidArgument);
    }
}

}  // namespace
