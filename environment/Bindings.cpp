#include "environment/Bindings.h"

#include <exception>
#include <optional>

#include "environment/Telemetry.h"
#include "errors/Errors.h"
#include "mission/Ground_messages.h"
#include "mission/Plan_messages.h"
#include "mission/Telemetry_messages.h"

namespace Bindings {

namespace plan = Plan_messages;
namespace ground = Ground_messages;
namespace telemetry = Telemetry_messages;

const std::array<subscription, 8>& subscriptions() {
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

void safe_call(const subscription& s, Tasks::context& c, const std::string& sender, const Vexo::Values& values,
               std::ostream& err) {
    try {
        s.run(c, sender, values);
    } catch (const std::exception& e) {
        err << "environment: " << s.message_name << ": " << errors::describe(e) << std::endl;
    } catch (...) {
        err << "environment: " << s.message_name << ": unknown error" << std::endl;
    }
}

void bind_all(const class_lookup& class_of, Tasks::context& c, std::ostream& err) {
    for (const subscription& s : subscriptions())
        class_of(s.class_name)
            .message_bind(std::nullopt, s.message_name,
                          [&s, &c, &err](const std::string& sender, const Vexo::Values& values) {
                              safe_call(s, c, sender, values, err);
                          });
}

}  // namespace Bindings
