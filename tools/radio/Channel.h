#pragma once
/// One direction of a simulated radio channel: bytes put on the line at
/// its rate, some lost or damaged on the way, delivered after a latency.
///
/// The line carries baud / 10 bytes a second (8 data bits, a start and a
/// stop bit): a byte sent while the line is busy waits for it. On the way:
///
/// - outages: a byte whose time on the line falls inside an outage is
///   dropped;
/// - dropped bursts: before each byte, with probability `drop_rate`, a burst
///   begins that drops that byte and the next ones, 1 to `burst_length`
///   bytes in all (uniform);
/// - byte errors: each byte not dropped is damaged with probability
///   `byte_error_rate` (one to eight of its bits flipped, never none);
/// - latency: a byte arrives `latency` seconds after its time on the line,
///   plus a jitter drawn for each run of bytes sent together, uniform in
///   0..`jitter`; bytes never overtake each other.
///
/// Which bytes are dropped and damaged depends only on the seed and the
/// bytes' order, so a run repeats; the jitter has a random stream of its
/// own. Times are seconds on the caller's monotonic clock. Pure.

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Channel {

struct settings {
    long baud = 57600;
    double byte_error_rate = 0;
    double drop_rate = 0;
    int burst_length = 1;
    double latency = 0;  ///< seconds
    double jitter = 0;   ///< seconds
    /// (start, length) in seconds of the caller's clock.
    std::vector<std::pair<double, double>> outages;
};

struct totals {
    std::int64_t sent = 0;       ///< bytes given to the channel
    std::int64_t carried = 0;    ///< bytes delivered, damaged ones included
    std::int64_t corrupted = 0;  ///< bytes delivered damaged
    std::int64_t dropped = 0;    ///< bytes lost (bursts and outages)
};

class channel {
public:
    /// Errors::InvalidArgument for a baud of 0 or less, a rate outside 0..1,
    /// a burst length below 1, a negative latency or jitter.
    channel(settings s, std::uint64_t seed);

    /// Bytes handed to the line at `now`.
    void send(std::string_view bytes, double now);
    /// The bytes that have arrived by `now`, in order.
    std::string receive(double now);
    /// When the next byte arrives, if any is on the way.
    std::optional<double> next_arrival() const;
    /// Bytes on the way (waiting for the line or in flight).
    std::size_t in_flight() const { return queue_.size(); }
    /// An outage from `start` for `length` seconds.
    void add_outage(double start, double length);

    const totals& counts() const { return totals_; }
    /// Seconds one byte takes on the line.
    double byte_time() const { return byte_time_; }

private:
    bool in_outage(double t) const;

    settings settings_;
    double byte_time_;
    std::mt19937_64 damage_;
    std::mt19937_64 delay_;
    double line_free_ = 0;
    double last_arrival_ = 0;
    int burst_left_ = 0;
    std::deque<std::pair<double, char>> queue_;
    totals totals_;
};

}  // namespace Channel
