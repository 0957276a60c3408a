/*
 * Builds the picture of a mission: a bounded track for each aircraft and a bounded list of
 * outcomes placed on it. Positions create and extend tracks, and events take their place from the
 * latest track point, so an aircraft without a track gets no outcome. A landing stays linked
 * through coming_down_, and later positions move its mark until the aircraft is at rest.
 */
#include "mapper/Map.h"

#include <cmath>

#include "mission/Landing_rule.h"

namespace Map {
namespace {

constexpr const char* landed_event = "LANDED";

/// Every second point, the first and the last kept.
void thin(std::vector<Local_frame::point>& points) {
    // Needs at least one point. Points 0 to 5 become 0, 2, 4 and then 5; with 0 to 4 the last is
    // already kept and is not added twice.
    const Local_frame::point last = points.back();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); i += 2)
        points[kept++] = points[i];
    points.resize(kept);
    if (points.back().x != last.x || points.back().y != last.y)
        points.push_back(last);
}

}  // namespace

bool is_outcome(const std::string& event) { return event != "READY" && event != "FLYING"; }

bool recorder::position(const std::string& id, Local_frame::point at, std::optional<double> alt,
                        std::optional<double> speed) {
    auto found = track_of_.find(id);
    if (found == track_of_.end()) {
        if (!mission_ids_.contains(id)) {
            if (others_left_ == 0)
                return false;
            --others_left_;
        }
        found = track_of_.emplace(id, picture_.tracks.size()).first;
        picture_.tracks.push_back({id, {}});
    }
    // Done before the track_step test, so the landing mark follows even movements too small to add
    // a track point.
    if (auto landing = coming_down_.find(id); landing != coming_down_.end()) {
        picture_.outcomes[landing->second].at = at;
        if (alt && Landing_rule::at_rest(*alt, speed.value_or(0.0)))
            coming_down_.erase(landing);
    }
    std::vector<Local_frame::point>& points = picture_.tracks[found->second].points;
    if (!points.empty() && std::hypot(at.x - points.back().x, at.y - points.back().y) < track_step)
        return true;
    if (points.size() >= track_cap)
        thin(points);
    points.push_back(at);
    return true;
}

bool recorder::event(const std::string& id, const std::string& event) {
    if (event != landed_event)
        coming_down_.erase(id);
    if (!is_outcome(event))
        return false;
    const auto found = track_of_.find(id);
    if (found == track_of_.end())
        return false;
    const Local_frame::point at = picture_.tracks[found->second].points.back();
    // Only the newest outcome of this aircraft can absorb a repeat; a different event in between
    // starts a new entry.
    for (auto it = picture_.outcomes.rbegin(); it != picture_.outcomes.rend(); ++it) {
        if (it->id != id)
            continue;
        if (it->event == event && std::hypot(at.x - it->at.x, at.y - it->at.y) < merge_distance) {
            ++it->count;
            return true;
        }
        break;
    }
    if (picture_.outcomes.size() >= outcome_cap)
        return false;
    picture_.outcomes.push_back({id, event, at});
    // An index stays valid when the vector of outcomes grows, where a pointer might not.
    if (event == landed_event)
        coming_down_[id] = picture_.outcomes.size() - 1;
    return true;
}

}  // namespace Map
