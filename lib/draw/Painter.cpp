/*
 * Draws a scene as a map and a legend on a cairo context, and builds a complete SVG or PNG
 * document from both. map_painter paints layer by layer; the boxes of point marks gather in one
 * Labels object, and the labels come last to avoid them. legend_of() describes the legend as rows
 * of texts and drawing functions, which legend_size() measures and paint_legend() draws. An
 * aircraft is known by its index in the scene, from which map and legend both derive its colour.
 * document_of() measures the legend first, since the page's size depends on it.
 */
#include "draw/Painter.h"

#include <cairo-svg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <variant>

#include "errors/Errors.h"
#include "log/Escape.h"
#include "xml/XmlNode.h"

namespace Draw {

namespace {

// Colours. The console's verdict icons are drawn in exactly (34, 160, 52)
// and (208, 36, 36); nothing here uses those.
constexpr colour rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
// The first aircraft colours. The array's size also sets where make_colours() starts to compute
// hues and how many aircraft share a dash style in route_dash_style(), so adding an entry shifts
// both.
constexpr std::array<colour, 10> palette{rgb(31, 119, 180),  rgb(255, 127, 14), rgb(148, 103, 189), rgb(140, 86, 75),
                                         rgb(227, 119, 194), rgb(23, 190, 207), rgb(188, 189, 34),  rgb(57, 59, 121),
                                         rgb(99, 121, 57),   rgb(23, 100, 110)};
constexpr colour waiting_colour = rgb(117, 117, 117);
constexpr colour serving_colour = rgb(255, 160, 0);
constexpr colour served_colour = rgb(46, 125, 50);
constexpr colour timed_out_colour = rgb(211, 47, 47);
constexpr colour success_colour = rgb(46, 125, 50);
constexpr colour timeout_colour = rgb(198, 40, 40);
constexpr colour landed_colour = rgb(13, 71, 161);
constexpr colour other_colour = rgb(117, 117, 117);
constexpr colour ink = rgb(40, 40, 40);
constexpr colour background = rgb(244, 247, 240);
constexpr colour white = rgb(255, 255, 255);

// Sizes, pixels.
constexpr double ring_radius = 8.0;
constexpr double drop_half = 8.0;
constexpr double waypoint_radius = 3.0;
constexpr double symbol_half = 6.0;    ///< outcome symbols
constexpr double arrow_length = 11.0;  ///< from the aircraft's position to the arrow's tip
constexpr double arrow_back = 7.0;
constexpr double arrow_half_width = 6.0;
/// The notch of the arrow's tail, behind the position: the position itself
/// stays well inside the arrow's body.
constexpr double arrow_notch = 4.0;
constexpr double track_width = 2.0;
constexpr double hollow_width = 2.0;  ///< the outline of a silent aircraft's arrow
constexpr double route_width = 2.0;
constexpr std::array<double, 2> route_dash{7.0, 5.0};
/// The second cue of an aircraft's colour: its route's dashes, one style
/// for each round of the palette (route_dash_style).
constexpr std::array<std::array<double, 4>, 4> route_dashes{
    {{7.0, 5.0, 7.0, 5.0}, {2.0, 4.0, 2.0, 4.0}, {12.0, 4.0, 2.0, 4.0}, {12.0, 3.0, 12.0, 3.0}}};
constexpr double legend_row = 16.0;
// Also the left edge of a file's title and the blank strip to the right of its legend.
constexpr double legend_pad = 8.0;
constexpr double legend_text_x = 30.0;  ///< from the legend's left edge
constexpr double corner_pad = 12.0;     ///< north arrow and scale bar from the area's edge
constexpr double north_height = 26.0;
constexpr double scale_bar_target = 120.0;  ///< pixels a scale bar is about
constexpr double title_height = 30.0;       ///< above a file's map
constexpr double title_font_size = 16.0;    ///< pixels
constexpr double file_gap = 16.0;           ///< between a file's map and its legend
constexpr double file_margin = 70.0;        ///< around what a file's map shows: room for labels
/// Points of a fading track drawn at one opacity.
constexpr std::size_t fade_chunk = 8;
constexpr double faded_alpha = 0.08;  ///< the oldest part of a fading track
/// Track points closer than this to the previous one drawn are skipped, pixels.
constexpr double track_step_px = 2.0;

void set(cairo_t* cr, colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// `half` counts on each side of p, so the box is 2 * half wide and high.
box box_around(pixel p, double half) { return {p.x - half, p.y - half, p.x + half, p.y + half}; }

/// The colour of a goal: its state's, or its aircraft's when planned.
colour goal_colour(const goal_mark& g) {
    // A planned goal without an aircraft falls through to state_colour(), which gives it the
    // colour of aircraft 0.
    if (g.state == goal_state::planned && g.aircraft)
        return aircraft_colour(*g.aircraft);
    return state_colour(g.state);
}

// Symbols, centred on p.
void ring(cairo_t* cr, pixel p, colour c) {
    // Starts the arc afresh; otherwise cairo would join it by a straight line to a current point
    // left by earlier drawing.
    cairo_new_sub_path(cr);
    cairo_arc(cr, p.x, p.y, ring_radius, 0, 2 * M_PI);
    set(cr, c);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
}
void triangle(cairo_t* cr, pixel p, colour c) {
    // With y growing downwards, the third corner at p.y + drop_half makes the triangle point down.
    cairo_move_to(cr, p.x - drop_half, p.y - drop_half + 1);
    cairo_line_to(cr, p.x + drop_half, p.y - drop_half + 1);
    cairo_line_to(cr, p.x, p.y + drop_half);
    cairo_close_path(cr);
    set(cr, c, 0.85);
    cairo_fill(cr);
}
void search_area(cairo_t* cr, const std::vector<pixel>& corners, colour c) {
    // With an empty path the first cairo_line_to acts as a move, so the loop needs no special case
    // for the first corner.
    cairo_new_path(cr);
    for (const pixel& q : corners)
        cairo_line_to(cr, q.x, q.y);
    cairo_close_path(cr);
    set(cr, c, 0.25);
    // Keeps the path, so that the same outline can be stroked in full colour over the pale fill.
    cairo_fill_preserve(cr);
    set(cr, c);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}
void cross(cairo_t* cr, pixel p, double half, colour c, double width) {
    cairo_move_to(cr, p.x - half, p.y - half);
    cairo_line_to(cr, p.x + half, p.y + half);
    cairo_move_to(cr, p.x - half, p.y + half);
    cairo_line_to(cr, p.x + half, p.y - half);
    set(cr, c);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}
void plus(cairo_t* cr, pixel p, double half, colour c) {
    cairo_move_to(cr, p.x - half, p.y);
    cairo_line_to(cr, p.x + half, p.y);
    cairo_move_to(cr, p.x, p.y - half);
    cairo_line_to(cr, p.x, p.y + half);
    set(cr, c);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}
void dot(cairo_t* cr, pixel p, double radius, colour c) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, p.x, p.y, radius, 0, 2 * M_PI);
    set(cr, c);
    cairo_fill(cr);
}
// The event is compared exactly, case included; whatever is not one of the three names gets the
// diamond.
void outcome_symbol(cairo_t* cr, const std::string& event, pixel p) {
    if (event == "SUCCESS") {
        dot(cr, p, symbol_half, success_colour);
    } else if (event == "TIMEOUT") {
        cross(cr, p, symbol_half, timeout_colour, 3.0);
    } else if (event == "LANDED") {
        cairo_rectangle(cr, p.x - 5, p.y - 5, 10, 10);
        set(cr, landed_colour);
        cairo_fill(cr);
    } else {
        cairo_move_to(cr, p.x, p.y - symbol_half - 1);
        cairo_line_to(cr, p.x + symbol_half + 1, p.y);
        cairo_line_to(cr, p.x, p.y + symbol_half + 1);
        cairo_line_to(cr, p.x - symbol_half - 1, p.y);
        cairo_close_path(cr);
        set(cr, other_colour);
        cairo_fill(cr);
    }
}
void arrow(cairo_t* cr, pixel p, double heading_deg, colour c, bool hollow = false) {
    // Degrees run clockwise from the top of the screen: heading 90 gives ahead (1, 0) and right
    // (0, 1), an arrow pointing to the right.
    const double a = heading_deg * M_PI / 180.0;
    // Screen directions: ahead (sin a, -cos a), right (cos a, sin a).
    const double fx = std::sin(a), fy = -std::cos(a), rx = std::cos(a), ry = std::sin(a);
    // Goes from the tip to the right tail corner, the notch and the left tail corner. For heading
    // 0 and p at the origin these are (0, -11), (6, 7), (0, 4) and (-6, 7).
    cairo_move_to(cr, p.x + fx * arrow_length, p.y + fy * arrow_length);
    cairo_line_to(cr, p.x - fx * arrow_back + rx * arrow_half_width, p.y - fy * arrow_back + ry * arrow_half_width);
    cairo_line_to(cr, p.x - fx * arrow_notch, p.y - fy * arrow_notch);
    cairo_line_to(cr, p.x - fx * arrow_back - rx * arrow_half_width, p.y - fy * arrow_back - ry * arrow_half_width);
    cairo_close_path(cr);
    if (hollow) {
        // An outline in its colour around the map's background.
        set(cr, background);
        // The fill hides the track and route below, which would otherwise show through the hollow
        // arrow.
        cairo_fill_preserve(cr);
        set(cr, c);
        cairo_set_line_width(cr, hollow_width);
        cairo_stroke(cr);
        return;
    }
    set(cr, c);
    cairo_fill_preserve(cr);
    set(cr, ink);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}
void dashed_line(cairo_t* cr, pixel a, pixel b, colour c) {
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_dash(cr, route_dash.data(), static_cast<int>(route_dash.size()), 0);
    set(cr, c);
    cairo_set_line_width(cr, route_width);
    cairo_stroke(cr);
    // Dashes belong to the context's state; left on, they would break up the next lines drawn with
    // it.
    cairo_set_dash(cr, nullptr, 0, 0);
}

// Must run before text_size() and text_at(), which both work in whatever font the context has at
// that moment.
void use_font(cairo_t* cr, const style& st, bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, st.font_size);
}

