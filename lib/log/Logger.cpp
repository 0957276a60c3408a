/*
 * Turns readings of the system clock into local time-of-day text and puts that text in front of
 * tagged messages. A reading is a double counting seconds since the epoch: its whole part yields
 * the calendar fields and its fraction the milliseconds, so both must come from one reading.
 */
#include "log/Logger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Logger {

namespace {
constexpr double milliseconds_per_second = 1000.0;
constexpr int last_millisecond = 999;
// "HH:MM:SS.mmm" and the terminating zero, with room for odd tm values.
constexpr std::size_t time_text_size = 32;

double clock_seconds() {
    using seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::tm local_time_of(double seconds) {
    // floor rather than a bare cast keeps readings before the epoch consistent with format_time:
    // -0.25 gives second -1 and 750 milliseconds.
    std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
    // localtime_r fills the caller's struct; localtime would share a static one between threads.
    localtime_r(&whole, &local);
    return local;
}
}  // namespace

std::tm local_now() { return local_time_of(clock_seconds()); }

std::string format_time(const std::tm& local, double seconds) {
    double fraction = seconds - std::floor(seconds);
    // A fraction a hair below 1 could round up to 1000 in the product.
    int milliseconds = std::min(last_millisecond, static_cast<int>(std::floor(fraction * milliseconds_per_second)));
    char text[time_text_size];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return text;
}

std::string timestamp() {
    double now = clock_seconds();
    return format_time(local_time_of(now), now);
}

void write(std::ostream& out, std::string_view tag, std::string_view message) {
    std::string line = timestamp();
    line.append(" [").append(tag).append("] ").append(message);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

}  // namespace Logger
