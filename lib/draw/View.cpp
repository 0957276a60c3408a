/*
 * Converts between metres, y up, and pixels, y down, through one centre point and one scale.
 * Fitting, panning and zooming change only those two, and both conversions read them, so to_local
 * undoes to_pixel up to rounding.
 */
#include "draw/View.h"

#include <algorithm>
#include <cmath>

namespace Draw {

namespace {
constexpr double min_side = 1.0;  ///< pixels
double clamp_scale(double s) { return std::clamp(s, View::min_scale, View::max_scale); }
}  // namespace

View::View(double width_px, double height_px)
    : width_(std::max(min_side, width_px)), height_(std::max(min_side, height_px)) {}

void View::fit(const bounds& b, double margin, double right) {
    if (b.empty)
        return;
    const double room_x = std::max(min_side, width_ - 2 * margin - std::max(0.0, right));
    const double room_y = std::max(min_side, height_ - 2 * margin);
    const double w = b.x_max - b.x_min, h = b.y_max - b.y_min;
    // A flat axis offers max_scale, leaving the other to decide.
    scale_ =
        w <= 0 && h <= 0 ? 1.0 : clamp_scale(std::min(w > 0 ? room_x / w : max_scale, h > 0 ? room_y / h : max_scale));
    // The box's centre at the centre of the room left of `right`.
    const double room_centre_px = margin + room_x / 2;
    // With width 800, margin 24 and right 200, the room's centre is pixel 300, so the view centre
    // moves 100 pixels' worth east and the box lands left.
    centre_ = {(b.x_min + b.x_max) / 2 + (width_ / 2 - room_centre_px) / scale_, (b.y_min + b.y_max) / 2};
}

void View::pan(double dx_px, double dy_px) {
    centre_.x -= dx_px / scale_;
    centre_.y += dy_px / scale_;
}

void View::zoom(double factor, pixel at) {
    // Written as a negation so that NaN is refused too.
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    const point under = to_local(at);
    scale_ = clamp_scale(scale_ * factor);
    // Put `under` back beneath `at`.
    const pixel now = to_pixel(under);
    pan(at.x - now.x, at.y - now.y);
}

void View::resize(double width_px, double height_px) {
    width_ = std::max(min_side, width_px);
    height_ = std::max(min_side, height_px);
}

pixel View::to_pixel(point p) const {
    return {width_ / 2 + (p.x - centre_.x) * scale_, height_ / 2 - (p.y - centre_.y) * scale_};
}

point View::to_local(pixel q) const {
    return {centre_.x + (q.x - width_ / 2) / scale_, centre_.y - (q.y - height_ / 2) / scale_};
}

}  // namespace Draw
