#pragma once
/// Time-stamped, tagged log lines: "HH:MM:SS.mmm [tag] message".
///
/// The module has no state. write may be called from any thread; it takes
/// no lock, but it hands each line to the stream in one write, so lines of
/// two threads on a stream whose single writes are atomic (std::cout, in
/// sync with stdio) do not mix within a line.

#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

namespace Logger {

/// The current time converted to local calendar time.
std::tm local_now();

/// The time of day "%02d:%02d:%02d.%03d" of a clock reading: hours, minutes
/// and seconds from `local` (the local time of floor(seconds)), milliseconds
/// = floor((seconds - floor(seconds)) * 1000), truncated, never rounded
/// (12.9996 s gives "12.999"). `seconds` may be the full clock reading or
/// only the seconds past the minute: only its fractional part is used.
std::string format_time(const std::tm& local, double seconds);

/// format_time of now; the clock is read once, so the seconds and the
/// milliseconds belong to the same instant.
std::string timestamp();

/// Writes timestamp(), the tag and the message as "%s [%s] %s" in one write,
/// then flushes the stream. No newline is added: callers end the message
/// with "\n". Errors of the stream propagate to the caller.
void write(std::ostream& out, std::string_view tag, std::string_view message);

}  // namespace Logger
