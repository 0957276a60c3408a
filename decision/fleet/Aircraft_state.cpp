/*
 * Builds an aircraft's starting record from its mission entry and field, and names verdicts and
 * flight states for display.
 */
#include "decision/fleet/Aircraft_state.h"

#include <algorithm>
#include <climits>

namespace Tasks_status {
namespace {

// Clamping comes before the cast, so -3 becomes 0 and a count above INT_MAX stops there.
int count_of(long balls) { return static_cast<int>(std::clamp<long>(balls, 0, INT_MAX)); }

}  // namespace

const char* name_of(Verdict v) {
    switch (v) {
    case Verdict::available:
        return "available";
    case Verdict::failed:
        return "failed";
    case Verdict::lost:
        return "lost";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

const char* name_of(Flight_state f) {
    switch (f) {
    case Flight_state::on_ground:
        return "on ground";
    case Flight_state::flying:
        return "flying";
    case Flight_state::landing:
        return "landing";
    case Flight_state::landed:
        return "landed";
    }
    return "?";
}

// Both counts start from the same clamped number.
Aircraft_state::Aircraft_state(const Mission::aircraft& a, Airfield::field f)
    : aircraft(a),
      field(f),
      balls(count_of(a.sensors.balls)),
      solver_count(count_of(a.sensors.balls)),
      solver_flag(a.sensors.video) {}

}  // namespace Tasks_status
