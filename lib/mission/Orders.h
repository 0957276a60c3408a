#pragma once
/// The orders of the message class "PLAN" (Plan_messages.h) as values: one
/// type per kind, what the planner decides, the environment carries out and
/// the map draws. Their values on the bus are message/Order_values.h's (the
/// mission model knows nothing of the message layer).
///
/// Positions are whole metres of the local frame (geo/Local_frame.h), z the
/// flight altitude in metres. A scan's corners are given as they are sent:
/// the planner sends the minimum corner first, but a peer may send any two.

#include <string>
#include <variant>

namespace Orders {

/// Take off: leave the ground for the takeoff block.
struct Toff {
    bool operator==(const Toff&) const = default;
};
/// Scan the rectangle of corners (x1, y1) and (x2, y2).
struct Scan {
    long x1 = 0, y1 = 0, x2 = 0, y2 = 0, z = 0;
    bool operator==(const Scan&) const = default;
};
/// Drop at (x, y).
struct Drop {
    long x = 0, y = 0, z = 0;
    bool operator==(const Drop&) const = default;
};
/// Fly a figure eight at (x, y).
struct Eight {
    long x = 0, y = 0, z = 0;
    bool operator==(const Eight&) const = default;
};
/// Land.
struct Land {
    bool operator==(const Land&) const = default;
};

/// Any order.
using order = std::variant<Toff, Scan, Drop, Eight, Land>;
/// The orders that serve a goal.
using task = std::variant<Scan, Drop, Eight>;

/// The task as an order.
order order_of(const task& t);

/// The message name: "TOFF", "SCAN", "DROP", "EIGHT", "LAND".
const char* name_of(const order& o);
const char* name_of(const task& t);

/// One line: "TOFF", "LAND", "EIGHT x=10 y=20 z=50", "DROP x=10 y=20 z=50",
/// "SCAN x1=0 y1=0 x2=200 y2=100 z=50".
std::string text_of(const order& o);
std::string text_of(const task& t);

}  // namespace Orders
