#pragma once
/// Angle units, geographic positions and the Universal Transverse Mercator
/// (UTM) projection on the four reference ellipsoids, forward and inverse,
/// with offset arithmetic on UTM positions.
///
/// The projection is the Gauss-Krueger Transverse Mercator in its complex
/// series form: series in powers of e^2 up to e^8, evaluated with complex
/// sines. On WGS84 it agrees with an exact Gauss-Krueger projection to well
/// under a millimetre within the 6-degree zones.
///
/// All tables (ellipsoids, series coefficients, the eight converters) are
/// computed once, the first time they are needed, and read-only afterwards:
/// every function here is pure and may be called from any thread.
///
/// Errors: errors::InvalidArgument with the texts "Latlong.utm_of",
/// "Latlong.of_utm", "utm_sub: %d %d" and "utm_distance" (see each
/// operation).

#include <array>

namespace Latlong {

/// The half-turn constant used by every comparison and conversion here.
inline constexpr double pi = 3.141592653589793;

/// Angle units; each has a half-turn value H (see convert_angle).
enum class angle_unit {
    semicircles,  ///< H = 2^31 (a half turn is 2147483648 semicircles)
    radians,      ///< H = pi
    degrees,      ///< H = 180
    grads,        ///< H = 200
};

/// (x * H(to)) / H(from), the multiplication first: 180 degrees give
/// exactly pi radians, 2^31 semicircles give exactly 180 degrees.
double convert_angle(angle_unit from, angle_unit to, double x);

/// A position on the ellipsoid, in radians. Valid: -pi/2 <= lat <= pi/2 and
/// -pi <= long_ < pi (`long` itself is a C++ keyword).
struct geographic {
    double lat = 0.0;    ///< latitude, radians, north positive
    double long_ = 0.0;  ///< longitude, radians, east positive
    bool operator==(const geographic&) const = default;
};

/// One wrap step: long_ >= pi gives long_ - 2*pi, long_ < -pi gives
/// long_ + 2*pi, anything else is returned unchanged. A longitude more than
/// one turn out stays out of range (10.0 gives about 3.717).
double normalize_longitude(double long_);

/// {lat, normalize_longitude(long_)}, both in radians; nothing is checked.
geographic make_geo(double lat, double long_);

/// make_geo of both angles converted from degrees to radians.
geographic make_geo_deg(double lat_deg, double long_deg);

/// The range test of `geographic` (false for NaN).
bool valid_geo(const geographic& g);

/// A UTM position. The northing has no false northing: it is negative in
/// the southern hemisphere.
struct utm {
    double utm_x = 0.0;  ///< easting, metres, including the false easting 500000
    double utm_y = 0.0;  ///< northing, metres from the equator
    int utm_zone = 0;    ///< zone number, 1 to 60 as produced by utm_of
    bool operator==(const utm&) const = default;
};

/// A planar offset in metres.
struct offset {
    double dx = 0.0;  ///< metres east
    double dy = 0.0;  ///< metres north
    bool operator==(const offset&) const = default;
};

/// The reference datums.
enum class geodesic_datum { NTF, ED50, WGS84, NAD27 };

/// A datum's ellipsoid. dx, dy, dz (metres) translate the datum; no
/// operation of this module uses them.
struct ellipsoid {
    double dx, dy, dz;
    double a;  ///< semi-major axis, metres
    double f;  ///< flattening
    double e;  ///< first eccentricity; the projections use e only
};

/// The ellipsoid of a datum:
///
/// | datum | dx   | dy  | dz   | a           | f                      | e             |
/// |-------|------|-----|------|-------------|------------------------|---------------|
/// | NTF   | -168 | -60 | 320  | 6378249.2   | 0.0034075495234250643  | 0.08248325676 |
/// | ED50  | -87  | -98 | -121 | 6378388.0   | 0.003367003367003367   | 0.08199188998 |
/// | WGS84 | 0    | 0   | 0    | 6378137.0   | 0.0033528106647474805  | 0.08181919106 |
/// | NAD27 | 0    | 125 | 194  | 6378206.4   | 0.0033900753037474805  | sqrt(f*(2-f)) |
///
/// NAD27 takes a = WGS84 a + 69.4 and f = WGS84 f + 0.37264639e-4 (Clarke
/// 1866); its eccentricity is derived from that flattening, as the other
/// three rows' are, rather than repeating the WGS84 value.
const ellipsoid& ellipsoid_of(geodesic_datum datum);

/// Transverse Mercator constants of every zone.
inline constexpr double utm_k0 = 0.9996;               ///< central scale factor
inline constexpr double utm_false_easting = 500000.0;  ///< metres
inline constexpr double utm_false_northing = 0.0;      ///< metres
inline constexpr double utm_zone_width_deg = 6.0;      ///< degrees

/// A series table: row i holds the coefficients of c_i as a polynomial in
/// e^2, column j the coefficient of e^(2j).
using series_table = std::array<std::array<double, 5>, 5>;
/// c0..c4 of a series.
using series = std::array<double, 5>;

/// The forward series (geographic to UTM).
inline constexpr series_table tm_forward_table{{
    {1.0, -1.0 / 4, -3.0 / 64, -5.0 / 256, -175.0 / 16384},
    {0.0, 1.0 / 8, -1.0 / 96, -9.0 / 1024, -901.0 / 184320},
    {0.0, 0.0, 13.0 / 768, 17.0 / 5120, -311.0 / 737280},
    {0.0, 0.0, 0.0, 61.0 / 15360, 899.0 / 430080},
    {0.0, 0.0, 0.0, 0.0, 49561.0 / 41287680},
}};

/// The inverse series (UTM to geographic).
inline constexpr series_table tm_inverse_table{{
    {1.0, -1.0 / 4, -3.0 / 64, -5.0 / 256, -175.0 / 16384},
    {0.0, 1.0 / 8, 1.0 / 48, 7.0 / 2048, 1.0 / 61440},
    {0.0, 0.0, 1.0 / 768, 3.0 / 1280, 559.0 / 368640},
    {0.0, 0.0, 0.0, 17.0 / 30720, 283.0 / 430080},
    {0.0, 0.0, 0.0, 0.0, 4397.0 / 41287680},
}};

/// c_i = sum over j of table[i][j] * e^(2j), for i = 0..4.
series tm_series(const series_table& table, double e);

/// ln(tan(pi/4 + phi/2)) - (e/2) * ln((1 + e*sin(phi)) / (1 - e*sin(phi))),
/// phi in radians, 0 <= e < 1. With e = 0 the spherical isometric latitude.
double isometric_latitude(double phi, double e);

/// The latitude (radians) whose isometric latitude is L, by the fixed-point
/// iteration phi_next = 2*atan(exp(L) * ((1+e*sin(phi))/(1-e*sin(phi)))^(e/2)) - pi/2
/// from phi = 2*atan(exp(L)) - pi/2, returning phi_next as soon as
/// |phi_next - phi| < epsilon.
///
/// The loop always ends: a NaN iterate (NaN L or e, or e >= 1) returns NaN
/// at once; an iterate equal to the previous one is returned (this only
/// matters when epsilon <= 0 or NaN); and after 10000 steps, a bound far
/// above the few steps a convergent input takes (about five for WGS84 at
/// epsilon = 1e-11), the last iterate is returned. Infinite L gives +-pi/2.
double latitude_of_isometric(double L, double e, double epsilon);

namespace detail {
struct projection;
}

/// geographic -> utm on one datum; obtained from utm_of, cheap to copy and
/// to call, usable from any thread.
class utm_converter {
public:
    /// The zone is that of the longitude alone: zone = floor(long in
    /// degrees + 180) / 6 + 1, central meridian in the middle of its 6-degree
    /// band. Raises errors::InvalidArgument "Latlong.utm_of" when
    /// valid_geo(g) is false.
    utm operator()(const geographic& g) const;

private:
    friend utm_converter utm_of(geodesic_datum datum);
    explicit utm_converter(const detail::projection& p) : p_(&p) {}
    const detail::projection* p_;
};

/// utm -> geographic on one datum; obtained from of_utm, cheap to copy and
/// to call, usable from any thread.
class geographic_converter {
public:
    /// Central meridian 6*zone - 183 degrees; the longitude of the result is
    /// wrapped once (make_geo). The latitude is latitude_of_isometric with
    /// epsilon = 1e-11, the same iteration evaluated on tan(phi) (equal to
    /// within 1e-14 radians). Raises errors::InvalidArgument
    /// "Latlong.of_utm" unless 0 <= utm_x <= 1e7, -1e7 <= utm_y <= 1e7 and
    /// 0 <= utm_zone <= 60 (NaN coordinates are refused; zone 0 passes).
    geographic operator()(const utm& u) const;

private:
    friend geographic_converter of_utm(geodesic_datum datum);
    explicit geographic_converter(const detail::projection& p) : p_(&p) {}
    const detail::projection* p_;
};

/// The forward converter of a datum.
utm_converter utm_of(geodesic_datum datum);

/// The inverse converter of a datum.
geographic_converter of_utm(geodesic_datum datum);

/// (u.utm_x + d.dx, u.utm_y + d.dy, u.utm_zone): the zone never changes and
/// nothing is checked, so a point moved across a zone border stays
/// expressed in u's zone.
utm utm_add(const utm& u, const offset& d);

/// (a.utm_x - b.utm_x, a.utm_y - b.utm_y). Raises errors::InvalidArgument
/// "utm_sub: %d %d" (a's zone, b's zone) when the zones differ.
offset utm_sub(const utm& a, const utm& b);

/// The Euclidean distance in metres. Raises errors::InvalidArgument
/// "utm_distance" when the zones differ.
double utm_distance(const utm& a, const utm& b);

namespace detail {

/// A complex number as two doubles, for the series arithmetic.
struct complex2 {
    double re, im;
};

/// sum over k = 1..4 of c[k] * sin(2k z), given s2 = sin(2z) and
/// c2 = cos(2z) (c[0] is not used). Exposed for the tests, which hold it
/// against the sum of the four complex sines taken one by one.
complex2 multiple_sine_sum(const series& c, complex2 s2, complex2 c2);

}  // namespace detail

}  // namespace Latlong
