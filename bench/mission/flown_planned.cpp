// Flown against planned longest route over random missions.
//
//     build/main/bench/mission/mission_flown_bench [--missions=N] [--seconds=S]
//
// Each mission: the three aircraft of the example installation (their
// speeds, altitudes and radii, every one with video and two balls, their
// built flight plans in data/home) and six goals drawn at random within
// 1500 m of the origin (identify, search of a 100..600 m rectangle, drop).
// The solver plans it for S seconds (default 0.3); each aircraft then
// flies its plan in walk order with acsim's flight model, no wind
// (tests/decision/Route_flight.h), and the longest flown route is set
// against the longest planned one. Prints the median and the two extremes
// of flown / planned as figure lines, and the same for the routes flown
// in the plan list's order (last-first), as the executive used to fly them.
// The options of bench/figures/Figures.h are accepted and change nothing:
// no time is measured.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Route_flight.h"
#include "acsim/FlightPlan.h"
#include "decision/fleet/Airfield.h"
#include "decision/fleet/Problem.h"
#include "decision/fleet/Tasks_status.h"
#include "decision/solver/Model.h"
#include "figures/Figures.h"

namespace {

const std::string home = SKORVANE_DATA_HOME;

Mission::mission random_mission(std::mt19937& rng) {
    std::uniform_real_distribution<double> at(-1500, 1500), side(100, 600);
    std::uniform_int_distribution<int> kind(0, 2);
    Mission::mission m;
    const double speeds[] = {15, 17.5, 20}, alts[] = {60, 80, 70}, radii[] = {50, 60, 70};
    for (int i = 0; i < 3; ++i) {
        Mission::aircraft a;
        a.id = std::to_string(i + 1);
        a.air_speed = speeds[i];
        a.alt = alts[i];
        a.radius = radii[i];
        a.sensors.video = true;
        a.sensors.balls = 2;
        m.aircrafts.push_back(a);
    }
    for (int k = 0; k < 6; ++k) {
        const Mission::waypoint p{"g" + std::to_string(k), at(rng), at(rng)};
        switch (kind(rng)) {
        case 0:
            m.goals.push_back(Mission::Identify{p, 0.5, 10});
            break;
        case 1:
            m.goals.push_back(Mission::Drop{p, 0.5, 10});
            break;
        default: {
            const double w = side(rng), h = side(rng);
            m.goals.push_back(
                Mission::Search{p, {"b", p.x + w, p.y}, {"c", p.x + w, p.y + h}, {"d", p.x, p.y + h}, 0.5, 10});
        }
        }
    }
    return m;
}

/// The goal indices of aircraft ac's route, in walk order.
std::vector<std::size_t> walk_of(const Model::Solution& s, std::size_t goals, std::size_t acs, std::size_t ac) {
    std::vector<std::size_t> walk;
    for (std::size_t k = s[goals + acs + ac]; k < goals || k >= goals + acs; k = s[k])
        if (k < goals)
            walk.push_back(k);
    return walk;
}

struct Outcome {
    double flown = 0, planned = 0;
    double ratio() const { return flown / planned; }
};

void print(const char* name, std::vector<Outcome> outcomes) {
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.ratio() < b.ratio(); });
    const Outcome& median = outcomes[outcomes.size() / 2];
    const Outcome& least = outcomes.front();
    const Outcome& most = outcomes.back();
    std::printf("figure: %s_median = %.4f (%.1f s / %.1f s)\n", name, median.ratio(), median.flown, median.planned);
    std::printf("figure: %s_least = %.4f (%.1f s / %.1f s)\n", name, least.ratio(), least.flown, least.planned);
    std::printf("figure: %s_most = %.4f (%.1f s / %.1f s)\n", name, most.ratio(), most.flown, most.planned);
}

}  // namespace

int main(int argc, char** argv) {
    bench_figures::options::read(argc, argv);
    int missions = 100;
    double seconds = 0.3;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--missions=%d", &missions) == 1)
            continue;
        if (std::sscanf(argv[i], "--seconds=%lf", &seconds) == 1)
            continue;
        std::fprintf(stderr, "mission_flown_bench: unknown option %s\n", argv[i]);
        return 2;
    }
    std::mt19937 rng(20261220);
    std::vector<Outcome> in_walk_order, in_list_order;
    Model::Options options;
    options.time_limit = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (int n = 0; n < missions; ++n) {
        const Mission::mission m = random_mission(rng);
        const auto fields = Airfield::read(home, m);
        Tasks_status::Aircraft_list acs;
        for (const auto& a : m.aircrafts)
            acs.push_back(std::make_shared<Tasks_status::Aircraft_state>(a, fields.at(a.id)));
        const Model::Problem problem = Tasks_status::problem_of(acs, m.goals);
        const Model::Planning_times& times = problem.times;
        Model::Solution best;
        Model::cp_solve([&](const Model::Solution& s) { best = s; }, [](long) {}, problem, [](const std::string&) {},
                        options);
        Outcome walk_order, list_order;
        for (std::size_t a = 0; a < acs.size(); ++a) {
            const std::vector<std::size_t> walk = walk_of(best, m.goals.size(), acs.size(), a);
            std::vector<Tasks_status::action> actions;
            for (std::size_t k : walk)
                actions.push_back(Tasks_status::action_of_goal(m.goals[k], m.aircrafts[a].alt));
            const Flight::plan plan = FlightPlan::read_plan(home, m.aircrafts[a].id);
            const double planned = Route_flight::planned_seconds(times, a, acs.size(), walk);
            walk_order.planned = list_order.planned = std::max(walk_order.planned, planned);
            walk_order.flown = std::max(walk_order.flown, Route_flight::flown_seconds(plan, m.aircrafts[a], actions));
            std::reverse(actions.begin(), actions.end());
            list_order.flown = std::max(list_order.flown, Route_flight::flown_seconds(plan, m.aircrafts[a], actions));
        }
        in_walk_order.push_back(walk_order);
        in_list_order.push_back(list_order);
    }
    std::printf("%d random missions, %.1f s of solving each\n", missions, seconds);
    print("mission_flown_over_planned", in_walk_order);
    print("mission_flown_list_order_over_planned", in_list_order);
    return 0;
}
