/*
 * Checks the conversions between metres in a local plane and degrees or radians, then the rounding
 * of metres to whole numbers. The plane is UTM zone 31 shifted so that a fixed reference point
 * becomes (0, 0). A round trip cannot see an error that cancels in both directions, so where
 * GeographicLib is available its exact projection gives the expected degrees independently. The
 * remaining tests pin the error messages and the accepted range.
 */
#include "geo/Local_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "errors/Errors.h"

#ifdef SKORVANE_HAVE_GEOGRAPHICLIB
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/TransverseMercatorExact.hpp>
#endif

namespace {

using testing::ThrowsMessage;

// Far below the 7 decimals that MOVE_WAYPOINT carries.
constexpr double degree_tolerance = 1e-9;
constexpr double metre_tolerance = 1e-3;

TEST(Local_frame, TheReferencePointIsTheOriginInZone31) {
    EXPECT_EQ(Local_frame::reference_point().utm_zone, 31);
    const Local_frame::point p =
        Local_frame::local_of_degrees(Local_frame::reference_lat_deg, Local_frame::reference_long_deg);
    EXPECT_NEAR(p.x, 0.0, 1e-6);
    EXPECT_NEAR(p.y, 0.0, 1e-6);
    const Local_frame::degrees d = Local_frame::degrees_of_local({0, 0});
    // Literals, not the reference constants: the check above would still pass if those constants
    // moved.
    EXPECT_NEAR(d.lat, 43.4624, degree_tolerance);
    EXPECT_NEAR(d.long_, 1.2727, degree_tolerance);
}

TEST(Local_frame, GeoOfLocalIsDegreesOfLocalInRadians) {
    const Latlong::geographic g = Local_frame::geo_of_local({-2500.5, 4000.25});
    const Local_frame::degrees d = Local_frame::degrees_of_local({-2500.5, 4000.25});
    // Compared exactly: both functions must yield the same bits after this conversion, so
    // computing either by another route may fail here.
    EXPECT_EQ(Latlong::convert_angle(Latlong::angle_unit::radians, Latlong::angle_unit::degrees, g.lat), d.lat);
    EXPECT_EQ(Latlong::convert_angle(Latlong::angle_unit::radians, Latlong::angle_unit::degrees, g.long_), d.long_);
}

TEST(Local_frame, LocalPointsGoThereAndBack) {
    const Local_frame::point points[] = {{0, 0}, {1000, 0}, {0, -1000}, {-2500.5, 4000.25}, {12000, -8000}};
    for (const Local_frame::point& p : points) {
        const Local_frame::degrees d = Local_frame::degrees_of_local(p);
        const Local_frame::point back = Local_frame::local_of_degrees(d.lat, d.long_);
        EXPECT_NEAR(back.x, p.x, metre_tolerance) << p.x << "," << p.y;
        EXPECT_NEAR(back.y, p.y, metre_tolerance) << p.x << "," << p.y;
    }
}

#ifdef SKORVANE_HAVE_GEOGRAPHICLIB
// The exact projection: the reference point moved by (x, y) within zone 31.
Local_frame::degrees exact_degrees_of_local(double x, double y) {
    static const GeographicLib::TransverseMercatorExact tm(
        GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f(), GeographicLib::Constants::UTM_k0());
    // A zone's central meridian is 6 * zone - 183, here 6 * 31 - 183 = 3 degrees east.
    constexpr double zone31_central_meridian = 3.0;
    double easting = 0, northing = 0;
    // No false easting is added here, and Reverse expects none, so x and y act as plain offsets.
    tm.Forward(zone31_central_meridian, 43.4624, 1.2727, easting, northing);
    Local_frame::degrees out;
    tm.Reverse(zone31_central_meridian, easting + x, northing + y, out.lat, out.long_);
    return out;
}

TEST(Local_frame, PositionsAgreeWithTheExactProjection) {
    // The reference lies about 140 km west of the central meridian, so x = 150000 ends some 10 km
    // east of it and tests both sides.
    const Local_frame::point points[] = {{0, 0}, {200, 100}, {400, -50}, {-30000, 25000}, {150000, -90000}};
    for (const Local_frame::point& p : points) {
        const Local_frame::degrees got = Local_frame::degrees_of_local(p);
        const Local_frame::degrees exact = exact_degrees_of_local(p.x, p.y);
        EXPECT_NEAR(got.lat, exact.lat, degree_tolerance) << p.x << "," << p.y;
        EXPECT_NEAR(got.long_, exact.long_, degree_tolerance) << p.x << "," << p.y;
    }
}
#endif

TEST(Local_frame, ConversionErrorsAreTheProjections) {
    // Longitude -0.5 falls in zone 30, which spans -6 to 0 degrees.
    EXPECT_THAT([] { Local_frame::local_of_degrees(43.0, -0.5); },
                ThrowsMessage<errors::InvalidArgument>("utm_sub: 30 31"));
    // Longitude 1.0 is within zone 31, leaving the latitude beyond the pole as the only fault.
    EXPECT_THAT([] { Local_frame::local_of_degrees(95.0, 1.0); },
                ThrowsMessage<errors::InvalidArgument>("Latlong.utm_of"));
    EXPECT_THAT(
        [] {
            Local_frame::geo_of_local({1.0e8, 0});
        },
        ThrowsMessage<errors::InvalidArgument>("Latlong.of_utm"));
}

struct rounding_case {
    double metres;
    long whole;
};

TEST(Local_frame, WholeMetresRoundsHalvesAwayFromZero) {
    // 2.5 rules out rounding halves to even, which gives 2; -0.5 rules out floor(v + 0.5), which
    // gives 0. Both limits of 1e9 are themselves accepted.
    const rounding_case cases[] = {{0.0, 0},   {0.4, 0},      {0.5, 1},     {-0.5, -1},          {2.5, 3},
                                   {-2.5, -3}, {199.99, 200}, {-49.6, -50}, {1.0e9, 1000000000}, {-1.0e9, -1000000000}};
    for (const rounding_case& c : cases)
        EXPECT_EQ(Local_frame::whole_metres(c.metres), c.whole) << c.metres;
}

TEST(Local_frame, WholeMetresRefusesWhatNoOrderCanCarry) {
    // NaN compares false with everything, so a test for "too small or too large" alone would let
    // it through.
    const double refused[] = {1.0e9 + 1, -1.0e9 - 1, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double v : refused)
        EXPECT_THAT([v] { Local_frame::whole_metres(v); },
                    ThrowsMessage<errors::InvalidArgument>("Local_frame.whole_metres: coordinate out of range"))
            << v;
}

}  // namespace
