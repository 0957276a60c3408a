/*
 * Pins down how a view maps local points, with y growing north, to pixels, with y growing
 * downwards, and back. The tests build a view of a given size, change it by fit, zoom, pan or
 * resize, and then look at where known points land. Mapped points are compared with a tolerance,
 * while a scale at one of its limits must match exactly.
 */
#include "draw/View.h"

#include <gtest/gtest.h>

namespace {

constexpr double tolerance = 1e-9;

void expect_near(Draw::pixel got, Draw::pixel want, double tol = tolerance) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
}

TEST(View, NorthIsUpAndEastIsRight) {
    const Draw::View v(400, 300);
    // A new view has the origin at its centre and a scale of one pixel per unit: 400 by 300 puts
    // it at (200, 150), and going 10 north lowers the pixel y to 140.
    expect_near(v.to_pixel({0, 0}), {200, 150});
    expect_near(v.to_pixel({10, 0}), {210, 150});
    expect_near(v.to_pixel({0, 10}), {200, 140});
}

TEST(View, PixelsAndLocalPointsRoundTrip) {
    Draw::View v(640, 480);
    v.fit({-1234, -50, 4321, 987, false});
    v.zoom(3.7, {100, 400});
    v.pan(-31, 12);
    for (Draw::point p : {Draw::point{0, 0}, Draw::point{-1234, 987}, Draw::point{4321, -50}, Draw::point{7, 7}}) {
        const Draw::point back = v.to_local(v.to_pixel(p));
        EXPECT_NEAR(back.x, p.x, 1e-6);
        EXPECT_NEAR(back.y, p.y, 1e-6);
    }
}

TEST(View, FitShowsTheWholeBoxWithItsMargin) {
    struct fit_case {
        Draw::bounds b;
        double width, height;
    };
    const fit_case cases[] = {
        {{0, 0, 1000, 100, false}, 800, 600},         // wide: the width decides
        {{-500, -2000, 500, 3000, false}, 800, 600},  // tall: the height decides
        {{10, 10, 10, 400, false}, 300, 300},         // no width at all
    };
    for (const fit_case& c : cases) {
        Draw::View v(c.width, c.height);
        v.fit(c.b);
        // lo is the south-west corner, so its pixel y is the larger one: the top margin is checked
        // on hi.y and the bottom margin on lo.y.
        const Draw::pixel lo = v.to_pixel({c.b.x_min, c.b.y_min}), hi = v.to_pixel({c.b.x_max, c.b.y_max});
        const double m = Draw::View::fit_margin;
        EXPECT_GE(lo.x, m - tolerance);
        EXPECT_LE(hi.x, c.width - m + tolerance);
        EXPECT_GE(hi.y, m - tolerance);
        EXPECT_LE(lo.y, c.height - m + tolerance);
        // Tight on one side at least.
        EXPECT_TRUE(std::abs(hi.x - lo.x - (c.width - 2 * m)) < 1e-6 ||
                    std::abs(lo.y - hi.y - (c.height - 2 * m)) < 1e-6);
    }
    // Room kept on the right: the box lies between the margin and it.
    Draw::View narrow(800, 400);
    // Of 800 pixels, 20 on the left and 20 + 200 on the right are kept clear, so 1000 units span x
    // 20 to 580, a scale of 0.56.
    narrow.fit({0, 0, 1000, 100, false}, 20, 200);
    EXPECT_NEAR(narrow.to_pixel({0, 50}).x, 20, 1e-9);
    EXPECT_NEAR(narrow.to_pixel({1000, 50}).x, 580, 1e-9);
    EXPECT_NEAR(narrow.to_pixel({500, 50}).y, 200, 1e-9);
    Draw::View one(300, 300);
    // A box that is a single point has no size to scale by; the scale is then 1 and the point is
    // centred.
    one.fit({5, 5, 5, 5, false});
    EXPECT_EQ(one.scale(), 1.0);
    expect_near(one.to_pixel({5, 5}), {150, 150});
}

TEST(View, ZoomKeepsThePointUnderTheMouseAndStaysInRange) {
    Draw::View v(500, 500);
    const Draw::pixel mouse{123, 321};
    const Draw::point under = v.to_local(mouse);
    v.zoom(2.5, mouse);
    EXPECT_DOUBLE_EQ(v.scale(), 2.5);
    expect_near(v.to_pixel(under), mouse, 1e-6);
    for (int i = 0; i < 100; ++i)
        v.zoom(10, mouse);
    EXPECT_EQ(v.scale(), Draw::View::max_scale);
    for (int i = 0; i < 100; ++i)
        v.zoom(0.1, mouse);
    EXPECT_EQ(v.scale(), Draw::View::min_scale);
    const double before = v.scale();
    // None of these factors gives a usable scale, so each call must leave it as it was.
    v.zoom(0, mouse);
    v.zoom(-2, mouse);
    v.zoom(std::numeric_limits<double>::infinity(), mouse);
    v.zoom(std::numeric_limits<double>::quiet_NaN(), mouse);
    EXPECT_EQ(v.scale(), before);
}

TEST(View, DragMovesThePictureWithTheMouse) {
    Draw::View v(200, 200);
    v.zoom(2, {100, 100});
    const Draw::pixel before = v.to_pixel({30, 40});
    // The shift is in pixels and is not multiplied by the scale of 2.
    v.pan(15, -25);
    expect_near(v.to_pixel({30, 40}), {before.x + 15, before.y - 25});
}

TEST(View, ResizeKeepsCentreAndScaleAndRefusesEmptyAreas) {
    Draw::View v(200, 100);
    v.fit({0, 0, 100, 100, false});
    const double scale = v.scale();
    const Draw::point centre = v.centre();
    v.resize(0, -5);
    EXPECT_EQ(v.width(), 1);
    EXPECT_EQ(v.height(), 1);
    EXPECT_EQ(v.scale(), scale);
    EXPECT_EQ(v.centre(), centre);
}

}  // namespace
