/*
 * Converts orders and aircraft states to named message values and back. On the way out, each
 * coordinate is checked against the 32-bit range before anything is built, then a visitor appends
 * the coordinates in field order behind the text fields. On the way in, the order or task name is
 * checked first and decides which coordinates are looked up by name. Reports reuse the SCAN layout
 * for every task, so both directions fold a DROP or an EIGHT into a corner pair. Nothing is kept
 * between calls, and failures leave as exceptions.
 */
#include "message/Order_values.h"

#include <cstdint>
#include <limits>

#include "errors/Errors.h"
#include "mission/Plan_messages.h"

namespace Order_values {
namespace {

namespace plan = Plan_messages;

// Both ends are included: -2147483648 and 2147483647 pass, 2147483648 does not.
bool fits(long v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// One overload per order kind and no catch-all, so a kind added to the variant does not compile
// until its coordinates are considered here.
struct Fit {
    bool operator()(const Orders::Toff&) const { return true; }
    bool operator()(const Orders::Land&) const { return true; }
    bool operator()(const Orders::Scan& s) const {
        return fits(s.x1) && fits(s.y1) && fits(s.x2) && fits(s.y2) && fits(s.z);
    }
    bool operator()(const Orders::Drop& d) const { return fits(d.x) && fits(d.y) && fits(d.z); }
    bool operator()(const Orders::Eight& e) const { return fits(e.x) && fits(e.y) && fits(e.z); }
};

// The cast keeps only what 32 bits hold, so callers must have passed the range check first.
Vexo::Value int32_of(long v) { return Vexo::Int32{static_cast<std::int32_t>(v)}; }

/// Appends the order's coordinates, in the dictionary's field order.
struct Coordinates {
    // A reference to the caller's list: the const call operators can still append to it, and it
    // must outlive the visit.
    Vexo::Values& values;
    void operator()(const Orders::Toff&) const {}
    void operator()(const Orders::Land&) const {}
    void operator()(const Orders::Scan& s) const {
        for (auto [name, v] : {std::pair{plan::x1_field, s.x1},
                               {plan::y1_field, s.y1},
                               {plan::x2_field, s.x2},
                               {plan::y2_field, s.y2},
                               {plan::z_field, s.z}})
            values.emplace_back(name, int32_of(v));
    }
    void operator()(const Orders::Drop& d) const { point(d.x, d.y, d.z); }
    void operator()(const Orders::Eight& e) const { point(e.x, e.y, e.z); }
    void point(long x, long y, long z) const {
        values.emplace_back(plan::x_field, int32_of(x));
        values.emplace_back(plan::y_field, int32_of(y));
        values.emplace_back(plan::z_field, int32_of(z));
    }
};

/// A DROP's or an EIGHT's point, read in the order z, y, x.
template <class Kind>
Kind point_of(const Vexo::Values& values) {
    Kind k;
    // The statement order decides which error is raised: with both z and x missing, the one about
    // z comes out.
    k.z = Vexo::int_assoc(plan::z_field, values);
    k.y = Vexo::int_assoc(plan::y_field, values);
    k.x = Vexo::int_assoc(plan::x_field, values);
    return k;
}

/// A SCAN's corners, the altitude read once for each.
Orders::Scan scan_of(const Vexo::Values& values) {
    Orders::Scan s;
    s.z = Vexo::int_assoc(plan::z_field, values);
    s.y1 = Vexo::int_assoc(plan::y1_field, values);
    s.x1 = Vexo::int_assoc(plan::x1_field, values);
    Vexo::int_assoc(plan::z_field, values);
    s.y2 = Vexo::int_assoc(plan::y2_field, values);
    s.x2 = Vexo::int_assoc(plan::x2_field, values);
    return s;
}

}  // namespace

bool fits_in_32_bits(const Orders::order& o) { return std::visit(Fit{}, o); }

Vexo::Values values_of_order(const std::string& ac_id, const Orders::order& o) {
    // Checked before the list is started, so int32_of never cuts a coordinate short.
    if (!fits_in_32_bits(o))
        throw errors::InvalidArgument("Order_values.values_of_order: coordinate out of range");
    Vexo::Values values{{plan::ac_id_field, Vexo::String{ac_id}}};
    std::visit(Coordinates{values}, o);
    return values;
}

addressed order_of_values(std::string_view name, const Vexo::Values& values) {
    // The name is settled before any lookup, so an unknown name is reported even when ac_id is
    // missing too.
    const bool known =
        name == plan::toff || name == plan::land || name == plan::scan || name == plan::drop || name == plan::eight;
    if (!known)
        throw errors::InvalidArgument("Order_values.order_of_values: no order " + std::string(name));
    // Toff stands in until a branch below replaces it; for TOFF itself no branch matches and it
    // stays.
    addressed a{Vexo::string_assoc(plan::ac_id_field, values), Orders::Toff{}};
    if (name == plan::land)
        a.order = Orders::Land{};
    else if (name == plan::scan)
        a.order = scan_of(values);
    else if (name == plan::drop)
        a.order = point_of<Orders::Drop>(values);
    else if (name == plan::eight)
        a.order = point_of<Orders::Eight>(values);
    return a;
}

Vexo::Values values_of_state(const reported_state& s) {
    // A point fills both corners: a DROP at x 3, y 4, z 5 becomes x1 3, y1 4, x2 3, y2 4, z 5.
    // Without a task the default-constructed fields are still sent, so the message keeps the same
    // set of fields.
    Orders::Scan fields;  // the task's fields in STATE's layout
    if (s.task) {
        if (const auto* scan = std::get_if<Orders::Scan>(&*s.task))
            fields = *scan;
        else if (const auto* drop = std::get_if<Orders::Drop>(&*s.task))
            fields = {drop->x, drop->y, drop->x, drop->y, drop->z};
        else if (const auto* eight = std::get_if<Orders::Eight>(&*s.task))
            fields = {eight->x, eight->y, eight->x, eight->y, eight->z};
    }
    if (!fits_in_32_bits(fields))
        throw errors::InvalidArgument("Order_values.values_of_state: coordinate out of range");
    Vexo::Values values{{plan::ac_id_field, Vexo::String{s.ac_id}},
                        {plan::state_field, Vexo::String{s.state}},
                        {plan::task_field, Vexo::String{s.task ? Orders::name_of(*s.task) : plan::no_task}}};
    std::visit(Coordinates{values}, Orders::order{fields});
    return values;
}

reported_state state_of_values(const Vexo::Values& values) {
    // Braced initialisers run left to right, so a missing ac_id is reported before a missing
    // state.
    reported_state s{Vexo::string_assoc(plan::ac_id_field, values), Vexo::string_assoc(plan::state_field, values),
                     std::nullopt};
    const std::string task = Vexo::string_assoc(plan::task_field, values);
    if (task == plan::no_task)
        return s;
    // Refused before the coordinates are read; the final else below can therefore only mean EIGHT.
    if (task != plan::scan && task != plan::drop && task != plan::eight)
        throw errors::InvalidArgument("Order_values.state_of_values: no task " + task);
    // All the SCAN fields must be present even for a DROP or an EIGHT, though x2 and y2 are then
    // ignored rather than compared with x1 and y1.
    const Orders::Scan fields = scan_of(values);
    if (task == plan::scan)
        s.task = fields;
    else if (task == plan::drop)
        s.task = Orders::Drop{fields.x1, fields.y1, fields.z};
    else
        s.task = Orders::Eight{fields.x1, fields.y1, fields.z};
    return s;
}

}  // namespace Order_values
