/*
 * Keeps the state of goals in vectors that share one index, the goal's place in the mission. Equal
 * goals are told apart by that place alone. The indices open_goals returns are the ones
 * note_reason takes, without a bounds check.
 */
#include "decision/fleet/Goal_book.h"

#include <algorithm>

#include "decision/fleet/Set_aside.h"
#include "errors/Errors.h"

namespace Tasks_status {

Goal_book::Goal_book(Goal_list goals)
    : goals_(std::move(goals)), served_(goals_.size(), false), set_aside_(goals_.size()) {}

void Goal_book::mark_served(const Mission::goal& g) {
    std::size_t k = 0;
    while (k < goals_.size() && (served_[k] || !(goals_[k] == g)))
        ++k;
    if (k == goals_.size())
        throw errors::NotFound("Tasks_status: no such goal to serve");
    // With two equal goals the first call marks the earlier and the second the later; a third
    // throws.
    served_[k] = true;
}

std::size_t Goal_book::served_count() const {
    return static_cast<std::size_t>(std::count(served_.begin(), served_.end(), true));
}

Goal_list Goal_book::unserved() const {
    Goal_list result;
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (!served_[k])
            result.push_back(goals_[k]);
    return result;
}

// `under_way` is taken by value because matches are struck off: for goals A, A, B with one A under
// way, the result is 1, 2.
std::vector<std::size_t> Goal_book::open_goals(Goal_list under_way) const {
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < goals_.size(); ++k) {
        if (served_[k])
            continue;
        auto it = std::find(under_way.begin(), under_way.end(), goals_[k]);
        if (it != under_way.end()) {
            under_way.erase(it);
            continue;
        }
        open.push_back(k);
    }
    return open;
}

bool Goal_book::note_reason(std::size_t k, const std::optional<std::string>& reason) {
    // Compared before the old reason is overwritten. Since nullopt resets it to "", the same
    // reason is news again after a planned run.
    const bool news = reason && *reason != set_aside_[k];
    set_aside_[k] = reason.value_or("");
    return news;
}

std::vector<std::pair<std::string, std::string>> Goal_book::goals_left() const {
    std::vector<std::pair<std::string, std::string>> result;
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (!served_[k])
            result.emplace_back(name_of_goal(goals_[k]), set_aside_[k].empty() ? "not served" : set_aside_[k]);
    return result;
}

}  // namespace Tasks_status
