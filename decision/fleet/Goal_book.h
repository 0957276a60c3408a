#pragma once
/// The books of a mission's goals: which are served, which are open to a
/// run, and the reason each was last said to be set aside (Set_aside.h).
/// Not guarded: Tasks_status::Status keeps one under its planning_lock.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decision/fleet/Aircraft_state.h"
#include "mission/Mission.h"

namespace Tasks_status {

class Goal_book {
public:
    /// The mission's goals, none served, none set aside.
    explicit Goal_book(Goal_list goals);

    /// The mission's goals, in mission order.
    const Goal_list& goals() const { return goals_; }
    std::size_t goal_count() const { return goals_.size(); }

    /// Marks the first not yet served goal equal to g as served. Raises
    /// errors::NotFound "Tasks_status: no such goal to serve".
    void mark_served(const Mission::goal& g);
    /// Number of goals served.
    std::size_t served_count() const;
    /// The goals not yet served (under way or not), mission order.
    Goal_list unserved() const;

    /// The indices of the goals a run decides on, mission order: not
    /// served, and not one of `under_way` (each goal under way stays with
    /// its aircraft, as many of equal goals as are under way).
    std::vector<std::size_t> open_goals(Goal_list under_way) const;

    /// Keeps `reason` (nullopt: planned) as goal k's last; true when it is
    /// a reason other than the one kept before, to be told.
    bool note_reason(std::size_t k, const std::optional<std::string>& reason);

    /// Each goal not yet served, mission order: its name (name_of_goal) and
    /// why: the reason it was last set aside, or "not served".
    std::vector<std::pair<std::string, std::string>> goals_left() const;

private:
    Goal_list goals_;
    std::vector<bool> served_;
    std::vector<std::string> set_aside_;  // the reason told last, per goal ("" none)
};

}  // namespace Tasks_status
