/*
 * Each conversion passes through WGS84 UTM and takes or adds the offset from one shared reference
 * position, so the two directions undo each other up to rounding.
 */
#include "common/Frame.h"

namespace Frame {

namespace {

using Latlong::angle_unit;
using Latlong::geodesic_datum;

double radians_of_degrees(double x) { return Latlong::convert_angle(angle_unit::degrees, angle_unit::radians, x); }
double degrees_of_radians(double x) { return Latlong::convert_angle(angle_unit::radians, angle_unit::degrees, x); }

}  // namespace

const Latlong::utm& reference_point() {
    // Projected at the first call and kept; the language makes this initialisation thread-safe,
    // and if the projection throws, the next call tries again.
    static const Latlong::utm reference = Latlong::utm_of(geodesic_datum::WGS84)(
        Latlong::make_geo(radians_of_degrees(reference_lat_deg), radians_of_degrees(reference_long_deg)));
    return reference;
}

local local_of_degrees(double lat_deg, double long_deg) {
    const Latlong::utm u = Latlong::utm_of(geodesic_datum::WGS84)(Latlong::make_geo_deg(lat_deg, long_deg));
    const Latlong::offset d = Latlong::utm_sub(u, reference_point());
    return {d.dx, d.dy};
}

degrees degrees_of_local(const local& p) {
    const Latlong::geographic g =
        Latlong::of_utm(geodesic_datum::WGS84)(Latlong::utm_add(reference_point(), {p.x, p.y}));
    return {degrees_of_radians(g.lat), degrees_of_radians(g.long_)};
}

}  // namespace Frame
