/*
 * Drives a recorder with positions and events, then checks the picture it builds and the scene and
 * SVG made from that picture. Data goes one way: position() and event() fill tracks and outcomes,
 * current() gives the picture, Map::scene_of turns it into goals, aircraft and labels, and
 * Draw::document_of makes the text. The order of calls on the recorder matters, since an event is
 * placed where its aircraft was last reported and is refused when there is no such place. The
 * later tests check the limits on aircraft, track points and outcomes.
 */
#include "mapper/Map_scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "draw/Painter.h"
#include "mapper/Map.h"
#include "xml/XmlNode.h"

namespace {

// Shared input of the scene tests. Aircraft 1 ends at (500, 400), about 187 m from the tower, and
// aircraft 2 at (-600, 700), inside the search area, so their events fall near the identify and
// search goals. The title and the camp's name hold characters that matter to XML.
Map::picture example() {
    const Mission::waypoint tower{"tower", 320, 450}, camp{"camp & <co>", 400, -800};
    const Mission::waypoint sw{"sw", -900, 500}, se{"se", -300, 500}, ne{"ne", -300, 900}, nw{"nw", -900, 900};
    Map::recorder r(
        {"Mission \"example\"",
         {tower, camp, sw, se, ne, nw},
         {Mission::Identify{tower, 0.9, 10}, Mission::Search{sw, se, ne, nw, 0.6, 40}, Mission::Drop{camp, 0.85, 25}},
         {},
         {}});
    // Steps of 64 m here and 92 m below are well over the metre under which a move is skipped, so
    // each track keeps its 11 points.
    for (int i = 0; i <= 10; ++i)
        r.position("1", {i * 50.0, i * 40.0});
    for (int i = 0; i <= 10; ++i)
        r.position("2", {-i * 60.0, i * 70.0});
    // The repeat falls on the same spot and is counted on the first marker, so these four events
    // give three outcomes.
    r.event("1", "SUCCESS");
    r.event("1", "SUCCESS");
    r.event("2", "TIMEOUT");
    r.event("2", "LANDED");
    return r.current();
}

// One row: outcomes put straight into the picture, and the state expected of the goals in the
// order the mission lists them.
struct state_case {
    const char* what;
    std::vector<std::pair<const char*, Local_frame::point>> outcomes;  ///< event, where
    Draw::goal_state identify, search, drop;
};

// A goal at a point takes an outcome 94 m away, (400, 500) against (320, 450), and ignores one at
// 250 m. The search is measured from its area and not from its centre: (-250, 950) is 71 m from
// the corner (-300, 900) and counts, though it is 430 m from the centre. Where two outcomes are
// near the same goal, the later one decides.
TEST(MapScene, AGoalsStateComesFromTheLastOutcomeNearIt) {
    using S = Draw::goal_state;
    // identify at tower (320, 450), search over (-900..-300, 500..900), drop at camp (400, -800)
    const state_case cases[] = {
        {"nothing reported", {}, S::waiting, S::waiting, S::waiting},
        {"a success by the tower", {{"SUCCESS", {400, 500}}}, S::served, S::waiting, S::waiting},
        {"a success too far", {{"SUCCESS", {320, 700}}}, S::waiting, S::waiting, S::waiting},
        {"inside the search area", {{"SUCCESS", {-600, 700}}}, S::waiting, S::served, S::waiting},
        {"beside the search area", {{"TIMEOUT", {-250, 950}}}, S::waiting, S::timed_out, S::waiting},
        {"a timeout then a success",
         {{"TIMEOUT", {400, -800}}, {"SUCCESS", {410, -790}}},
         S::waiting,
         S::waiting,
         S::served},
        {"a success then a timeout",
         {{"SUCCESS", {400, -800}}, {"TIMEOUT", {390, -800}}},
         S::waiting,
         S::waiting,
         S::timed_out},
        {"landing says nothing of goals", {{"LANDED", {400, -800}}}, S::waiting, S::waiting, S::waiting},
    };
    for (const state_case& c : cases) {
        // A new picture for each row, filled by hand: the recorder would need positions first and
        // could merge repeats, and outcomes left from example() would change the states.
        Map::picture p = example();
        p.outcomes.clear();
        for (const auto& [event, at] : c.outcomes)
            p.outcomes.push_back({"1", event, at, 1});
        const Draw::scene s = Map::scene_of(p);
        ASSERT_EQ(s.goals.size(), 3u);
        EXPECT_EQ(s.goals[0].state, c.identify) << c.what;
        EXPECT_EQ(s.goals[1].state, c.search) << c.what;
        EXPECT_EQ(s.goals[2].state, c.drop) << c.what;
    }
}

// Headings are measured clockwise from north, so east is the first argument of atan2. Aircraft 1
// gives about 51.3 degrees; aircraft 2, going west of north, gives about -40.6 and not 319.4.
TEST(MapScene, TracksOutcomesAndNamesAreCarriedOver) {
    const Map::picture p = example();
    const Draw::scene s = Map::scene_of(p);
    EXPECT_EQ(s.title, p.title);
    EXPECT_EQ(s.origin_label, "ref 43.4624N 1.2727E");
    EXPECT_EQ(s.waypoints, p.waypoints);
    ASSERT_EQ(s.aircraft.size(), 2u);
    EXPECT_EQ(s.aircraft[0].id, "1");
    EXPECT_EQ(s.aircraft[0].track.size(), 11u);
    EXPECT_EQ(s.aircraft[0].at, (Draw::point{500, 400}));
    // Aircraft 1 flew north-east (50 east, 40 north a step), aircraft 2 north-west.
    EXPECT_NEAR(s.aircraft[0].heading_deg, std::atan2(50, 40) * 180 / M_PI, 1e-9);
    EXPECT_NEAR(s.aircraft[1].heading_deg, -std::atan2(60, 70) * 180 / M_PI, 1e-9);
    ASSERT_EQ(s.outcomes.size(), 3u);
    EXPECT_EQ(s.outcomes[0].count, 2);
    EXPECT_EQ(s.outcomes[2].event, "LANDED");
}

// Parsing is itself a check, as a bare & or < from the camp's name would make the text ill-formed.
// Colours are looked for as text, so a change in how the percentages are printed fails here even
// if the drawing looks the same.
TEST(MapScene, TheSvgParsesAndHoldsTheTitleTheTracksAndTheOutcomes) {
    const std::string svg = Draw::document_of(Map::scene_of(example()), Draw::file_format::svg);
    const xml::Node root = xml::read_string(svg, false);
    EXPECT_EQ(root.tag(), "svg");
    const xml::Node* title = nullptr;
    for (const xml::Node& c : root.children())
        if (c.is_element() && c.tag() == "title")
            title = &c;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->children().at(0).text_content(), "Mission \"example\"");
    for (std::size_t n : {0, 1})
        EXPECT_NE(svg.find("stroke:rgb(" +
                           std::string(n == 0 ? "12.156863%,46.666667%,70.588235%" : "100%,49.803922%,5.490196%")),
                  std::string::npos);
    // The identify served by aircraft 1 (its success 180 m from the tower) in the served colour.
    EXPECT_NE(svg.find("fill:rgb(18.039216%,49.019608%,19.607843%)"), std::string::npos);
}

