/*
 * Settles a tool's settings before its work and wraps the main loop it then runs. The bus address
 * falls through from command line to environment to built-in default, and mission names become
 * paths under the user tree. Parsing and shutdown are delegated: the functions here add the
 * printing, and stoppable_loop ties its GMainLoop to a Shutdown::watch whose callback calls
 * quit().
 */
#include "common/Bus_session.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <vector>

#include "env/Env.h"
#include "errors/Errors.h"

namespace Bus_session {

Tool_options::option bus_option() {
    return {'b', "bus", "BUS",
            std::string("Bus, DOMAIN:PORT (default $") + bus_variable + ", else " + default_bus_address + ")"};
}

Tool_options::option mission_option() {
    return {'m', "mission", "MISSION",
            std::string("Mission file in conf/missions, or a path beginning with / (default ") + default_mission_file +
                ")"};
}

std::string bus_address(const Tool_options::parsed& line, const std::optional<std::string>& variable) {
    if (std::optional<std::string> given = line.last("bus"))
        return *given;
    // An empty variable counts as unset, but a value from the command line is returned even when
    // it is empty.
    if (variable && !variable->empty())
        return *variable;
    return default_bus_address;
}

std::string bus_address(const Tool_options::parsed& line) {
    const char* variable = std::getenv(bus_variable);
    return bus_address(line, variable ? std::optional<std::string>(variable) : std::nullopt);
}

std::string mission_path(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    // Reached only for names without a leading "/", so an absolute path works without a user tree.
    Env::require_user_tree();
    return Env::join(Env::join(Env::join(Env::home_dir(), "conf"), "missions"), name);
}

Tool_options::result read_command_line(const Tool_options::spec& s, int argc, char** argv) {
    Tool_options::result r = Tool_options::parse(s, std::vector<std::string>(argv, argv + argc));
    if (r.exit)
        (r.exit->to_stdout ? std::cout : std::cerr) << r.exit->text << std::flush;
    return r;
}

void warn_ignored_words(const std::string& program, const Tool_options::parsed& line) {
    for (const std::string& word : line.words)
        std::cerr << program << ": Warning: Don't do anything with '" << word << "'\n" << std::flush;
}

int guarded_main(const std::string& program, const std::function<int()>& run) {
    return Shutdown::guarded_main(program, run);
}

// loop_ is declared before watch_ and so is built first; the callback handed to watch_ needs it.
stoppable_loop::stoppable_loop() : loop_(g_main_loop_new(nullptr, FALSE)), watch_([this] { quit(); }) {}

stoppable_loop::~stoppable_loop() { g_main_loop_unref(loop_); }

void stoppable_loop::run() { g_main_loop_run(loop_); }

void stoppable_loop::quit() { g_main_loop_quit(loop_); }

void stoppable_loop::quit_on_die(ivy::Agent& agent) { watch_.on_die_of(agent); }

}  // namespace Bus_session