/// Width and height of a line of text in the current font.
pixel text_size(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t t;
    cairo_text_extents(cr, text.c_str(), &t);
    cairo_font_extents_t f;
    cairo_font_extents(cr, &f);
    // The width is the advance, so blanks at the ends count. The height is the font's, not the
    // text's, so all labels in one font are equally high, with or without descenders.
    return {t.x_advance, f.ascent + f.descent};
}

/// Text whose box's top-left corner is `at`.
void text_at(cairo_t* cr, pixel at, const std::string& text, colour c = ink) {
    cairo_font_extents_t f;
    cairo_font_extents(cr, &f);
    set(cr, c);
    // cairo places text by its baseline, so the ascent is added to get there from the top edge.
    cairo_move_to(cr, at.x, at.y + f.ascent);
    cairo_show_text(cr, text.c_str());
}

/// A round length for the scale bar, of about `metres`: 1, 2 or 5 times a
/// power of ten.
double round_length(double metres) {
    // Needs metres > 0 for the logarithm. For 300 the power is 100; 5 * 100 is too long, 2 * 100
    // fits, and the result is 200.
    const double power = std::pow(10.0, std::floor(std::log10(metres)));
    for (double f : {5.0, 2.0, 1.0})
        if (f * power <= metres)
            return f * power;
    // The factor 1.0 fits by the definition of power; this covers a logarithm rounded up, which
    // leaves power just above metres.
    return power;
}

