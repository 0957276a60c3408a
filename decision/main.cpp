// The decision program: the operator console, with planning started once
// the window is up and restarted on every verdict, and the executive that
// flies the plans (decision/Executive.h).

#include <glib.h>

#include <memory>

#include "Decision_gtk.h"
#include "Executive.h"
#include "Planning_link.h"

namespace {

/// How often the main loop looks for plans that changed (100 ms).
constexpr guint plan_poll_milliseconds = 100;

std::unique_ptr<Planning_link::Link> planning;
std::unique_ptr<Executive::Runner> executive;
bool planning_started = false;

gboolean start_planning(gpointer) {
    planning->start();
    planning_started = true;
    return G_SOURCE_REMOVE;
}

gboolean poll_plans(gpointer) {
    planning->poll();
    // Before the first run has started, "no run going on" would read as
    // planning settled with empty plans.
    if (planning_started) executive->poll();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Decision_gtk::Hooks hooks;
    hooks.on_mission = [](const Mission::mission& mission, Vexo::MessageClass& vyx) {
        planning = std::make_unique<Planning_link::Link>(mission);
        planning->bind(vyx);
    };
    hooks.on_bus = [](ivy::Bus& bus) {
        executive = std::make_unique<Executive::Runner>(*planning, Vexo::message_class(Executive::class_name, bus));
        executive->bind();
    };
    // The console's own lines do not come back to it over the bus: its
    // verdicts are applied here.
    hooks.on_verdict = [](const std::string& ac_id, const std::string& message) {
        planning->verdict(ac_id, message, Decision_gtk::sender_name);
    };
    hooks.on_shown = [] {
        g_idle_add(start_planning, nullptr);
        g_timeout_add(plan_poll_milliseconds, poll_plans, nullptr);
    };
    const int status = Decision_gtk::main(argc, argv, hooks);
    executive.reset();
    planning.reset();  // ends a run and waits for its thread before the statics go
    return status;
}
