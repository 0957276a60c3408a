#pragma once
/// How the local frame meets the pixels of a drawing area: north up, a
/// scale in pixels per metre, and the local point shown at the area's
/// centre. Pan, zoom about a pixel, and fit a box.
///
/// Pure value; the pixel origin is the area's top-left corner, x to the
/// right, y downwards.

#include "draw/Scene.h"

namespace Draw {

/// A place on the drawing area, pixels.
struct pixel {
    double x = 0.0;
    double y = 0.0;
};

class View {
public:
    /// Smallest and largest scale a zoom reaches, pixels per metre (1e-5 and
    /// 1e3): from a continent to a car park.
    static constexpr double min_scale = 1e-5;
    static constexpr double max_scale = 1e3;
    /// Pixels kept free around what fit() shows, on each side (24).
    static constexpr double fit_margin = 24.0;

    /// An area of width x height pixels (each at least 1), showing the
    /// origin at its centre at 1 pixel per metre.
    View(double width_px, double height_px);

    /// The whole box of `b` inside the area with `margin` pixels free on
    /// each side, centred; a box with no extent (one point) is shown at 1
    /// pixel per metre. The scale is kept within [min_scale, max_scale].
    /// `right` more pixels are kept free on the right (a legend lies
    /// there).
    void fit(const bounds& b, double margin = fit_margin, double right = 0.0);
    /// Moves the picture by (dx, dy) pixels (a drag to the right shows what
    /// lies further west).
    void pan(double dx_px, double dy_px);
    /// Multiplies the scale by factor (> 0; clamped to the scale range),
    /// keeping the local point under `at` where it is.
    void zoom(double factor, pixel at);
    /// A new area size (each at least 1); the centre and scale are kept.
    void resize(double width_px, double height_px);

    pixel to_pixel(point p) const;
    point to_local(pixel q) const;

    double scale() const { return scale_; }  ///< pixels per metre
    double width() const { return width_; }
    double height() const { return height_; }
    point centre() const { return centre_; }

private:
    double width_, height_;
    double scale_ = 1.0;
    point centre_;
};

}  // namespace Draw