// Meant for round_length()'s results, which are whole numbers in the chosen unit from a centimetre
// up: 5000 gives "5 km", 0.2 gives "20 cm".
std::string length_text(double metres) {
    if (metres >= 1000)
        return std::to_string(std::lround(metres / 1000)) + " km";
    if (metres >= 1)
        return std::to_string(std::lround(metres)) + " m";
    return std::to_string(std::lround(metres * 100)) + " cm";
}

/// The labels wanted, in order of importance, each beside its mark box.
struct wanted_label {
    std::string text;
    box mark;
};

// Paints one map. It holds the scene, view and style by reference, so they must outlive it, and
// its label lists, boxes and result pile up as it paints, so one object serves one run().
class map_painter {
public:
    map_painter(cairo_t* cr, const scene& s, const View& v, const style& st) : cr_(cr), s_(s), v_(v), st_(st) {}

    // The order of the calls is the stacking order: aircraft lie over tracks and tracks over
    // routes. labels() must come last, because it needs the complete set of covered boxes and the
    // label lists filled by waypoints(), aircraft() and outcomes().
    painted run() {
        cairo_save(cr_);
        cairo_rectangle(cr_, 0, 0, v_.width(), v_.height());
        // Cuts off areas, routes and symbols that reach past the map's edge; without it they would
        // run into whatever is drawn beside the map. The clip lasts until the cairo_restore()
        // below.
        cairo_clip(cr_);
        set(cr_, background);
        cairo_paint(cr_);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        goals();
        waypoints();
        routes();
        tracks();
        aircraft();
        outcomes();
        north_arrow();
        scale_bar();
        labels();
        cairo_restore(cr_);
        // By now this list also holds the boxes of style.covered and of the labels placed, since
        // placing a label takes its box.
        out_.marks = placement_.taken();
        return out_;
    }

private:
    pixel px(point p) const { return v_.to_pixel(p); }
    // The margin lets through a mark whose centre is just outside but whose symbol still reaches
    // into the map.
    bool inside(pixel p, double margin = 0) const {
        return p.x >= -margin && p.y >= -margin && p.x <= v_.width() + margin && p.y <= v_.height() + margin;
    }
    void mark(const box& b) { placement_.take(b); }

    void goals() {
        for (const goal_mark& g : s_.goals) {
            const colour c = goal_colour(g);
            // Search areas go a way of their own: they are drawn without a test of position, the
            // clip cutting what lies outside, and they take no box, so labels may stand on them.
            if (const auto* search = std::get_if<Mission::Search>(&g.goal)) {
                std::vector<pixel> corners;
                for (const point& p : points_of(*search))
                    corners.push_back(px(p));
                search_area(cr_, corners, c);
                // The fill tells the state, this second outline tells which aircraft is serving.
                // It is skipped when no aircraft is known.
                if (g.state == goal_state::being_served && g.aircraft) {
                    cairo_new_path(cr_);
                    for (const pixel& q : corners)
                        cairo_line_to(cr_, q.x, q.y);
                    cairo_close_path(cr_);
                    set(cr_, aircraft_colour(*g.aircraft));
                    cairo_set_line_width(cr_, 3.0);
                    cairo_stroke(cr_);
                }
                continue;
            }
            // Any goal other than a search is drawn at its first point, so points_of() must not
            // give an empty list here.
            const pixel p = px(points_of(g.goal).front());
            if (!inside(p, ring_radius * 2))
                continue;
            if (std::holds_alternative<Mission::Identify>(g.goal))
                ring(cr_, p, c);
            else
                triangle(cr_, p, c);
            if (g.state == goal_state::being_served && g.aircraft) {
                // A ring of radius 8 + 4 = 12 in the aircraft's colour goes around the symbol,
                // which keeps the colour of the state.
                cairo_new_sub_path(cr_);
                cairo_arc(cr_, p.x, p.y, ring_radius + 4, 0, 2 * M_PI);
                set(cr_, aircraft_colour(*g.aircraft));
                cairo_set_line_width(cr_, 2.0);
                cairo_stroke(cr_);
            }
            mark(box_around(p, ring_radius + 1));
        }
    }

