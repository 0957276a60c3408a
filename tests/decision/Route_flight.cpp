/*
 * Computes the time of one aircraft's route in two ways, so they can be compared. flown_seconds()
 * steps a simulated aircraft through takeoff, the orders of a walk and landing, with a Flyer that
 * adds up the time until the awaited event of each phase. planned_seconds() flies nothing and sums
 * the legs of the planner's time matrix.
 */
#include "Route_flight.h"

#include <stdexcept>
#include <string>
#include <variant>

namespace Route_flight {
namespace {

/// The environment's second waypoint of an EIGHT and of a DROP, metres east.
constexpr double eight_offset = 150.0, drop_offset = 300.0;
/// Longer than any route of the tests, simulated seconds.
constexpr double give_up_seconds = 1.0e5;

// Gives the block's own number, not its index in the list. A plan lacking the name makes the whole
// flight throw.
int block_named(const Flight::plan& plan, const std::string& name) {
    for (const Flight::block& b : plan.blocks)
        if (b.name == name)
            return b.no;
    throw std::runtime_error("no block " + name);
}

// Holds the plan by reference, so the plan must outlive it. The clock t runs on from one order to
// the next, which makes give_up_seconds a limit on the whole flight.
struct Flyer {
    Flight::aircraft ac;
    const Flight::plan& plan;
    double t = 0.0;

    /// Advances until `done` says the events of a step end the order.
    template <class Done>
    void until(Done done) {
        while (t < give_up_seconds) {
            std::vector<Flight::event> events = ac.advance(Flight::time_step);
            t += Flight::time_step;
            // Events left in the step after the one that ends the order are dropped, and the full
            // step is counted in t.
            for (const Flight::event& e : events)
                if (done(e))
                    return;
        }
        throw std::runtime_error("the order never ended");
    }

    // The action must hold a Scan, an Eight or a Drop. Waypoints 1 and 2 are moved before the
    // jump, so the block starts with them in place.
    void order(const Tasks_status::action& a) {
        int block = 0;
        const Orders::Scan* scan = std::get_if<Orders::Scan>(&a.order);
        const Orders::Eight* eight = std::get_if<Orders::Eight>(&a.order);
        const Orders::Drop* drop = std::get_if<Orders::Drop>(&a.order);
        if (scan) {
            const double z = static_cast<double>(scan->z);
            ac.move_waypoint(1, {double(scan->x1), double(scan->y1)}, z);
            ac.move_waypoint(2, {double(scan->x2), double(scan->y2)}, z);
            block = block_named(plan, "scan");
        } else {
            const long x = eight ? eight->x : drop->x, y = eight ? eight->y : drop->y;
            const double z = static_cast<double>(eight ? eight->z : drop->z);
            ac.move_waypoint(1, {double(x), double(y)}, z);
            // An EIGHT at 100, 200 gets its second waypoint at 250, 200; a DROP at -30, 40 gets it
            // at 270, 40.
            ac.move_waypoint(2, {double(x) + (eight ? eight_offset : drop_offset), double(y)}, z);
            block = block_named(plan, eight ? "eight" : "drop");
        }
        ac.jump_to_block(block);
        int done_once = 0;
        const int needed = eight ? 2 : 1;
        const int nop = block_named(plan, "nop");
        until([&](const Flight::event& e) {
            if (drop)
                return e.what == Flight::event::kind::BlockEntered && e.block == nop;
            // The count rises only on DoneOnce events, as && skips the increment for others.
            return e.what == Flight::event::kind::DoneOnce && ++done_once == needed;
        });
    }
};

}  // namespace

// The walk is flown front to back, so it must be in flying order.
double flown_seconds(const Flight::plan& plan, const Mission::aircraft& a,
                     const std::vector<Tasks_status::action>& walk) {
    if (walk.empty())
        return 0.0;
    Flyer f{Flight::aircraft(plan, {a.air_speed, a.alt, a.radius}), plan};
    f.ac.jump_to_block(block_named(plan, "takeoff"));
    const int takeoff = block_named(plan, "takeoff");
    f.until([&](const Flight::event& e) { return e.what == Flight::event::kind::BlockEntered && e.block != takeoff; });
    for (const Tasks_status::action& action : walk)
        f.order(action);
    f.ac.jump_to_block(block_named(plan, "land"));
    f.until([&](const Flight::event& e) { return e.what == Flight::event::kind::BlockEntered; });
    return f.t;
}

double planned_seconds(const Model::Planning_times& times, std::size_t ac, std::size_t acs,
                       const std::vector<std::size_t>& goals) {
    if (goals.empty())
        return 0.0;
    const std::size_t g = times.scores.size();
    const auto& m = Model::matrix_of(times, ac);
    // Nodes are numbered goals first, then stop nodes, then start nodes. With 3 goals, 2 aircraft
    // and ac=1, the start is 6 and the stop is 4, so goals {2, 0} give m[6][2] + m[2][0] +
    // m[0][4].
    std::size_t from = g + acs + ac;
    double seconds = 0.0;
    for (std::size_t k : goals) {
        seconds += m[from][k];
        from = k;
    }
    return seconds + m[from][g + ac];
}

}  // namespace Route_flight
