#include "geo/Latlong.h"

#include <cmath>
#include <string>

#include "errors/Errors.h"

namespace Latlong {

namespace {

constexpr double semicircles_half_turn = 2147483648.0;  // 2^31
constexpr double degrees_half_turn = 180.0;
constexpr double grads_half_turn = 200.0;

// Bounds of the UTM values that of_utm accepts, metres.
constexpr double utm_x_max = 10000000.0;
constexpr double utm_y_limit = 10000000.0;
constexpr int utm_zone_max = 60;

// of_utm iterates the latitude to this precision, radians.
constexpr double inverse_epsilon = 1e-11;

constexpr int latitude_step_limit = 10000;

double half_turn(angle_unit unit) {
    switch (unit) {
    case angle_unit::semicircles:
        return semicircles_half_turn;
    case angle_unit::radians:
        return pi;
    case angle_unit::degrees:
        return degrees_half_turn;
    case angle_unit::grads:
        return grads_half_turn;
    }
    return pi;
}

double radians_of_degrees(double deg) { return convert_angle(angle_unit::degrees, angle_unit::radians, deg); }

}  // namespace

double convert_angle(angle_unit from, angle_unit to, double x) { return (x * half_turn(to)) / half_turn(from); }

double normalize_longitude(double long_) {
    if (long_ >= pi)
        return long_ - 2 * pi;
    if (long_ < -pi)
        return long_ + 2 * pi;
    return long_;
}

geographic make_geo(double lat, double long_) { return {lat, normalize_longitude(long_)}; }

geographic make_geo_deg(double lat_deg, double long_deg) {
    return make_geo(radians_of_degrees(lat_deg), radians_of_degrees(long_deg));
}

bool valid_geo(const geographic& g) { return -pi / 2 <= g.lat && g.lat <= pi / 2 && -pi <= g.long_ && g.long_ < pi; }

const ellipsoid& ellipsoid_of(geodesic_datum datum) {
    static const std::array<ellipsoid, 4> table = [] {
        constexpr double wgs84_a = 6378137.0;
        constexpr double wgs84_f = 0.0033528106647474805;
        constexpr double nad27_a = wgs84_a - (-69.4);
        constexpr double nad27_f = wgs84_f - (-0.37264639 / 10000);
        return std::array<ellipsoid, 4>{{
            {-168, -60, 320, 6378249.2, 0.0034075495234250643, 0.08248325676},
            {-87, -98, -121, 6378388.0, 0.003367003367003367, 0.08199188998},
            {0, 0, 0, wgs84_a, wgs84_f, 0.08181919106},
            {0, 125, 194, nad27_a, nad27_f, std::sqrt(nad27_f * (2 - nad27_f))},
        }};
    }();
    return table[static_cast<int>(datum)];
}

series tm_series(const series_table& table, double e) {
    const double e2 = e * e;
    series c{};
    for (int i = 0; i < 5; ++i) {
        // Horner's rule in e^2.
        double sum = 0.0;
        for (int j = 4; j >= 0; --j)
            sum = sum * e2 + table[i][j];
        c[i] = sum;
    }
    return c;
}

double isometric_latitude(double phi, double e) {
    const double es = e * std::sin(phi);
    return std::log(std::tan(pi / 4 + phi / 2)) - (e / 2) * std::log((1 + es) / (1 - es));
}

double latitude_of_isometric(double L, double e, double epsilon) {
    const double expL = std::exp(L);
    double phi = 2 * std::atan(expL) - pi / 2;
    for (int step = 0; step < latitude_step_limit; ++step) {
        const double es = e * std::sin(phi);
        const double next = 2 * std::atan(expL * std::pow((1 + es) / (1 - es), e / 2)) - pi / 2;
        if (std::isnan(next) || std::fabs(next - phi) < epsilon || next == phi)
            return next;
        phi = next;
    }
    return phi;
}

namespace detail {

// What a converter needs of its datum, prepared once.
struct projection {
    double e;
    double n;              // k0 * a
    series forward;        // c0..c4 of the forward series
    series inverse;        // c0..c4 of the inverse series
    double inverse_scale;  // (1/n) / inverse c0
    double tan_inverse_epsilon;
};

// Internal linkage, but in detail itself so that argument lookup finds them.
static complex2 operator*(complex2 a, complex2 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
static complex2 operator*(double k, complex2 a) { return {k * a.re, k * a.im}; }
static complex2 operator+(complex2 a, complex2 b) { return {a.re + b.re, a.im + b.im}; }
static complex2 operator-(complex2 a, complex2 b) { return {a.re - b.re, a.im - b.im}; }

namespace {

// sinh and cosh of x from one expm1, accurate also for small x.
void sinh_cosh(double x, double& sh, double& ch) {
    const double m = std::expm1(x);
    const double half_inverse = 0.5 / (m + 1);
    sh = m * (m + 2) * half_inverse;
    ch = 1 + m * m * half_inverse;
}

// sin(2z) and cos(2z) from sin/cos of 2*Re z and sinh/cosh of 2*Im z.
void sin_cos_of_complex(double s, double c, double sh, double ch, complex2& sin_z, complex2& cos_z) {
    sin_z = {s * ch, c * sh};
    cos_z = {c * ch, -s * sh};
}

// The converters' eccentricities are all below 0.083, so e*sin(phi) and
// sigma = e*atanh(e*sin(phi)) stay below 0.083 and 0.007: there a few terms
// of the Taylor series give atanh, sinh and cosh to the last bit, far cheaper
// than a logarithm and an exponential.

// atanh(x) for |x| <= 0.083: x * (1 + x^2/3 + ... + x^14/15);
// the first term left out is below 3e-19 relative.
double atanh_small(double x) {
    const double x2 = x * x;
    constexpr double c3 = 1.0 / 3, c5 = 1.0 / 5, c7 = 1.0 / 7, c9 = 1.0 / 9, c11 = 1.0 / 11, c13 = 1.0 / 13,
                     c15 = 1.0 / 15;
    return x * (1 + x2 * (c3 + x2 * (c5 + x2 * (c7 + x2 * (c9 + x2 * (c11 + x2 * (c13 + x2 * c15)))))));
}

// sinh and cosh of |x| <= 0.007 from their series to the x^7 and x^6 terms.
void sinh_cosh_small(double x, double& sh, double& ch) {
    const double x2 = x * x;
    constexpr double s3 = 1.0 / 6, s5 = 1.0 / 120, s7 = 1.0 / 5040;
    constexpr double c2 = 1.0 / 2, c4 = 1.0 / 24, c6 = 1.0 / 720;
    sh = x * (1 + x2 * (s3 + x2 * (s5 + x2 * s7)));
    ch = 1 + x2 * (c2 + x2 * (c4 + x2 * c6));
}

// latitude_of_isometric(L, e, epsilon), given sinh(L) and cosh(L) and
// tan(epsilon) with 0 < epsilon < pi/4: the same iteration, carried on
// tau = tan(phi) so that a step needs no trigonometric function:
//   2*atan(exp(L) * ((1+e sin phi)/(1-e sin phi))^(e/2)) - pi/2 = atan(sinh(L + sigma))
// with sigma = e*atanh(e sin phi), sinh(L + sigma) by the sum formula, and
//   |atan(b) - atan(a)| < epsilon  <=>  |b - a| < tan(epsilon) * (1 + a*b).
// Needs 0 <= e <= 0.083.
double latitude_of_isometric_on_tangents(double sinh_L, double cosh_L, double e, double tan_epsilon) {
    double tau = sinh_L;  // tan(2*atan(exp(L)) - pi/2)
    for (int step = 0; step < latitude_step_limit; ++step) {
        const double sigma = e * atanh_small(e * tau / std::sqrt(1 + tau * tau));
        double sinh_sigma, cosh_sigma;
        sinh_cosh_small(sigma, sinh_sigma, cosh_sigma);
        const double next = sinh_L * cosh_sigma + cosh_L * sinh_sigma;
        // Written so that a NaN step ends the loop too.
        if (!(std::fabs(next - tau) >= tan_epsilon * (1 + tau * next)))
            return std::atan(next);
        tau = next;
    }
    return std::atan(tau);
}

}  // namespace

complex2 multiple_sine_sum(const series& c, complex2 s2, complex2 c2) {
    // Clenshaw: b_k = c_k + 2 cos(2z) b_(k+1) - b_(k+2), the sum is b_1 sin(2z).
    const complex2 twice_cos = 2.0 * c2;
    complex2 b1{0.0, 0.0};
    complex2 b2{0.0, 0.0};
    for (int k = 4; k >= 1; --k) {
        const complex2 b0 = complex2{c[k], 0.0} + twice_cos * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return b1 * s2;
}

namespace {

const projection& projection_of(geodesic_datum datum) {
    static const std::array<projection, 4> table = [] {
        std::array<projection, 4> t{};
        for (int i = 0; i < 4; ++i) {
            const ellipsoid& ell = ellipsoid_of(static_cast<geodesic_datum>(i));
            projection& p = t[i];
            p.e = ell.e;  // every table row is below 0.083
            p.n = utm_k0 * ell.a;
            p.forward = tm_series(tm_forward_table, ell.e);
            p.inverse = tm_series(tm_inverse_table, ell.e);
            p.inverse_scale = (1 / p.n) / p.inverse[0];
            p.tan_inverse_epsilon = std::tan(inverse_epsilon);
        }
        return t;
    }();
    return table[static_cast<int>(datum)];
}

}  // namespace

}  // namespace detail

utm utm_converter::operator()(const geographic& g) const {
    using detail::complex2;
    if (!valid_geo(g))
        throw errors::InvalidArgument("Latlong.utm_of");
    const detail::projection& p = *p_;

    const int d = static_cast<int>(std::floor(convert_angle(angle_unit::radians, angle_unit::degrees, g.long_)));
    const int zone = (d + 180) / 6 + 1;
    const double central_meridian = radians_of_degrees(d - (((d % 6) + 6) % 6) + 3);
    const double dl = g.long_ - central_meridian;

    // sinh and cosh of the isometric latitude L = asinh(tan phi) - sigma with
    // sigma = e * atanh(e sin phi), by the sum formulas (no logarithm of a
    // tangent needed).
    const double sin_phi = std::sin(g.lat);
    const double cos_phi = std::cos(g.lat);
    const double es = p.e * sin_phi;
    const double sigma = p.e * 0.5 * std::log1p(2 * es / (1 - es));
    double sinh_sigma, cosh_sigma;
    detail::sinh_cosh(sigma, sinh_sigma, cosh_sigma);
    const double sinh_L = (sin_phi * cosh_sigma - sinh_sigma) / cos_phi;
    const double cosh_L = (cosh_sigma - sin_phi * sinh_sigma) / cos_phi;

    // z = Lambda + i L_s with tan(Lambda) = t and tanh(L_s) = u: L_s, the
    // spherical isometric latitude of asin(u), is atanh(u).
    const double sin_dl = std::sin(dl);
    const double cos_dl = std::cos(dl);
    const double t = sinh_L / cos_dl;
    const double u = sin_dl / cosh_L;
    const complex2 z{std::atan(t), 0.5 * std::log1p(2 * u / (1 - u))};

    // The double-angle functions follow from t and u alone:
    // sin 2x = 2t/(1+t^2), cos 2x = (1-t^2)/(1+t^2),
    // sinh 2y = 2u/(1-u^2), cosh 2y = (1+u^2)/(1-u^2).
    const double one_plus_t2 = 1 + t * t;
    const double one_minus_u2 = 1 - u * u;
    complex2 s2, c2;
    detail::sin_cos_of_complex(2 * t / one_plus_t2, (1 - t * t) / one_plus_t2, 2 * u / one_minus_u2,
                               (1 + u * u) / one_minus_u2, s2, c2);

    const complex2 sum = detail::multiple_sine_sum(p.forward, s2, c2);
    const complex2 Z = p.n * (p.forward[0] * z + sum);
    return {Z.im + utm_false_easting, Z.re + utm_false_northing, zone};
}

geographic geographic_converter::operator()(const utm& u) const {
    using detail::complex2;
    // Written as "inside the bounds" so that NaN coordinates are refused too.
    const bool inside = u.utm_x >= 0 && u.utm_x <= utm_x_max && u.utm_y >= -utm_y_limit && u.utm_y <= utm_y_limit &&
                        u.utm_zone >= 0 && u.utm_zone <= utm_zone_max;
    if (!inside)
        throw errors::InvalidArgument("Latlong.of_utm");
    const detail::projection& p = *p_;

    const double central_meridian = radians_of_degrees(6 * u.utm_zone - 183);
    const complex2 Z{u.utm_y - utm_false_northing, u.utm_x - utm_false_easting};
    const complex2 zp = p.inverse_scale * Z;

    double sh2, ch2;
    detail::sinh_cosh(2 * zp.im, sh2, ch2);
    complex2 s2, c2;
    detail::sin_cos_of_complex(std::sin(2 * zp.re), std::cos(2 * zp.re), sh2, ch2, s2, c2);
    const complex2 zeta = zp - detail::multiple_sine_sum(p.inverse, s2, c2);

    double sinh_im, cosh_im;
    detail::sinh_cosh(zeta.im, sinh_im, cosh_im);
    const double sin_re = std::sin(zeta.re);
    const double cos_re = std::cos(zeta.re);
    const double lambda = central_meridian + std::atan(sinh_im / cos_re);
    // L, the spherical isometric latitude of asin(sin(Re zeta) / cosh(Im zeta)),
    // is needed only through its sinh and cosh; cosh^2 - sin^2 = sinh^2 + cos^2
    // keeps their common denominator free of cancellation near the poles.
    const double denominator = std::sqrt(sinh_im * sinh_im + cos_re * cos_re);
    const double phi = detail::latitude_of_isometric_on_tangents(sin_re / denominator, cosh_im / denominator, p.e,
                                                                 p.tan_inverse_epsilon);
    return make_geo(phi, lambda);
}

utm_converter utm_of(geodesic_datum datum) { return utm_converter(detail::projection_of(datum)); }

geographic_converter of_utm(geodesic_datum datum) { return geographic_converter(detail::projection_of(datum)); }

utm utm_add(const utm& u, const offset& d) { return {u.utm_x + d.dx, u.utm_y + d.dy, u.utm_zone}; }

offset utm_sub(const utm& a, const utm& b) {
    if (a.utm_zone != b.utm_zone)
        throw errors::InvalidArgument("utm_sub: " + std::to_string(a.utm_zone) + " " + std::to_string(b.utm_zone));
    return {a.utm_x - b.utm_x, a.utm_y - b.utm_y};
}

double utm_distance(const utm& a, const utm& b) {
    if (a.utm_zone != b.utm_zone)
        throw errors::InvalidArgument("utm_distance");
    const double dx = a.utm_x - b.utm_x;
    const double dy = a.utm_y - b.utm_y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace Latlong
