#pragma once
/// The picture of a mission as an SVG document (SVG 1.1, UTF-8), north up:
///
/// - goals by kind: a search rectangle as the filled polygon of its four
///   corners, an identify goal as a ring, a drop goal as a downward
///   triangle;
/// - the waypoints as dots with their names, and the reference point (0, 0)
///   as a cross;
/// - each aircraft's track as a line of its own colour (a palette of eight,
///   in order of the tracks, then again), starting with a small square;
/// - outcomes: SUCCESS a green disc, TIMEOUT a red cross, LANDED a blue
///   square, any other event a grey diamond, each labelled "ID EVENT" (with " xN" when
///   reported N times there);
/// - labels (waypoint names, outcomes) go beside their symbol, on its right
///   or its left, or stacked a few lines above or below it, wherever they
///   cover no label or outcome symbol drawn before (widths are estimated);
///   where there is no such room, on the right;
/// - a legend of these symbols and colours, a title and a scale bar.
///
/// The view fits everything drawn, with a margin. Pure: the same picture
/// gives the same text; names and ids are escaped for XML.

#include <string>
#include <string_view>

#include "mapper/Map.h"

namespace Svg {

/// Width of the map area, pixels (800); the legend is drawn to its right.
inline constexpr double map_pixels = 800.0;

/// The SVG document of `p`.
std::string svg_of_picture(const Map::picture& p);

/// `text` with &, <, >, " and ' written as entities.
std::string escape(std::string_view text);

/// The colour of the n-th track ("#rrggbb").
std::string track_colour(std::size_t n);

}  // namespace Svg
