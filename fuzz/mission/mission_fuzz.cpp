// Arbitrary bytes as a mission file: the reader may refuse them with one of
// its errors, and must do nothing else (no crash, no other exception). A
// mission it accepts must hold, in each goal, copies of the first waypoint
// of each name.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "errors/Errors.h"
#include "mission/Mission_xml.h"
#include "xml/XmlNode.h"

namespace {

// Bitwise, so that a NaN read from the input equals itself.
bool same(const Mission::waypoint& a, const Mission::waypoint& b) {
    return a.name == b.name && std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
}

void expect_first_of_its_name(const Mission::mission& m, const Mission::waypoint& wp) {
    for (const Mission::waypoint& candidate : m.waypoints)
        if (candidate.name == wp.name) {
            if (!same(candidate, wp))
                __builtin_trap();
            return;
        }
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        // No DTD validation: a DOCTYPE would make the reader open files
        // named by the input.
        const Mission::mission m = Mission_xml::parse_mission(xml::read_string(text, false));
        for (const Mission::goal& g : m.goals)
            std::visit(
                [&m](const auto& goal) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(goal)>, Mission::Search>) {
                        for (const Mission::waypoint* wp : {&goal.a, &goal.b, &goal.c, &goal.d})
                            expect_first_of_its_name(m, *wp);
                    } else {
                        expect_first_of_its_name(m, goal.wp);
                    }
                },
                g);
    } catch (const errors::Error&) {
    }
    return 0;
}