// The move to (0.5, 0.5) is 0.71 m long and adds no point. READY and FLYING leave no marker even
// when a position is known, and aircraft 3 gets a track from a single report.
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

// A marker stays where its first event was: the second SUCCESS, 100 m on, raises the count to 2
// and leaves the marker at (0, 0). The one at (400, 0) is too far from it and starts another.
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
    EXPECT_EQ(o[0].at, (Local_frame::point{0, 0}));
    EXPECT_EQ(o[1].count, 1);
    EXPECT_EQ(o[2].id, "1");
    EXPECT_EQ(o[4].event, "SUCCESS");
}

TEST(Map, LandedIsPlacedWhereTheAircraftReachedTheGround) {
    // The environment reports LANDED when the landing is ordered; the
    // aircraft then flies to its touchdown point and comes down.
    Map::recorder r({});
    r.position("1", {0, 0}, 60);
    r.position("2", {500, 0}, 60);
    EXPECT_TRUE(r.event("1", "LANDED"));
    EXPECT_TRUE(r.event("2", "LANDED"));
    r.position("1", {-100, 0}, 30);
    r.position("1", {-110, -50}, 0.5, 9);  // down, still rolling: the marker follows
    r.position("1", {-120, -60}, 0, 0);    // at rest on the ground: landed here
    r.position("1", {-121, -61}, 0);       // later reports move it no more
    r.position("2", {600, 0}, 40);
    // The call returns false and still has an effect: it lets go of the LANDED marker of aircraft
    // 2, which stays at (600, 0) and does not follow to (700, 0).
    EXPECT_FALSE(r.event("2", "FLYING"));  // up again before touching down (no marker of its own)
    r.position("2", {700, 0}, 60);
    r.position("3", {9, 9}, 0);  // another aircraft
    const std::vector<Map::outcome>& o = r.current().outcomes;
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].at, (Local_frame::point{-120, -60}));
    EXPECT_EQ(o[1].at, (Local_frame::point{600, 0}));
}

}  // namespace

