// skorvane-planner: plans a mission file or a TSPLIB instance without a
// bus, with the planner of the decision program, and prints every better
// plan as it is found. See usage_text for the command line and the output.

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Tsplib.h"
#include "cli/Tool_options.h"
#include "decision/fleet/Problem.h"
#include "decision/fleet/Tasks_status.h"
#include "decision/solver/Model.h"
#include "env/Env.h"
#include "mission/Mission_xml.h"

namespace {

constexpr const char* program = "skorvane-planner";
constexpr int usage_status = Tool_options::usage_status;
constexpr int status_no_plan = 1;

const char* const usage_text =
    "Usage: skorvane-planner -m MISSION.xml [-t SECONDS]\n"
    "       skorvane-planner --tsplib FILE.tsp -a AIRCRAFT [-t SECONDS]\n"
    "Plans without a bus, with the planner of the decision program, and prints\n"
    "every better plan as it is found.\n"
    "  -m MISSION.xml   a mission file (a path, or else a name in conf/missions of\n"
    "                   the installation), planned as decision plans it: every\n"
    "                   aircraft and goal of the mission, the same times and\n"
    "                   capabilities\n"
    "  --tsplib FILE    a TSPLIB file (NODE_COORD_SECTION, EDGE_WEIGHT_TYPE EUC_2D):\n"
    "                   node 1 is the base that every aircraft leaves and comes back\n"
    "                   to, every other node a goal; distances are Euclidean and NOT\n"
    "                   rounded; unit speed (1 distance unit = 1 s of flight); every\n"
    "                   aircraft can serve every goal\n"
    "  -a AIRCRAFT      the number of aircraft for --tsplib (1 to 1000)\n"
    "  -t SECONDS       the planning time limit: reading the input and building the\n"
    "                   problem count against it, the search gets what is left\n"
    "                   (default 5)\n"
    "  --seed N         the seed of the search's random choices (default 1)\n"
    "  --memory-cap MB  refuse a problem whose planning would take more memory\n"
    "                   (default: a quarter of the machine's memory, at most 4096)\n"
    "  --print-problem  print the problem handed to the solver as JSON (kinds,\n"
    "                   counts, flags, scores, seconds: one matrix per aircraft,\n"
    "                   or one for all when they fly alike) and stop; -t does not\n"
    "                   limit it\n"
    "  -h, --help       print this text\n"
    "  --version        print the version\n"
    "Output, times in seconds with 2 decimals: one line per better plan\n"
    "  t=<seconds since the search started, 6 decimals> longest=<longest route> total=<all routes> unserved=<goals>\n"
    "then the route of each aircraft, and last\n"
    "  best longest=<longest route> unserved=<goals> proved=<yes|no>\n"
    "SIGINT, SIGTERM or SIGHUP stop the search: the best plan so far is printed\n"
    "as above (proved=no), after the line \"skorvane-planner: stopped by SIGINT\".\n"
    "Stopped, or out of time, while it builds the problem or before its first\n"
    "plan is complete, it says so and then \"skorvane-planner: no plan found yet\".\n"
    "Exit status: 0 planned, 1 stopped or out of time before any plan, 2 bad\n"
    "command line or input that cannot be read.\n";

// A mistake on the command line. It has its own handler in main, which adds the hint to try
// --help; unreadable input is thrown as a std::exception and gets no such hint.
struct Usage_error {
    std::string text;
};

/// The signal that stopped the search (0: none). The handler only sets it;
/// the search's progress callback reads it.
volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal) { stop_signal = signal; }

/// Thrown by the progress callback to end the search; cp_solve passes it on.
struct Stopped {};

// main calls this once the command line has been accepted, so --help, --version and usage errors
// run with the default signal actions. From then on a signal only sets the flag, and the program
// ends when a check reads it.
void catch_stop_signals() {
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, on_stop_signal);
}

