#pragma once
/// The messages the program subscribes to, in the order of subscription,
/// and the guard that keeps a handler's failure from reaching the bus
/// library.
///
/// | # | message      | class       | handler                    |
/// |---|--------------|-------------|----------------------------|
/// | 1 | TOFF         | PLAN        | Tasks::on_toff             |
/// | 2 | SCAN         | PLAN        | Tasks::on_scan             |
/// | 3 | DROP         | PLAN        | Tasks::on_drop             |
/// | 4 | EIGHT        | PLAN        | Tasks::on_eight            |
/// | 5 | LAND         | PLAN        | Tasks::on_land             |
/// | 6 | NAV_STATUS   | ground      | Telemetry::on_nav_status   |
/// | 7 | FLIGHT_PARAM | ground      | Telemetry::on_flight_param |
/// | 8 | DONE_ONCE    | telemetry   | Telemetry::on_done_once    |
///
/// Every subscription takes lines from any sender.

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "environment/Tasks.h"
#include "message/MessageClass.h"
#include "message/Values.h"

namespace Bindings {

using handler = void (*)(Tasks::context&, const std::string& sender, const Vexo::Values& values);

struct subscription {
    std::string_view class_name;
    std::string_view message_name;
    handler run;
};

/// The eight subscriptions, in order (table above).
const std::array<subscription, 8>& subscriptions();

/// Runs the handler of `s` on (sender, values). If it raises anything,
/// writes one line "environment: NAME: " + errors::describe(e) on `err`,
/// flushes it, and returns normally; what the handler did before stays.
void safe_call(const subscription& s, Tasks::context& c, const std::string& sender, const Vexo::Values& values,
               std::ostream& err);

/// The message class object of a class name ("PLAN", "ground",
/// "telemetry").
using class_lookup = std::function<Vexo::MessageClass&(std::string_view class_name)>;

/// Subscribes every message of the table, in order, with message_bind of
/// its class and no sender filter; each line received runs its handler
/// through safe_call on `c` and `err`, on the thread that delivers the
/// bus's lines. The subscriptions are never undone: `c` and `err` must
/// outlive the bus.
void bind_all(const class_lookup& class_of, Tasks::context& c, std::ostream& err);

}  // namespace Bindings
