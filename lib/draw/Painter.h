#pragma once
/// The one drawing of a mission map, on any cairo context: the window's
/// map (decision/console/Map_view) and the mapper's files (SVG through cairo's SVG
/// surface, PNG through its image surface) are drawn by these functions.
///
/// What is drawn, bottom to top, north up:
///
/// - goals by kind: a search area as the polygon of its four corners, an
///   identify goal as a ring, a drop goal as a downward triangle; the
///   colour tells the goal's state: waiting grey, planned in the colour of
///   its aircraft, being served amber (with a ring in the aircraft's
///   colour), served green, timed out red;
/// - the waypoints as dark dots with their names, the reference point (the
///   origin) as a cross labelled scene::title's reference text;
/// - each aircraft's planned route, dashed in its colour, from its position
///   (the origin when it has none) through the points of its orders;
/// - each aircraft's track in its colour: whole and solid with a small
///   square at its start, or, with style::fading_tracks, fading from
///   transparent (oldest) to solid (newest);
/// - each aircraft with a position as an arrow pointing along its heading,
///   labelled with its id;
/// - outcomes: SUCCESS a green disc, TIMEOUT a red cross, LANDED a blue
///   square, any other event a grey diamond, labelled "ID EVENT" (" xN"
///   when reported N times there);
/// - a north arrow (top left), a scale bar (bottom left) and, apart, a
///   legend that explains every mark and colour above.
///
/// Labels are placed by Draw::Labels: beside their mark, never over
/// another label or a mark; a label with no free place is left out.
/// Every name is shown escaped and cut to a line (Escape::shown of log/Escape.h).
///
/// Aircraft colours: by the aircraft's index in the scene, fleet_colours
/// different ones (then again): a palette of ten, then hues a golden angle
/// apart at three lightness levels in turn. None is a state colour or the
/// exact green or red of the console's verdict icons. Some of a large
/// fleet are close: the second cue is the aircraft's id beside its arrow,
/// and its route's dash style, which changes with each round of ten
/// (route_dash_style).
///
/// Threads: a cairo context belongs to one thread; these functions keep no
/// state between calls.

#include <cairo.h>

#include <cstddef>
#include <string>
#include <vector>

#include "draw/Labels.h"
#include "draw/Scene.h"
#include "draw/View.h"

namespace Draw {

/// A colour, each component in [0, 1].
struct colour {
    double r = 0, g = 0, b = 0;
    bool operator==(const colour&) const = default;
};

/// Different aircraft colours (100).
inline constexpr std::size_t fleet_colours = 100;
/// The colour of the aircraft of index n.
colour aircraft_colour(std::size_t n);
/// The dash style (0 to 3) of the route of the aircraft of index n.
std::size_t route_dash_style(std::size_t n);
/// The colour of a goal state; planned and being served goals take their
/// aircraft's colour (planned) and amber (being served).
colour state_colour(goal_state s);
/// "#rrggbb".
std::string hex_of(colour c);

struct style {
    bool fading_tracks = false;  ///< the window's live tracks; files draw them whole
    double font_size = 11.0;     ///< pixels
    /// Boxes of the area that something drawn over the map afterwards will
    /// cover (the window's legend): no label is placed there.
    std::vector<box> covered;
    /// The legend of a fleet of more than legend_aircraft_listed aircraft
    /// gives one line for them all instead of one entry each: the window,
    /// whose rows show each aircraft's colour.
    bool compact_legend = false;
};

/// Aircraft a compact legend still lists one by one (12).
inline constexpr std::size_t legend_aircraft_listed = 12;

/// One label as drawn.
struct placed_label {
    std::string text;  ///< as shown (escaped)
    box at;            ///< the text's box, pixels of the area
};

/// What a paint placed, for the caller and its tests.
struct painted {
    std::vector<placed_label> labels;
    std::vector<std::string> left_out;  ///< labels that found no free place (escaped)
    std::vector<box> marks;             ///< the boxes of marks and symbols
};

/// Draws the map of `s` as `v` shows it on the area (0, 0) - (v.width(),
/// v.height()) of cr (clipped to it, on a light background), with the
/// north arrow and the scale bar; the legend is not drawn. The context's
/// state is restored afterwards.
painted paint_map(cairo_t* cr, const scene& s, const View& v, const style& st = {});

/// The size (width, height in pixels) of the legend of `s`.
pixel legend_size(cairo_t* cr, const scene& s, const style& st = {});
/// Draws the legend of `s` with its top-left corner at `at`, on a white
/// box; returns the box.
box paint_legend(cairo_t* cr, const scene& s, pixel at, const style& st = {});

/// The kinds of file the mapper writes.
enum class file_format { svg, png };

/// Width of a file's map area, pixels (800); the legend goes to its right
/// and the title above.
inline constexpr double file_map_width = 800.0;

/// The whole document of a file: the title, the map fitted to everything
/// of the scene (bounds_of) with whole tracks, the legend to its right. An
/// SVG document also holds the title as its <title> element (texts are
/// drawn as glyphs).
/// Raises errors::Failure "cairo: <cairo's status text>" when cairo fails.
std::string document_of(const scene& s, file_format format);

}  // namespace Draw
