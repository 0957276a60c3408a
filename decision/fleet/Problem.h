#pragma once
/// The problem a planning run hands the solver, built from the fleet's
/// records: the one place where aircraft and goals become the solver's
/// input (Model::Problem), for the planning thread, skorvane-planner and
/// the benchmarks alike.

#include "decision/fleet/Tasks_status.h"
#include "decision/solver/Model.h"
#include "mission/Mission.h"

namespace Tasks_status {

/// Drop 0, Search 1, Identify 2 (Model's kind codes).
int goal_kind_code(const Mission::goal& g);

/// The problem of these aircraft and goals over `times`: each goal's kind
/// code, each aircraft's solver_count and solver_flag (read now).
Model::Problem problem_of(const Aircraft_list& acs, const Goal_list& goals, Model::Planning_times times);

/// The same, with the planning times of every aircraft starting as its
/// record says now, built within `limit` (planning_times_of without the
/// lock: for records no other thread changes, as in the benchmarks).
Model::Problem problem_of(const Aircraft_list& acs, const Goal_list& goals, const Build_limit& limit = {});

}  // namespace Tasks_status
