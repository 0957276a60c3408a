/*
 * Connects eight incoming messages to the handlers that act on a shared Tasks::context. A static
 * table pairs each class and message name with its handler, and bind_all registers two callbacks
 * per row. A message that parses goes through safe_call to its handler; one that does not becomes
 * a complaint quoting its text. Both paths report through the same limiter, under the sender's
 * source and the message name.
 */
#include "environment/Bindings.h"

#include <exception>
#include <optional>

#include "environment/Telemetry.h"
#include "errors/Errors.h"
#include "log/Escape.h"
#include "mission/Ground_messages.h"
#include "mission/Plan_messages.h"
#include "mission/Telemetry_messages.h"

namespace Bindings {

namespace plan = Plan_messages;
namespace ground = Ground_messages;
namespace telemetry = Telemetry_messages;

const std::array<subscription, 8>& subscriptions() {
    // Static because the callbacks made by bind_all keep references to these rows long after it
    // returns.
    static const std::array<subscription, 8> table{{
        {plan::class_name, plan::toff, Tasks::on_toff},
        {plan::class_name, plan::scan, Tasks::on_scan},
        {plan::class_name, plan::drop, Tasks::on_drop},
        {plan::class_name, plan::eight, Tasks::on_eight},
        {plan::class_name, plan::land, Tasks::on_land},
        {ground::class_name, ground::nav_status, Telemetry::on_nav_status},
        {ground::class_name, ground::flight_param, Telemetry::on_flight_param},
        {telemetry::class_name, telemetry::done_once, Telemetry::on_done_once},
    }};
    return table;
}

namespace {

void complain(Complaints::limiter& complaints, const ivy::Peer& from, std::string_view name, std::string_view what) {
    complaints.complain(Vexo::source_of(from), name, "environment: " + std::string(name) + ": " + Escape::shown(what));
}

}  // namespace

void safe_call(const subscription& s, Tasks::context& c, const ivy::Peer& from, const std::string& sender,
               const Vexo::Values& values, Complaints::limiter& complaints) {
    // No exception from a handler gets past this point into the bus code that made the call; it
    // ends as a complaint.
    try {
        s.run(c, sender, values);
    } catch (const std::exception& e) {
        complain(complaints, from, s.message_name, errors::describe(e));
    } catch (...) {
        complain(complaints, from, s.message_name, "unknown error");
    }
}

// Both the text and the error are escaped here, so the result must not go through complain, which
// would escape and prefix it again.
std::string unreadable_line(std::string_view name, std::string_view text, std::string_view error) {
    return "environment: " + std::string(name) + ": cannot read '" + Escape::shown(text) + "': " + Escape::shown(error);
}

// The callbacks hold `c` and `complaints` by reference, so both must outlive the bindings.
void bind_all(const class_lookup& class_of, Tasks::context& c, Complaints::limiter& complaints) {
    for (const subscription& s : subscriptions())
        class_of(s.class_name)
            .message_bind_from(
                std::nullopt, s.message_name,
                [&s, &c, &complaints](const ivy::Peer& from, const std::string& sender, const Vexo::Values& values) {
                    safe_call(s, c, from, sender, values, complaints);
                },
                [&s, &complaints](const ivy::Peer& from, const std::string&, std::string_view text,
                                  std::string_view error) {
                    complaints.complain(Vexo::source_of(from), s.message_name,
                                        unreadable_line(s.message_name, text, error));
                });
}

}  // namespace Bindings