// Whatever is neither SIGINT nor SIGTERM is named SIGHUP, which holds because the handler is
// installed for these three only. A signal added to catch_stop_signals needs a name here too.
const char* signal_name(int s) { return s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP"; }

/// The options as the common reader takes them; the text shown for help
/// is usage_text, and the complaints keep this program's own wording.
const Tool_options::spec options{program,
                                 "",
                                 {{'m', "mission", "MISSION.xml", ""},
                                  {0, "tsplib", "FILE", ""},
                                  {'a', "aircraft", "AIRCRAFT", ""},
                                  {'t', "time", "SECONDS", ""},
                                  {0, "seed", "N", ""},
                                  {0, "print-problem", "", ""},
                                  {0, "memory-cap", "MB", ""}},
                                 ""};

struct Arguments {
    std::string mission, tsplib;
    // 0 means that -a was not given; the option itself accepts 1 or more, so the two cannot be
    // confused.
    int aircraft = 0;
    double seconds = 5.0;
    unsigned seed = 1;
    bool print_problem = false;
    double memory_cap_mb = 0;  ///< 0: Model::planning_memory_cap
};

// Both bounds are inclusive. The whole word must be consumed, so "5s" is refused, as are an empty
// word, "nan" and "inf".
double number_of(const std::string& option, const std::string& word, double low, double high) {
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high)
        throw Usage_error{"bad value '" + word + "' for " + option};
    return v;
}

Arguments arguments_of(const Tool_options::parsed& line) {
    if (!line.words.empty())
        throw Usage_error{"unknown argument '" + line.words.front() + "'"};
    Arguments a;
    a.mission = line.last("mission").value_or("");
    a.tsplib = line.last("tsplib").value_or("");
    if (auto word = line.last("aircraft")) {
        double n = number_of("-a", *word, 1, 1000);
        // Checked before the cast, which would otherwise turn 2.5 aircraft into 2 without a word.
        if (n != std::floor(n))
            throw Usage_error{"bad value '" + *word + "' for -a"};
        a.aircraft = static_cast<int>(n);
    }
    if (auto word = line.last("time"))
        a.seconds = number_of("-t", *word, 0.0, 1.0e6);
    // The high bound is the largest 32-bit unsigned value, which keeps the cast in range.
    if (auto word = line.last("seed"))
        a.seed = static_cast<unsigned>(number_of("--seed", *word, 0, 4294967295.0));
    a.print_problem = line.has("print-problem");
    if (auto word = line.last("memory-cap"))
        a.memory_cap_mb = number_of("--memory-cap", *word, 1, 1.0e9);
    // The two are equal when both are empty or both are given, so this one test refuses neither
    // and both.
    if (a.mission.empty() == a.tsplib.empty())
        throw Usage_error{"give either -m MISSION.xml or --tsplib FILE.tsp"};
    if (!a.tsplib.empty() && a.aircraft == 0)
        throw Usage_error{"--tsplib needs -a AIRCRAFT"};
    if (!a.mission.empty() && a.aircraft != 0)
        throw Usage_error{"-a is for --tsplib only"};
    return a;
}

/// The parsed line, or the exit the reader asks for: --version as every
/// tool, help with usage_text, a complaint in this program's words.
Tool_options::result read_command_line(int argc, char** argv) {
    Tool_options::result r = Tool_options::parse(options, std::vector<std::string>(argv, argv + argc));
    if (r.trouble) {
        const Tool_options::problem& p = *r.trouble;
        throw Usage_error{p.what == Tool_options::problem::kind::unknown_option
                              ? "unknown argument '" + p.option + "'"
                              : "option " + p.option + " needs a value"};
    }
    // The reader's exit is either the version or help, told apart by comparing texts. Only the
    // text is replaced; the status and the output stream stay those the reader chose.
    if (r.exit && r.exit->text != Tool_options::version_text(program))
        r.exit->text = usage_text;
    return r;
}

