#include "decision/planning/Tasks_planning.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "errors/Errors.h"
#include "log/Logger.h"

namespace Tasks_planning {
namespace {

/// Thrown to end a planning thread from inside a solver callback; caught
/// only at the top of the thread body, so nothing of the abandoned run
/// executes on the way out.
struct End_thread {};

[[noreturn]] void bad_solution(const std::string& text) {
    throw errors::InvalidArgument("Tasks_planning.plan_of_solution: " + text);
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The nodes aircraft `ac` walks through after its start node, up to and
/// including the first stop node (see plan_of_solution for the errors).
std::vector<std::size_t> route_of(const Model::Solution& solution, std::size_t goals, std::size_t acs, std::size_t ac) {
    const std::size_t nodes = goals + 2 * acs;
    if (solution.size() != nodes)
        bad_solution("solution of " + std::to_string(solution.size()) + " nodes for " + std::to_string(nodes) +
                     " nodes");
    if (ac >= acs)
        bad_solution("node " + std::to_string(goals + acs + ac) + " outside the arrays");
    auto next = [&](std::size_t k) {
        int v = solution[k];
        if (v < 0 || static_cast<std::size_t>(v) >= nodes)
            bad_solution("node " + std::to_string(v) + " outside the arrays");
        return static_cast<std::size_t>(v);
    };
    auto is_stop = [&](std::size_t k) { return goals <= k && k < goals + acs; };
    std::vector<std::size_t> route;
    for (std::size_t k = next(goals + acs + ac);; k = next(k)) {
        if (route.size() > nodes)
            bad_solution("route of aircraft " + std::to_string(ac) + " never reaches a stop node");
        route.push_back(k);
        if (is_stop(k))
            return route;
    }
}

}  // namespace

Solver gecode_solver(const Model::Options& options) {
    return [options](const Model::Solution_callback& save, const Model::Progress_callback& progress,
                     const std::vector<int>& kinds, const std::vector<int>& counts, const std::vector<bool>& flags,
                     const Model::Planning_times& times, const Model::Trace_callback& trace, Deadline deadline) {
        Model::Outcome outcome = Model::Outcome::time_limit_reached;
        Model::Options told = options;
        told.outcome = &outcome;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        told.time_limit = std::clamp(left, std::chrono::milliseconds(0), options.time_limit);
        Model::cp_solve(save, progress, kinds, counts, flags, times, trace, told);
        if (options.outcome)
            *options.outcome = outcome;
        return outcome;
    };
}

std::vector<Tasks_status::action> plan_of_solution(
    const Model::Solution& solution, std::size_t goals, std::size_t acs, std::size_t ac,
    const std::function<Tasks_status::action(std::size_t goal)>& action_of) {
    std::vector<Tasks_status::action> plan;
    for (std::size_t k : route_of(solution, goals, acs, ac))
        if (k < goals)
            plan.push_back(action_of(k));
    // The goal reached last first, without moving the plan at each goal.
    std::reverse(plan.begin(), plan.end());
    return plan;
}

std::optional<double> longest_route_of(const Model::Solution& solution, const Model::Planning_times& times,
                                       std::size_t goals, std::size_t acs) {
    const std::size_t nodes = goals + 2 * acs;
    bool fits = times.seconds.size() == acs || (times.seconds.size() == 1 && acs > 0);
    for (std::size_t m = 0; fits && m < times.seconds.size(); ++m) {
        fits = times.seconds[m].size() == nodes;
        for (std::size_t k = 0; fits && k < nodes; ++k)
            fits = times.seconds[m][k].size() == nodes;
    }
    std::optional<double> longest;
    for (std::size_t ac = 0; ac < acs; ++ac) {
        const std::vector<std::size_t> route = route_of(solution, goals, acs, ac);
        if (!fits)
            continue;
        const std::vector<std::vector<double>>& legs = Model::matrix_of(times, ac);
        // Start nodes met on the way add nothing, as in the plan.
        std::size_t from = goals + acs + ac;
        double total = 0.0;
        for (std::size_t k : route) {
            if (goals + acs <= k)
                continue;
            total += legs[from][k];
            from = k;
        }
        longest = std::max(longest.value_or(total), total);
    }
    return longest;
}

Planner::Planner(Tasks_status::Source& status, Tasks_synchro::Synchro& synchro, Solver solver, std::ostream& out,
                 Change_callback on_change, std::chrono::milliseconds budget)
    : status_(status),
      synchro_(synchro),
      solver_(std::move(solver)),
      out_(out),
      on_change_(std::move(on_change)),
      budget_(budget) {}

Planner::~Planner() {
    // A restart that races with the end request clears it; ask again until
    // every planning thread has ended.
    constexpr std::chrono::milliseconds ask_again{50};
    while (true) {
        request_end();
        std::unique_lock guard(threads_mutex_);
        if (threads_done_.wait_for(guard, ask_again, [this] { return live_threads_ == 0; }))
            break;
    }
    std::lock_guard held(synchro_.planning_lock);
    synchro_.end_request = false;  // not seen by a run that had finished
}

void Planner::log(const std::string& message) { Logger::write(out_, log_source, message); }

Plan_function Planner::plan_function() {
    return [this](const Run_input& run) { multi_uav_plan(run); };
}

void Planner::thread(Plan_function f, Run_input x) {
    {
        std::lock_guard guard(threads_mutex_);
        ++live_threads_;
    }
    try {
        std::thread([this, f = std::move(f), x = std::move(x)]() mutable {
            try {
                Plan_function body = std::move(f);
                Run_input input = std::move(x);
                body(input);
            } catch (const End_thread&) {
                // the run was abandoned at a callback; it has said so already
            } catch (const std::exception& e) {
                synchro_.planning_active = false;
                std::cerr << "Tasks_planning: " << errors::describe(e) << std::endl;
            } catch (...) {
                synchro_.planning_active = false;
                std::cerr << "Tasks_planning: unknown error" << std::endl;
            }
            thread_finished();
        }).detach();
    } catch (...) {
        thread_finished();
        throw;
    }
}

void Planner::thread_finished() {
    std::lock_guard guard(threads_mutex_);
    --live_threads_;
    if (on_change_)
        on_change_();
    // Notified under the lock: once it is released, this thread touches
    // nothing of the planner, which may then be destroyed.
    threads_done_.notify_all();
}

void Planner::multi_uav_plan(const Run_input& run) {
    {
        std::lock_guard held(synchro_.planning_lock);
        run_ = Run_report{run_.number + 1, steady_seconds(), 0.0, std::nullopt, Run_end::running};
    }
    try {
        plan_run(run);
    } catch (const End_thread&) {
        throw;  // recorded as restarted or ended already
    } catch (...) {
        std::lock_guard held(synchro_.planning_lock);
        run_ended(Run_end::failed);
        throw;
    }
}

namespace {

/// A run whose tables would take more memory than the machine can spare
/// (Model::planning_memory_cap) ends before any is built, with its reason
/// on standard error ("Tasks_planning: Failure: too large to plan: ...").
void refuse_beyond_memory_cap(std::size_t goals, const Tasks_status::Aircraft_list& run_acs) {
    const std::size_t acs = run_acs.size();
    const double bytes = Model::planning_bytes(static_cast<double>(goals), static_cast<double>(acs),
                                               static_cast<double>(Tasks_status::matrices_of(run_acs)));
    const double cap = Model::planning_memory_cap();
    if (bytes <= cap)
        return;
    auto megabytes = [](double b) { return std::to_string(static_cast<long long>(std::ceil(b / 1048576.0))); };
    throw errors::Failure("too large to plan: " + std::to_string(goals) + " goals and " + std::to_string(acs) +
                          " aircraft need about " + megabytes(bytes) + " MB, above the cap of " + megabytes(cap) +
                          " MB");
}

/// The budget as the failure line tells it: seconds, as few decimals as
/// it needs.
std::string seconds_text(std::chrono::milliseconds budget) {
    std::ostringstream text;
    text << static_cast<double>(budget.count()) / 1000.0;
    return text.str();
}

}  // namespace

void Planner::plan_run(const Run_input& run) {
    const Deadline deadline = std::chrono::steady_clock::now() + budget_;
    log("starts planning\n");
    synchro_.planning_active = true;
    const Tasks_status::Aircraft_list& acs = run.first;
    const Tasks_status::Goal_list& goals = run.second;

    // The counts are printed before the times are asked for, whose
    // start lines follow them in the log.
    Model::Problem problem = Tasks_status::problem_of(acs, goals, Model::Planning_times{});
    std::string count_line;
    for (int c : problem.counts)
        count_line += std::to_string(c) + " ";
    out_ << count_line << "\n" << std::flush;
    refuse_beyond_memory_cap(goals.size(), acs);
    const Plan_function again = plan_function();
    // The build sees the requests as the search does, once per row.
    Tasks_status::Build_limit limit{deadline, [&] {
                                        std::unique_lock held(synchro_.planning_lock);
                                        check_thread_for_restart(held, again);
                                    }};
    try {
        problem.times = status_.get_planning_times(run, limit);
    } catch (const Tasks_status::Out_of_time& e) {
        throw errors::Failure(std::string(e.what()) + " (budget " + seconds_text(budget_) + " s)");
    }
    const Model::Planning_times& times = problem.times;

    log("Calling solver\n");
    auto save_callback = [&](const Model::Solution& solution) { save(run, times, solution); };
    auto progress_callback = [&](long) {
        std::unique_lock held(synchro_.planning_lock);
        check_thread_for_restart(held, again);
    };
    auto trace_callback = [](const std::string&) {};
    Run_end end = Run_end::failed;
    try {
        end = solver_(save_callback, progress_callback, problem.kinds, problem.counts, problem.flags, times,
                      trace_callback, deadline) == Model::Outcome::optimum_proved
                  ? Run_end::optimum_proved
                  : Run_end::time_limit_reached;
    } catch (const End_thread&) {
        throw;
    } catch (const std::exception& e) {
        // Any lock taken in a callback was released by unwinding.
        log("Solver exited, cleaning the mess\n");
        std::cerr << "decision: planning: " << errors::describe(e) << std::endl;
        synchro_.planning_active = false;
    } catch (...) {
        log("Solver exited, cleaning the mess\n");
        std::cerr << "decision: planning: unknown error" << std::endl;
        synchro_.planning_active = false;
    }
    {
        std::lock_guard held(synchro_.planning_lock);
        run_ended(end);
    }
    synchro_.planning_active = false;
    log("End solver\n");
}

void Planner::run_ended(Run_end end) {
    if (run_.end != Run_end::running)
        return;
    run_.end = end;
    run_.finished = steady_seconds();
}

Run_report Planner::last_run() const {
    std::lock_guard held(synchro_.planning_lock);
    return run_;
}

void Planner::save(const Run_input& run, const Model::Planning_times& times, const Model::Solution& solution) {
    std::unique_lock held(synchro_.planning_lock);
    check_thread_for_restart(held, plan_function());
    const Tasks_status::Aircraft_list& acs = run.first;
    const Tasks_status::Goal_list& goals = run.second;
    // Every plan is built before any is stored, so that a bad solution
    // leaves all plans as they were.
    std::vector<std::vector<Tasks_status::action>> plans;
    for (std::size_t i = 0; i < acs.size(); ++i) {
        const double alt = acs[i]->aircraft.alt;
        plans.push_back(plan_of_solution(solution, goals.size(), acs.size(), i,
                                         [&](std::size_t k) { return status_.action_of_goal(goals[k], alt); }));
    }
    const std::optional<double> longest = longest_route_of(solution, times, goals.size(), acs.size());
    for (std::size_t i = 0; i < acs.size(); ++i)
        acs[i]->plan = std::move(plans[i]);
    run_.best_longest_route = longest;
    held.unlock();
    if (on_change_) {
        std::lock_guard guard(threads_mutex_);
        on_change_();
    }
}

void Planner::close_run(std::unique_lock<std::mutex>& held, const char* line, Run_end end) {
    synchro_.restart_request = false;
    synchro_.end_request = false;
    out_ << line << "\n" << std::flush;
    run_ended(end);
    held.unlock();
}

void Planner::start_run(const Plan_function& f) {
    status_.tell_set_aside();
    Tasks_status::Goal_list goals = status_.current_goals();
    Tasks_status::Aircraft_list acs = status_.get_available_acs();
    thread(f, Run_input{std::move(acs), std::move(goals)});
}

void Planner::check_thread_for_restart(std::unique_lock<std::mutex>& held, const Plan_function& f) {
    if (synchro_.restart_request) {
        close_run(held, "--Restart planning--", Run_end::restarted);
        start_run(f);
        throw End_thread{};
    }
    if (synchro_.end_request) {
        close_run(held, "--End planning--", Run_end::ended);
        throw End_thread{};
    }
}

void Planner::start_or_restart() {
    {
        std::lock_guard held(synchro_.planning_lock);
        if (running()) {
            synchro_.restart_request = true;
            return;
        }
        synchro_.restart_request = false;
        synchro_.end_request = false;
    }
    // Read with the lock released, as a restart does: the status takes it
    // itself. Only the main thread starts runs, so none starts meanwhile.
    start_run(plan_function());
}

void Planner::request_end() {
    std::lock_guard held(synchro_.planning_lock);
    if (running())
        synchro_.end_request = true;
}

bool Planner::running() const {
    std::lock_guard guard(threads_mutex_);
    return live_threads_ > 0;
}

bool Planner::settled() const {
    std::lock_guard held(synchro_.planning_lock);
    return !synchro_.restart_request && !running();
}

void Planner::wait() {
    std::unique_lock guard(threads_mutex_);
    threads_done_.wait(guard, [this] { return live_threads_ == 0; });
}

std::vector<std::vector<Tasks_status::action>> Planner::read_plans(const Tasks_status::Aircraft_list& acs) {
    std::lock_guard held(synchro_.planning_lock);
    std::vector<std::vector<Tasks_status::action>> plans;
    for (const auto& ac : acs)
        plans.push_back(ac->plan);
    return plans;
}

}  // namespace Tasks_planning