namespace {

// The ids given to the recorder have their places kept, even when a hundred others report first.
// Three others fit, so the tracks are fake0, fake1, fake2, 1 and 2, in order of arrival, and index
// 3 is aircraft 1.
TEST(MapBounds, TheMissionsAircraftAndABoundedNumberOfOthersAreTracked) {
    Map::recorder r({}, {"1", "2"}, 3);
    for (int i = 0; i < 100; ++i)
        r.position("fake" + std::to_string(i), {0, 0});
    EXPECT_TRUE(r.position("1", {0, 0}));
    EXPECT_TRUE(r.position("2", {0, 0}));
    EXPECT_TRUE(r.position("fake0", {5, 0}));  // one of the first three others
    EXPECT_FALSE(r.position("fake3", {5, 0}));
    EXPECT_FALSE(r.event("fake3", "SUCCESS"));
    ASSERT_EQ(r.current().tracks.size(), 5u);
    EXPECT_EQ(r.current().tracks[3].id, "1");
}

// Points 2 m apart are too far from each other to be skipped as tiny moves, so only thinning can
// bring the track under its cap. Thinning must keep both ends: the last point is 2 * 3 *
// track_cap, hence the factor 6.
TEST(MapBounds, ALongTrackKeepsItsShapeAtHalfTheDetail) {
    Map::recorder r({});
    for (std::size_t i = 0; i <= 3 * Map::track_cap; ++i)
        r.position("1", {static_cast<double>(i) * 2, 0});
    const std::vector<Local_frame::point>& points = r.current().tracks[0].points;
    EXPECT_LE(points.size(), Map::track_cap);
    EXPECT_GE(points.size(), Map::track_cap / 2);
    EXPECT_EQ(points.front(), (Local_frame::point{0, 0}));
    EXPECT_EQ(points.back(), (Local_frame::point{6.0 * static_cast<double>(Map::track_cap), 0}));
}

TEST(MapBounds, OutcomesStopAtTheirCap) {
    Map::recorder r({});
    std::size_t recorded = 0;
    for (std::size_t i = 0; i < Map::outcome_cap + 10; ++i) {
        // Moving 1000 m between events keeps them beyond the merging distance, so each one asks
        // for a marker of its own. Without the move they would be counted on one marker and the
        // cap would not be reached.
        r.position("1", {static_cast<double>(i) * 1000, 0});
        recorded += r.event("1", "SUCCESS");
    }
    EXPECT_EQ(recorded, Map::outcome_cap);
    EXPECT_EQ(r.current().outcomes.size(), Map::outcome_cap);
}

}  // namespace
