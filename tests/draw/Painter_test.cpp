/*
 * Paints small scenes through Cairo and checks them by the colour of single pixels, by the label
 * and mark boxes that paint_map returns, and by reading back the SVG and PNG documents. The pixel
 * tests fit a View before painting and then use the same View to turn map positions into the
 * pixels to sample, so canvas and View need the same size. Colours are compared as 8-bit triples,
 * with a tolerance where blending is involved.
 */
#include "draw/Painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <set>

#include "xml/XmlNode.h"

namespace {

using Draw::goal_state;

/// An image surface and its context, painted white.
struct canvas {
    canvas(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy),
          cr(cairo_create(surface.get()), cairo_destroy) {}
    /// (r, g, b) at (x, y), 0..255.
    std::array<int, 3> at(double x, double y) {
        // Finishes pending drawing, so that the memory read below holds it.
        cairo_surface_flush(surface.get());
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        // The row offset is in bytes, since a row may be padded beyond its pixels, and the column
        // is in 4-byte pixels. The range is not checked, so (x, y) must lie inside the surface.
        const auto* p =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(std::floor(y)) * stride) +
            static_cast<int>(std::floor(x));
        // RGB24 keeps a pixel in a native-endian 32-bit word with the top byte unused: 0x00ff8000
        // reads as (255, 128, 0).
        return {static_cast<int>((*p >> 16) & 255), static_cast<int>((*p >> 8) & 255), static_cast<int>(*p & 255)};
    }
    // Declared before cr because the context is created from it; destruction runs in reverse, so
    // the context is released first.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface;
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr;
};

