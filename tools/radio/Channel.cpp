/*
 * Turns bytes into timed deliveries: send gives each byte its time on the line, drops or damages
 * some, and queues the rest with arrival times for receive to release. No clock is read here; time
 * comes in through the callers' arguments. Line occupancy, a running burst and the last arrival
 * carry over between sends.
 */
#include "radio/Channel.h"

#include <algorithm>

#include "errors/Errors.h"

namespace Channel {

namespace {
constexpr double bits_per_byte = 10.0;
}

channel::channel(settings s, std::uint64_t seed)
    : settings_(std::move(s)), damage_(seed), delay_(seed ^ 0x9e3779b97f4a7c15ULL) {
    if (settings_.baud <= 0)
        throw errors::InvalidArgument("radio: a baud rate above 0");
    // The negated range also refuses NaN, which fails both comparisons.
    for (double p : {settings_.byte_error_rate, settings_.drop_rate})
        if (!(p >= 0 && p <= 1))
            throw errors::InvalidArgument("radio: a rate is a probability, 0..1");
    if (settings_.burst_length < 1)
        throw errors::InvalidArgument("radio: a burst is at least 1 byte");
    if (!(settings_.latency >= 0) || !(settings_.jitter >= 0))
        throw errors::InvalidArgument("radio: latency and jitter are 0 or more");
    byte_time_ = bits_per_byte / static_cast<double>(settings_.baud);
}

bool channel::in_outage(double t) const {
    // Half-open: an outage (10, 5) hits t = 10 but not t = 15.
    for (const auto& [start, length] : settings_.outages)
        if (t >= start && t < start + length)
            return true;
    return false;
}

void channel::add_outage(double start, double length) { settings_.outages.emplace_back(start, length); }

void channel::send(std::string_view bytes, double now) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double jitter = settings_.jitter > 0 ? unit(delay_) * settings_.jitter : 0.0;
    for (char byte : bytes) {
        ++totals_.sent;
        // When the byte leaves the line: at 1000 baud, two bytes sent at 5 on an idle line get
        // 5.01 and 5.02.
        const double on_line = std::max(line_free_, now) + byte_time_;
        line_free_ = on_line;
        // Both draws are made for every byte: which bytes suffer depends on
        // their order alone.
        const double drop_draw = unit(damage_), damage_draw = unit(damage_);
        const std::uint64_t mask_draw = damage_();
        if (burst_left_ == 0 && drop_draw < settings_.drop_rate)
            burst_left_ = 1 + static_cast<int>(mask_draw % static_cast<std::uint64_t>(settings_.burst_length));
        // Bytes falling in an outage use up a running burst too.
        if (burst_left_ > 0 || in_outage(on_line)) {
            if (burst_left_ > 0)
                --burst_left_;
            ++totals_.dropped;
            continue;
        }
        if (damage_draw < settings_.byte_error_rate) {
            // Adding 1 keeps the mask in 1..255, since 0 would leave the byte unchanged yet
            // counted as corrupted.
            byte = static_cast<char>(byte ^ static_cast<char>(1 + (mask_draw >> 8) % 255));
            ++totals_.corrupted;
        }
        // Arrival times never decrease, so receive and next_arrival need only look at the queue's
        // front.
        const double arrival = std::max(last_arrival_, on_line + settings_.latency + jitter);
        last_arrival_ = arrival;
        queue_.emplace_back(arrival, byte);
    }
}

std::string channel::receive(double now) {
    std::string out;
    while (!queue_.empty() && queue_.front().first <= now) {
        out += queue_.front().second;
        queue_.pop_front();
        ++totals_.carried;
    }
    return out;
}

std::optional<double> channel::next_arrival() const {
    if (queue_.empty())
        return std::nullopt;
    return queue_.front().first;
}

}  // namespace Channel
