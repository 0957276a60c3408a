/*
 * Draws pictures with Svg::svg_of_picture and parses the result back as XML, so that elements,
 * labels and coordinates can be checked instead of raw text. The pictures come from Map::recorder,
 * which is fed positions first and events after them, because an event takes its aircraft's last
 * position. Small helpers find a named group below the root and visit or count the elements in it.
 * Two tests at the end check the recorder alone, without drawing.
 */
#include "mapper/Svg.h"

#include <gtest/gtest.h>

#include <functional>

#include "mapper/Map.h"
#include "xml/XmlNode.h"

namespace {

// The names hold quotes, an ampersand and angle brackets, so that escaping can be checked. The two
// flights have 11 positions each and end at (500, 400) and (-600, 700), where their events are
// then placed.
Map::picture example() {
    const Mission::waypoint tower{"tower", 320, 450}, camp{"camp & <co>", 400, -800};
    const Mission::waypoint sw{"sw", -900, 500}, se{"se", -300, 500}, ne{"ne", -300, 900}, nw{"nw", -900, 900};
    Map::recorder r({"Mission \"example\"", {tower, camp, sw, se, ne, nw},
                     {Mission::Identify{tower, 0.9, 10}, Mission::Search{sw, se, ne, nw, 0.6, 40},
                      Mission::Drop{camp, 0.85, 25}},
                     {},
                     {}});
    for (int i = 0; i <= 10; ++i) r.position("1", {i * 50.0, i * 40.0});
    for (int i = 0; i <= 10; ++i) r.position("2", {-i * 60.0, i * 70.0});
    r.event("1", "SUCCESS");
    // The repeat is merged into the outcome before it, which is why the label later reads 1
    // SUCCESS x2.
    r.event("1", "SUCCESS");
    r.event("2", "TIMEOUT");
    r.event("2", "LANDED");
    return r.current();
}

/// Every element of the tree, depth first.
void walk(const xml::Node& n, const std::function<void(const xml::Node&)>& f) {
    // Text nodes are left out, so a visitor can ask for the tag and attributes at once.
    if (!n.is_element()) return;
    f(n);
    for (const xml::Node& c : n.children()) walk(c, f);
}

int count_tag(const xml::Node& root, const std::string& tag) {
    int n = 0;
    // The comparison gives 0 or 1 and is added to the count. The root itself is visited too.
    walk(root, [&](const xml::Node& e) { n += e.tag() == tag; });
    return n;
}

// Looks only at the direct children of the root, so a group nested deeper is not found and gives a
// null pointer.
const xml::Node* group(const xml::Node& root, const std::string& id) {
    for (const xml::Node& c : root.children())
        if (c.is_element() && c.tag() == "g" && c.attribute("id") == id) return &c;
    return nullptr;
}

TEST(Svg, IsWellFormedAndHoldsEveryPart) {
    const xml::Node svg = xml::read_string(Svg::svg_of_picture(example()), false);
    EXPECT_EQ(svg.tag(), "svg");
    for (const char* id : {"goals", "waypoints", "tracks", "outcomes", "legend"}) EXPECT_NE(group(svg, id), nullptr) << id;
    // One polyline per track, one polygon for the search, a ring for the identify.
    EXPECT_EQ(count_tag(*group(svg, "tracks"), "polyline"), 2);
    EXPECT_EQ(count_tag(*group(svg, "goals"), "polygon"), 2);  // search and the drop triangle
    EXPECT_EQ(count_tag(*group(svg, "goals"), "circle"), 1);
    // One circle for each of the six waypoints of the example, the corners of the search area
    // included.
    EXPECT_EQ(count_tag(*group(svg, "waypoints"), "circle"), 6);
}

TEST(Svg, NamesAreEscapedAndTracksHaveTheirColours) {
    const std::string text = Svg::svg_of_picture(example());
    // These two checks need the raw text, because the parser turns the escapes back into plain
    // characters.
    EXPECT_NE(text.find("camp &amp; &lt;co&gt;"), std::string::npos);
    EXPECT_NE(text.find("Mission &quot;example&quot;"), std::string::npos);
    const xml::Node svg = xml::read_string(text, false);
    std::vector<std::string> strokes, labels;
    walk(*group(svg, "tracks"), [&](const xml::Node& e) {
        if (e.tag() == "polyline") strokes.push_back(e.attribute("stroke"));
    });
    // Colours go by the order in which the aircraft were first seen. After eight they start again,
    // so track 8 looks like track 0.
    EXPECT_EQ(strokes, (std::vector<std::string>{Svg::track_colour(0), Svg::track_colour(1)}));
    EXPECT_NE(Svg::track_colour(0), Svg::track_colour(1));
    EXPECT_EQ(Svg::track_colour(8), Svg::track_colour(0));
    walk(*group(svg, "outcomes"), [&](const xml::Node& e) {
        if (e.tag() == "text") labels.push_back(e.children().at(0).text_content());
    });
    // A count is added to the label only when it is above one. Labels keep the order of the
    // events.
    EXPECT_EQ(labels, (std::vector<std::string>{"1 SUCCESS x2", "2 TIMEOUT", "2 LANDED"}));
}

TEST(Svg, LabelsOfOutcomesAtOnePlaceDoNotOverlap) {
    // Four outcomes of two aircraft within a few metres, by a waypoint.
    const Mission::waypoint bridge{"bridge", 760, -380};
    Map::recorder r({"m", {bridge}, {Mission::Identify{bridge, 0.7, 20}}, {}, {}});
    // Each aircraft's outcomes differ in turn, so none is merged into the previous one.
    const char* events[] = {"TIMEOUT", "SUCCESS", "SUCCESS", "TIMEOUT"};
    // Aircraft 2 reports at x 760 and 764, aircraft 3 at 762 and 766. Aircraft 2 has TIMEOUT then
    // SUCCESS and aircraft 3 the reverse, which leaves four markers within 6 m.
    for (int i = 0; i < 4; ++i) {
        r.position(i % 2 ? "3" : "2", {760.0 + i * 2.0, -380.0});
        r.event(i % 2 ? "3" : "2", events[i]);
    }
    r.position("9", {0, 0});
    // This aircraft has no events and so adds no label to the two groups measured below; its track
    // only stretches the view.
    r.position("9", {2000, 2000});  // a large view: the outcomes are pixels apart
    const xml::Node svg = xml::read_string(Svg::svg_of_picture(r.current()), false);
    struct box {
        double x0, y0, x1, y1;
    };
    std::vector<box> boxes;
    // Outcome and waypoint labels go into one list, so that labels of different groups are also
    // compared with each other.
    for (const char* id : {"outcomes", "waypoints"})
        walk(*group(svg, id), [&](const xml::Node& e) {
            if (e.tag() != "text") return;
            const double x = std::stod(e.attribute("x")), y = std::stod(e.attribute("y"));
            // At least 5 pixels per character of 11-pixel text.
            const double w = 5.0 * static_cast<double>(e.children().at(0).text_content().size());
            // By default SVG text starts at x; with text-anchor end it finishes there, so its box
            // extends to the left. A label such as 2 TIMEOUT has 9 characters and is taken as 45
            // pixels wide.
            bool ends = false;
            for (const auto& [name, value] : e.attributes()) ends |= name == "text-anchor" && value == "end";
            // y is the baseline of the text: the box reaches 9 pixels above it and 1 below.
            boxes.push_back({ends ? x - w : x, y - 9, ends ? x : x + w, y + 1});
        });
    ASSERT_EQ(boxes.size(), 6u);  // four outcomes, the waypoint, the reference point
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const box &a = boxes[i], &b = boxes[j];
            // Two boxes overlap only if they do so in both directions. The comparisons are strict,
            // so boxes that just touch are accepted.
            EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) << i << " overlaps " << j;
        }
}