    void waypoints() {
        // The reference point is the origin of the scene's coordinates, and routes() starts from
        // it for aircraft without a position.
        const pixel o = px({0, 0});
        plus(cr_, o, 7, ink);
        mark(box_around(o, 7));
        for (const Mission::waypoint& w : s_.waypoints) {
            const pixel p = px({w.x, w.y});
            if (!inside(p, waypoint_radius))
                continue;
            // Only the dot is drawn here; the waypoint's name is queued in outcomes().
            dot(cr_, p, waypoint_radius, ink);
            mark(box_around(p, waypoint_radius));
        }
        // waypoints() runs before outcomes(), so this label stands first in later_ and gets its
        // place before those of the outcomes.
        if (!s_.origin_label.empty())
            later_.push_back({Escape::shown(s_.origin_label), box_around(o, 7)});
    }

    void routes() {
        // One dashed path per aircraft, with butt caps: round caps on every
        // dash cost more than the rest of the map.
        cairo_save(cr_);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_set_dash(cr_, route_dash.data(), static_cast<int>(route_dash.size()), 0);
        cairo_set_line_width(cr_, route_width);
        for (std::size_t n = 0; n < s_.aircraft.size(); ++n) {
            const aircraft_mark& a = s_.aircraft[n];
            if (a.route.empty())
                continue;
            cairo_new_path(cr_);
            // An aircraft whose position is not known has its route drawn from the reference
            // point.
            const pixel from = px(a.at.value_or(point{0, 0}));
            cairo_move_to(cr_, from.x, from.y);
            for (const point& p : a.route) {
                const pixel to = px(p);
                cairo_line_to(cr_, to.x, to.y);
            }
            const std::array<double, 4>& dash = route_dashes[route_dash_style(n)];
            // Replaces the dash set before the loop. The offset 0 starts the pattern afresh at the
            // beginning of each route.
            cairo_set_dash(cr_, dash.data(), static_cast<int>(dash.size()), 0);
            set(cr_, aircraft_colour(n));
            cairo_stroke(cr_);
        }
        // Brings back round caps and solid lines. tracks() sets only the line width and would
        // otherwise draw dashed.
        cairo_restore(cr_);
    }

    /// The track's points in pixels, a point dropped where it lies within
    /// track_step_px of the one kept before it (the last is always kept):
    /// a slow aircraft seen from afar gives hundreds of points per pixel
    /// row, which cost and show nothing.
    std::vector<pixel> track_pixels(const std::vector<point>& t) const {
        std::vector<pixel> out;
        out.reserve(t.size());
        for (std::size_t i = 0; i < t.size(); ++i) {
            const pixel q = px(t[i]);
            // The distance is taken from the last point kept, not from the previous one, so small
            // moves add up: with steps of 0.5 pixels every fourth point stays. A track that is not
            // empty gives at least one point, which tracks() relies on.
            if (!out.empty() && i + 1 < t.size() && std::hypot(q.x - out.back().x, q.y - out.back().y) < track_step_px)
                continue;
            out.push_back(q);
        }
        return out;
    }

    // Builds a path over the points from `first` up to, but not including, `end`; the caller sets
    // the colour and strokes it.
    void polyline_of(const std::vector<pixel>& t, std::size_t first, std::size_t end) {
        cairo_new_path(cr_);
        for (std::size_t i = first; i < end; ++i)
            cairo_line_to(cr_, t[i].x, t[i].y);
    }

    void tracks() {
        cairo_set_line_width(cr_, track_width);
        for (std::size_t n = 0; n < s_.aircraft.size(); ++n) {
            if (s_.aircraft[n].track.empty())
                continue;
            const std::vector<pixel> t = track_pixels(s_.aircraft[n].track);
            const colour c = aircraft_colour(n);
            if (!st_.fading_tracks) {
                // A square of 8 pixels marks where the track begins; a fading track shows its
                // direction by its opacity instead.
                cairo_rectangle(cr_, t.front().x - 4, t.front().y - 4, 8, 8);
                set(cr_, c);
                cairo_fill(cr_);
                polyline_of(t, 0, t.size());
                set(cr_, c);
                cairo_stroke(cr_);
                continue;
            }
            // Chunks of a few segments, each a little more opaque than the
            // one before; neighbours share a point, so the line is unbroken.
            const std::size_t segments = t.size() - 1;
            // Rounds up, so 20 segments make (20 + 7) / 8 = 3 chunks. A single point has no
            // segment and no chunk, and nothing is drawn.
            const std::size_t chunks = (segments + fade_chunk - 1) / fade_chunk;
            for (std::size_t k = 0; k < chunks; ++k) {
                const std::size_t first = k * fade_chunk;
                // The + 1 adds the point shared with the next chunk: chunk 1 runs from point 8 to
                // point 16, where chunk 2 begins. The minimum shortens the last chunk to what is
                // left.
                polyline_of(t, first, std::min(t.size(), first + fade_chunk + 1));
                // Runs from 0 for the oldest chunk to 1 for the newest, so three chunks get the
                // opacities 0.08, 0.54 and 1. A lone chunk is drawn opaque, which also avoids a
                // division by zero.
                const double share = chunks > 1 ? static_cast<double>(k) / static_cast<double>(chunks - 1) : 1.0;
                set(cr_, c, faded_alpha + (1.0 - faded_alpha) * share);
                cairo_stroke(cr_);
            }
        }
    }

