#pragma once
/// The local metric frame of the missions: x metres east and y metres north
/// of the reference point, latitude 43.4624 degrees north, longitude 1.2727
/// degrees east, on the UTM projection of WGS84 in the reference point's
/// zone (31). Mission files, task orders and the maps give positions in
/// this frame; the bus and the flight plans carry latitudes and longitudes
/// in degrees. Altitude plays no part here.
///
/// Conversions never change zone: a local point is the UTM reference point
/// moved by (x, y) in zone 31, and a position is brought into the frame by
/// its own UTM position, which must lie in zone 31 too (longitudes 0 to 6
/// degrees east).
///
/// The reference point is computed once, the first time it is needed; every
/// function is then pure and may be called from any thread.
///
/// Errors: the projection's errors::InvalidArgument, unchanged:
/// "Latlong.utm_of" for a position out of range, "utm_sub: %d 31" for a
/// position in another UTM zone than the reference point's, "Latlong.of_utm"
/// for a local point too far out for the projection; whole_metres raises
/// its own (see there).

#include "geo/Latlong.h"

namespace Local_frame {

/// The reference point, degrees.
inline constexpr double reference_lat_deg = 43.4624;
inline constexpr double reference_long_deg = 1.2727;

/// A point of the local frame, metres.
struct point {
    double x = 0.0;  ///< metres east of the reference point
    double y = 0.0;  ///< metres north of the reference point
    bool operator==(const point&) const = default;
};

/// A position in degrees, as messages and flight plans carry it.
struct degrees {
    double lat = 0.0;    ///< latitude, degrees north
    double long_ = 0.0;  ///< longitude, degrees east
    bool operator==(const degrees&) const = default;
};

/// The UTM (WGS84) position of the reference point: the origin.
const Latlong::utm& reference_point();

/// of_utm (WGS84) of the reference point moved by (p.x, p.y), in radians.
/// errors::InvalidArgument "Latlong.of_utm" for a point too far out.
Latlong::geographic geo_of_local(const point& p);

/// geo_of_local converted to degrees with convert_angle.
degrees degrees_of_local(const point& p);

/// The local point of a position given in degrees: utm_of (WGS84) of it,
/// minus the reference point. errors::InvalidArgument "Latlong.utm_of" for
/// a position out of range, "utm_sub: Z 31" for one outside zone 31.
point local_of_degrees(double lat_deg, double long_deg);

/// The largest distance from the origin that whole_metres accepts, metres
/// (a million kilometres: far beyond any flight, well inside a long).
inline constexpr double max_whole_metres = 1.0e9;

/// The whole number of metres nearest to `metres` (halves away from zero),
/// as task orders carry coordinates. errors::InvalidArgument
/// "Local_frame.whole_metres: coordinate out of range" for a value that is
/// not finite or lies beyond max_whole_metres either way.
long whole_metres(double metres);

}  // namespace Local_frame
