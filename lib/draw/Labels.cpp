/*
 * Finds room for a label by listing candidate boxes in order of preference and taking the first
 * that meets nothing in taken_. That list only grows, so marks must be taken before the labels
 * that should avoid them, and earlier labels win over later ones.
 */
#include "draw/Labels.h"

namespace Draw {

namespace {
constexpr double gap = 3.0;  ///< pixels between a label and its mark, and between rows
}

bool Labels::is_free(const box& b) const {
    for (const box& t : taken_)
        if (b.meets(t))
            return false;
    return true;
}

std::optional<box> Labels::place_first_free(const std::vector<box>& candidates) {
    for (const box& c : candidates)
        if (is_free(c)) {
            taken_.push_back(c);
            return c;
        }
    return std::nullopt;
}

std::optional<box> Labels::place(const box& mark, double width, double height) {
    const double mid = (mark.y0 + mark.y1) / 2;
    const double right = mark.x1 + gap, left = mark.x0 - gap - width;
    std::vector<box> candidates;
    candidates.reserve(2 + 4 * rows_away);
    for (int row = 0; row <= rows_away; ++row)
        for (int sign : {-1, 1}) {
            // Row 0 is the same above and below, so it is built once: 2 + 4 * 4 = 18 candidates in
            // all.
            if (row == 0 && sign == 1)
                continue;
            const double top = mid - height / 2 + sign * row * (height + gap);
            for (double x0 : {right, left})
                candidates.push_back({x0, top, x0 + width, top + height});
        }
    return place_first_free(candidates);
}

}  // namespace Draw