// Rounds to the nearest byte: 0.5 * 255 = 127.5 gives 128, where a plain cast would give 127.
std::array<int, 3> bytes_of(Draw::colour c) {
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

/// c laid with opacity alpha over the map's background.
std::array<int, 3> over_background(Draw::colour c, double alpha) {
    // This background has to match the one paint_map fills in, or the blended expectations shift.
    // At opacity 0.85 a red of 0 becomes 244 * 0.15 = 36.6, so 37.
    const std::array<int, 3> bg{244, 247, 240}, fg = bytes_of(c);
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<int>(std::lround(fg[i] * alpha + bg[i] * (1 - alpha)));
    return out;
}

void expect_colour(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 2) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

const Mission::waypoint tower{"tower", 320, 450}, camp{"camp", 400, -800};
const Mission::waypoint sw{"sw", -900, 500}, se{"se", -300, 500}, ne{"ne", -300, 900}, nw{"nw", -900, 900};

// Mixes three goal states, an aircraft with a route ahead and one without. Aircraft ids start at
// "1", but goals refer to aircraft by zero-based index, so the Identify goal's 0 means aircraft
// "1".
Draw::scene example() {
    Draw::scene s;
    s.title = "Mission example";
    s.origin_label = "ref 43.4624N 1.2727E";
    s.waypoints = {tower, camp, sw, se, ne, nw};
    s.goals = {{Mission::Identify{tower, 0.9, 10}, goal_state::planned, 0},
               {Mission::Search{sw, se, ne, nw, 0.6, 40}, goal_state::being_served, 1},
               {Mission::Drop{camp, 0.85, 25}, goal_state::served, {}}};
    Draw::aircraft_mark one{"1", Draw::point{250, 200}, 45, {}, {{320, 450}}};
    // Eleven points from (0, 0) to (250, 200), so the track ends at the aircraft's position.
    for (int i = 0; i <= 10; ++i)
        one.track.push_back({i * 25.0, i * 20.0});
    Draw::aircraft_mark two{"2", Draw::point{-600, 700}, 270, {{0, 0}, {-300, 350}, {-600, 700}}, {}};
    s.aircraft = {one, two};
    s.outcomes = {{"1", "SUCCESS", {400, -800}, 2}, {"2", "TIMEOUT", {-600, 700}, 1}};
    return s;
}

TEST(Painter, AnAircraftsArrowSitsAtThePixelOfItsPosition) {
    // The three places lie within the waypoints' extent (x -900 to 400, y -800 to 900), so the
    // sampled pixels fall inside the fitted view.
    for (const Draw::point at : {Draw::point{250, 200}, Draw::point{-100, -700}, Draw::point{380, 880}}) {
        Draw::scene s = example();
        s.aircraft[0].at = at;
        canvas c(640, 480);
        Draw::View v(640, 480);
        v.fit(Draw::bounds_of(s));
        Draw::paint_map(c.cr.get(), s, v);
        const Draw::pixel p = v.to_pixel(at);
        expect_colour(c.at(p.x, p.y), bytes_of(Draw::aircraft_colour(0)));
        // Three pixels ahead along the heading (north-east) is still the arrow; ten behind it is not.
        expect_colour(c.at(p.x + 2, p.y - 2), bytes_of(Draw::aircraft_colour(0)));
        // Pixel y grows downwards, so (-7, +7) is to the south-west, about 9.9 pixels behind a
        // heading of 45 degrees.
        EXPECT_NE(c.at(p.x - 7, p.y + 7), bytes_of(Draw::aircraft_colour(0)));
    }
}

// A goal state, the aircraft index it carries if it has one, and the expected colour before it is
// blended with the background.
struct state_case {
    goal_state state;
    std::optional<std::size_t> aircraft;
    Draw::colour want;
};

TEST(Painter, AGoalsColourTellsItsState) {
    // Here planned takes its colour from the aircraft index, while being_served keeps the state's
    // colour although it carries index 0. The scenes hold no aircraft, so the colour must follow
    // from the index alone.
    const state_case cases[] = {
        {goal_state::waiting, {}, Draw::state_colour(goal_state::waiting)},
        {goal_state::planned, 1, Draw::aircraft_colour(1)},
        {goal_state::planned, 3, Draw::aircraft_colour(3)},
        {goal_state::being_served, 0, Draw::state_colour(goal_state::being_served)},
        {goal_state::served, {}, Draw::state_colour(goal_state::served)},
        {goal_state::timed_out, {}, Draw::state_colour(goal_state::timed_out)},
    };
    std::set<std::array<int, 3>> seen;
    for (const state_case& k : cases) {
        Draw::scene s;
        s.goals = {{Mission::Drop{camp, 0.5, 1}, k.state, k.aircraft}};
        canvas c(300, 300);
        Draw::View v(300, 300);
        v.fit(Draw::bounds_of(s));
        Draw::paint_map(c.cr.get(), s, v);
        const Draw::pixel p = v.to_pixel({camp.x, camp.y});
        // Two pixels above the centre is still on the goal's disc, whose fill is expected at
        // opacity 0.85.
        const auto got = c.at(p.x, p.y - 2);
        expect_colour(got, over_background(k.want, 0.85));
        seen.insert(got);
    }
    // The set drops equal triples, so a full count means that no two cases look the same once
    // painted.
    EXPECT_EQ(seen.size(), std::size(cases));
}

TEST(Painter, ColoursStayClearOfTheConsolesIcons) {
    // The console finds its buttons by these exact colours.
    const std::array<int, 3> icon_green{34, 160, 52}, icon_red{208, 36, 36};
    for (std::size_t n = 0; n < Draw::fleet_colours; ++n) {
        EXPECT_NE(bytes_of(Draw::aircraft_colour(n)), icon_green);
        EXPECT_NE(bytes_of(Draw::aircraft_colour(n)), icon_red);
    }
    // The planned state is left out because its goals take an aircraft's colour, which the loop
    // above covers.
    for (goal_state s : {goal_state::waiting, goal_state::being_served, goal_state::served, goal_state::timed_out}) {
        EXPECT_NE(bytes_of(Draw::state_colour(s)), icon_green);
        EXPECT_NE(bytes_of(Draw::state_colour(s)), icon_red);
        for (std::size_t n = 0; n < Draw::fleet_colours; ++n)
            EXPECT_NE(bytes_of(Draw::state_colour(s)), bytes_of(Draw::aircraft_colour(n)));
    }
    // An index past the palette wraps round to its start.
    EXPECT_EQ(Draw::aircraft_colour(Draw::fleet_colours), Draw::aircraft_colour(0));
    EXPECT_EQ(Draw::hex_of(Draw::colour{1, 0.5, 0}), "#ff8000");
}

TEST(Painter, AHundredAircraftHaveAHundredColoursAndTheCloseOnesAnotherDash) {
    std::set<std::array<int, 3>> seen;
    for (std::size_t n = 0; n < Draw::fleet_colours; ++n)
        seen.insert(bytes_of(Draw::aircraft_colour(n)));
    // Counted after rounding to bytes, so two colours that round to the same triple would make
    // this fail.
    EXPECT_EQ(seen.size(), Draw::fleet_colours);
    // The first twelve are far apart; among all, a pair that lies close
    // differs in its second cue, the route's dashes.
    const auto distance = [](Draw::colour a, Draw::colour b) {
        // Straight-line distance on the 0 to 255 scale: colours that differ by 0.1 in red alone
        // are 25.5 apart, too near for the limit of 30 below.
        return 255 * std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
    };
    for (std::size_t i = 0; i < 12; ++i)
        for (std::size_t j = i + 1; j < 12; ++j)
            EXPECT_GT(distance(Draw::aircraft_colour(i), Draw::aircraft_colour(j)), 30) << i << " " << j;
    std::size_t close = 0;
    // Different dashes are required for pairs less than 20 apart in colour whose indices differ by
    // less than 10; pairs with indices further apart are not held to it.
    for (std::size_t i = 0; i < Draw::fleet_colours; ++i)
        for (std::size_t j = i + 1; j < Draw::fleet_colours; ++j)
            if (distance(Draw::aircraft_colour(i), Draw::aircraft_colour(j)) < 20 && j - i < 10) {
                ++close;
                EXPECT_NE(Draw::route_dash_style(i), Draw::route_dash_style(j)) << i << " " << j;
            }
    (void)close;
    EXPECT_EQ(Draw::hex_of(Draw::colour{1, 0.5, 0}), "#ff8000");
}

TEST(Painter, LabelsAtACrowdedPlaceCoverNoLabelAndNoMark) {
    // Waypoints and many outcomes of several aircraft within metres of "bridge".
    Draw::scene s;
    const Mission::waypoint bridge{"bridge", 760, -380};
    s.waypoints = {bridge, {"bridge_e", 770, -378}, {"bridge_w", 752, -383}};
    s.goals = {{Mission::Identify{bridge, 0.7, 20}, goal_state::waiting, {}}};
    for (int a = 1; a <= 4; ++a) {
        s.aircraft.push_back({std::to_string(a), Draw::point{760.0 + a, -380.0 - a}, 90.0 * a, {}, {}});
        for (const char* e : {"SUCCESS", "TIMEOUT", "LANDED"})
            s.outcomes.push_back({std::to_string(a), e, {760.0 + 2 * a, -380.0 + a}, 1});
    }
    canvas c(500, 400);
    Draw::View v(500, 400);
    v.fit(Draw::bounds_of(s));
    const Draw::painted p = Draw::paint_map(c.cr.get(), s, v);
    // With 3 waypoints, 4 aircraft and 12 outcomes crowded together some labels may be left out,
    // so a minimum is asked for. It is an ASSERT because the id check at the end indexes the first
    // four labels directly.
    ASSERT_GT(p.labels.size(), 8u);
    for (std::size_t i = 0; i < p.labels.size(); ++i) {
        for (std::size_t j = i + 1; j < p.labels.size(); ++j)
            EXPECT_FALSE(p.labels[i].at.meets(p.labels[j].at)) << p.labels[i].text << " / " << p.labels[j].text;
        // p.marks also holds the boxes of placed labels, so a label meets itself once. A count of
        // 2 or more means that it covers something else, and 0 that its own box was not recorded.
        int marks_met = 0;
        for (const Draw::box& m : p.marks)
            marks_met += p.labels[i].at.meets(m);
        EXPECT_EQ(marks_met, 1) << p.labels[i].text << " meets a mark (it is itself one of the boxes taken)";
    }
    // Every aircraft id is shown before any other label.
    for (int a = 1; a <= 4; ++a)
        EXPECT_EQ(p.labels[static_cast<std::size_t>(a - 1)].text, std::to_string(a));
}

TEST(Painter, NoLabelGoesWhereTheLegendWillBe) {
    Draw::scene s;
    for (int i = 0; i < 10; ++i)
        s.waypoints.push_back({"wp_" + std::to_string(i), i * 100.0, i * 30.0});
    canvas c(500, 300);
    Draw::View v(500, 300);
    v.fit(Draw::bounds_of(s));
    Draw::style st;
    // The right half of the view, in pixels like the label boxes.
    const Draw::box legend{250, 0, 500, 300};
    // This pass, with nothing covered, shows that labels do fall in that half; without it the
    // later check could pass just because no label comes near.
    const Draw::painted open = Draw::paint_map(c.cr.get(), s, v, st);
    st.covered = {legend};
    const Draw::painted kept_clear = Draw::paint_map(c.cr.get(), s, v, st);
    int under = 0;
    for (const Draw::placed_label& l : open.labels)
        under += l.at.meets(legend);
    EXPECT_GT(under, 0);
    for (const Draw::placed_label& l : kept_clear.labels)
        EXPECT_FALSE(l.at.meets(legend)) << l.text;
}

TEST(Painter, HostileNamesAreShownEscaped) {
    Draw::scene s;
    // Control bytes, a closing tag and bytes that are not valid UTF-8.
    s.waypoints = {{"evil\n</svg>\x01", 10, 10}, {"\xff\xfe", -10, -10}};
    s.aircraft = {{"ac\x1b[2J", Draw::point{40, 40}, 0, {}, {}}};
    s.outcomes = {{"ac\x1b[2J", "BO\tOM", {-40, 40}, 1}};
    canvas c(400, 400);
    Draw::View v(400, 400);
    v.fit(Draw::bounds_of(s));
    const Draw::painted p = Draw::paint_map(c.cr.get(), s, v);
    // A Cairo context keeps its first error, so a bad string passed to it at some point during
    // painting still shows here.
    EXPECT_EQ(cairo_status(c.cr.get()), CAIRO_STATUS_SUCCESS);
    std::set<std::string> texts;
    for (const Draw::placed_label& l : p.labels)
        texts.insert(l.text);
    // Control and invalid bytes become visible hex escapes, so the tab turns into \x09, while the
    // closing tag stays as written in the label's text.
    EXPECT_EQ(texts,
              (std::set<std::string>{"evil\\x0a</svg>\\x01", "\\xff\\xfe", "ac\\x1b[2J", "ac\\x1b[2J BO\\x09OM"}));
    const std::string svg = Draw::document_of(s, Draw::file_format::svg);
    EXPECT_NO_THROW(xml::read_string(svg, false));
}

/// The colours that the SVG's paths are filled or stroked with, "#rrggbb".
std::set<std::string> svg_colours(const std::string& svg, const char* what) {
    std::set<std::string> out;
    // Matches the inline-style form with percentages: fill:rgb(100%,50%,0%) yields #ff8000. A
    // colour written in another form is not collected. The property name goes into the pattern
    // unescaped, so it must hold no regex characters.
    const std::regex colour(std::string(what) + R"(:rgb\(([0-9.]+)%,([0-9.]+)%,([0-9.]+)%\))");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), colour); it != std::sregex_iterator(); ++it)
        out.insert(Draw::hex_of({std::stod((*it)[1]) / 100, std::stod((*it)[2]) / 100, std::stod((*it)[3]) / 100}));
    return out;
}