TEST(Svg, TrackPointsAreInsideTheMapNorthUp) {
    const xml::Node svg = xml::read_string(Svg::svg_of_picture(example()), false);
    const double width = std::stod(svg.attribute("width")), height = std::stod(svg.attribute("height"));
    walk(*group(svg, "tracks"), [&](const xml::Node& e) {
        if (e.tag() != "polyline") return;
        const std::string points = e.attribute("points");
        double first_y = 0, last_y = 0;
        std::size_t at = 0;
        int n = 0;
        while (at < points.size()) {
            // The points are written as x,y pairs with a blank between them. stod stops at that
            // blank, so the text after the comma need not be cut for y. The last pair has no blank
            // after it, and the position is then set to the end to leave the loop.
            const std::size_t comma = points.find(',', at), blank = points.find(' ', comma);
            const double x = std::stod(points.substr(at, comma - at)), y = std::stod(points.substr(comma + 1));
            EXPECT_GT(x, 0);
            EXPECT_LT(x, width);
            EXPECT_GT(y, 0);
            EXPECT_LT(y, height);
            (n++ == 0 ? first_y : last_y) = y;
            at = blank == std::string::npos ? points.size() : blank + 1;
        }
        // Each flight reported 11 positions, and the steps of more than 60 m are too long for any
        // to be skipped.
        EXPECT_EQ(n, 11);
        // In SVG y grows downwards, so flying north makes it smaller.
        EXPECT_LT(last_y, first_y);  // both aircraft flew north: up the page
    });
}

