#pragma once
/// The local frame of the missions: metres east (x) and north (y) of the
/// reference point at latitude 43.4624 degrees north, longitude 1.2727
/// degrees east, on the UTM projection of WGS84 in the reference point's
/// zone (31). Mission files and task orders give positions in this frame;
/// the bus carries latitudes and longitudes in degrees.
///
/// Pure functions over read-only tables; safe from any thread.
///
/// Errors: the projection's errors::InvalidArgument, unchanged:
/// "Latlong.utm_of" for a position out of range, "utm_sub: %d %d" for a
/// position in another UTM zone than the reference point's (west of 0 or
/// east of 6 degrees east), "Latlong.of_utm" for a local point too far out.

#include "geo/Latlong.h"

namespace Frame {

/// The reference point, degrees.
inline constexpr double reference_lat_deg = 43.4624;
inline constexpr double reference_long_deg = 1.2727;

/// A point of the local frame, metres.
struct local {
    double x = 0.0;  ///< metres east of the reference point
    double y = 0.0;  ///< metres north of the reference point
    bool operator==(const local&) const = default;
};

/// A position in degrees, as messages carry it.
struct degrees {
    double lat = 0.0;    ///< latitude, degrees north
    double long_ = 0.0;  ///< longitude, degrees east
};

/// The UTM position of the reference point (computed once).
const Latlong::utm& reference_point();

/// The local point of a position given in degrees.
local local_of_degrees(double lat_deg, double long_deg);

/// The position, in degrees, of a local point.
degrees degrees_of_local(const local& p);

}  // namespace Frame
