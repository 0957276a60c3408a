/*
 * Looks for one aircraft able to take a goal and, when there is none, words the reason and the
 * line that tells it.
 */
#include "decision/fleet/Set_aside.h"

#include <sstream>

#include "decision/solver/Model.h"

namespace Tasks_status {

std::optional<std::string> reason_to_set_aside(const Mission::goal& g, const Aircraft_list& acs,
                                               const std::vector<Start>& starts) {
    const bool drop = std::holds_alternative<Mission::Drop>(g);
    const std::string who = drop ? "no aircraft with a ball left" : "no aircraft with video";
    bool capable = false;
    for (std::size_t a = 0; a < acs.size(); ++a) {
        const Aircraft_state& ac = *acs[a];
        // A drop asks for at least one ball and ignores the flag; the other goals ask for the flag
        // and ignore the balls.
        if (drop ? ac.solver_count <= 0 : !ac.solver_flag)
            continue;
        capable = true;
        // One aircraft near enough settles it; a leg of exactly the limit still counts. starts is
        // indexed like acs, so both must have the same order and length.
        if (first_leg_seconds(ac, starts[a], g) <= Model::max_leg_seconds)
            return std::nullopt;
    }
    if (!capable)
        return who;
    std::ostringstream limit;
    limit << Model::max_leg_seconds;
    return who + " can reach it within " + limit.str() + " s";
}

std::string name_of_goal(const Mission::goal& g) {
    if (const auto* s = std::get_if<Mission::Search>(&g))
        return s->a.name;
    if (const auto* i = std::get_if<Mission::Identify>(&g))
        return i->wp.name;
    return std::get<Mission::Drop>(g).wp.name;
}

std::string set_aside_line(const Mission::goal& g, const std::string& reason) {
    return "decision: goal " + name_of_goal(g) + ": " + reason;
}

}  // namespace Tasks_status