TEST(Svg, AnEmptyPictureIsStillADocument) {
    // A picture with no mission, tracks or outcomes must still give text that the parser accepts,
    // with the legend in place.
    const xml::Node svg = xml::read_string(Svg::svg_of_picture({}), false);
    EXPECT_EQ(count_tag(svg, "polyline"), 0);
    EXPECT_NE(group(svg, "legend"), nullptr);
}

// The move to (0.5, 0.5) is about 0.7 m and adds no point. The refused SUCCESS is not kept for
// later, so TIMEOUT is the only outcome in the end, placed at the last position (10, 0).
TEST(Map, TracksSkipTinyMovesAndOutcomesNeedAPosition) {
    Map::recorder r({});
    EXPECT_FALSE(r.event("1", "SUCCESS"));  // no position yet
    r.position("1", {0, 0});
    r.position("1", {0.5, 0.5});  // under a metre: the aircraft stands
    r.position("1", {10, 0});
    r.position("3", {5, 5});
    EXPECT_FALSE(r.event("1", "READY"));
    EXPECT_FALSE(r.event("1", "FLYING"));
    EXPECT_TRUE(r.event("1", "TIMEOUT"));
    const Map::picture& p = r.current();
    ASSERT_EQ(p.tracks.size(), 2u);
    EXPECT_EQ(p.tracks[0].id, "1");
    EXPECT_EQ(p.tracks[0].points, (std::vector<Local_frame::point>{{0, 0}, {10, 0}}));
    ASSERT_EQ(p.outcomes.size(), 1u);
    EXPECT_EQ(p.outcomes[0].event, "TIMEOUT");
    EXPECT_EQ(p.outcomes[0].at, (Local_frame::point{10, 0}));
}

// Merging needs the same aircraft, the same event as that aircraft's latest outcome, and a place
// near it. Each later report here breaks one of these: 400 m is too far, aircraft 1 is another
// aircraft, and TIMEOUT is another event, which also keeps the SUCCESS after it apart.
TEST(Map, RepeatedOutcomesNearbyAreCountedOnOneMarker) {
    Map::recorder r({});
    r.position("2", {0, 0});
    EXPECT_TRUE(r.event("2", "SUCCESS"));
    r.position("2", {100, 0});
    EXPECT_TRUE(r.event("2", "SUCCESS"));  // within 150 m: counted
    r.position("2", {400, 0});
    EXPECT_TRUE(r.event("2", "SUCCESS"));  // far: a marker of its own
    r.position("1", {400, 0});
    EXPECT_TRUE(r.event("1", "SUCCESS"));  // another aircraft
    EXPECT_TRUE(r.event("2", "TIMEOUT"));
    EXPECT_TRUE(r.event("2", "SUCCESS"));  // after another event: new marker
    const std::vector<Map::outcome>& o = r.current().outcomes;
    ASSERT_EQ(o.size(), 5u);
    EXPECT_EQ(o[0].count, 2);
    // The marker keeps the place of the first report, although the second came from (100, 0).
    EXPECT_EQ(o[0].at, (Local_frame::point{0, 0}));
    EXPECT_EQ(o[1].count, 1);
    EXPECT_EQ(o[2].id, "1");
    EXPECT_EQ(o[4].event, "SUCCESS");
}

}  // namespace
