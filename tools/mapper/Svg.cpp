/*
 * Turns a Map::picture into the text of one SVG document. svg_of_picture first has view_of fit a
 * scale to everything the picture holds, then passes that view to one function per group, each of
 * which returns its own piece of SVG text. Elements written later paint over earlier ones, so the
 * order is goals, waypoints, tracks, outcomes, legend. Waypoints and outcomes share one
 * label_layout, which remembers the boxes already taken and so makes the result depend on the
 * order of those calls.
 */
#include "mapper/Svg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

namespace Svg {

namespace {

constexpr double padding = 30.0;        ///< pixels around the map area
constexpr double legend_width = 230.0;  ///< pixels
constexpr double title_height = 30.0;   ///< pixels above the map
constexpr double min_margin = 50.0;     ///< metres around what is drawn
constexpr double margin_share = 0.05;   ///< of the larger side
constexpr double legend_line = 22.0;    ///< pixels between legend rows

constexpr std::array<const char*, 8> palette{"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                                             "#8c564b", "#e377c2", "#17becf", "#bcbd22"};

constexpr const char* search_fill = "#ffd54f";
constexpr const char* search_stroke = "#b28704";
constexpr const char* identify_colour = "#1565c0";
constexpr const char* drop_colour = "#c62828";
constexpr const char* success_colour = "#2e7d32";
constexpr const char* timeout_colour = "#d32f2f";
constexpr const char* landed_colour = "#0d47a1";
constexpr const char* other_colour = "#757575";

// Fixed notation with one decimal, so 12.34 becomes "12.3". std::to_chars ignores the locale, so
// the decimal mark is always a point, as SVG needs. A value too long for the buffer gives "0".
std::string num(double v) {
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buffer.data(), end) : "0";
}

/// Metres to pixels.
struct view {
    double x_min = 0, y_max = 0, scale = 1, width_px = 0, height_px = 0;
    double px(double x) const { return padding + (x - x_min) * scale; }
    // Metres grow northwards but SVG pixels grow downwards, so y is measured from y_max: a point
    // at y_max lands at pixel 60, just under the title, and points further south get larger
    // values.
    double py(double y) const { return padding + title_height + (y_max - y) * scale; }
};

struct bounds {
    // Starts inside out, so that the first add sets all four sides. The initialisers run in
    // declaration order and the later ones read x_min, so x_min must stay first.
    double x_min = std::numeric_limits<double>::infinity(), x_max = -x_min, y_min = x_min, y_max = -x_min;
    void add(double x, double y) {
        x_min = std::min(x_min, x);
        x_max = std::max(x_max, x);
        y_min = std::min(y_min, y);
        y_max = std::max(y_max, y);
    }
};

std::vector<Mission::waypoint> goal_points(const Mission::goal& g) {
    if (const auto* s = std::get_if<Mission::Search>(&g)) return {s->a, s->b, s->c, s->d};
    if (const auto* i = std::get_if<Mission::Identify>(&g)) return {i->wp};
    // The last alternative is taken without a test: std::get throws std::bad_variant_access if the
    // goal holds yet another kind.
    return {std::get<Mission::Drop>(g).wp};
}

view view_of(const Map::picture& p) {
    bounds b;
    // The reference point is always included, because waypoints_svg draws a cross there. It also
    // keeps the bounds finite for a picture that holds nothing.
    b.add(0, 0);
    for (const Mission::waypoint& w : p.waypoints) b.add(w.x, w.y);
    for (const Mission::goal& g : p.goals)
        for (const Mission::waypoint& w : goal_points(g)) b.add(w.x, w.y);
    for (const Map::track& t : p.tracks)
        for (const Local_frame::point& q : t.points) b.add(q.x, q.y);
    for (const Map::outcome& o : p.outcomes) b.add(o.at.x, o.at.y);
    const double side = std::max(b.x_max - b.x_min, b.y_max - b.y_min);
    // The fixed minimum keeps the extent above zero when everything lies on one point, so the
    // division for the scale below is sound. An empty picture gets a 50 m margin, hence 100 m by
    // 100 m at 8 pixels per metre.
    const double margin = std::max(min_margin, side * margin_share);
    view v;
    v.x_min = b.x_min - margin;
    v.y_max = b.y_max + margin;
    const double width_m = b.x_max - b.x_min + 2 * margin, height_m = b.y_max - b.y_min + 2 * margin;
    // One scale serves both axes, so shapes keep their proportions and the longer side gets
    // map_pixels. For 2000 m by 1000 m the margin is 100 m, the area 2200 m by 1200 m, and the map
    // 800 by about 436 pixels.
    v.scale = map_pixels / std::max(width_m, height_m);
    v.width_px = width_m * v.scale;
    v.height_px = height_m * v.scale;
    return v;
}

std::string point_list(const view& v, const std::vector<Local_frame::point>& points) {
    std::string text;
    for (const Local_frame::point& q : points)
        text += (text.empty() ? "" : " ") + num(v.px(q.x)) + "," + num(v.py(q.y));
    return text;
}

// Escapes content itself, so callers pass plain text; escaping it beforehand would show entities
// in the picture. extra goes in as it is and must begin with a space.
std::string text_at(double x, double y, const std::string& content, const char* extra = "") {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + extra + ">" + escape(content) + "</text>\n";
}

/// Where the labels of the map go: each at the first of its candidate
/// places whose box meets no box taken before (labels, symbols), else at
/// the first. Widths are estimated from the number of characters.
class label_layout {
public:
    // Must match the font-size of 11 set on the waypoints and outcomes groups, or the estimated
    // boxes no longer fit the text drawn.
    static constexpr double font_size = 11.0;
    static constexpr double char_width = 0.62 * font_size;  ///< a generous sans-serif average
    static constexpr double line_step = 12.0;               ///< pixels between stacked labels

