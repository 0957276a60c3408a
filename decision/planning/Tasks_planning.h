#pragma once
/// The planning thread: hands the available aircraft and the current goals
/// to the solver and publishes each solution as one plan (list of actions)
/// per aircraft, restarting or stopping on request.
///
/// Threads: the main thread (console, bus) calls start_or_restart,
/// request_end and read_plans; each planning run runs in a thread of its
/// own, started by `thread`. The solver and its three callbacks (save,
/// progress, trace) run in the planning thread.
///
/// A run logs under "deliberative" on the output stream: "starts
/// planning\n", the solver counts line, "Calling solver\n", then either
/// "End solver\n" (solver returned), "Solver exited, cleaning the mess\n"
/// and "End solver\n" (solver or a callback raised an error, whose text is
/// written on standard error as "decision: planning: <kind>: <text>"),
/// "--Restart planning--" (a restart request seen at a callback: a new run
/// starts in a new thread) or "--End planning--" (an end request seen at a
/// callback; planning_active stays set). A request made after the run's
/// last callback is not seen by that run.
///
/// A run has a time budget (Planner's `budget`) from its start: building
/// its planning times counts against it, and the solver gets what is
/// left. The build looks at the budget and the requests once per row: a
/// run whose budget runs out in the build ends as a failed run, with
/// "Tasks_planning: Failure: out of time building the planning times of
/// <G> goals and <A> aircraft (budget <s> s)" on standard error, handing
/// nothing to the solver; a restart or end request seen in the build ends
/// it as it ends a search.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "decision/fleet/Problem.h"
#include "decision/fleet/Tasks_status.h"
#include "decision/fleet/Tasks_synchro.h"
#include "decision/solver/Model.h"

namespace Tasks_planning {

/// The log source name of the module.
inline constexpr const char* log_source = "deliberative";

/// The aircraft and the goals of one run.
using Run_input = std::pair<Tasks_status::Aircraft_list, Tasks_status::Goal_list>;
using Plan_function = std::function<void(const Run_input&)>;

/// When the search of a run must return: the end of the run's budget.
using Deadline = std::chrono::steady_clock::time_point;

/// The solver, called as Model::cp_solve is: solution callback, progress
/// callback, goal kind codes, solver_count of each aircraft, solver_flag of
/// each aircraft, planning times, trace callback; and the run's deadline.
/// It must call back in the calling thread and let every exception of a
/// callback through (ending a run unwinds out of the solver). Returns how
/// its search ended.
using Solver = std::function<Model::Outcome(const Model::Solution_callback&, const Model::Progress_callback&,
                                            const std::vector<int>&, const std::vector<int>&, const std::vector<bool>&,
                                            const Model::Planning_times&, const Model::Trace_callback&, Deadline)>;

/// Model::cp_solve with the given options (its own Options::outcome),
/// searching until the run's deadline, or for options.time_limit when that
/// ends sooner.
Solver gecode_solver(const Model::Options& options = {});

/// A run's time budget when none is given: 5 s, the search's own default.
inline constexpr std::chrono::milliseconds default_budget = Model::Options{}.time_limit;

/// How a planning run ended, or that it has not yet.
enum class Run_end {
    running,             ///< the solver is searching
    optimum_proved,      ///< the solver returned: its best plan is the optimum
    time_limit_reached,  ///< the solver returned at its time limit, nothing proved
    restarted,           ///< a restart request ended it ("--Restart planning--"); the next run follows
    ended,               ///< an end request ended it ("--End planning--")
    failed,              ///< the solver or a callback raised an error
};

/// What the planning thread tells of its latest run, read together under
/// planning_lock (Planner::last_run).
struct Run_report {
    /// 1 for the planner's first run, one more for each run since (a
    /// restart starts a new run); 0 before any run.
    long number = 0;
    /// When the run started and, unless it is running, ended: seconds of
    /// std::chrono::steady_clock (its time_since_epoch).
    double started = 0.0, finished = 0.0;
    /// The longest route of the best solution this run has reported, in
    /// seconds, from the run's own planning times (the matrices the solver
    /// got): the largest, among the run's aircraft, of the sum of the legs
    /// from its start node through its goals to its stop node (an aircraft
    /// that serves nothing flies the leg from start to stop, as the solver
    /// counts it). nullopt before the first solution, for a run with no
    /// aircraft, and for times that do not fit (longest_route_of).
    std::optional<double> best_longest_route;
    Run_end end = Run_end::running;
    bool operator==(const Run_report&) const = default;
};

/// The longest route of `solution` over `times` (as Run_report tells it),
/// for `goals` goals and `acs` aircraft; nullopt for no aircraft or for
/// times that are not one G+2A square matrix per aircraft or one for all
/// (which Model::cp_solve refuses; a test's solver may not). Raises what
/// plan_of_solution raises for a solution that is not a set of routes.
std::optional<double> longest_route_of(const Model::Solution& solution, const Model::Planning_times& times,
                                       std::size_t goals, std::size_t acs);

/// Drop 0, Search 1, Identify 2 (the fleet's, decision/fleet/Problem.h).
using Tasks_status::goal_kind_code;

/// The plan of aircraft `ac` (0-based, of `acs` aircraft) in a solution over
/// `goals` goals: walk from the aircraft's start node G+A+ac to the first
/// stop node (G <= k < G+A); every goal node met puts action_of(k) at the
/// FRONT of the list, so the goal reached last comes first; start nodes
/// met add nothing. Pure.
/// Raises errors::InvalidArgument:
/// - "Tasks_planning.plan_of_solution: solution of <n> nodes for <m> nodes"
///   (the solution's size is not G+2A)
/// - "Tasks_planning.plan_of_solution: node <k> outside the arrays"
/// - "Tasks_planning.plan_of_solution: route of aircraft <i> never reaches
///   a stop node" (more steps than nodes: a cycle without a stop node)
std::vector<Tasks_status::action> plan_of_solution(
    const Model::Solution& solution, std::size_t goals, std::size_t acs, std::size_t ac,
    const std::function<Tasks_status::action(std::size_t goal)>& action_of);

/// Told that the plans may have changed: after each solution stored and
/// after each planning thread has ended. Runs in the planning thread, with
/// the planner's own lock held (so that a reader woken by it sees the
/// thread gone): it must only hand the news over to another thread (for
/// instance g_idle_add to the main loop) and call nothing of the planner.
using Change_callback = std::function<void()>;

class Planner {
public:
    /// status, synchro and the output stream must outlive the planner.
    /// budget: the time of each run, its build and its search.
    explicit Planner(Tasks_status::Source& status, Tasks_synchro::Synchro& synchro = Tasks_synchro::shared(),
                     Solver solver = gecode_solver(), std::ostream& out = std::cout, Change_callback on_change = {},
                     std::chrono::milliseconds budget = default_budget);
    /// Asks a running run to end (again every 50 ms, as a racing restart
    /// clears the request) and waits for every planning thread.
    ~Planner();
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    /// Starts f(x) in a new planning thread and returns at once. An error
    /// that escapes f is printed on standard error ("Tasks_planning: <kind>:
    /// <text>") and clears planning_active; the thread then ends.
    void thread(Plan_function f, Run_input x);