    void aircraft() {
        for (std::size_t n = 0; n < s_.aircraft.size(); ++n) {
            const aircraft_mark& a = s_.aircraft[n];
            // Skipped aircraft still count in n, so the others keep the colours they have in the
            // routes, the tracks and the legend.
            if (!a.at)
                continue;
            const pixel p = px(*a.at);
            if (!inside(p, arrow_length))
                continue;
            arrow(cr_, p, a.heading_deg, aircraft_colour(n), a.hollow);
            // This half side fits every heading: the tip lies 11 pixels from p, the tail corners
            // only sqrt(7 * 7 + 6 * 6), about 9.2.
            mark(box_around(p, arrow_length));
            aircraft_labels_.push_back({Escape::shown(a.id), box_around(p, arrow_length)});
        }
    }

    void outcomes() {
        for (const outcome_mark& o : s_.outcomes) {
            const pixel p = px(o.at);
            if (!inside(p, symbol_half))
                continue;
            outcome_symbol(cr_, o.event, p);
            mark(box_around(p, symbol_half + 1));
            // A repeated outcome shows its count, as in "A1 TIMEOUT x3"; a count of 1 adds
            // nothing.
            later_.push_back({Escape::shown(o.id) + " " + Escape::shown(o.event) +
                                  (o.count > 1 ? " x" + std::to_string(o.count) : ""),
                              box_around(p, symbol_half + 1)});
        }
        // Waypoint names after the outcomes: an outcome's label tells more.
        for (const Mission::waypoint& w : s_.waypoints) {
            const pixel p = px({w.x, w.y});
            if (inside(p, waypoint_radius))
                names_.push_back({Escape::shown(w.name), box_around(p, waypoint_radius)});
        }
    }

    void north_arrow() {
        // The tip lies 12 pixels below `top` to leave room for the letter above it. The arrow is
        // fixed because up on the map is also heading 0 in arrow().
        const double x = corner_pad + 8, top = corner_pad;
        cairo_move_to(cr_, x, top + 12);
        cairo_line_to(cr_, x - 7, top + north_height);
        cairo_line_to(cr_, x, top + north_height - 5);
        cairo_line_to(cr_, x + 7, top + north_height);
        cairo_close_path(cr_);
        set(cr_, ink);
        cairo_fill(cr_);
        use_font(cr_, st_, true);
        const pixel size = text_size(cr_, "N");
        text_at(cr_, {x - size.x / 2, top - 1}, "N");
        mark({x - 8, top - 2, x + 8, top + north_height});
    }

    void scale_bar() {
        // scale() is in pixels per metre. At 0.4 the target of 120 pixels is 300 m, which becomes
        // 200 m and a bar of 80 pixels; rounding down keeps the bar between about 48 and 120
        // pixels.
        const double metres = round_length(scale_bar_target / v_.scale());
        const double length = metres * v_.scale();
        const double x = corner_pad, y = v_.height() - corner_pad - 14;
        cairo_move_to(cr_, x, y - 4);
        cairo_line_to(cr_, x, y);
        cairo_line_to(cr_, x + length, y);
        cairo_line_to(cr_, x + length, y - 4);
        set(cr_, ink);
        cairo_set_line_width(cr_, 2.0);
        cairo_stroke(cr_);
        use_font(cr_, st_);
        const std::string text = length_text(metres);
        text_at(cr_, {x, y + 2}, text);
        // The box is as wide as the longer of bar and text, so that no label covers a text that
        // sticks out past a short bar.
        mark({x - 2, y - 6, x + std::max(length, text_size(cr_, text).x) + 2, y + 16});
    }

    void labels() {
        // Areas the caller has declared covered must be taken before the first label is placed, or
        // labels could land in them.
        for (const box& b : st_.covered)
            mark(b);
        use_font(cr_, st_);
        // The order decides who gets the room: aircraft first, then the reference point and the
        // outcomes, then waypoint names. On a crowded map it is the later groups that lose labels.
        for (const auto* group : {&aircraft_labels_, &later_, &names_})
            for (const wanted_label& w : *group) {
                const pixel size = text_size(cr_, w.text);
                const std::optional<box> at = placement_.place(w.mark, size.x, size.y);
                if (!at) {
                    // A label without a free place is not drawn, but its text is reported to the
                    // caller.
                    out_.left_out.push_back(w.text);
                    continue;
                }
                text_at(cr_, {at->x0, at->y0}, w.text);
                out_.labels.push_back({w.text, *at});
            }
    }

    cairo_t* cr_;
    const scene& s_;
    const View& v_;
    const style& st_;
    Labels placement_;
    std::vector<wanted_label> aircraft_labels_, later_, names_;
    painted out_;
};

/// One mark of the legend: a symbol drawn centred on a point and its
/// text, or a heading (no symbol, bold).
struct legend_item {
    std::string text;
    // Called after legend_of() has returned, so what such a function captures must be held by
    // value, not by reference to a local.
    std::function<void(cairo_t*, pixel)> symbol;
};
/// One row of the legend: its items side by side.
struct legend_entry {
    std::vector<legend_item> items;
};
/// Aircraft shown side by side on one row of the legend.
constexpr std::size_t aircraft_per_legend_row = 4;
constexpr double legend_item_gap = 10.0;

