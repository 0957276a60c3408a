// Prints, for each pair "X Y" of its arguments, the latitude and longitude
// (degrees, WGS84) of the local point X metres east and Y metres north of
// the environment's reference point, as GeographicLib computes them; one
// line "LAT LON" per pair. The system tests check the program against it.

#include <cstdio>
#include <cstdlib>

#include "Geo_reference.h"

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: %s X Y [X Y ...]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        geo_reference::degrees d = geo_reference::of_local(std::atof(argv[i]), std::atof(argv[i + 1]));
        std::printf("%.10f %.10f\n", d.lat, d.lon);
    }
    return 0;
}
