/*
 * Checks angle conversion, datum constants, isometric latitude and the conversions between
 * geographic and UTM positions against known values, tolerances and refused inputs. Positions
 * usually enter in degrees, are turned into radians, pass through the forward converter and come
 * back through the inverse one, so one chain exercises both. The WGS84 converters are shared
 * between tests, while the datum sweep builds its own pair for each datum. Accuracy is judged
 * twice: against a plain complex-number version of the projection written out here and, when
 * GeographicLib is available, against its exact Transverse Mercator.
 */
#include "geo/Latlong.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <vector>

#include "errors/Errors.h"

#ifdef SKORVANE_HAVE_GEOGRAPHICLIB
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/TransverseMercatorExact.hpp>
#endif

namespace {

using namespace Latlong;
using testing::StrEq;
using testing::ThrowsMessage;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Goes through the tested conversion itself, so an exact comparison made in degrees depends on
// that function's rounding as well.
double deg(double rad) { return convert_angle(angle_unit::radians, angle_unit::degrees, rad); }
double rad(double deg) { return convert_angle(angle_unit::degrees, angle_unit::radians, deg); }

// The function-local static is built on the first call and then reused, so the reference stays
// valid for later tests and the coefficients are not worked out again for every point.
const utm_converter& wgs84_forward() {
    static const utm_converter c = utm_of(geodesic_datum::WGS84);
    return c;
}
const geographic_converter& wgs84_inverse() {
    static const geographic_converter c = of_utm(geodesic_datum::WGS84);
    return c;
}

// ---------------------------------------------------------------- angles

struct AngleCase {
    angle_unit from, to;
    double x, expected;
};

// Each expected value is x times the target's half turn divided by the source's. For -90 degrees
// to grads that is -90 * 200 / 180 = -100, and for 90 degrees to semicircles 90 * 2^31 / 180 =
// 2^30 = 1073741824. Exact equality is intended, including for a conversion from a unit to itself.
TEST(Latlong, ConvertAngleIsExactOnHalfTurns) {
    const AngleCase cases[] = {
        {angle_unit::degrees, angle_unit::radians, 180.0, pi},
        {angle_unit::semicircles, angle_unit::degrees, 2147483648.0, 180.0},
        {angle_unit::radians, angle_unit::degrees, pi, 180.0},
        {angle_unit::grads, angle_unit::degrees, 200.0, 180.0},
        {angle_unit::degrees, angle_unit::grads, -90.0, -100.0},
        {angle_unit::degrees, angle_unit::semicircles, 90.0, 1073741824.0},
        {angle_unit::radians, angle_unit::radians, 0.1, 0.1},
    };
    for (const AngleCase& c : cases)
        EXPECT_EQ(convert_angle(c.from, c.to, c.x), c.expected) << c.x;
}

TEST(Latlong, ConvertAngleMultipliesFirst) {
    // 1 degree: (1 * pi) / 180, not 1 * (pi / 180); the two differ in the last bit.
    EXPECT_EQ(convert_angle(angle_unit::degrees, angle_unit::radians, 1.0), (1.0 * pi) / 180.0);
    // A value with no exact binary form, to show that the order of operations also holds away from
    // round numbers.
    EXPECT_EQ(convert_angle(angle_unit::degrees, angle_unit::radians, 43.4624), (43.4624 * pi) / 180.0);
}

struct WrapCase {
    // Both in radians.
    double in, out;
};

// The kept interval is half-open: pi becomes pi - 2 pi = -pi, while -pi stays as it is. One turn
// at most is added or removed, so a longitude several turns out is not brought into range.
TEST(Latlong, NormalizeLongitudeWrapsOnce) {
    const WrapCase cases[] = {
        {3.5, 3.5 - 2 * pi},   {10.0, 10.0 - 2 * pi},  // one step only: still above pi
        {-3.5, -3.5 + 2 * pi}, {pi, pi - 2 * pi},     {-pi, -pi}, {1.0, 1.0},
    };
    for (const WrapCase& c : cases) {
        EXPECT_EQ(normalize_longitude(c.in), c.out) << c.in;
        // make_geo must pass the latitude through untouched and give the longitude the same single
        // wrap.
        const geographic g = make_geo(0.25, c.in);
        EXPECT_EQ(g.lat, 0.25);
        EXPECT_EQ(g.long_, c.out) << c.in;
    }
    EXPECT_NEAR(make_geo(0.0, 10.0).long_, 3.7168, 1e-4);
    // Building a position does not make it valid: 10 rad wraps to about 3.7168, still above pi, so
    // callers need the validity check as well.
    EXPECT_FALSE(valid_geo(make_geo(0.0, 10.0)));
    EXPECT_EQ(make_geo_deg(45.0, 190.0), make_geo(rad(45.0), rad(190.0)));
    // 190 degrees becomes 190 - 360 = -170.
    EXPECT_LT(make_geo_deg(45.0, 190.0).long_, 0.0);
}

struct ValidCase {
    double lat, long_;
    bool valid;
};

// Latitude includes both poles, longitude includes -pi but not pi, and NaN in either field makes
// the position invalid. The nextafter values are the closest doubles on the other side of a limit,
// so a swapped < and <= would show.
TEST(Latlong, ValidGeoRange) {
    const ValidCase cases[] = {
        {pi / 2, 0.0, true}, {-pi / 2, 0.0, true}, {std::nextafter(pi / 2, 2.0), 0.0, false},
        {0.0, -pi, true},    {0.0, pi, false},     {0.0, std::nextafter(pi, 0.0), true},
        {nan, 0.0, false},   {0.0, nan, false},
    };
    for (const ValidCase& c : cases)
        EXPECT_EQ(valid_geo({c.lat, c.long_}), c.valid) << c.lat << " " << c.long_;
}

// ---------------------------------------------------------------- tables

TEST(Latlong, EllipsoidTable) {
    EXPECT_EQ(ellipsoid_of(geodesic_datum::WGS84).a, 6378137.0);
    EXPECT_EQ(ellipsoid_of(geodesic_datum::WGS84).e, 0.08181919106);
    EXPECT_EQ(ellipsoid_of(geodesic_datum::NTF).dx, -168.0);
    EXPECT_EQ(ellipsoid_of(geodesic_datum::ED50).dz, -121.0);
    const ellipsoid& nad27 = ellipsoid_of(geodesic_datum::NAD27);
    EXPECT_DOUBLE_EQ(nad27.a, 6378206.4);
    // The flattening is a base value plus a small difference, about 0.00335281 + 0.00003726 =
    // 0.00339008. The eccentricity must then follow from it as e^2 = f * (2 - f).
    EXPECT_DOUBLE_EQ(nad27.f, 0.0033528106647474805 + 0.37264639e-4);
    EXPECT_DOUBLE_EQ(nad27.e, std::sqrt(nad27.f * (2 - nad27.f)));
    // The inverse converters' short series need every eccentricity below 0.083.
    for (geodesic_datum d : {geodesic_datum::NTF, geodesic_datum::ED50, geodesic_datum::WGS84, geodesic_datum::NAD27})
        EXPECT_LT(ellipsoid_of(d).e, 0.083);
    // The other rows' eccentricities match their flattening to a few units of
    // the last digit given (WGS84's is 2.2e-10 above sqrt(f*(2-f))).
    for (geodesic_datum d : {geodesic_datum::NTF, geodesic_datum::ED50, geodesic_datum::WGS84}) {
        const ellipsoid& ell = ellipsoid_of(d);
        // The tolerance leaves room for the 2.2e-10 difference of WGS84; a tighter one would
        // reject that row.
        EXPECT_NEAR(ell.e, std::sqrt(ell.f * (2 - ell.f)), 3e-10);
    }
}

TEST(Latlong, SeriesCoefficientsOfWgs84) {
    const double e = ellipsoid_of(geodesic_datum::WGS84).e;
    const series fwd = tm_series(tm_forward_table, e);
    const series inv = tm_series(tm_inverse_table, e);
    const series fwd_expected{0.9983242984, 8.36328037e-4, 7.5957784e-7, 1.1956313e-9, 2.4108e-12};
    const series inv_expected{0.9983242984, 8.37732169e-4, 5.9058691e-8, 1.6734092e-10, 2.1388e-13};
    // The coefficients run from about 1 down to 1e-13, so the tolerance is relative. A fixed one
    // would either fail the first or let the last ones take almost any value.
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(fwd[i], fwd_expected[i], std::fabs(fwd_expected[i]) * 1e-4) << i;
        EXPECT_NEAR(inv[i], inv_expected[i], std::fabs(inv_expected[i]) * 1e-4) << i;
    }
    // The first coefficient scales the whole projection: the relative 1e-4 above would allow about
    // 1 km over a northing of 1e7 m, hence this much tighter check.
    EXPECT_NEAR(fwd[0], 0.9983242984, 1e-10);
    // With zero eccentricity the ellipsoid is a sphere, so the correction terms vanish and the
    // linear factor is exactly 1.
    EXPECT_EQ(tm_series(tm_forward_table, 0.0), (series{1, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------- isometric latitude

TEST(Latlong, IsometricLatitudeRoundTrip) {
    for (geodesic_datum d : {geodesic_datum::NTF, geodesic_datum::ED50, geodesic_datum::WGS84, geodesic_datum::NAD27}) {
        const double e = ellipsoid_of(d).e;
        // Half-degree steps are exact in binary, so the loop does reach 89. The poles are left out
        // because the isometric latitude grows without bound there.
        for (double phi_deg = -89.0; phi_deg <= 89.0; phi_deg += 0.5) {
            const double phi = rad(phi_deg);
            EXPECT_NEAR(latitude_of_isometric(isometric_latitude(phi, e), e, 1e-11), phi, 1e-11) << phi_deg;
        }
    }
    // On a sphere the formula reduces to log(tan(pi/4 + phi/2)), with phi/2 = 15 degrees here.
    EXPECT_DOUBLE_EQ(isometric_latitude(rad(30.0), 0.0), std::log(std::tan(pi / 4 + rad(15.0))));
    EXPECT_NEAR(isometric_latitude(0.0, 0.08), 0.0, 1e-15);
}

struct NonConvergingCase {
    double L, e, epsilon;
    // Tested first. When it is false, a NaN in `expected` is not a result but a marker meaning
    // \"compare with the converged reference\".
    bool expect_nan;
    double expected;  // when not NaN
};

// The inverse is found by iteration, so inputs that can never satisfy the stopping test must still
// return. A NaN, zero or negative epsilon is never met by a step size, yet the answer has to be
// the converged latitude.
TEST(Latlong, LatitudeOfIsometricAlwaysEnds) {
    const double e = ellipsoid_of(geodesic_datum::WGS84).e;
    const NonConvergingCase cases[] = {
        {nan, e, 1e-11, true, 0.0},                                   // NaN L
        {0.5, nan, 1e-11, true, 0.0},                                 // NaN eccentricity
        {3.0, 1.5, 1e-11, true, 0.0},                                 // e > 1: negative base of the power
        {inf, e, 1e-11, false, pi / 2},                               // infinite L: the poles
        {-inf, e, 1e-11, false, -pi / 2}, {0.7, e, 0.0, false, nan},  // no step is below 0: ends on a repeat
        {0.7, e, -1.0, false, nan},       {0.7, e, nan, false, nan},
    };
    // The same L and eccentricity as the odd-epsilon cases, solved with a small but usable
    // epsilon.
    const double reference = latitude_of_isometric(0.7, e, 1e-15);
    for (const NonConvergingCase& c : cases) {
        const double phi = latitude_of_isometric(c.L, c.e, c.epsilon);
        if (c.expect_nan) {
            EXPECT_TRUE(std::isnan(phi)) << c.L << " " << c.e;
        } else if (std::isnan(c.expected)) {
            EXPECT_NEAR(phi, reference, 1e-15) << c.epsilon;
        } else {
            EXPECT_DOUBLE_EQ(phi, c.expected) << c.L;
        }
    }
}

// ---------------------------------------------------------------- zones

struct ZoneCase {
    double long_deg;
    int zone;
    double central_meridian_deg;
};

// The zone comes from the floor of the degrees, not from truncation. For -0.5: floor is -1, (-1 +
// 180) / 6 + 1 = 30, whereas truncating to 0 would give 31. A border belongs to the zone on its
// east, so -6 is in zone 30 and -6.000001 in zone 29.
TEST(Latlong, ZoneAndCentralMeridianOfLongitude) {
    const ZoneCase cases[] = {
        {-0.5, 30, -3.0}, {-180.0, 1, -177.0},   {1.2727, 31, 3.0},    {0.0, 31, 3.0},
        {-6.0, 30, -3.0}, {-6.000001, 29, -9.0}, {179.999, 60, 177.0}, {deg(std::nextafter(pi, 0.0)), 60, 177.0},
    };
    for (const ZoneCase& c : cases) {
        for (double lat : {-40.0, 0.0, 55.0}) {
            const geographic g = make_geo_deg(lat, c.long_deg);
            const utm u = wgs84_forward()(g);
            EXPECT_EQ(u.utm_zone, c.zone) << c.long_deg;
            // The same offset from the central meridian of zone 31 (3 degrees
            // east) gives the same easting and northing.
            const utm same = wgs84_forward()(make_geo_deg(lat, 3.0 + (c.long_deg - c.central_meridian_deg)));
            // For -0.5 the comparison point is 3 + (-0.5 + 3) = 5.5 degrees. The two longitudes
            // are rounded differently, so the coordinates agree closely rather than exactly.
            EXPECT_NEAR(u.utm_x, same.utm_x, 1e-6) << c.long_deg;
            EXPECT_NEAR(u.utm_y, same.utm_y, 1e-6) << c.long_deg;
        }
    }
    // On the central meridian the easting is exactly the false easting.
    EXPECT_EQ(wgs84_forward()(make_geo_deg(45.0, 3.0)).utm_x, 500000.0);
}

// Passes radians straight in, without make_geo_deg. If the converter's degrees rounded up to 180,
// the zone formula would give (180 + 180) / 6 + 1 = 61, which does not exist.
TEST(Latlong, LongitudeJustBelowPiStaysInZone60) {
    const utm u = wgs84_forward()({0.5, std::nextafter(pi, 0.0)});
    EXPECT_EQ(u.utm_zone, 60);
    // The point is 3 degrees east of the central meridian 177, so its easting must exceed the
    // false easting.
    EXPECT_GT(u.utm_x, 500000.0);
}

TEST(Latlong, UtmOfRefusesInvalidPositions) {
    // Written with braces and not through make_geo, so that no wrapping takes place and the raw
    // radians reach the converter.
    const geographic invalid[] = {
        {0.0, pi},  // 180 degrees
        {std::nextafter(pi / 2, 2.0), 0.0},
        {0.0, 3.8},
        {nan, 0.0},
        {0.0, -inf},
    };
    // Both the exception type and its full text are compared, so rewording the message breaks this
    // test.
    for (const geographic& g : invalid)
        EXPECT_THAT([&] { wgs84_forward()(g); }, ThrowsMessage<errors::InvalidArgument>(StrEq("Latlong.utm_of")));
    // Through make_geo_deg, 180 degrees is wrapped to -180 first: zone 1.
    EXPECT_EQ(wgs84_forward()(make_geo_deg(0.0, 180.0)).utm_zone, 1);
}

TEST(Latlong, OfUtmRefusesValuesOutOfRange) {
    // Most rows leave one limit by 1 mm or by one zone: easting 0 to 1e7 m, northing -1e7 to 1e7
    // m, zone 0 to 60. The rest put NaN or infinity in a coordinate, which must be refused as
    // well.
    const utm invalid[] = {
        {-0.001, 0.0, 31},
        {10000000.001, 0.0, 31},
        {500000.0, -10000000.001, 31},
        {500000.0, 10000000.001, 31},
        {500000.0, 0.0, -1},
        {500000.0, 0.0, 61},
        {nan, 0.0, 31},
        {500000.0, nan, 31},
        {inf, 0.0, 31},
    };
    for (const utm& u : invalid)
        EXPECT_THAT([&] { wgs84_inverse()(u); }, ThrowsMessage<errors::InvalidArgument>(StrEq("Latlong.of_utm")))
            << u.utm_x << " " << u.utm_y << " " << u.utm_zone;
    // Zone 0 passes: central meridian -183 degrees, wrapped once to 177.
    const geographic g = wgs84_inverse()({500000.0, 0.0, 0});
    EXPECT_NEAR(deg(g.long_), 177.0, 1e-12);
    EXPECT_NEAR(g.lat, 0.0, 1e-15);
}

// ---------------------------------------------------------------- positions

TEST(Latlong, ReferencePointInZone31) {
    const geographic g = make_geo_deg(43.4624, 1.2727);
    const utm u = wgs84_forward()(g);
    EXPECT_EQ(u.utm_zone, 31);
    // A coarse 10 km check catches swapped axes or a wrong zone, which the round trip below could
    // miss if both directions shared the error.
    EXPECT_NEAR(u.utm_x, 360000.0, 10000.0);  // west of the central meridian
    EXPECT_NEAR(u.utm_y, 4813000.0, 10000.0);
    const geographic back = wgs84_inverse()(u);
    // 1e-9 degree of latitude is about 0.1 mm on the ground.
    EXPECT_NEAR(deg(back.lat), 43.4624, 1e-9);
    EXPECT_NEAR(deg(back.long_), 1.2727, 1e-9);
}

// No false northing is added in the south: the sign alone tells the hemisphere, so the inverse
// needs no separate flag. Longitude 18.4 lies in zone (18 + 180) / 6 + 1 = 34.
TEST(Latlong, SouthernLatitudesHaveNegativeNorthing) {
    for (double lat : {-0.01, -33.9, -54.8, -80.0}) {
        const geographic g = make_geo_deg(lat, 18.4);
        const utm u = wgs84_forward()(g);
        EXPECT_LT(u.utm_y, 0.0) << lat;
        EXPECT_EQ(u.utm_zone, 34);
        const geographic back = wgs84_inverse()(u);
        EXPECT_NEAR(deg(back.lat), lat, 1e-9);
        EXPECT_NEAR(deg(back.long_), 18.4, 1e-9);
        // The northern mirror image has the opposite northing.
        EXPECT_NEAR(wgs84_forward()(make_geo_deg(-lat, 18.4)).utm_y, -u.utm_y, 1e-6) << lat;
    }
}

// Mercator-style formulas run towards infinity at the poles, so this makes sure that no infinity
// or NaN reaches the caller.
TEST(Latlong, PolesGiveFiniteValues) {
    for (double lat : {pi / 2, -pi / 2}) {
        const utm u = wgs84_forward()({lat, 0.1});
        EXPECT_TRUE(std::isfinite(u.utm_x) && std::isfinite(u.utm_y)) << lat;
        EXPECT_NEAR(u.utm_x, 500000.0, 1e-6);  // every meridian meets at the pole
        // The pole's northing is about 9,997,965 m, just inside the 1e7 m limit, so the inverse
        // accepts it.
        EXPECT_NEAR(wgs84_inverse()(u).lat, lat, 1e-8);
    }
    // The largest accepted northing lies about 2 km beyond the pole; the result must still be
    // finite and close to it.
    const geographic edge = wgs84_inverse()({500000.0, 10000000.0, 31});
    EXPECT_TRUE(std::isfinite(edge.lat) && std::isfinite(edge.long_));
    EXPECT_GT(deg(edge.lat), 89.0);
}

// ---------------------------------------------------------------- offsets

TEST(Latlong, OffsetsWithinOneZone) {
    const utm a{400000.0, 4800000.0, 31};
    const utm b{400300.0, 4800400.0, 31};
    // The offset leads from the second argument to the first. The 300 and 400 m legs give a
    // distance of exactly 500 m.
    EXPECT_EQ(utm_sub(b, a), (offset{300.0, 400.0}));
    EXPECT_EQ(utm_distance(a, b), 500.0);
    EXPECT_EQ(utm_add(a, {300.0, 400.0}), b);
}

TEST(Latlong, OffsetsAcrossZones) {
    const utm in31 = wgs84_forward()(make_geo_deg(45.0, 0.2));
    const utm in30 = wgs84_forward()(make_geo_deg(45.0, -0.2));
    ASSERT_EQ(in31.utm_zone, 31);
    ASSERT_EQ(in30.utm_zone, 30);
    // The message names the zones in argument order, hence the swapped numbers in the next check.
    // Eastings of different zones are measured from different meridians, so their difference would
    // mean nothing.
    EXPECT_THAT([&] { utm_sub(in31, in30); }, ThrowsMessage<errors::InvalidArgument>(StrEq("utm_sub: 31 30")));
    EXPECT_THAT([&] { utm_sub(in30, in31); }, ThrowsMessage<errors::InvalidArgument>(StrEq("utm_sub: 30 31")));
    EXPECT_THAT([&] { utm_distance(in31, in30); }, ThrowsMessage<errors::InvalidArgument>(StrEq("utm_distance")));

    // Moving 40 km west crosses the border at 0 degrees, but the result stays
    // in zone 31 and converts back west of the border.
    const utm moved = utm_add(in31, {-40000.0, 0.0});
    EXPECT_EQ(moved.utm_zone, 31);
    EXPECT_LT(wgs84_inverse()(moved).long_, 0.0);
    // Adding does not check the range: the easting here becomes negative, and only the zone is
    // promised to stay the same.
    const utm far = utm_add(in31, {-5000000.0, 1e9});
    EXPECT_EQ(far.utm_zone, 31);
}

// ---------------------------------------------------------------- the direct formulas

using cplx = std::complex<double>;

// sin w = (e^(iw) - e^(-iw)) / 2i, where dividing by 2i is the same as multiplying by -i/2.
cplx direct_sine(cplx w) {
    const cplx i{0.0, 1.0};
    return (std::exp(i * w) - std::exp(-i * w)) * (-i / 2.0);
}

// sum over k = 1..4 of c_k sin(2k z), each sine taken on its own.
cplx direct_sine_sum(const series& c, cplx z) {
    cplx sum{0.0, 0.0};
    // Starts at 1 because c[0] is the factor of the linear term, which the callers apply
    // themselves.
    for (int k = 1; k <= 4; ++k)
        sum += c[k] * direct_sine(2.0 * k * z);
    return sum;
}

// The projection written step by step as the module's documentation gives
// it, kept here to hold the faster evaluation against.
utm direct_utm_of(const geographic& g, double e, double a) {
    const series c = tm_series(tm_forward_table, e);
    const double n = utm_k0 * a;
    // floor keeps western longitudes in the right degree: -0.5 gives -1, which leads to zone 30.
    const int d = static_cast<int>(std::floor(deg(g.long_)));
    const int zone = (d + 180) / 6 + 1;
    // C++ remainders keep the sign of the dividend, so 6 is added and the remainder taken again.
    // For d = -1: -1 % 6 = -1, then 5, so the meridian is -1 - 5 + 3 = -3 degrees.
    const double lambda_c = rad(d - (((d % 6) + 6) % 6) + 3);
    const double L = isometric_latitude(g.lat, e);
    const double dl = g.long_ - lambda_c;
    const double phi_s = std::asin(std::sin(dl) / std::cosh(L));
    // Eccentricity 0, because phi_s is already a latitude on the sphere; the ellipsoid came in
    // with L.
    const double L_s = isometric_latitude(phi_s, 0.0);
    const double Lambda = std::atan(std::sinh(L) / std::cos(dl));
    const cplx z{Lambda, L_s};
    cplx Z = c[0] * z;
    for (int k = 1; k <= 4; ++k)
        Z += c[k] * direct_sine(2.0 * k * z);
    Z *= n;
    // The real axis runs north and the imaginary axis east, so the parts are swapped to give
    // easting first.
    return {Z.imag() + 500000.0, Z.real(), zone};
}

geographic direct_of_utm(const utm& u, double e, double a) {
    const series c = tm_series(tm_inverse_table, e);
    const double n = utm_k0 * a;
    // Zone 31 gives 6 * 31 - 183 = 3 degrees.
    const double lambda_c = rad(6 * u.utm_zone - 183);
    const cplx Z{u.utm_y, u.utm_x - 500000.0};
    // Undoes the scale and the linear coefficient first. The sine terms are then all evaluated at
    // this one point zp, not at the partly corrected zeta, so the order of the terms does not
    // matter beyond rounding.
    const cplx zp = Z * ((1 / n) / c[0]);
    cplx zeta = zp;
    for (int k = 1; k <= 4; ++k)
        zeta -= c[k] * direct_sine(2.0 * k * zp);
    const double lambda = lambda_c + std::atan(std::sinh(zeta.imag()) / std::cos(zeta.real()));
    const double phi_s = std::asin(std::sin(zeta.real()) / std::cosh(zeta.imag()));
    const double L = isometric_latitude(phi_s, 0.0);
    // The spherical result is turned back into an ellipsoidal latitude by iteration, and make_geo
    // wraps a longitude that passed 180 degrees.
    return make_geo(latitude_of_isometric(L, e, 1e-11), lambda);
}

TEST(Latlong, MultipleSineSumMatchesDirectSines) {
    const ellipsoid& ell = ellipsoid_of(geodesic_datum::WGS84);
    const double n = utm_k0 * ell.a;
    double largest = 0.0;
    for (const series_table* table : {&tm_forward_table, &tm_inverse_table}) {
        const series c = tm_series(*table, ell.e);
        // The real part goes a little past pi/2 = 1.5708, hence beyond both poles. The imaginary
        // part covers about 0.1 rad to either side, wider than the 3 degrees (0.052 rad) of half a
        // zone.
        for (double x = -1.6; x <= 1.6; x += 0.01) {
            for (double y = -0.1; y <= 0.1; y += 0.005) {
                const cplx z{x, y};
                const cplx s2 = std::sin(2.0 * z);
                const cplx c2 = std::cos(2.0 * z);
                // The function under test gets just sin 2z and cos 2z and has to derive the sines
                // of 4z, 6z and 8z from them.
                const detail::complex2 ours =
                    detail::multiple_sine_sum(c, {s2.real(), s2.imag()}, {c2.real(), c2.imag()});
                const cplx direct = direct_sine_sum(c, z);
                // Multiplying by n turns the dimensionless difference into metres on the
                // projection, so the limit below means 1 nanometre.
                largest =
                    std::max({largest, n * std::fabs(ours.re - direct.real()), n * std::fabs(ours.im - direct.imag())});
            }
        }
    }
    std::printf("multiple sine sum: largest difference from the direct sines %.3g m\n", largest);
    EXPECT_LE(largest, 1e-9);
}

TEST(Latlong, ConvertersMatchDirectFormulas) {
    double forward_largest = 0.0;
    double inverse_largest = 0.0;
    for (geodesic_datum datum :
         {geodesic_datum::WGS84, geodesic_datum::NTF, geodesic_datum::ED50, geodesic_datum::NAD27}) {
        const ellipsoid& ell = ellipsoid_of(datum);
        const utm_converter forward = utm_of(datum);
        const geographic_converter inverse = of_utm(datum);
        for (double lat = -80.0; lat <= 84.0; lat += 1.0) {
            // A step of 7.3 degrees is not a multiple of the 6-degree zone width, so the samples
            // fall at varying distances from the central meridian.
            for (double lon = -179.9; lon < 180.0; lon += 7.3) {
                const geographic g = make_geo_deg(lat, lon);
                const utm ours = forward(g);
                const utm direct = direct_utm_of(g, ell.e, ell.a);
                // Stops the test at once, since coordinates from two different zones cannot be
                // compared.
                ASSERT_EQ(ours.utm_zone, direct.utm_zone);
                forward_largest = std::max(
                    {forward_largest, std::fabs(ours.utm_x - direct.utm_x), std::fabs(ours.utm_y - direct.utm_y)});
                const geographic back = inverse(ours);
                // Both inverses start from the same projected point, so the forward difference
                // does not leak into the inverse figure.
                const geographic direct_back = direct_of_utm(ours, ell.e, ell.a);
                inverse_largest = std::max({inverse_largest, std::fabs(back.lat - direct_back.lat),
                                            std::fabs(back.long_ - direct_back.long_)});
            }
        }
    }
    std::printf("utm_of: largest difference from the direct formulas %.3g m\n", forward_largest);
    std::printf("of_utm: largest difference from the direct formulas %.3g rad\n", inverse_largest);
    // Both sides round differently (the direct isometric latitudes take the
    // logarithm of a tangent): a few units in the last place of 1e7 m.
    EXPECT_LE(forward_largest, 2e-8);
    EXPECT_LE(inverse_largest, 1e-14);
}

// ---------------------------------------------------------------- exact reference

#ifdef SKORVANE_HAVE_GEOGRAPHICLIB

const GeographicLib::TransverseMercatorExact& exact_utm() {
    // Uses the same central scale as the tested converters; with another one, eastings and
    // northings would differ by a constant factor.
    static const GeographicLib::TransverseMercatorExact tm(GeographicLib::Constants::WGS84_a(),
                                                           GeographicLib::Constants::WGS84_f(), utm_k0);
    return tm;
}

// Zones 1, 17, 30, 31, 45 and 60, longitudes across each zone.
const int reference_zones[] = {1, 17, 30, 31, 45, 60};

TEST(Latlong, ForwardAgreesWithExactProjection) {
    double largest_xy = 0.0, largest_lat = 0.0, largest_long = 0.0;
    for (int zone : reference_zones) {
        const double central = 6.0 * zone - 183.0;
        for (double lat = -80.0; lat <= 84.0; lat += 0.5) {
            // The eastern edge is left out because dl = 3 already belongs to the next zone, or is
            // 180 degrees in zone 60. Steps of 0.125 are exact in binary, so no sample slips over
            // a border.
            for (double dl = -3.0; dl < 3.0; dl += 0.125) {
                const double lon = central + dl;
                const utm ours = wgs84_forward()(make_geo_deg(lat, lon));
                ASSERT_EQ(ours.utm_zone, zone) << lat << " " << lon;
                double x, y;
                exact_utm().Forward(central, lat, lon, x, y);
                // The exact projection measures x from the central meridian, so the false easting
                // is removed before comparing.
                largest_xy = std::max({largest_xy, std::fabs(ours.utm_x - 500000.0 - x), std::fabs(ours.utm_y - y)});
                const geographic back = wgs84_inverse()(ours);
                largest_lat = std::max(largest_lat, std::fabs(deg(back.lat) - lat));
                largest_long = std::max(largest_long, std::fabs(deg(back.long_) - lon));
            }
        }
    }
    std::printf("utm_of vs exact Transverse Mercator: largest easting/northing difference %.3g m\n", largest_xy);
    std::printf("of_utm(utm_of): largest latitude difference %.3g deg, longitude %.3g deg\n", largest_lat,
                largest_long);
    // 1 mm on the projected plane.
    EXPECT_LE(largest_xy, 1e-3);
    EXPECT_LE(largest_lat, 1e-9);
    EXPECT_LE(largest_long, 1e-9);
}

TEST(Latlong, InverseAgreesWithExactProjectionToThreeAndAHalfDegrees) {
    double largest_lat = 0.0, largest_long = 0.0;
    for (int zone : reference_zones) {
        const double central = 6.0 * zone - 183.0;
        for (double lat = -80.0; lat <= 84.0; lat += 0.5) {
            // Goes half a degree past the zone on either side, as happens when utm_add moves a
            // point over a border but keeps its zone. In zone 1, -177 - 3.5 = -180.5 comes back as
            // 179.5; the difference of 360 has remainder 0.
            for (double dl = -3.5; dl <= 3.5; dl += 0.125) {
                double x, y;
                exact_utm().Forward(central, lat, central + dl, x, y);
                const geographic g = wgs84_inverse()({x + 500000.0, y, zone});
                // Beyond the outer zones the longitude comes back wrapped.
                const double long_difference = std::remainder(deg(g.long_) - (central + dl), 360.0);
                largest_lat = std::max(largest_lat, std::fabs(deg(g.lat) - lat));
                largest_long = std::max(largest_long, std::fabs(long_difference));
            }
        }
    }
    std::printf(
        "of_utm vs exact Transverse Mercator (3.5 deg): largest latitude difference %.3g deg, "
        "longitude %.3g deg\n",
        largest_lat, largest_long);
    // Ten times looser than the round trip above: here the input comes from the exact projection,
    // so the errors of the inverse series are not cancelled by matching forward ones.
    EXPECT_LE(largest_lat, 1e-8);
    EXPECT_LE(largest_long, 1e-8);
}

#endif

}  // namespace