// Builds the rows from the scene and the style alone. paint_legend() has them built twice, once to
// measure and once to draw, so the same input must give the same rows or the frame would not fit.
std::vector<legend_entry> legend_of(const scene& s, const style& st) {
    std::vector<legend_entry> rows;
    const auto heading = [&](const char* text) { rows.push_back({{{text, nullptr}}}); };
    const auto row = [&](std::string text, std::function<void(cairo_t*, pixel)> symbol) {
        rows.push_back({{{std::move(text), std::move(symbol)}}});
    };
    heading("Goals");
    row("search area", [](cairo_t* cr, pixel p) {
        search_area(cr, {{p.x - 8, p.y - 6}, {p.x + 8, p.y - 6}, {p.x + 8, p.y + 6}, {p.x - 8, p.y + 6}},
                    waiting_colour);
    });
    row("identify", [](cairo_t* cr, pixel p) { ring(cr, p, waiting_colour); });
    row("drop", [](cairo_t* cr, pixel p) { triangle(cr, p, waiting_colour); });
    heading("Goal state");
    // Makes a drawing function for a filled rectangle; the colour is copied into it, since the
    // parameter is gone when it is called.
    const auto swatch = [](colour c) {
        return [c](cairo_t* cr, pixel p) {
            cairo_rectangle(cr, p.x - 8, p.y - 6, 16, 12);
            set(cr, c);
            cairo_fill(cr);
        };
    };
    row("waiting", swatch(waiting_colour));
    // A compact legend keeps its texts short: it stands over the map.
    const bool compact = st.compact_legend && s.aircraft.size() > legend_aircraft_listed;
    row(compact ? "planned" : "planned: aircraft's colour", [](cairo_t* cr, pixel p) {
        // Planned goals have no single colour, so the swatch is split between those of aircraft 0
        // and 1.
        cairo_rectangle(cr, p.x - 8, p.y - 6, 8, 12);
        set(cr, aircraft_colour(0));
        cairo_fill(cr);
        cairo_rectangle(cr, p.x, p.y - 6, 8, 12);
        set(cr, aircraft_colour(1));
        cairo_fill(cr);
    });
    row("being served", swatch(serving_colour));
    row("served", swatch(served_colour));
    row("timed out", swatch(timed_out_colour));
    if (!s.aircraft.empty()) {
        heading("Aircraft");
        if (compact) {
            // The window's rows show each aircraft's colour: one line here.
            const std::size_t count = s.aircraft.size();
            row(std::to_string(count) + ": see the rows", [count](cairo_t* cr, pixel p) {
                // Four stripes take colours spread evenly over the fleet: with 20 aircraft those
                // of 0, 5, 10 and 15.
                for (int k = 0; k < 4; ++k) {
                    cairo_rectangle(cr, p.x - 10 + 5 * k, p.y - 6, 5, 12);
                    set(cr, aircraft_colour(static_cast<std::size_t>(k) * count / 4));
                    cairo_fill(cr);
                }
            });
        } else {
            for (std::size_t n = 0; n < s.aircraft.size(); ++n) {
                // Opens a new row at every fourth aircraft, so 6 aircraft give rows of 4 and 2. As
                // n = 0 opens one too, the items below never end up in the heading's row.
                if (n % aircraft_per_legend_row == 0)
                    rows.push_back({});
                rows.back().items.push_back({Escape::shown(s.aircraft[n].id), [n](cairo_t* cr, pixel p) {
                                                 cairo_move_to(cr, p.x - 10, p.y);
                                                 cairo_line_to(cr, p.x + 10, p.y);
                                                 set(cr, aircraft_colour(n));
                                                 cairo_set_line_width(cr, 3.0);
                                                 cairo_stroke(cr);
                                             }});
            }
        }
        row(compact ? "position" : "position, heading",
            [](cairo_t* cr, pixel p) { arrow(cr, p, 90, aircraft_colour(0)); });
        row("track", [](cairo_t* cr, pixel p) {
            cairo_move_to(cr, p.x - 10, p.y + 3);
            cairo_line_to(cr, p.x + 10, p.y - 3);
            set(cr, aircraft_colour(0));
            cairo_set_line_width(cr, track_width);
            cairo_stroke(cr);
        });
        row("planned route", [](cairo_t* cr, pixel p) {
            dashed_line(cr, {p.x - 10, p.y}, {p.x + 12, p.y}, aircraft_colour(0));
        });
    }
    heading("Marks");
    row("waypoint", [](cairo_t* cr, pixel p) { dot(cr, p, waypoint_radius, ink); });
    row(compact ? "reference" : "reference point", [](cairo_t* cr, pixel p) { plus(cr, p, 7, ink); });
    heading("Outcomes");
    // The lambda copies only the pointer, which stays valid because it leads to a string literal.
    for (const char* e : {"SUCCESS", "TIMEOUT", "LANDED"})
        row(e, [e](cairo_t* cr, pixel p) { outcome_symbol(cr, e, p); });
    row("other event", [](cairo_t* cr, pixel p) { outcome_symbol(cr, "", p); });
    return rows;
}

// One deleter for both handle types; the overload picks the matching cairo call. A context keeps
// its own reference to its surface, so the two may be released in either order.
struct cairo_deleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using context_ptr = std::unique_ptr<cairo_t, cairo_deleter>;
using surface_ptr = std::unique_ptr<cairo_surface_t, cairo_deleter>;

// cairo does not report failures call by call: an object remembers its first error and ignores
// later drawing. One check after a series of calls is therefore enough.
void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw errors::Failure(std::string("cairo: ") + cairo_status_to_string(status));
}