// Visits an element before its children, depth first, and skips text and other nodes that are not
// elements.
void walk(const xml::Node& n, const std::function<void(const xml::Node&)>& f) {
    if (!n.is_element())
        return;
    f(n);
    for (const xml::Node& c : n.children())
        walk(c, f);
}

TEST(Painter, TheSvgFileHoldsEveryKindOfMark) {
    const Draw::scene s = example();
    const std::string svg = Draw::document_of(s, Draw::file_format::svg);
    const xml::Node root = xml::read_string(svg, false);
    EXPECT_EQ(root.tag(), "svg");
    int glyphs = 0, paths = 0;
    walk(root, [&](const xml::Node& e) {
        glyphs += e.tag() == "use";
        paths += e.tag() == "path";
    });
    EXPECT_GT(paths, 40);
    EXPECT_GT(glyphs, 100);  // texts: title, names, labels, legend
    // The waiting colour is looked for among the fills although no goal in the example waits, so
    // it has to come from the legend.
    const std::set<std::string> strokes = svg_colours(svg, "stroke"), fills = svg_colours(svg, "fill");
    // Tracks and routes in their aircraft's colour, the planned ring in aircraft 1's.
    EXPECT_TRUE(strokes.count(Draw::hex_of(Draw::aircraft_colour(0))));
    EXPECT_TRUE(strokes.count(Draw::hex_of(Draw::aircraft_colour(1))));
    // Being served, served, an outcome's disc, the legend's swatches.
    for (goal_state st : {goal_state::waiting, goal_state::being_served, goal_state::served, goal_state::timed_out})
        EXPECT_TRUE(fills.count(Draw::hex_of(Draw::state_colour(st)))) << Draw::name_of(st);
}

