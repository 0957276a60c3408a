// Floods the environment program with lines from one agent and collects the
// EVENT lines it sends back, for the load test.
//
//     environment_flood BUS LINES_FILE EXPECTED_EVENTS PROBE_LINE
//
// Joins BUS as "flood", sends PROBE_LINE until one agent receives it (the
// environment's subscriptions are then known here), then sends every line
// of LINES_FILE in order and runs the main loop until EXPECTED_EVENTS
// EVENT lines have come back (or a minute has passed), plus a short grace
// time to catch extra ones. Prints each event text as "EVENT AC_ID EVENT",
// then "reports N seconds S per_second R" (from the first line sent to the
// last expected event). Status 0 when the count was reached, 1 otherwise.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ivy/Agent.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t drain_above_bytes = std::size_t{1} << 20;  // let the loop write above 1 MiB queued
constexpr auto wait_limit = std::chrono::seconds(60);
constexpr auto grace = std::chrono::milliseconds(300);

void iterate_until(const std::function<bool()>& done, clock_type::time_point deadline) {
    while (!done() && clock_type::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s BUS LINES_FILE EXPECTED_EVENTS PROBE_LINE\n", argv[0]);
        return 2;
    }
    std::vector<std::string> lines;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::size_t expected = std::strtoul(argv[3], nullptr, 10);
    const std::string probe = argv[4];

    ivy::Agent agent("flood", "", {});
    std::vector<std::string> events;
    clock_type::time_point last_expected{};
    agent.bind("^env_task (EVENT .*)", [&](const ivy::Peer&, const std::vector<std::string>& groups) {
        events.push_back(groups.at(0));
        if (events.size() == expected)
            last_expected = clock_type::now();
    });
    agent.start(argv[1]);

    auto deadline = clock_type::now() + wait_limit;
    bool subscribed = false;
    iterate_until([&] { return subscribed = subscribed || agent.send(probe) >= 1; }, deadline);
    if (!subscribed) {
        std::fprintf(stderr, "flood: the environment never subscribed\n");
        return 1;
    }

    const auto first_sent = clock_type::now();
    for (const std::string& line : lines) {
        agent.send(line);
        if (agent.queued_bytes() > drain_above_bytes)
            iterate_until([&] { return agent.queued_bytes() <= drain_above_bytes / 2; }, deadline);
    }
    deadline = clock_type::now() + wait_limit;
    iterate_until([&] { return events.size() >= expected; }, deadline);
    const bool reached = events.size() >= expected;
    if (reached)
        iterate_until([] { return false; }, clock_type::now() + grace);

    for (const std::string& e : events)
        std::printf("%s\n", e.c_str());
    const double seconds =
        std::chrono::duration<double>((reached ? last_expected : clock_type::now()) - first_sent).count();
    std::printf("reports %zu seconds %.3f per_second %.0f\n", lines.size(), seconds, lines.size() / seconds);
    return reached ? 0 : 1;
}
