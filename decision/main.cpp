// The decision program: the operator console, planning started once the
// window is up and restarted on every verdict, and the executive that flies
// the plans (decision/executive/Executive.h).
//
//     decision [-b BUS_ADDRESS] [-m MISSION_FILE]
//
// Start-up, in this order: the message class "vyx" (the dictionary is
// read); the main window, not shown; the command line; the bus, joined as
// "vyx" with the ready message "READY"; the mission; the aircraft status,
// the planner, the verdicts and the executive on them; a row of verdict
// buttons per aircraft (scrolled), the live map beside them with the
// mission's log under it, and each aircraft's state in its row
// (decision/console/Map_view.h); the window sized to the screen, titled
// "VYX" and shown; the first
// planning run, asked for from the main loop; GTK's main loop, which also
// runs the bus. A failure before the loop prints "decision: <kind>: <text>"
// on standard error and ends with status 2. Peers joining and leaving the
// bus are told on standard output ("vyx: env_task@10.0.0.2:40123 joined the
// bus", "... left the bus"). A peer's Die frame ("vyx: told
// to quit by PEER@HOST" on standard error), SIGHUP, SIGINT and SIGTERM end
// the loop: the program leaves the bus and ends with status 0.
//
// The programs may start in any order and restart at any time: the
// environment tells each aircraft's STATE to every peer that joins, and
// the executive takes the aircraft over as they stand; the goals served
// are kept in HOME/var/decision/<mission file>.served until the mission is
// over or the program is stopped on purpose (a signal, a Die), so that one
// killed or lost with its host serves none twice when it starts again
// (decision/executive/Executive.h).
//
// Threads. Everything runs in the main thread but the planning runs; a run
// tells of new plans through the planner's change callback, which only
// queues one call of planning_changed() on the main loop.

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Program_options.h"
#include "decision/console/Decision_gtk.h"
#include "decision/console/Map_view.h"
#include "decision/console/Mission_log.h"
#include "decision/console/Planning_link.h"
#include "decision/executive/Executive.h"
#include "decision/fleet/Airfield.h"
#include "decision/fleet/Tasks_status.h"
#include "decision/fleet/Tasks_synchro.h"
#include "decision/planning/Tasks_planning.h"
#include "env/Env.h"
#include "errors/Errors.h"
#include "ivy/Agent.h"
#include "message/MessageClass.h"
#include "mission/Mission_xml.h"
#include "program/Peer_lines.h"
#include "program/Shutdown.h"
#include "xml/XmlNode.h"

namespace {

/// One call of a function in the main loop for any number of posts made
/// before it runs; post() may be called from any thread. The function is
/// given once, before the first post. Must outlive every thread that posts.
class Main_loop_call {
public:
    void set(std::function<void()> f) { f_ = std::move(f); }

    void post() {
        if (!queued_.exchange(true))
            g_idle_add(run, this);
    }

private:
    static gboolean run(gpointer data) {
        auto* self = static_cast<Main_loop_call*>(data);
        self->queued_ = false;  // before the call: a post made during it queues another
        self->f_();
        return G_SOURCE_REMOVE;
    }

