#include "environment/Bindings.h"

#include <exception>

#include "environment/Telemetry.h"
#include "errors/Errors.h"

namespace Bindings {

const std::array<subscription, 8>& subscriptions() {
    static const std::array<subscription, 8> table{{
        {"PLAN", "TOFF", Tasks::on_toff},
        {"PLAN", "SCAN", Tasks::on_scan},
        {"PLAN", "DROP", Tasks::on_drop},
        {"PLAN", "EIGHT", Tasks::on_eight},
        {"PLAN", "LAND", Tasks::on_land},
        {"ground", "NAV_STATUS", Telemetry::on_nav_status},
        {"ground", "FLIGHT_PARAM", Telemetry::on_flight_param},
        {"telemetry", "DONE_ONCE", Telemetry::on_done_once},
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

}  // namespace Bindings
