// The environment program: reads the mission and the aircraft's flight
// plans, joins the bus as "env_task" and carries out the planner's task
// orders until it is killed.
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

#include <glib.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/Env.h"
#include "environment/Bindings.h"
#include "environment/CommandLine.h"
#include "environment/Outbox.h"
#include "environment/Registry.h"
#include "environment/Tasks.h"
#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "ivy/Agent.h"
#include "message/MessageClass.h"
#include "mission/Mission_xml.h"

namespace {

/// Application name and ready message on the bus.
constexpr const char* application_name = "env_task";
constexpr const char* ready_message = "READY";

/// Exit status of a start-up failure.
constexpr int startup_failure_status = 2;

/// The three message classes of the program, in the order they are made.
struct message_classes {
    Vexo::MessageClass plan;
    Vexo::MessageClass ground;
    Vexo::MessageClass telemetry;

    Vexo::MessageClass& of(std::string_view name) {
        if (name == "PLAN") return plan;
        if (name == "ground") return ground;
        if (name == "telemetry") return telemetry;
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

/// One subscription from any sender; a failure of the handler prints one
/// line on standard error and the bus goes on.
void safe_bind(Vexo::MessageClass& message_class, const Bindings::subscription& s, Tasks::context& c) {
    message_class.message_bind(std::nullopt, s.message_name,
                               [&s, &c](const std::string& sender, const Vexo::Values& values) {
                                   Bindings::safe_call(s, c, sender, values, std::cerr);
                               });
}

void bind_messages(message_classes& classes, Tasks::context& c) {
    for (const Bindings::subscription& s : Bindings::subscriptions()) safe_bind(classes.of(s.class_name), s, c);
}

Mission::mission read_mission(const std::string& missions_dir, const std::string& name) {
    return Mission_xml::of_file(Env::join(missions_dir, name));
}

/// The program's run from start to the main loop, which never returns;
/// returns the exit status when the command line ends the program.
int run(int argc, char** argv) {
    ivy::Agent agent(application_name, ready_message, [](const ivy::Peer&, ivy::PeerEvent) {});

    // 1. The message classes (the dictionary is read here).
    message_classes classes{Vexo::message_class("PLAN", agent), Vexo::message_class("ground", agent),
                            Vexo::message_class("telemetry", agent)};
    // 2. The directories.
    const std::string conf_dir = Env::join(Env::home_dir(), "conf");
    const std::string missions_dir = Env::join(conf_dir, "missions");
    // 3. The default mission, before the command line.
    Mission::mission current_mission = read_mission(missions_dir, CommandLine::default_mission_file);
    // 4, 5. The local frame and the empty registry.
    Local_frame::reference_point();
    bus_outbox outbox(classes);
    Registry::aircraft_table aircraft(Registry::aircraft_table::initial_capacity);
    Tasks::context context{aircraft, outbox, std::cout};

    // 6. The command line, left to right.
    std::string bus_address = CommandLine::default_bus_address;
    for (const CommandLine::action& a : CommandLine::parse(std::vector<std::string>(argv, argv + argc))) {
        if (auto* m = std::get_if<CommandLine::ReadMission>(&a)) {
            current_mission = read_mission(missions_dir, m->name);
        } else if (auto* b = std::get_if<CommandLine::SetBus>(&a)) {
            bus_address = b->address;
        } else if (auto* w = std::get_if<CommandLine::Warn>(&a)) {
            std::cerr << w->text << std::flush;
        } else if (auto* e = std::get_if<CommandLine::Exit>(&a)) {
            (e->to_stdout ? std::cout : std::cerr) << e->text << std::flush;
            return e->status;
        }
    }

    // 7, 8. The registry.
    std::cout << "adding aircrafts" << std::endl;
    const Registry::locations where{Env::home_dir(), conf_dir};
    for (const Mission::aircraft& a : Mission::get_aircrafts(current_mission))
        Registry::add_aircraft(aircraft, where, a);

    // 9, 10. The bus and the subscriptions.
    agent.start(bus_address);
    bind_messages(classes, context);

    // 11, 12. The main loop, for ever.
    std::cout << "Main Loop()" << std::endl;
    GMainLoop* loop = g_main_loop_new(nullptr, TRUE);
    g_main_loop_run(loop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "environment: " << errors::describe(e) << std::endl;
        return startup_failure_status;
    }
}
