/*
 * Names orders and tasks and writes them as one line of text by visiting their variants. Names and
 * Texts have one overload per kind, so the same pair serves both variants, and a new kind without
 * an overload stops the visits from compiling.
 */
#include "mission/Orders.h"

#include "mission/Plan_messages.h"

namespace Orders {
namespace {

namespace plan = Plan_messages;

struct Names {
    const char* operator()(const Toff&) const { return plan::toff; }
    const char* operator()(const Scan&) const { return plan::scan; }
    const char* operator()(const Drop&) const { return plan::drop; }
    const char* operator()(const Eight&) const { return plan::eight; }
    const char* operator()(const Land&) const { return plan::land; }
};

// The leading blank lets fields be chained straight after a message name: x with 10 gives " x=10".
std::string field(const char* name, long v) { return std::string(" ") + name + "=" + std::to_string(v); }

std::string point_text(const char* name, long x, long y, long z) {
    return name + field(plan::x_field, x) + field(plan::y_field, y) + field(plan::z_field, z);
}

struct Texts {
    std::string operator()(const Toff&) const { return plan::toff; }
    std::string operator()(const Land&) const { return plan::land; }
    std::string operator()(const Scan& s) const {
        return plan::scan + field(plan::x1_field, s.x1) + field(plan::y1_field, s.y1) + field(plan::x2_field, s.x2) +
               field(plan::y2_field, s.y2) + field(plan::z_field, s.z);
    }
    std::string operator()(const Drop& d) const { return point_text(plan::drop, d.x, d.y, d.z); }
    std::string operator()(const Eight& e) const { return point_text(plan::eight, e.x, e.y, e.z); }
};

}  // namespace

order order_of(const task& t) {
    // A visitor must return one type for all kinds, hence the explicit `order`; each task kind is
    // also an order kind, so the conversion cannot fail.
    return std::visit([](const auto& kind) -> order { return kind; }, t);
}

const char* name_of(const order& o) { return std::visit(Names{}, o); }
const char* name_of(const task& t) { return std::visit(Names{}, t); }

std::string text_of(const order& o) { return std::visit(Texts{}, o); }
std::string text_of(const task& t) { return std::visit(Texts{}, t); }

}  // namespace Orders
