/*
 * Turns goals and aircraft records into the solver's input: kinds follow the order of the goals,
 * counts and flags that of the aircraft, and the overload taking a limit computes the times first
 * and delegates the rest.
 */
#include "decision/fleet/Problem.h"

#include <utility>
#include <variant>

namespace Tasks_status {

int goal_kind_code(const Mission::goal& g) {
    if (std::holds_alternative<Mission::Drop>(g))
        return Model::drop_code;
    if (std::holds_alternative<Mission::Search>(g))
        return Model::search_code;
    // Anything neither Drop nor Search ends here, so a new kind of goal needs its own test above.
    return Model::identify_code;
}

Model::Problem problem_of(const Aircraft_list& acs, const Goal_list& goals, Model::Planning_times times) {
    Model::Problem p;
    p.kinds.reserve(goals.size());
    for (const auto& g : goals)
        p.kinds.push_back(goal_kind_code(g));
    for (const auto& ac : acs) {
        p.counts.push_back(ac->solver_count);
        p.flags.push_back(ac->solver_flag);
    }
    p.times = std::move(times);
    return p;
}

Model::Problem problem_of(const Aircraft_list& acs, const Goal_list& goals, const Build_limit& limit) {
    return problem_of(acs, goals, planning_times_of(acs, goals, limit));
}

}  // namespace Tasks_status
