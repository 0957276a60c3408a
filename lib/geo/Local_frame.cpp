/*
 * Converts between degrees and the local metric frame through WGS84 UTM, with one cached origin
 * shared by both directions. Outward, the offset is added to the origin and the sum is projected
 * back; inward, the position is projected and the origin subtracted. Nothing is caught here, so
 * the projection's own errors reach the caller.
 */
#include "geo/Local_frame.h"

#include <cmath>

#include "errors/Errors.h"

namespace Local_frame {

namespace {

using Latlong::angle_unit;
using Latlong::geodesic_datum;

double radians_of_degrees(double x) { return Latlong::convert_angle(angle_unit::degrees, angle_unit::radians, x); }
double degrees_of_radians(double x) { return Latlong::convert_angle(angle_unit::radians, angle_unit::degrees, x); }

}  // namespace

const Latlong::utm& reference_point() {
    static const Latlong::utm reference = Latlong::utm_of(geodesic_datum::WGS84)(
        Latlong::geographic{radians_of_degrees(reference_lat_deg), radians_of_degrees(reference_long_deg)});
    return reference;
}

Latlong::geographic geo_of_local(const point& p) {
    return Latlong::of_utm(geodesic_datum::WGS84)(Latlong::utm_add(reference_point(), {p.x, p.y}));
}

degrees degrees_of_local(const point& p) {
    const Latlong::geographic g = geo_of_local(p);
    return {degrees_of_radians(g.lat), degrees_of_radians(g.long_)};
}

point local_of_degrees(double lat_deg, double long_deg) {
    const Latlong::utm u = Latlong::utm_of(geodesic_datum::WGS84)(Latlong::make_geo_deg(lat_deg, long_deg));
    const Latlong::offset d = Latlong::utm_sub(u, reference_point());
    return {d.dx, d.dy};
}

long whole_metres(double metres) {
    // NaN compares false with the limit, so it needs the finite test. Both tests must precede
    // lround, whose result is unspecified when it does not fit a long.
    if (!std::isfinite(metres) || std::fabs(metres) > max_whole_metres)
        throw errors::InvalidArgument("Local_frame.whole_metres: coordinate out of range");
    return std::lround(metres);
}

}  // namespace Local_frame
