#pragma once
/// Where the labels of a map go so that they cover neither each other nor
/// the marks: boxes are taken one after the other, each label at the first
/// of its candidate places whose box meets no box taken before; a label
/// with no free place is left out (a map with a label on a mark is worse
/// than one without the label: the legend and a zoom show the rest).
///
/// Pure; pixels, y downwards.

#include <optional>
#include <vector>

namespace Draw {

/// An axis-aligned box, pixels.
struct box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< x0 <= x1, y0 <= y1
    bool meets(const box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

class Labels {
public:
    /// Rows of candidate places on each side, beyond the two level with the
    /// mark (4).
    static constexpr int rows_away = 4;

    /// Marks a box as covered (a mark, a symbol, the legend).
    void take(const box& b) { taken_.push_back(b); }

    /// The box of a label width x height placed beside the mark box `mark`:
    /// the first free one of right, left, then rows above and below on
    /// either side up to rows_away rows away, the row step being the
    /// label's height plus a gap. The chosen box is taken. nullopt when no
    /// candidate is free (nothing is taken then).
    std::optional<box> place(const box& mark, double width, double height);

    /// The first free box of `candidates`, taken; nullopt when none is.
    std::optional<box> place_first_free(const std::vector<box>& candidates);

    bool is_free(const box& b) const;
    const std::vector<box>& taken() const { return taken_; }

private:
    std::vector<box> taken_;
};

}  // namespace Draw
