// The build of a mission's planning times (Tasks_status::planning_times_of)
// at 1,000, 5,000 and 10,000 goals and 3 aircraft, against the
// straightforward build it replaced (every leg of every aircraft worked out
// with std::hypot, kept here as the anchor), in the same process, turn
// about, medians of the rounds. Two fleets: three speeds (no legs shared)
// and three aircraft of one speed and radius (one matrix for all). Also
// the share of decision's 5 s budget that the build takes, and its ratio
// to what it leaves the search (notes, not figures: their anchor is a
// constant).
//
//     taskset -c 14 build/main/bench/planning/build_bench --rounds=5

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../figures/Figures.h"
#include "decision/fleet/Flight_times.h"
#include "decision/fleet/Planning_times.h"

namespace {

using Matrices = std::vector<std::vector<std::vector<double>>>;

/// Goals of the three kinds at random within 6 km, seed fixed.
Tasks_status::Goal_list random_goals(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-3000.0, 3000.0), side(50.0, 300.0);
    std::uniform_int_distribution<int> kind(0, 2);
    Tasks_status::Goal_list goals;
    for (int k = 0; k < count; ++k) {
        const Mission::waypoint wp{"g" + std::to_string(k), coord(rng), coord(rng)};
        switch (kind(rng)) {
        case 0:
            goals.push_back(Mission::Identify{wp, 0.5, 1});
            break;
        case 1:
            goals.push_back(Mission::Drop{wp, 0.5, 1});
            break;
        default: {
            const double w = side(rng), h = side(rng);
            goals.push_back(
                Mission::Search{wp, {"b", wp.x + w, wp.y}, {"c", wp.x + w, wp.y + h}, {"d", wp.x, wp.y + h}, 0.5, 1});
        }
        }
    }
    return goals;
}

Tasks_status::Aircraft_list fleet(bool alike) {
    Tasks_status::Aircraft_list acs;
    for (int a = 0; a < 3; ++a) {
        Mission::aircraft ac;
        ac.id = std::to_string(a + 1);
        ac.air_speed = alike ? 18.0 : 14.0 + 2.0 * a;
        ac.alt = 100.0;
        ac.radius = 60.0;
        ac.sensors.video = true;
        ac.sensors.balls = 3;
        acs.push_back(std::make_shared<Tasks_status::Aircraft_state>(ac));
    }
    return acs;
}

/// The build as it was: one matrix per aircraft, every leg on its own.
Matrices straightforward_times(const Tasks_status::Aircraft_list& acs, const std::vector<Tasks_status::Start>& starts,
                               const Tasks_status::Goal_list& goals) {
    struct Footprint {
        Local_frame::point entry, exit;
        double service = 0.0;
    };
    auto distance = [](Local_frame::point a, Local_frame::point b) { return std::hypot(a.x - b.x, a.y - b.y); };
    const std::size_t g = goals.size(), a_count = acs.size(), n = g + 2 * a_count;
    Matrices seconds;
    for (std::size_t a = 0; a < a_count; ++a) {
        const Mission::aircraft& ac = acs[a]->aircraft;
        std::vector<Footprint> nodes(n, Footprint{starts[a].at, starts[a].at, 0.0});
        for (std::size_t k = 0; k < g; ++k) {
            const auto path = Flight_times::path_of(Tasks_status::action_of_goal(goals[k]), ac.radius);
            nodes[k] = {path.front(), path.back(), Flight_times::length_of(path)};
        }
        std::vector<std::vector<double>> matrix(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            const double before = i >= g + a_count ? starts[a].seconds : 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (i == j)
                    continue;
                const bool to_stop = g <= j && j < g + a_count;
                const double s = to_stop ? Flight_times::landing_seconds(nodes[i].exit, acs[a]->field.touchdown,
                                                                         ac.air_speed, ac.alt)
                                         : (distance(nodes[i].exit, nodes[j].entry) + nodes[j].service) / ac.air_speed;
                matrix[i][j] = std::min(before + s, Model::max_leg_seconds);
            }
        }
        seconds.push_back(std::move(matrix));
    }
    return seconds;
}

/// The largest difference between two builds over the legs each aircraft
/// flies (goal to goal, from its start, to its stop), seconds.
double largest_difference(const Model::Planning_times& built, const Matrices& each, std::size_t goals) {
    const std::size_t acs = each.size();
    double most = 0.0;
    for (std::size_t a = 0; a < acs; ++a) {
        const auto& m = Model::matrix_of(built, a);
        const std::size_t start = goals + acs + a, stop = goals + a;
        auto differ = [&](std::size_t i, std::size_t j) { most = std::max(most, std::abs(m[i][j] - each[a][i][j])); };
        for (std::size_t i = 0; i < goals; ++i) {
            for (std::size_t j = 0; j < goals; ++j)
                differ(i, j);
            differ(start, i);
            differ(i, stop);
        }
        differ(start, stop);
    }
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    const bench_figures::options o = bench_figures::options::read(argc, argv);
    bench_figures::pin(o.own_cpu);
    constexpr double budget_seconds = 5.0;  // decision's planning budget (Tasks_planning::default_budget)
    int failures = 0;
    for (int goals : {1000, 5000, 10000})
        for (bool alike : {false, true}) {
            const Tasks_status::Goal_list list = random_goals(goals, 2027u + static_cast<unsigned>(goals));
            const Tasks_status::Aircraft_list acs = fleet(alike);
            std::vector<Tasks_status::Start> starts;
            for (const auto& ac : acs)
                starts.push_back(Tasks_status::start_of(*ac));
            const double off = largest_difference(Tasks_status::planning_times_of(acs, starts, list),
                                                  straightforward_times(acs, starts, list), list.size());
            if (!(off < 1e-6)) {
                std::printf("build_bench: the builds differ by %g s at %d goals\n", off, goals);
                ++failures;
            }
            const auto rates = bench_figures::interleaved(
                o.rounds,
                {[&] {
                     return bench_figures::seconds_of(
                         [&] { (void)Tasks_status::planning_times_of(acs, starts, list); });
                 },
                 [&] { return bench_figures::seconds_of([&] { (void)straightforward_times(acs, starts, list); }); }});
            const double built = bench_figures::median(rates[0]), before = bench_figures::median(rates[1]);
            const std::string name =
                "planning_build_" + std::to_string(goals) + "g_3a_" + (alike ? "alike" : "three_speeds");
            bench_figures::print_figure(name + "_vs_straightforward", built, before, "s");
            const double left = budget_seconds - built;
            std::printf(
                "note: %s: %.3f s, %.3f of a %.0f s budget, %.3f of the %.3f s it leaves the search "
                "(the straightforward build: %.3f of the budget)\n",
                name.c_str(), built, built / budget_seconds, budget_seconds, left > 0 ? built / left : INFINITY, left,
                before / budget_seconds);
        }
    return failures == 0 ? 0 : 1;
}
