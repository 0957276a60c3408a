#pragma once
// The positions the program should command, computed independently with
// GeographicLib's exact transverse Mercator: the local point (x metres east,
// y metres north of 43.4624 N, 1.2727 E) moved within UTM zone 31.

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/TransverseMercatorExact.hpp>

namespace geo_reference {

struct degrees {
    double lat, lon;
};

inline constexpr double origin_lat = 43.4624;
inline constexpr double origin_lon = 1.2727;
inline constexpr double zone31_central_meridian = 3.0;

inline degrees of_local(double x, double y) {
    static const GeographicLib::TransverseMercatorExact tm(
        GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f(), GeographicLib::Constants::UTM_k0());
    double ex, ny;
    tm.Forward(zone31_central_meridian, origin_lat, origin_lon, ex, ny);
    degrees out{};
    tm.Reverse(zone31_central_meridian, ex + x, ny + y, out.lat, out.lon);
    return out;
}

}  // namespace geo_reference
