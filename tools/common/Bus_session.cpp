#include "common/Bus_session.h"

#include <glib-unix.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <vector>

#include "env/Env.h"
#include "errors/Errors.h"

namespace Bus_session {

namespace {

gboolean quit_on_signal(gpointer data) {
    static_cast<stoppable_loop*>(data)->quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

Options::option bus_option() {
    return {"-b", "BUS", std::string("Bus (default ") + default_bus_address + ")"};
}

Options::option mission_option() {
    return {"-m", "MISSION",
            std::string("Mission file in conf/missions, or a path beginning with / (default ") + default_mission_file +
                ")"};
}

std::string mission_path(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return Env::join(Env::join(Env::join(Env::home_dir(), "conf"), "missions"), name);
}

Options::result read_command_line(const Options::spec& s, int argc, char** argv) {
    Options::result r = Options::parse(s, std::vector<std::string>(argv, argv + argc));
    if (r.exit) (r.exit->to_stdout ? std::cout : std::cerr) << r.exit->text << std::flush;
    return r;
}

void warn_ignored_words(const std::string& program, const Options::parsed& line) {
    for (const std::string& word : line.words)
        std::cerr << program << ": Warning: Don't do anything with '" << word << "'\n" << std::flush;
}

int guarded_main(const std::string& program, const std::function<int()>& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        std::cerr << program << ": " << errors::describe(e) << std::endl;
        return failure_status;
    }
}

stoppable_loop::stoppable_loop()
    : loop_(g_main_loop_new(nullptr, FALSE)),
      interrupt_source_(g_unix_signal_add(SIGINT, quit_on_signal, this)),
      terminate_source_(g_unix_signal_add(SIGTERM, quit_on_signal, this)) {}

stoppable_loop::~stoppable_loop() {
    g_source_remove(terminate_source_);
    g_source_remove(interrupt_source_);
    g_main_loop_unref(loop_);
}

void stoppable_loop::run() { g_main_loop_run(loop_); }

void stoppable_loop::quit() { g_main_loop_quit(loop_); }

}  // namespace Bus_session
