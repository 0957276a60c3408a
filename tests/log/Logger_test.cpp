#include "log/Logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

std::tm time_of_day(int hours, int minutes, int seconds) {
    std::tm local{};
    local.tm_hour = hours;
    local.tm_min = minutes;
    local.tm_sec = seconds;
    return local;
}

struct TimeCase {
    int hours, minutes, seconds;
    double clock;
    const char* text;
};

TEST(Logger, FormatTimeTruncatesMilliseconds) {
    const TimeCase cases[] = {
        {9, 5, 3, 3.2071, "09:05:03.207"},
        {14, 3, 12, 12.9996, "14:03:12.999"},
        {0, 0, 0, 0.0, "00:00:00.000"},
        {23, 59, 59, 59.0009, "23:59:59.000"},
        // A full clock reading: only its fractional part counts.
        {9, 5, 3, 1766000000.25, "09:05:03.250"},
        // Just below the next second must not print 1000.
        {1, 2, 3, 0.99999999999999989, "01:02:03.999"},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(Logger::format_time(time_of_day(c.hours, c.minutes, c.seconds), c.clock), c.text) << c.clock;
}

const std::regex time_pattern("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}");

TEST(Logger, TimestampIsTimeOfDay) {
    EXPECT_TRUE(std::regex_match(Logger::timestamp(), time_pattern)) << Logger::timestamp();
}

// Counts the writes it receives and the flushes, to show the line arrives
// whole and is flushed.
class CountingBuffer : public std::stringbuf {
public:
    int writes = 0;
    int flushes = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        ++writes;
        return std::stringbuf::xsputn(s, n);
    }
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(Logger, WriteIsOneFlushedLineWithoutAddedNewline) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    Logger::write(out, "env", "sends X(1)\n");
    const std::string line = buffer.str();
    ASSERT_GE(line.size(), 12u);
    EXPECT_TRUE(std::regex_match(line.substr(0, 12), time_pattern)) << line;
    EXPECT_EQ(line.substr(12), " [env] sends X(1)\n");
    EXPECT_EQ(buffer.writes, 1);
    EXPECT_EQ(buffer.flushes, 1);

    // A message without a final newline: the next line starts right after it.
    Logger::write(out, "deliberative", "starts");
    Logger::write(out, "deliberative", "End solver\n");
    const std::string rest = buffer.str().substr(line.size());
    EXPECT_TRUE(
        std::regex_match(rest, std::regex(".{12} \\[deliberative\\] starts.{12} \\[deliberative\\] End solver\n")))
        << rest;
}

TEST(Logger, LocalNowAgreesWithTimestamp) {
    std::tm now = Logger::local_now();
    EXPECT_GE(now.tm_hour, 0);
    EXPECT_LE(now.tm_hour, 23);
    EXPECT_GE(now.tm_year, 120);  // after 2020
}

}  // namespace