    /// A spot: the text's anchor point, and whether the text ends there.
    struct spot {
        double x, y;
        bool ends = false;
    };

    // Reserves a box in pixels, with (x0, y0) its top left corner and (x1, y1) its bottom right
    // one; is_free relies on that order.
    void take(double x0, double y0, double x1, double y1) { taken_.push_back({x0, y0, x1, y1}); }

    /// The SVG text of `content` at the first free spot of `spots`.
    std::string place(const std::string& content, const std::vector<spot>& spots) {
        // size() counts bytes, so a name with multi-byte UTF-8 characters is given more room than
        // it fills. "WP1" counts as 3 * 6.82 = 20.46 pixels.
        const double width = char_width * static_cast<double>(content.size());
        // spots must not be empty. The first one stays chosen when the loop finds none free.
        const spot* chosen = &spots.front();
        for (const spot& s : spots)
            if (is_free(box_of(s, width))) {
                chosen = &s;
                break;
            }
        // Recorded even when the fallback overlaps something, so that later labels still keep away
        // from it.
        taken_.push_back(box_of(*chosen, width));
        return text_at(chosen->x, chosen->y, content, chosen->ends ? " text-anchor=\"end\"" : "");
    }

    /// Right of (x, y), then left of it, then stacked above and below on
    /// either side, up to `rows` lines away.
    static std::vector<spot> around(double x, double y, double gap, double baseline, int rows) {
        std::vector<spot> spots{{x + gap, y + baseline}, {x - gap, y + baseline, true}};
        // Pixels grow downwards, so sign 1 is below and is tried before above; on each line the
        // right side comes before the left. With rows = 6 this makes 2 + 6 * 4 = 26 spots.
        for (int k = 1; k <= rows; ++k)
            for (int sign : {1, -1})
                for (bool ends : {false, true})
                    spots.push_back({ends ? x - gap : x + gap, y + baseline + sign * k * line_step, ends});
        return spots;
    }

private:
    struct box {
        double x0, y0, x1, y1;
    };
    // s.y is the text's baseline: the box reaches one font size above it and a quarter below, for
    // descenders. A 20-pixel text at (100, 50) takes 100 to 120 across and 39 to 52.75 down.
    static box box_of(const spot& s, double width) {
        const double x0 = s.ends ? s.x - width : s.x;
        return {x0, s.y - font_size, x0 + width, s.y + 0.25 * font_size};
    }
    bool is_free(const box& b) const {
        // Two boxes meet when they overlap on both axes. The comparisons are strict, so boxes that
        // merely touch do not count as meeting.
        for (const box& t : taken_)
            if (b.x0 < t.x1 && t.x0 < b.x1 && b.y0 < t.y1 && t.y0 < b.y1) return false;
        return true;
    }
    std::vector<box> taken_;
};

/// How many lines away a label may be stacked from its symbol.
constexpr int label_rows = 6;
/// Half the side of the box an outcome symbol takes, pixels.
constexpr double symbol_half = 7.0;

// Symbols, centred on (x, y) in pixels.
std::string ring(double x, double y) {
    return "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"9\" fill=\"none\" stroke=\"" + identify_colour +
           "\" stroke-width=\"2.5\"/>\n";
}
std::string triangle(double x, double y) {
    return "<polygon points=\"" + num(x - 8) + "," + num(y - 7) + " " + num(x + 8) + "," + num(y - 7) + " " + num(x) +
           "," + num(y + 8) + "\" fill=\"" + drop_colour + "\" fill-opacity=\"0.8\"/>\n";
}
std::string search_swatch(double x, double y) {
    return "<rect x=\"" + num(x - 8) + "\" y=\"" + num(y - 6) + "\" width=\"16\" height=\"12\" fill=\"" + search_fill +
           "\" fill-opacity=\"0.45\" stroke=\"" + search_stroke + "\"/>\n";
}
// The event must match exactly, case included; any other text falls through to the diamond.
std::string outcome_symbol(const std::string& event, double x, double y) {
    if (event == "SUCCESS")
        return "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"6\" fill=\"" + success_colour + "\"/>\n";
    if (event == "TIMEOUT")
        return "<path d=\"M" + num(x - 6) + "," + num(y - 6) + " L" + num(x + 6) + "," + num(y + 6) + " M" +
               num(x - 6) + "," + num(y + 6) + " L" + num(x + 6) + "," + num(y - 6) + "\" stroke=\"" +
               timeout_colour + "\" stroke-width=\"3\"/>\n";
    if (event == "LANDED")
        return "<rect x=\"" + num(x - 5) + "\" y=\"" + num(y - 5) + "\" width=\"10\" height=\"10\" fill=\"" +
               landed_colour + "\"/>\n";
    return "<polygon points=\"" + num(x) + "," + num(y - 7) + " " + num(x + 7) + "," + num(y) + " " + num(x) + "," +
           num(y + 7) + " " + num(x - 7) + "," + num(y) + "\" fill=\"" + other_colour + "\"/>\n";
}

/// A round length for the scale bar, about a fifth of `metres`.
double scale_length(double metres) {
    // metres must be above zero for the logarithm; view_of's margins see to that. For 1100 m the
    // target is 220 and the power 100: 500 is too long, 200 fits, so the bar stands for 200 m.
    const double target = metres / 5;
    const double power = std::pow(10.0, std::floor(std::log10(target)));
    for (double f : {5.0, 2.0, 1.0})
        if (f * power <= target) return f * power;
    // Reached only if rounding in log10 or pow leaves the power just above the target.
    return power;
}

std::string goals_svg(const view& v, const Map::picture& p) {
    std::string out = "<g id=\"goals\">\n";
    for (const Mission::goal& g : p.goals) {
        if (const auto* s = std::get_if<Mission::Search>(&g)) {
            std::vector<Local_frame::point> corners;
            // The corners are joined in the order a, b, c, d, so they must follow the outline or
            // the polygon crosses itself.
            for (const Mission::waypoint& w : {s->a, s->b, s->c, s->d}) corners.push_back({w.x, w.y});
            out += "<polygon points=\"" + point_list(v, corners) + "\" fill=\"" + search_fill +
                   "\" fill-opacity=\"0.35\" stroke=\"" + search_stroke + "\" stroke-width=\"1.5\"/>\n";
        } else if (const auto* i = std::get_if<Mission::Identify>(&g)) {
            out += ring(v.px(i->wp.x), v.py(i->wp.y));
        } else {
            const auto& d = std::get<Mission::Drop>(g);
            out += triangle(v.px(d.wp.x), v.py(d.wp.y));
        }
    }
    return out + "</g>\n";
}

std::string waypoints_svg(const view& v, const Map::picture& p, label_layout& labels) {
    std::string out = "<g id=\"waypoints\" font-size=\"11\" fill=\"#333333\">\n";
    const double rx = v.px(0), ry = v.py(0);
    out += "<path d=\"M" + num(rx - 7) + "," + num(ry) + " L" + num(rx + 7) + "," + num(ry) + " M" + num(rx) + "," +
           num(ry - 7) + " L" + num(rx) + "," + num(ry + 7) + "\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n";
    // All the dots are reserved before any text is placed, so that a name also avoids the dots of
    // waypoints further down the list.
    for (const Mission::waypoint& w : p.waypoints) labels.take(v.px(w.x) - 3, v.py(w.y) - 3, v.px(w.x) + 3, v.py(w.y) + 3);
    // Placed before the waypoint names, so it has first choice of the room around the cross.
    out += labels.place("ref 43.4624N 1.2727E", {{rx + 6, ry + 14}, {rx - 6, ry + 14, true}, {rx + 6, ry - 6}});
    for (const Mission::waypoint& w : p.waypoints) {
        const double x = v.px(w.x), y = v.py(w.y);
        out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"3\" fill=\"#333333\"/>\n";
        // An offset of 6 clears the waypoint's own reserved box, which reaches 3 pixels from its
        // centre; otherwise the name would be blocked by its own dot.
        out += labels.place(w.name, {{x + 6, y - 6}, {x - 6, y - 6, true}, {x + 6, y + 14}, {x - 6, y + 14, true}});
    }
    return out + "</g>\n";
}

std::string tracks_svg(const view& v, const Map::picture& p) {
    std::string out = "<g id=\"tracks\" fill=\"none\" stroke-width=\"2\">\n";
    for (std::size_t n = 0; n < p.tracks.size(); ++n) {
        const Map::track& t = p.tracks[n];
        // front() needs a point. The skipped track still uses up its index, so the colours of the
        // others agree with the legend, which lists every track.
        if (t.points.empty()) continue;
        const std::string colour = track_colour(n);
        const double sx = v.px(t.points.front().x), sy = v.py(t.points.front().y);
        out += "<rect x=\"" + num(sx - 4) + "\" y=\"" + num(sy - 4) + "\" width=\"8\" height=\"8\" fill=\"" + colour +
               "\" stroke=\"none\"/>\n";
        out += "<polyline points=\"" + point_list(v, t.points) + "\" stroke=\"" + colour + "\"/>\n";
    }
    return out + "</g>\n";
}

std::string outcomes_svg(const view& v, const Map::picture& p, label_layout& labels) {
    std::string out = "<g id=\"outcomes\" font-size=\"11\">\n";
    // Every symbol first, so that no label hides one drawn after it.
    for (const Map::outcome& o : p.outcomes) {
        const double x = v.px(o.at.x), y = v.py(o.at.y);
        // Added to the boxes left by waypoints_svg. The names placed there stay put; the outcome
        // labels give way to both.
        labels.take(x - symbol_half, y - symbol_half, x + symbol_half, y + symbol_half);
        out += outcome_symbol(o.event, x, y);
    }
    for (const Map::outcome& o : p.outcomes) {
        const double x = v.px(o.at.x), y = v.py(o.at.y);
        // The gap of 8 is one pixel beyond the symbol's own reserved box, so the first spot is not
        // blocked by it. An outcome reported three times reads "A1 SUCCESS x3", 13 characters or
        // about 89 pixels.
        out += labels.place(o.id + " " + o.event + (o.count > 1 ? " x" + std::to_string(o.count) : ""),
                            label_layout::around(x, y, symbol_half + 1, 4, label_rows));
    }
    return out + "</g>\n";
}

std::string legend_svg(const view& v, const Map::picture& p) {
    const double x = padding + v.width_px + padding, sym = x + 10, label = x + 26;
    double y = padding + title_height + 10;
    std::string out = "<g id=\"legend\" font-size=\"12\">\n";
    // The symbol is built by the caller with the current y before row runs, so symbol and text
    // share a line; only then does y move on. Headings are not rows and advance y themselves.
    auto row = [&](const std::string& symbol, const std::string& text) {
        out += symbol + text_at(label, y + 4, text);
        y += legend_line;
    };
    out += text_at(x, y, "Goals", " font-weight=\"bold\"");
    y += legend_line;
    row(ring(sym, y), "identify");
    row(search_swatch(sym, y), "search");
    row(triangle(sym, y), "drop");
    out += text_at(x, y, "Outcomes", " font-weight=\"bold\"");
    y += legend_line;
    // "other event" matches none of the events outcome_symbol knows, which is how this row gets
    // the diamond.
    for (const char* e : {"SUCCESS", "TIMEOUT", "LANDED", "other event"}) row(outcome_symbol(e, sym, y), e);
    if (!p.tracks.empty()) {
        out += text_at(x, y, "Aircraft", " font-weight=\"bold\"");
        y += legend_line;
        for (std::size_t n = 0; n < p.tracks.size(); ++n)
            row("<line x1=\"" + num(sym - 9) + "\" y1=\"" + num(y) + "\" x2=\"" + num(sym + 9) + "\" y2=\"" + num(y) +
                    "\" stroke=\"" + track_colour(n) + "\" stroke-width=\"3\"/>\n",
                p.tracks[n].id);
    }
    // The scale bar under the legend.
    const double metres = scale_length(v.width_px / v.scale);
    y += legend_line / 2;
    out += "<path d=\"M" + num(x) + "," + num(y) + " L" + num(x + metres * v.scale) + "," + num(y) +
           "\" stroke=\"#000000\" stroke-width=\"3\"/>\n";
    out += text_at(x, y + 16, (metres >= 1 ? std::to_string(std::lround(metres)) : num(metres)) + " m");
    return out + "</g>\n";
}

}  // namespace

// A single pass over the input, so the ampersands it writes are not escaped again. The bytes of
// multi-byte UTF-8 characters never equal these five and pass unchanged.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The map and the legend both pass the index in p.tracks, which keeps their colours in step. The
// ninth track (n = 8) takes the first colour again.
std::string track_colour(std::size_t n) { return palette[n % palette.size()]; }

std::string svg_of_picture(const Map::picture& p) {
    const view v = view_of(p);
    // Room for the lines legend_svg writes: nine for goals and outcomes, one for the aircraft
    // heading, one per track, then the scale bar. A row added there needs the 12 raised here. With
    // two tracks the last baseline is at 361 and the height at least 398.
    const double legend_height = legend_line * (12 + p.tracks.size()) + 60;
    const double width = padding + v.width_px + padding + legend_width;
    // A wide, flat map can be shorter than its legend, so the taller of the two decides.
    const double height = std::max(padding + title_height + v.height_px + padding, legend_height + title_height);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width) + "\" height=\"" +
           num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" font-family=\"sans-serif\">\n";
    out += "<title>" + escape(p.title) + "</title>\n";
    // The background comes first because everything after it is painted on top; without it the
    // page would be transparent.
    out += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"#ffffff\"/>\n";
    out += "<rect x=\"" + num(padding) + "\" y=\"" + num(padding + title_height) + "\" width=\"" + num(v.width_px) +
           "\" height=\"" + num(v.height_px) + "\" fill=\"#f4f7f0\" stroke=\"#999999\"/>\n";
    out += text_at(padding, padding + 14, p.title, " font-size=\"16\" font-weight=\"bold\"");
    // One layout for the whole document: waypoint names are placed first and outcome labels then
    // fit around them. A separate one per group would let the two overlap.
    label_layout labels;
    out += goals_svg(v, p);
    out += waypoints_svg(v, p, labels);
    out += tracks_svg(v, p);
    out += outcomes_svg(v, p, labels);
    out += legend_svg(v, p);
    return out + "</svg>\n";
}

}  // namespace Svg