    /// One planning run (the body of a planning thread). Records the run
    /// (last_run): its start as it begins, each solution's longest route,
    /// and how it ended.
    void multi_uav_plan(const Run_input& run);

    /// Entered with planning_lock held through `held`. On a pending restart
    /// (which wins) or end request: clears both flags, prints "--Restart
    /// planning--" or "--End planning--" and a newline, releases the lock,
    /// for a restart starts f with the current goals and available aircraft
    /// in a new thread, and ends the current thread (unwinds out of the
    /// solver; nothing of the run executes afterwards). Otherwise returns
    /// with the lock still held. Only for the planning thread.
    void check_thread_for_restart(std::unique_lock<std::mutex>& held, const Plan_function& f);

    /// Main thread: starts a run with the current goals and available
    /// aircraft when no planning thread runs (clearing stale requests),
    /// otherwise sets restart_request.
    void start_or_restart();
    /// Main thread: sets end_request if a planning thread runs.
    void request_end();
    /// True while a planning thread runs (a run, or one ending).
    bool running() const;
    /// No planning thread runs and no restart is asked for: the plans
    /// stored are the last ones until something asks for planning again.
    bool settled() const;
    /// Blocks until no planning thread runs.
    void wait();

    /// The plans of these aircraft, read together under planning_lock.
    std::vector<std::vector<Tasks_status::action>> read_plans(const Tasks_status::Aircraft_list& acs);
    /// The latest run as the planning thread recorded it, under
    /// planning_lock (any thread, lock not held).
    Run_report last_run() const;

private:
    void log(const std::string& message);
    void plan_run(const Run_input& run);
    void save(const Run_input& run, const Model::Planning_times& times, const Model::Solution& solution);
    /// Records the end of the current run; planning_lock held.
    void run_ended(Run_end end);
    /// Clears both requests, prints `line` on the output and records the
    /// end of the run; planning_lock held, released on return.
    void close_run(std::unique_lock<std::mutex>& held, const char* line, Run_end end);
    /// A new thread running f over the goals to plan now (those set aside
    /// told first) and the available aircraft, read in that order with
    /// planning_lock not held.
    void start_run(const Plan_function& f);
    Plan_function plan_function();
    void thread_finished();

    Tasks_status::Source& status_;
    Tasks_synchro::Synchro& synchro_;
    Solver solver_;
    std::ostream& out_;
    Change_callback on_change_;
    std::chrono::milliseconds budget_;

    mutable std::mutex threads_mutex_;
    std::condition_variable threads_done_;
    int live_threads_ = 0;  // guarded by threads_mutex_
    Run_report run_;        // guarded by synchro_.planning_lock
};

}  // namespace Tasks_planning