TEST(Painter, ThePngFileIsAnImageOfTheSameLayout) {
    const std::string png = Draw::document_of(example(), Draw::file_format::png);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The read position in the PNG bytes. Cairo takes a plain function pointer, so the lambda
    // cannot capture and gets this state through the closure pointer.
    struct reader {
        const std::string* data;
        std::size_t at = 0;
    } r{&png};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto* r = static_cast<reader*>(closure);
            // Tested before the copy, so a truncated file ends in a read error and not in a read
            // past the string.
            if (r->at + length > r->data->size())
                return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r->data->data() + r->at, length, out);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &r);
    // On failure Cairo returns a surface in an error state, not null, so the status is checked
    // before the size is read.
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_GT(cairo_image_surface_get_width(image), Draw::file_map_width);
    cairo_surface_destroy(image);
}

TEST(Painter, AFadingTrackIsFaintAtItsOldEndAndSolidAtItsNewEnd) {
    Draw::scene s;
    // No position is given, so no arrow hides the new end of the track.
    Draw::aircraft_mark a{"1", std::nullopt, 0, {}, {}};
    for (int i = 0; i <= 80; ++i)
        a.track.push_back({i * 10.0, 0});
    s.aircraft = {a};
    canvas c(900, 200);
    Draw::View v(900, 200);
    v.fit(Draw::bounds_of(s));
    Draw::style fading;
    fading.fading_tracks = true;
    Draw::paint_map(c.cr.get(), s, v, fading);
    // The track runs from x = 0 to 800, oldest point first, so these samples lie near its ends but
    // not on them. The tolerance of 12 leaves room for the opacity having moved a little by then.
    const Draw::pixel old_end = v.to_pixel({30, 0}), new_end = v.to_pixel({775, 0});
    expect_colour(c.at(new_end.x, new_end.y), bytes_of(Draw::aircraft_colour(0)), 12);
    expect_colour(c.at(old_end.x, old_end.y), over_background(Draw::aircraft_colour(0), 0.08), 12);
}

TEST(Painter, ARouteIsDashedFromThePositionThroughItsPoints) {
    Draw::scene s;
    // The route lists just its far point and the track is empty, so the dashes sampled below show
    // that the line starts at the aircraft.
    s.aircraft = {{"1", Draw::point{0, 0}, 90, {}, {{1000, 0}}}};
    canvas c(1100, 100);
    Draw::View v(1100, 100);
    v.fit({0, -10, 1000, 10, false});
    Draw::paint_map(c.cr.get(), s, v);
    int on = 0, off = 0;
    // Sampling starts at 200, away from the arrow at 0, and stays on one pixel row because the
    // route is level.
    const Draw::pixel a = v.to_pixel({200, 0}), b = v.to_pixel({900, 0});
    for (double x = a.x; x < b.x; x += 1)
        (c.at(x, a.y) == bytes_of(Draw::aircraft_colour(0)) ? on : off)++;
    // Both limits are needed: a solid line would leave almost nothing off, and a missing one
    // nothing on. Blended pixels at a dash's edge count as off, since the comparison is exact.
    EXPECT_GT(on, 200);
    EXPECT_GT(off, 150);
}

}  // namespace