    std::function<void()> f_;
    std::atomic<bool> queued_{false};
};

/// Prints the command line's warnings, and its text when it ends the
/// program; returns the status to end with, if any.
std::optional<int> handle_command_line(const Program_options::Reading& reading) {
    for (const std::string& warning : reading.warnings)
        std::cerr << warning << std::flush;
    if (!reading.exit)
        return std::nullopt;
    (reading.exit->to_stdout ? std::cout : std::cerr) << reading.exit->text << std::flush;
    return reading.exit->status;
}

/// Where the goals served of the mission are kept across restarts:
/// HOME/var/decision/<mission file>.served (made if missing).
std::string journal_path(std::string mission_file) {
    std::replace(mission_file.begin(), mission_file.end(), '/', '_');
    const std::string folder = Env::join(Env::join(Env::home_dir(), "var"), "decision");
    g_mkdir_with_parents(folder.c_str(), 0755);
    return Env::join(folder, mission_file + ".served");
}

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // Help and version need no dictionary, mission or display.
    if (auto now = Program_options::before_start_up(Program_options::parse(args, "decision")))
        return Program_options::answer_at_once(*now, std::cout, std::cerr);
    // The agent object is made first because the class is built on it; it
    // joins the bus only at its own step, below.
    ivy::Agent agent(Decision_gtk::application_name, Decision_gtk::ready_message,
                     Peer_lines::printer(Decision_gtk::application_name, std::cout));
    // A peer's Die frame, SIGHUP, SIGINT and SIGTERM end GTK's main loop: the
    // program then leaves the bus and ends with status 0.
    Shutdown::watch shutdown(agent, [] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
    Vexo::MessageClass vyx = Vexo::message_class(Decision_gtk::class_name, agent);
    GtkWidget* window = Decision_gtk::new_window(argc, argv);

    const Program_options::Reading reading = Program_options::read(args, "decision");
    if (std::optional<int> status = handle_command_line(reading))
        return *status;
    const Program_options::Settings& settings = reading.settings;

    agent.start(settings.bus_address);
    Env::require_user_tree();
    const Mission::mission mission =
        Mission_xml::parse_mission(xml::read_file(Decision_gtk::mission_path(settings.mission_file)));

    // The mission's log: the executive's lines, the verdicts and the goals
    // set aside go on standard output (or error) as before and into the
    // window's log pane.
    Mission_log::Log mission_log(std::cout);
    std::ostream& executive_out = mission_log.tee(std::cout);
    std::ostream& diagnostics = mission_log.tee(std::cerr);

    // Declared in this order so that they go in the reverse one: the
    // planner ends its runs (which post to the change call) before the
    // change call and what it calls go.
    Tasks_synchro::Synchro& synchro = Tasks_synchro::shared();
    Tasks_status::Status status(mission, synchro, Airfield::read(Env::home_dir(), mission), diagnostics, &std::cout);
    Main_loop_call planning_changed;
    Tasks_planning::Planner planner(status, synchro, Tasks_planning::gecode_solver(), std::cout,
                                    [&planning_changed] { planning_changed.post(); });
    Executive::Runner executive(
        status, [&planner] { planner.start_or_restart(); }, Vexo::message_class(Executive::class_name, agent),
        Vexo::message_class(Executive::ground_class_name, agent), executive_out);
    // A verdict changes availability at once: the executive lands an
    // aircraft taken out without waiting for the new plans.
    Planning_link::Link link(
        status, planner, std::cout, [&] { executive.update(planner.settled()); }, &executive_out);
    planning_changed.set([&] {
        link.planning_changed();
        executive.update(planner.settled());
    });
    link.bind(vyx);

    // The console's own lines do not come back to it over the bus: its
    // verdicts are applied here.
    const Decision_gtk::Console console(vyx, [&link](const std::string& ac_id, const std::string& message) {
        link.verdict(ac_id, message, Decision_gtk::sender_name);
    });
    const Decision_gtk::Rows rows = Decision_gtk::add_rows(window, console, mission);
    // The live map beside the rows, each aircraft's state in its row, the
    // log under the map. EVENT and FLIGHT_PARAM are bound once, by the
    // executive: the map reads the reports it decoded.
    Map_view::Window_map map(rows, mission, status, planner, mission_log,
                             [&executive] { return executive.machine().finished(); });
    executive.bind([&map](const std::string& id, const std::string& event) { map.event(id, event); },
                   [&map](const std::string& id, const Tasks_status::Report& r) { map.report(id, r); });
    executive.keep_journal(journal_path(settings.mission_file));
    Decision_gtk::fit_to_screen(window, rows);
    Decision_gtk::show(window);

    g_idle_add(
        [](gpointer data) {
            static_cast<Tasks_planning::Planner*>(data)->start_or_restart();
            return G_SOURCE_REMOVE;
        },
        &planner);
    gtk_main();
    // Stopped on purpose: a start after this flies the mission anew.
    executive.end_journal();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Shutdown::guarded_main("decision", [&] { return run(argc, argv); });
}
