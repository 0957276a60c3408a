#include "mapper/Map.h"

#include <cmath>

#include "mission/Landing_rule.h"

namespace Map {
namespace {

constexpr const char* landed_event = "LANDED";

}  // namespace

bool is_outcome(const std::string& event) { return event != "READY" && event != "FLYING"; }

void recorder::position(const std::string& id, Local_frame::point at, std::optional<double> alt,
                        std::optional<double> speed) {
    if (auto landing = coming_down_.find(id); landing != coming_down_.end()) {
        picture_.outcomes[landing->second].at = at;
        if (alt && Landing_rule::at_rest(*alt, speed.value_or(0.0))) coming_down_.erase(landing);
    }
    auto found = track_of_.find(id);
    if (found == track_of_.end()) {
        found = track_of_.emplace(id, picture_.tracks.size()).first;
        picture_.tracks.push_back({id, {}});
    }
    std::vector<Local_frame::point>& points = picture_.tracks[found->second].points;
    if (!points.empty() && std::hypot(at.x - points.back().x, at.y - points.back().y) < track_step) return;
    points.push_back(at);
}

bool recorder::event(const std::string& id, const std::string& event) {
    if (event != landed_event) coming_down_.erase(id);
    if (!is_outcome(event)) return false;
    const auto found = track_of_.find(id);
    if (found == track_of_.end()) return false;
    const Local_frame::point at = picture_.tracks[found->second].points.back();
    for (auto it = picture_.outcomes.rbegin(); it != picture_.outcomes.rend(); ++it) {
        if (it->id != id) continue;
        if (it->event == event && std::hypot(at.x - it->at.x, at.y - it->at.y) < merge_distance) {
            ++it->count;
            return true;
        }
        break;
    }
    picture_.outcomes.push_back({id, event, at});
    if (event == landed_event) coming_down_[id] = picture_.outcomes.size() - 1;
    return true;
}

}  // namespace Map
