// Time to the proved best plan for 3 aircraft and 6, 9 and 12 goals at
// random positions and of random kinds (three fixed seeds each), with the
// times of Tasks_status. Aircraft 1 drops only (3 balls), 2 drops and
// films (3 balls), 3 films only. And the longest wait for the progress
// callback at 100 and 400 goals and 10 aircraft.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>

#include "decision/fleet/Problem.h"
#include "decision/fleet/Tasks_status.h"
#include "decision/solver/Model.h"

namespace {

constexpr unsigned base_seed = 2024;
constexpr double field_metres = 3000.0;  // goals within +-1.5 km of HOME

Mission::waypoint random_waypoint(std::mt19937& rng, int k) {
    std::uniform_real_distribution<double> coord(-field_metres / 2, field_metres / 2);
    return {"wp" + std::to_string(k), coord(rng), coord(rng)};
}

using Model::Problem;

/// `aircraft` aircraft: the three kinds above in turn.
Problem random_problem_of(int goals, int aircraft, unsigned s) {
    std::mt19937 rng(s);
    Tasks_status::Aircraft_list acs;
    for (int a = 0; a < aircraft; ++a) {
        Mission::aircraft ac;
        ac.id = std::to_string(a + 1);
        ac.air_speed = 12.0 + 2.0 * a;
        ac.alt = 100.0;
        ac.radius = 60.0;
        ac.sensors.video = a % 3 != 0;  // aircraft 1 drops only
        ac.sensors.balls = a % 3 == 2 ? 0 : 3;
        acs.push_back(std::make_shared<Tasks_status::Aircraft_state>(ac));
    }
    Tasks_status::Goal_list list;
    std::uniform_int_distribution<int> kind(0, 2), score(1, 10);
    std::uniform_real_distribution<double> side(50.0, 300.0);
    for (int k = 0; k < goals; ++k) {
        Mission::waypoint wp = random_waypoint(rng, k);
        int sc = score(rng);
        switch (kind(rng)) {
        case 0:
            list.push_back(Mission::Identify{wp, 0.5, sc});
            break;
        case 1:
            list.push_back(Mission::Drop{wp, 0.5, sc});
            break;
        default: {
            double w = side(rng), h = side(rng);
            Mission::waypoint b{wp.name + "b", wp.x + w, wp.y}, c{wp.name + "c", wp.x + w, wp.y + h},
                d{wp.name + "d", wp.x, wp.y + h};
            list.push_back(Mission::Search{wp, b, c, d, 0.5, sc});
        }
        }
    }
    return Tasks_status::problem_of(acs, list);
}

Problem random_problem(int goals, unsigned s) { return random_problem_of(goals, 3, s); }

void proved_best_plan(benchmark::State& state) {
    const int goals = static_cast<int>(state.range(0));
    const Problem p = random_problem(goals, base_seed + 100 * static_cast<unsigned>(state.range(1)) + goals);
    Model::Options options;
    options.time_limit = std::chrono::seconds(60);
    std::string last;
    for (auto _ : state) {
        int solutions = 0;
        Model::cp_solve([&](const Model::Solution&) { ++solutions; }, nullptr, p,
                        [&](const std::string& line) { last = line; }, options);
        benchmark::DoNotOptimize(solutions);
    }
    if (last.find("optimum proved") == std::string::npos)
        state.SkipWithError("optimum not proved");
    state.SetLabel(last.substr(0, last.size() - 1));
}

/// The longest wait for the progress callback (where a restart or end
/// request is seen) over a 2 s search of range(0) goals and 10 aircraft,
/// from the call to the first progress and between any two.
void progress_gap(benchmark::State& state) {
    const int goals = static_cast<int>(state.range(0));
    const Problem p = random_problem_of(goals, 10, base_seed + goals);
    Model::Options options;
    options.time_limit = std::chrono::seconds(2);
    double longest_gap = 0.0, first = -1.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        auto note = [&] {
            auto now = std::chrono::steady_clock::now();
            longest_gap = std::max(longest_gap, std::chrono::duration<double, std::milli>(now - last).count());
            if (first < 0)
                first = std::chrono::duration<double, std::milli>(now - start).count();
            last = now;
        };
        Model::cp_solve([](const Model::Solution&) {}, [&](long) { note(); }, p, nullptr, options);
        note();
    }
    state.counters["longest_gap_ms"] = longest_gap;
    state.counters["first_call_ms"] = first;
}

BENCHMARK(progress_gap)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

// range(0): goals; range(1): seed number
BENCHMARK(proved_best_plan)->ArgsProduct({{6, 9, 12}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
