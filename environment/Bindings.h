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
///
/// What goes wrong with a line is one line on the complaints' stream
/// (log/Complaints.h), bounded in bytes per peer connection and message,
/// with what the peer sent escaped and cut to a line (log/Escape.h):
///
///     environment: DROP: Not_found: aircraft '9' is not registered
///     environment: DROP: cannot read 'DROP 1 12x 3 4': int_of_string

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "environment/Tasks.h"
#include "log/Complaints.h"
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

/// Runs the handler of `s` on (sender, values) brought by the peer `from`
/// (its connection names the complaint's source). If it raises
/// anything, complains "environment: NAME: " + errors::describe(e) and
/// returns normally; what the handler did before stays.
void safe_call(const subscription& s, Tasks::context& c, const ivy::Peer& from, const std::string& sender,
               const Vexo::Values& values, Complaints::limiter& complaints);

/// The one line for a text of message `name` that cannot be read (the
/// handler is not run): "environment: NAME: cannot read 'TEXT': ERROR".
std::string unreadable_line(std::string_view name, std::string_view text, std::string_view error);

/// The message class object of a class name ("PLAN", "ground",
/// "telemetry").
using class_lookup = std::function<Vexo::MessageClass&(std::string_view class_name)>;

/// Subscribes every message of the table, in order, with message_bind_from
/// of its class and no sender filter; each line received runs its handler
/// through safe_call on `c`, on the thread that delivers the bus's lines; a
/// text that cannot be read gives unreadable_line. The subscriptions are
/// never undone: `c` and `complaints` must outlive the bus.
void bind_all(const class_lookup& class_of, Tasks::context& c, Complaints::limiter& complaints);

}  // namespace Bindings
