#pragma once
/// The orders of the class "PLAN" (mission/Orders.h) as the values of their
/// messages, both ways: what the planner sends, and what the environment
/// reads back. Here rather than beside the orders because the mission model
/// does not depend on the message layer.
///
/// Sent: "ac_id" as a String, then the order's coordinates as Int32 in the
/// dictionary's field order ("x1", "y1", "x2", "y2", "z" for SCAN; "x",
/// "y", "z" for DROP and EIGHT). Read: "ac_id" as text (any kind), the
/// coordinates as integers (Int or Int32), looked up by name in this order
/// (the first field missing or of another kind is the one reported):
///   TOFF, LAND   ac_id
///   SCAN         ac_id, z, y1, x1, z, y2, x2
///   DROP, EIGHT  ac_id, z, y, x

#include <optional>
#include <string>
#include <string_view>

#include "message/Values.h"
#include "mission/Orders.h"

namespace Order_values {

/// An order and the aircraft it is for.
struct addressed {
    std::string ac_id;
    Orders::order order;
    bool operator==(const addressed&) const = default;
};

/// Every coordinate of the order fits in 32 bits.
bool fits_in_32_bits(const Orders::order& o);

/// The values of the order's message for the aircraft `ac_id`. Raises
/// errors::InvalidArgument "Order_values.values_of_order: coordinate out of
/// range" unless fits_in_32_bits.
Vexo::Values values_of_order(const std::string& ac_id, const Orders::order& o);

/// The order of the message `name` ("TOFF", "SCAN", "DROP", "EIGHT",
/// "LAND") read from its values. Raises the value lookups' errors
/// (Vexo::string_assoc, Vexo::int_assoc) for the first field missing or of
/// another kind, and errors::InvalidArgument "Order_values.order_of_values:
/// no order NAME" for another name.
addressed order_of_values(std::string_view name, const Vexo::Values& values);

/// What STATE says of one aircraft (Plan_messages.h).
struct reported_state {
    std::string ac_id;
    std::string state;                 ///< WAITING, READY, FLYING, LANDING, LANDED
    std::optional<Orders::task> task;  ///< the task under way; none for NONE
    bool operator==(const reported_state&) const = default;
};

/// STATE's values: "ac_id", "state" and "task" as Strings, then "x1", "y1",
/// "x2", "y2", "z" as Int32 (0 without a task). Raises
/// errors::InvalidArgument "Order_values.values_of_state: coordinate out of
/// range" for a coordinate beyond 32 bits.
Vexo::Values values_of_state(const reported_state& s);

/// STATE read back: the fields by name, the coordinates only for a task
/// other than NONE. Raises the value lookups' errors, and
/// errors::InvalidArgument "Order_values.state_of_values: no task NAME"
/// for a task that is none of NONE, SCAN, DROP, EIGHT.
reported_state state_of_values(const Vexo::Values& values);

}  // namespace Order_values
