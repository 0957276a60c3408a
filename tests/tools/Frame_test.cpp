/*
 * Checks the conversion between degrees and the flat local frame, whose x runs east and y north in
 * metres from a reference point in UTM zone 31.
 */
#include "common/Frame.h"

#include <gtest/gtest.h>

#include "errors/Errors.h"

namespace {

TEST(Frame, ReferencePointIsTheOrigin) {
    const Frame::local p = Frame::local_of_degrees(Frame::reference_lat_deg, Frame::reference_long_deg);
    EXPECT_NEAR(p.x, 0.0, 1e-6);
    EXPECT_NEAR(p.y, 0.0, 1e-6);
    EXPECT_EQ(Frame::reference_point().utm_zone, 31);
}

TEST(Frame, LocalPointsGoThereAndBack) {
    const Frame::local points[] = {{0, 0}, {1000, 0}, {0, -1000}, {-2500.5, 4000.25}, {12000, -8000}};
    for (const Frame::local& p : points) {
        const Frame::degrees d = Frame::degrees_of_local(p);
        const Frame::local back = Frame::local_of_degrees(d.lat, d.long_);
        EXPECT_NEAR(back.x, p.x, 1e-3) << p.x << "," << p.y;
        EXPECT_NEAR(back.y, p.y, 1e-3) << p.x << "," << p.y;
    }
}

TEST(Frame, OneKilometreNorthIsAboutNineThousandthsOfADegree) {
    const Frame::degrees d = Frame::degrees_of_local({0, 1000});
    EXPECT_NEAR(d.lat - Frame::reference_lat_deg, 1000.0 / 111132.0, 1e-4);
    // Grid north is about 1.2 degrees off true north here, so 1000 m of y also shifts the
    // longitude by roughly 0.00026 degrees, well inside 1e-3.
    EXPECT_NEAR(d.long_, Frame::reference_long_deg, 1e-3);
}

TEST(Frame, AnotherZoneIsTheProjectionsError) {
    try {
        // Longitude -0.5 lies in zone 30, just west of zone 31, which starts at 0. The error gives
        // the point's zone first, then the reference's.
        Frame::local_of_degrees(43.0, -0.5);
        FAIL() << "no error";
    } catch (const errors::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "utm_sub: 30 31");
    }
}

}  // namespace
