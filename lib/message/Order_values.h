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

}  // namespace Order_values