// cairo may call this many times with successive pieces of the output. The closure must be a
// std::string that outlives the writing.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

/// The SVG document with a <title> element first inside its root: cairo
/// draws texts as glyphs, and readers and tools look for the title there.
std::string with_title(const std::string& svg, const std::string& title) {
    const std::size_t root = svg.find("<svg");
    // Finds the end of the root's start tag. A missing root passes npos on, so that the one test
    // below covers both failures and returns the document unchanged.
    const std::size_t end = root == std::string::npos ? root : svg.find('>', root);
    if (title.empty() || end == std::string::npos)
        return svg;
    return svg.substr(0, end + 1) + "\n<title>" + xml::escaped(Escape::shown(title), true) + "</title>" +
           svg.substr(end + 1);
}

/// Map height for a file: the aspect of what is drawn, within bounds.
double file_map_height(const bounds& b) {
    constexpr double min_aspect = 0.5, max_aspect = 1.5;
    const double w = b.x_max - b.x_min, h = b.y_max - b.y_min;
    // A scene 200 wide and 20 high has the aspect 0.1 and is raised to 0.5. A scene without width
    // would divide by zero and gets a square map.
    const double aspect = w > 0 ? std::clamp(h / w, min_aspect, max_aspect) : 1.0;
    return file_map_width * aspect;
}

/// Draws the file's page on cr: title, map, legend; the page's size.
void paint_page(cairo_t* cr, const scene& s, const View& v, pixel legend) {
    set(cr, white);
    // Needed because a new RGB image is black and an SVG page has no background.
    cairo_paint(cr);
    const style st;
    if (!s.title.empty()) {
        style title_style;
        title_style.font_size = title_font_size;
        use_font(cr, title_style, true);
        text_at(cr, {legend_pad, 6}, Escape::shown(s.title));
    }
    cairo_save(cr);
    // The map painter draws from (0, 0), so the origin is moved below the title for it. The legend
    // is painted after the restore and therefore adds title_height itself. The strip is kept even
    // when there is no title.
    cairo_translate(cr, 0, title_height);
    paint_map(cr, s, v, st);
    cairo_restore(cr);
    paint_legend(cr, s, {v.width() + file_gap, title_height}, st);
    (void)legend;
}

}  // namespace

