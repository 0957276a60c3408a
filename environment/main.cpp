// The environment program: reads the mission and the aircraft's flight
// plans, joins the bus as "env_task" and carries out the planner's task
// orders until a peer tells it to quit (Die) or a signal ends it.
//
//     environment [-m MISSION_FILE] [-b BUS_ADDRESS]
//
// Start-up, in this order: the message classes "PLAN", "ground" and
// "telemetry" (the dictionary is read); the directories; the default
// mission example.data.xml (read even when -m names another); the
// reference point; the empty registry; the command line; "adding
// aircrafts" and the registration of every aircraft; the bus; the eight
// subscriptions; "Main Loop()"; the GLib main loop. A failure before the
// loop prints its kind and text on standard error and ends with status 2.
//
// A line that cannot be read or carried out is one line on standard error
// (environment/Bindings.h), bounded in bytes per peer and message: a burst,
// then a few lines a second, then how many were left out.
//
// Peers joining and leaving the bus are told on standard output
// ("env_task: acsim@10.0.0.4:40123 joined the bus", "... left the bus"),
// and every peer that joins is sent the STATE of each aircraft heard
// (environment/States.h): the programs may start in any order.
// A Die frame prints "env_task: told to quit by PEER@HOST" on standard
// error; it, SIGHUP, SIGINT and SIGTERM make the program leave the bus and
// end with status 0. SIGPIPE is ignored: when the reader of the log lines
// goes away, the orders are still carried out.

#include <glib.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Program_options.h"
#include "env/Env.h"
#include "environment/Bindings.h"
#include "environment/Outbox.h"
#include "environment/Registry.h"
#include "environment/States.h"
#include "environment/Tasks.h"
#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "ivy/Agent.h"
#include "log/Complaints.h"
#include "message/MessageClass.h"
#include "mission/Ground_messages.h"
#include "mission/Mission_xml.h"
#include "mission/Plan_messages.h"
#include "mission/Telemetry_messages.h"
#include "program/Peer_lines.h"
#include "program/Shutdown.h"

namespace {

/// Application name and ready message on the bus.
constexpr const char* application_name = "env_task";
constexpr const char* ready_message = "READY";

/// The three message classes of the program, in the order they are made.
struct message_classes {
    Vexo::MessageClass plan;
    Vexo::MessageClass ground;
    Vexo::MessageClass telemetry;

    Vexo::MessageClass& of(std::string_view name) {
        if (name == Plan_messages::class_name)
            return plan;
        if (name == Ground_messages::class_name)
            return ground;
        if (name == Telemetry_messages::class_name)
            return telemetry;
        throw errors::InvalidArgument("environment: no message class " + std::string(name));
    }
};

/// Sends the handlers' messages on the bus from "env_task".
class bus_outbox : public Outbox::outbox {
public:
    explicit bus_outbox(message_classes& classes) : classes_(classes) {}
    void send(std::string_view class_name, std::string_view message_name, const Vexo::Values& values) override {
        classes_.of(class_name).message_send(Outbox::sender, message_name, values);
    }

private:
    message_classes& classes_;
};

Mission::mission read_mission(const std::string& missions_dir, const std::string& name) {
    return Mission_xml::of_file(Env::join(missions_dir, name));
}

gboolean flush_complaints(gpointer complaints) {
    static_cast<Complaints::limiter*>(complaints)->flush();
    return G_SOURCE_CONTINUE;
}

/// Carries out the command line's actions, left to right; the exit status
/// when they end the program.
std::optional<int> carry_out(const std::vector<Program_options::action>& actions, const std::string& missions_dir,
                             Mission::mission& current_mission, std::string& bus_address) {
    for (const Program_options::action& a : actions) {
        if (auto* m = std::get_if<Program_options::ReadMission>(&a)) {
            current_mission = read_mission(missions_dir, m->name);
        } else if (auto* b = std::get_if<Program_options::SetBus>(&a)) {
            bus_address = b->address;
        } else if (std::optional<int> status = Program_options::print_text(a, std::cout, std::cerr)) {
            return status;
        }
    }
    return std::nullopt;
}

/// The program's run from start to the end of the main loop; returns the
/// exit status (the command line's, or 0 once the loop has ended).
int run(int argc, char** argv) {
    const std::vector<Program_options::action> actions =
        Program_options::parse(std::vector<std::string>(argv, argv + argc), "environment");
    std::string bus_address = Program_options::default_bus_address;
    Mission::mission current_mission;
    // Help and version need no dictionary and no mission.
    if (auto now = Program_options::before_start_up(actions))
        return Program_options::answer_at_once(*now, std::cout, std::cerr);

    // A peer that joins is told where every aircraft stands (States.h),
    // once the handlers' state exists.
    std::function<void()> on_meeting;
    ivy::Agent agent(application_name, ready_message,
                     [print = Peer_lines::printer(application_name, std::cout), &on_meeting](const ivy::Peer& peer,
                                                                                             ivy::PeerEvent event) {
                         print(peer, event);
                         if (event == ivy::PeerEvent::Connected && on_meeting)
                             on_meeting();
                     });
    const std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop(g_main_loop_new(nullptr, TRUE), g_main_loop_unref);
    // From here a peer's Die frame, SIGHUP, SIGINT or SIGTERM end the loop,
    // and a log reader that goes away does not end the program.
    Shutdown::watch shutdown(agent, [&loop] { g_main_loop_quit(loop.get()); });

    // The message classes; the dictionary is read here.
    message_classes classes{Vexo::message_class(Plan_messages::class_name, agent),
                            Vexo::message_class(Ground_messages::class_name, agent),
                            Vexo::message_class(Telemetry_messages::class_name, agent)};
    const std::string conf_dir = Env::join(Env::home_dir(), "conf");
    const std::string missions_dir = Env::join(conf_dir, "missions");
    // The default mission is read before the command line is looked at.
    Env::require_user_tree();
    current_mission = read_mission(missions_dir, Program_options::default_mission_file);
    Local_frame::reference_point();
    bus_outbox outbox(classes);
    Registry::aircraft_table aircraft(Registry::aircraft_table::initial_capacity);
    Tasks::context context{aircraft, outbox, std::cout};
    on_meeting = [&context] {
        try {
            States::send_all(context);
        } catch (const std::exception& e) {
            std::cerr << "environment: STATE: " << errors::describe(e) << std::endl;
        }
    };

    // The command line, left to right: each -m reads its mission at once.
    if (std::optional<int> status = carry_out(actions, missions_dir, current_mission, bus_address))
        return *status;

    // Every aircraft of the mission is registered before the bus starts, so
    // that no handler sees a half-filled registry.
    std::cout << "adding aircrafts" << std::endl;
    const Registry::locations where{Env::home_dir(), conf_dir};
    for (const Mission::aircraft& a : Mission::get_aircrafts(current_mission))
        Registry::add_aircraft(aircraft, where, a);

    agent.start(bus_address);
    Complaints::limiter& complaints = Complaints::standard_error();
    Bindings::bind_all([&classes](std::string_view name) -> Vexo::MessageClass& { return classes.of(name); }, context,
                       complaints);
    // The count of complaints left out is told even when the peer has gone
    // quiet.
    g_timeout_add_seconds(1, flush_complaints, &complaints);

    std::cout << "Main Loop()" << std::endl;
    g_main_loop_run(loop.get());
    agent.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Shutdown::guarded_main("environment", [&] { return run(argc, argv); });
}
