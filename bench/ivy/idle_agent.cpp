// idle_agent: one of our agents that joins a bus and stays idle, for
// bench/ivy/idle_bus.py.
//
//   idle_agent NAME BUS PEERS
//
// It binds "^IDLE (.*)" and prints "met <seconds>" once PEERS peers have
// arrived (seconds since its start), "left <name>" for every departure;
// it runs until SIGTERM.

#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ivy/Agent.h"

namespace {

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: idle_agent NAME BUS PEERS\n");
        return 2;
    }
    const long expected = std::strtol(argv[3], nullptr, 10);
    const auto began = std::chrono::steady_clock::now();
    long arrived = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ivy::Agent agent(argv[1], {}, [&](const ivy::Peer& p, ivy::PeerEvent e) {
        if (e == ivy::PeerEvent::Disconnected) {
            std::printf("left %s\n", p.name.c_str());
            std::fflush(stdout);
            return;
        }
        if (++arrived == expected) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            std::printf("met %.3f\n", s);
            std::fflush(stdout);
        }
    });
    agent.bind("^IDLE (.*)", [](const ivy::Peer&, const std::vector<std::string>&) {});
    agent.start(argv[2]);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    agent.stop();
    g_main_loop_unref(loop);
    return 0;
}