namespace {

/// HLS to RGB, each in [0, 1].
colour of_hls(double h, double l, double s) {
    // q is the strongest and p the weakest value a channel can reach. Hue 0 with l = 0.5 and s = 1
    // gives q = 1 and p = 0, and the channels come out as pure red.
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    const auto part = [&](double t) {
        // Wraps the hue into [0, 1), since the callers shift it by a third either way: -0.25
        // becomes 0.75.
        t -= std::floor(t);
        if (t < 1.0 / 6)
            return p + (q - p) * 6 * t;
        if (t < 0.5)
            return q;
        if (t < 2.0 / 3)
            return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    return {part(h + 1.0 / 3), part(h), part(h - 1.0 / 3)};
}

/// Whole bytes, so that a colour is drawn exactly and its hex tells it.
colour whole_bytes(colour c) {
    return {std::round(c.r * 255) / 255, std::round(c.g * 255) / 255, std::round(c.b * 255) / 255};
}

/// The colours after the palette's: hues a golden angle apart, at three
/// lightness levels in turn, so that neighbours differ in both.
std::array<colour, fleet_colours> make_colours() {
    // Each pair is lightness, then saturation.
    constexpr std::array<std::pair<double, double>, 3> levels{{{0.50, 0.80}, {0.35, 0.75}, {0.65, 0.70}}};
    std::array<colour, fleet_colours> out{};
    for (std::size_t n = 0; n < fleet_colours; ++n) {
        if (n < palette.size()) {
            out[n] = palette[n];
            continue;
        }
        const std::size_t k = n - palette.size();
        // Hues start at 20 degrees: k = 0 gives 20 with the first level, k = 1 gives 157.508 with
        // the second, and k = 3 gives 432.524 - 360 = 72.524 with the first again.
        const double hue = std::fmod(static_cast<double>(k) * 137.508 + 20.0, 360.0) / 360.0;
        out[n] = whole_bytes(of_hls(hue, levels[k % 3].first, levels[k % 3].second));
    }
    return out;
}

}  // namespace

colour aircraft_colour(std::size_t n) {
    // Computed once, at the first call, and then shared by all callers.
    static const std::array<colour, fleet_colours> colours = make_colours();
    // Any index is allowed; from fleet_colours on, the colours repeat.
    return colours[n % fleet_colours];
}

// Aircraft 0 to 9 get style 0, 10 to 19 style 1, and with four styles aircraft 40 is back at style
// 0.
std::size_t route_dash_style(std::size_t n) { return (n / palette.size()) % route_dashes.size(); }

colour state_colour(goal_state s) {
    switch (s) {
    case goal_state::waiting:
        return waiting_colour;
    case goal_state::planned:
        // The state alone does not tell the aircraft, so the first one's colour stands in;
        // goal_colour() uses the real one where it is known.
        return aircraft_colour(0);
    case goal_state::being_served:
        return serving_colour;
    case goal_state::served:
        return served_colour;
    case goal_state::timed_out:
        return timed_out_colour;
    }
    // Reached only by a value that is none of the enumerators.
    return waiting_colour;
}

std::string hex_of(colour c) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (double v : {c.r, c.g, c.b}) {
        // The clamp keeps the byte within 0 to 255, so both digit lookups stay inside the table.
        // The first palette colour (31, 119, 180) gives "#1f77b4".
        const int byte = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

painted paint_map(cairo_t* cr, const scene& s, const View& v, const style& st) {
    return map_painter(cr, s, v, st).run();
}

namespace {

/// The width of an item of the legend in the current font.
double item_width(cairo_t* cr, const legend_item& item) {
    // Measures in the current font, so the caller must choose bold or normal for this item first.
    // Both the measuring and the drawing use it, which keeps the two in step.
    return (item.symbol ? legend_text_x : 0.0) + text_size(cr, item.text).x;
}

}  // namespace

pixel legend_size(cairo_t* cr, const scene& s, const style& st) {
    // Measuring changes the context's font; the save and restore hide that from the caller.
    cairo_save(cr);
    double width = 0;
    const std::vector<legend_entry> rows = legend_of(s, st);
    for (const legend_entry& r : rows) {
        double row_width = 0;
        for (const legend_item& item : r.items) {
            use_font(cr, st, !item.symbol);
            row_width += item_width(cr, item) + legend_item_gap;
        }
        // A gap was added after every item, so the last one is taken off again: items of 50 and 60
        // give 60 + 70 - 10 = 120.
        width = std::max(width, row_width - legend_item_gap);
    }
    cairo_restore(cr);
    return {width + 2 * legend_pad, legend_row * static_cast<double>(rows.size()) + 2 * legend_pad};
}

// Paints the legend with its top-left corner at `at` and returns the box it covers, frame
// included, which is the size legend_size() gives.
box paint_legend(cairo_t* cr, const scene& s, pixel at, const style& st) {
    const pixel size = legend_size(cr, s, st);
    cairo_save(cr);
    // cairo_save() does not set the path aside, so a leftover one would be filled along with the
    // frame.
    cairo_new_path(cr);
    cairo_rectangle(cr, at.x, at.y, size.x, size.y);
    set(cr, white, 0.9);
    cairo_fill_preserve(cr);
    set(cr, rgb(170, 170, 170));
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    double y = at.y + legend_pad;
    for (const legend_entry& r : legend_of(s, st)) {
        double x = at.x + legend_pad;
        for (const legend_item& item : r.items) {
            use_font(cr, st, !item.symbol);
            const pixel text = text_size(cr, item.text);
            if (item.symbol) {
                cairo_new_path(cr);
                // The symbol's centre is 11 pixels in. The widest symbol, the route's dash,
                // reaches 12 further to 23 and so ends before the text at 30.
                item.symbol(cr, {x + 11, y + legend_row / 2});
                text_at(cr, {x + legend_text_x, y + (legend_row - text.y) / 2}, item.text);
            } else {
                text_at(cr, {x, y + (legend_row - text.y) / 2}, item.text);
            }
            x += item_width(cr, item) + legend_item_gap;
        }
        y += legend_row;
    }
    cairo_restore(cr);
    return {at.x, at.y, at.x + size.x, at.y + size.y};
}

std::string document_of(const scene& s, file_format format) {
    const bounds b = bounds_of(s);
    View v(file_map_width, file_map_height(b));
    // The view's size comes from the same bounds, so it must exist before the scene is fitted into
    // it with the margin for labels.
    v.fit(b, file_margin);
    // The legend's size needs a context: measure on a scratch one.
    const surface_ptr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    const context_ptr measure(cairo_create(scratch.get()));
    const pixel legend = legend_size(measure.get(), s);
    // Rounded up to whole pixels, so that the conversion to int for the image below cuts nothing
    // off.
    const double width = std::ceil(v.width() + file_gap + legend.x + legend_pad);
    // Map and legend stand side by side under the title, so the taller one decides.
    const double height = std::ceil(title_height + std::max(v.height(), legend.y));

    // Declared before the surface, so that it still exists whenever the surface writes to it.
    std::string out;
    if (format == file_format::svg) {
        const surface_ptr surface(cairo_svg_surface_create_for_stream(append_bytes, &out, width, height));
        // cairo gives back a surface in an error state rather than a null pointer, so a failed
        // creation shows up here.
        check(cairo_surface_status(surface.get()));
        {
            // The inner block releases the context before the surface is finished.
            const context_ptr cr(cairo_create(surface.get()));
            paint_page(cr.get(), s, v, legend);
            check(cairo_status(cr.get()));
        }
        // Writes out what cairo still holds back. Without it `out` would be an incomplete document
        // when with_title() reads it; the check after it catches errors of this last step.
        cairo_surface_finish(surface.get());
        check(cairo_surface_status(surface.get()));
        return with_title(out, s.title);
    }
    const surface_ptr surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)));
    check(cairo_surface_status(surface.get()));
    {
        const context_ptr cr(cairo_create(surface.get()));
        paint_page(cr.get(), s, v, legend);
        check(cairo_status(cr.get()));
    }
    // Encodes the finished image into `out`; a failure raises errors::Failure, so no partial
    // picture is returned.
    check(cairo_surface_write_to_png_stream(surface.get(), append_bytes, &out));
    return out;
}

}  // namespace Draw