/// What is handed to the solver, and how to print a plan.
/// The solver's problem, and how to name what it plans.
struct Planner_input {
    Model::Problem problem;
    // Indexed like the aircraft of the problem: the final print pairs name i with route i.
    std::vector<std::string> aircraft_names;
    /// The text of aircraft a's route: its goals in flying order.
    std::function<std::string(std::size_t a, const std::vector<int>& goals)> route_text;
};

std::string fixed(double v, int decimals = 2) {
    char buffer[64];
    // snprintf cuts a text longer than 63 characters rather than write past the buffer.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

/// Refuses, before anything is built, a problem whose planning would take
/// more memory than `cap` bytes.
void refuse_beyond_cap(std::size_t goals, std::size_t acs, std::size_t matrices, double cap) {
    const double bytes =
        Model::planning_bytes(static_cast<double>(goals), static_cast<double>(acs), static_cast<double>(matrices));
    if (bytes <= cap)
        return;
    // Rounds up, so that a need just above the cap never prints as equal to it: 104857601 bytes
    // against a cap of 104857600 read as 101 MB above 100 MB.
    auto megabytes = [](double b) { return std::to_string(static_cast<long long>(std::ceil(b / 1048576.0))); };
    throw std::runtime_error("too large to plan: " + std::to_string(goals) + " goals and " + std::to_string(acs) +
                             " aircraft need about " + megabytes(bytes) + " MB, above the cap of " + megabytes(cap) +
                             " MB (--memory-cap)");
}

/// A number of the command line as it was meant: 0.5, 2, 1.25.
std::string number_text(double v) {
    // Default stream formatting drops trailing zeros, where std::to_string would give 0.500000 for
    // 0.5.
    std::ostringstream text;
    text << v;
    return text.str();
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot be read");
    std::ostringstream s;
    // An empty file gives an empty text: inserting no characters only sets the fail bit of s,
    // which str() does not look at.
    s << in.rdbuf();
    return s.str();
}

Planner_input tsplib_problem(const std::string& path, int aircraft, double cap,
                             const Tasks_status::Build_limit& limit) {
    const Tsplib::Instance t = Tsplib::read(file_text(path), path);
    // The solver's nodes are the g goals, then one end node per aircraft, then one start node per
    // aircraft. A file of 10 nodes with 3 aircraft gives g = 9 and n = 15: goals 0 to 8, ends 9 to
    // 11, starts 12 to 14. reading_of relies on the same layout.
    const int g = static_cast<int>(t.nodes.size()) - 1, n = g + 2 * aircraft;
    refuse_beyond_cap(g, aircraft, 1, cap);
    Planner_input p;
    // Goals share one kind and one score, and aircraft one count and one flag, so only the
    // distances tell one plan from another.
    p.problem.kinds.assign(g, Model::identify_code);
    p.problem.counts.assign(aircraft, 0);
    p.problem.flags.assign(aircraft, true);
    p.problem.times.scores.assign(g, 1);
    // Index 0 of the file is the base, so goal k sits at index k + 1, and each start or end node
    // falls back on the base. Legs between two of those therefore take 0 seconds.
    auto file_node = [&](int k) { return k < g ? k + 1 : 0; };  // node k of the solver, 0-based in the file
    const std::string out_of_time = "out of time building the planning times of " + std::to_string(g) + " goals and " +
                                    std::to_string(aircraft) + " aircraft";
    // Row by row, each after a look at the limit: a build cut short has
    // not paid for the rows it did not reach.
    std::vector<std::vector<double>> m(n);
    for (int i = 0; i < n; ++i) {
        // With -t 0 the deadline has already passed at the first row, and the build ends there.
        if (std::chrono::steady_clock::now() >= limit.deadline)
            throw Tasks_status::Out_of_time(out_of_time);
        // The check is optional. The one plan installs throws Stopped, which leaves this function
        // with the rows built so far discarded.
        if (limit.check)
            limit.check();
        m[i].assign(n, 0.0);
        for (int j = 0; j < n; ++j) {
            m[i][j] = Tsplib::distance(t, file_node(i), file_node(j));
            // At unit speed a leg's length is its seconds: the solver's
            // limit is told here in the file's terms.
            if (m[i][j] > Model::max_leg_seconds)
                throw std::runtime_error(path + ": nodes " + std::to_string(file_node(i) + 1) + " and " +
                                         std::to_string(file_node(j) + 1) + " are " + fixed(m[i][j]) +
                                         " apart; legs longer than " + fixed(Model::max_leg_seconds, 0) +
                                         " (seconds at unit speed) cannot be planned: scale the coordinates down");
        }
    }
    // Every aircraft flies alike: one matrix for all of them.
    p.problem.times.seconds.push_back(std::move(m));
    for (int a = 0; a < aircraft; ++a)
        p.aircraft_names.push_back(std::to_string(a + 1));
    // Goal k is node k + 2 in the file's numbering from 1, and the base is written at both ends:
    // goals 0 and 3 print as " 1 2 5 1", an aircraft left without goals as " 1 1".
    p.route_text = [](std::size_t, const std::vector<int>& goals) {
        std::string s = " 1";
        for (int k : goals)
            s += " " + std::to_string(k + 2);
        return s + " 1";
    };
    return p;
}

std::string mission_path(const std::string& name) {
    // A name with a slash is a path and is returned even if nothing is there. A bare name is tried
    // in the current folder first, so a file there hides the installed mission of the same name.
    if (name.find('/') != std::string::npos || std::ifstream(name))
        return name;
    return Env::join(Env::join(Env::home_dir(), "conf/missions"), name);
}

Planner_input mission_problem(const std::string& name, double cap, const Tasks_status::Build_limit& limit) {
    const std::string path = mission_path(name);
    Mission::mission m;
    // Tested before parsing, so that a file that cannot be opened is told apart from one whose
    // content is wrong.
    if (!std::ifstream(path))
        throw std::runtime_error("mission " + path + ": cannot be read");
    try {
        m = Mission_xml::of_file(path);
    } catch (const std::exception& e) {
        // Rethrown with the path in front, as the parser's own text need not name the file.
        throw std::runtime_error("mission " + path + ": " + e.what());
    }
    auto status = std::make_shared<Tasks_status::Status>(m);
    const Tasks_status::Aircraft_list acs = status->get_available_acs();
    status->tell_set_aside();
    const Tasks_status::Goal_list goals = status->current_goals();
    // The sizes are known here and the planning times not yet computed, so a refusal comes before
    // the costly part.
    refuse_beyond_cap(goals.size(), acs.size(), Tasks_status::matrices_of(acs), cap);
    Planner_input p;
    p.problem = Tasks_status::problem_of(acs, goals, status->get_planning_times({acs, goals}, limit));
    for (const auto& ac : acs)
        p.aircraft_names.push_back(ac->id());
    // The lists are captured by value because the text is asked for after this function has
    // returned. Route entries index goals, so its order must stay the one given to problem_of.
    p.route_text = [goals, acs](std::size_t a, const std::vector<int>& route) {
        std::string s;
        for (int k : route)
            s += "\n  " + Tasks_status::string_of_action(Tasks_status::action_of_goal(goals[k], acs[a]->aircraft.alt));
        return s;
    };
    return p;
}

void print_problem(const Planner_input& p) {
    std::ostringstream out;
    // 17 significant digits are enough for a reader to get back exactly the same double. The
    // precision is set on this local stream, leaving that of std::cout as it was.
    out.precision(17);
    // Generic, so that it serves the integer lists and the rows of seconds alike; the flags have
    // their own loop below because JSON wants true and false, not 1 and 0.
    auto list = [&](const auto& values) {
        out << "[";
        for (std::size_t i = 0; i < values.size(); ++i)
            out << (i ? "," : "") << values[i];
        out << "]";
    };
    out << "{\"kinds\":";
    list(p.problem.kinds);
    out << ",\"counts\":";
    list(p.problem.counts);
    out << ",\"flags\":[";
    for (std::size_t i = 0; i < p.problem.flags.size(); ++i)
        out << (i ? "," : "") << (p.problem.flags[i] ? "true" : "false");
    out << "],\"scores\":";
    list(p.problem.times.scores);
    out << ",\"seconds\":[";
    for (std::size_t a = 0; a < p.problem.times.seconds.size(); ++a) {
        out << (a ? "," : "") << "[";
        for (std::size_t i = 0; i < p.problem.times.seconds[a].size(); ++i) {
            out << (i ? "," : "");
            list(p.problem.times.seconds[a][i]);
        }
        out << "]";
    }
    out << "]}\n";
    std::cout << out.str();
}

/// A solution's routes and their times in seconds (from the given times,
/// not the solver's ticks).
struct Reading {
    // Goals only, in flying order: the start and end nodes are left out. An aircraft without goals
    // keeps an empty route, so that indexes match those of the aircraft.
    std::vector<std::vector<int>> routes;
    std::vector<double> seconds;
    double longest = 0.0, total = 0.0;
    int unserved = 0;
};

// Follows each aircraft through the solution, where s[i] is the node flown to after node i. With 3
// goals and 2 aircraft, the goals are 0 to 2, the ends 3 and 4, the starts 5 and 6. If s[5] = 2,
// s[2] = 0 and s[0] = 3, the first aircraft serves 2 then 0, and its time is the sum of the legs
// 5-2, 2-0 and 0-3.
Reading reading_of(const Planner_input& p, const Model::Solution& s) {
    const int g = static_cast<int>(p.problem.kinds.size()), acs = static_cast<int>(p.problem.counts.size());
    Reading r;
    int served = 0;
    for (int a = 0; a < acs; ++a) {
        std::vector<int> route;
        double t = 0.0;
        int at = g + acs + a;
        // Stops at the end node of whichever aircraft is met, so s must lead from each start to
        // some end node; a cycle among goals would never leave the loop.
        while (!(at >= g && at < g + acs)) {
            int next = s[at];
            // A single matrix stands for all the aircraft; otherwise aircraft a has its own. The
            // leg is added before at moves on, and the last one, to the end node, counts too.
            t += p.problem.times.seconds[p.problem.times.seconds.size() == 1 ? 0 : a][at][next];
            at = next;
            if (at < g)
                route.push_back(at);
        }
        served += static_cast<int>(route.size());
        r.routes.push_back(route);
        r.seconds.push_back(t);
        r.longest = std::max(r.longest, t);
        r.total += t;
    }
    // Goals that no aircraft's route reached.
    r.unserved = g - served;
    return r;
}

/// Says that no plan was found (the search never started) and gives the
/// status of it.
int no_plan_yet(const std::string& why) {
    // Written to standard error, so standard output carries no plan line when there is no plan.
    std::cerr << program << ": " << why << "\n" << program << ": no plan found yet" << std::endl;
    return status_no_plan;
}

// Builds the problem, searches it, then prints the last plan saved. A stop or a spent time limit
// arrives as an exception in either phase and is turned into a message and a status here; other
// exceptions go on to main, which ends with status 2.
int plan(const Arguments& a) {
    // The time limit covers reading the input and building the problem:
    // the search gets what is left of it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(std::llround(a.seconds * 1000.0)));
    // The option is in units of 1048576 bytes: --memory-cap 100 gives 104857600. The default
    // already comes in bytes.
    const double cap = a.memory_cap_mb > 0 ? a.memory_cap_mb * 1048576.0 : Model::planning_memory_cap();
    Tasks_status::Build_limit limit;
    // Printing the problem is not timed, so the limit then keeps its own initial deadline. The
    // signal check below is installed in both cases.
    if (!a.print_problem)
        limit.deadline = deadline;
    limit.check = [] {
        if (stop_signal != 0)
            throw Stopped{};
    };
    Planner_input p;
    try {
        p = a.tsplib.empty() ? mission_problem(a.mission, cap, limit)
                             : tsplib_problem(a.tsplib, a.aircraft, cap, limit);
    } catch (const Stopped&) {
        return no_plan_yet(std::string("stopped by ") + signal_name(stop_signal));
    } catch (const Tasks_status::Out_of_time& e) {
        return no_plan_yet(e.what() + std::string(" (-t ") + number_text(a.seconds) + ")");
    }
    if (a.print_problem) {
        print_problem(p);
        return 0;
    }
    Model::Options options;
    // The deadline can pass between the last look of the build and this point, and the difference
    // would then be negative; it is raised to 0. With -t 5 and 1.2 s spent on the build, the
    // search gets 3800 ms.
    options.time_limit =
        std::max(std::chrono::milliseconds(0),
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    options.seed = a.seed;
    // Taken after the build, so the t= of each plan counts the search alone, unlike the time
    // limit.
    const auto start = std::chrono::steady_clock::now();
    Model::Solution best;
    bool proved = false;
    // Handed to the solver to receive its plans. Each line is flushed at once, so someone watching
    // sees a plan when it is found, and the copy in best outlives a search that ends by an
    // exception.
    auto save = [&](const Model::Solution& s) {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Reading r = reading_of(p, s);
        std::cout << "t=" << fixed(t, 6) << " longest=" << fixed(r.longest) << " total=" << fixed(r.total)
                  << " unserved=" << r.unserved << std::endl;
        best = s;
    };
    // The flag follows the last line traced: a later line without these words sets it back to
    // false. It depends on the solver's exact wording, so changing that text there would turn
    // every result into proved=no.
    auto trace = [&](const std::string& line) { proved = line.find("optimum proved") != std::string::npos; };
    // Takes whatever arguments the solver passes, since only the call matters: it is the moment
    // when a signal is noticed. A stop therefore waits for the next call.
    auto progress = [](auto&&...) {
        if (stop_signal != 0)
            throw Stopped{};
    };
    try {
        Model::cp_solve(save, progress, p.problem, trace, options);
    } catch (const Model::Out_of_time& e) {
        return no_plan_yet(e.what() + std::string(" (-t ") + number_text(a.seconds) + ")");
    } catch (const Stopped&) {
        // A stopped search is reported as not proved, whatever was traced before. An empty best
        // means that save never ran, so there is nothing to print.
        proved = false;
        if (best.empty())
            return no_plan_yet(std::string("stopped by ") + signal_name(stop_signal));
        std::cerr << program << ": stopped by " << signal_name(stop_signal) << std::endl;
    }
    // Worked out again from best, so the routes and the summary describe the same plan as the last
    // line save printed.
    Reading r = reading_of(p, best);
    for (std::size_t i = 0; i < r.routes.size(); ++i)
        std::cout << "aircraft " << p.aircraft_names[i] << " time=" << fixed(r.seconds[i]) << ":"
                  << p.route_text(i, r.routes[i]) << "\n";
    std::cout << "best longest=" << fixed(r.longest) << " unserved=" << r.unserved
              << " proved=" << (proved ? "yes" : "no") << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Tool_options::result r = read_command_line(argc, argv);
        // Must come before the line is read: the reader gives either an exit or a parsed line, and
        // help and version end here with the reader's status.
        if (r.exit) {
            (r.exit->to_stdout ? std::cout : std::cerr) << r.exit->text << std::flush;
            return r.exit->status;
        }
        const Arguments a = arguments_of(*r.line);
        catch_stop_signals();
        return plan(a);
    } catch (const Usage_error& e) {
        std::cerr << program << ": " << e.text << "\nTry '" << program << " --help'.\n";
        return usage_status;
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return usage_status;
    } catch (...) {
        std::cerr << program << ": unknown error\n";
        return usage_status;
    }
}
