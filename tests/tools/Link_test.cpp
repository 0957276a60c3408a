/*
 * Checks the link between the ground and its aircraft: which byte stands for which message, how
 * payloads are built, read and refused, and what is reported or sent again. The codec tests load
 * the message dictionary through make_codec and mostly look ids up by name; values become bytes
 * through encode, forward or raw_payload and come back through decode, which is told the direction
 * of travel. The health and order tests need no codec: they take a map of aircraft and a clock
 * passed in as plain seconds, so nothing waits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "link/Link_codec.h"
#include "link/Link_health.h"
#include "link/Link_map.h"
#include "link/Link_orders.h"
#include "message/Binary.h"
#include "message/Dictionary.h"
#include "message/Framing.h"
#include "xml/XmlNode.h"

namespace {

using Link_codec::direction;
using Link_codec::refusal;
using Link_map::link_class;
using Vexo::Float;
using Vexo::Int;
using Vexo::Int32;
using Vexo::String;
using Vexo::Values;

// The file is read on the first call and the tree kept until the program ends, so the reference
// stays valid and later codecs cost no further reading.
const xml::Node& dictionary() {
    static const xml::Node tree = xml::read_file(SKORVANE_DATA "/src/conf/messages.xml");
    return tree;
}

// Two aircraft by default: one whose id is its own sender number, and one whose name says nothing
// about its number 7, so that mixing up the two kinds of id shows.
Link_codec::codec make_codec(std::vector<Link_map::aircraft> served = {{"1", 1}, {"SCOUT", 7}}) {
    return Link_codec::codec(Vexo::load_class(dictionary(), "ground"), Vexo::load_class(dictionary(), "telemetry"),
                             Link_map::map(std::move(served)));
}

long id_of(const Link_codec::codec& c, link_class of, const char* name) {
    return Vexo::message_of_name(c.tables(of), name).first;
}

// The fields stand in the order of the dictionary, and tests rely on it: block_time is changed by
// its index 3, and dist_to_wp is found as the last four bytes of the payload.
Values nav_status(const std::string& ac_id = "1") {
    return {{"ac_id", String{ac_id}},  {"cur_block", Int{4}},    {"cur_stage", Int{1}},
            {"block_time", Int32{12}}, {"stage_time", Int32{3}}, {"dist_to_wp", Float{151.25}}};
}

// Latitude and longitude are parameters so that a test can push one of them out of range and leave
// the rest right.
Values flight_param(double lat = 43.4624, double lon = 1.2727) {
    return {{"ac_id", String{"1"}}, {"lat", Float{lat}},      {"long", Float{lon}},
            {"alt", Float{50.0}},   {"course", Float{270.5}}, {"speed", Float{15.0}}};
}

/// The payload of a message from aircraft "1", written without the codec's
/// checks: what a damaged or hostile sender could send.
std::string raw_payload(const Link_codec::codec& c, link_class of, const char* name, const Values& v, int sender = 1) {
    std::string p = Vexo::payload_of_values(c.tables(of), id_of(c, of, name), sender, v);
    // Byte 0 is the sender and byte 1 the message id as it travels, which for telemetry is 128
    // higher than in the dictionary. The id must have a link id, or the optional dereferenced here
    // is empty.
    p[1] = static_cast<char>(*Link_map::link_id_of(of, id_of(c, of, name)));
    return p;
}

// ---- the mapping of aircraft, sender ids and classes

TEST(LinkMap, AnAircraftWearsItsNumberOrTheOneGiven) {
    struct row {
        const char* text;
        const char* ac_id;
        int sender;
    };
    // A bare number serves as both id and sender. Otherwise the last colon separates them: "a:b:9"
    // is aircraft "a:b" with sender 9. A number given wins over the id, as in "1:200", and 0 and
    // 255 are the ends of what one byte holds.
    for (const row& r : std::vector<row>{{"3", "3", 3},
                                         {"0", "0", 0},
                                         {"255", "255", 255},
                                         {"SCOUT:7", "SCOUT", 7},
                                         {"03:7", "03", 7},
                                         {"1:200", "1", 200},
                                         {"a:b:9", "a:b", 9}}) {
        const Link_map::aircraft a = Link_map::aircraft_of_string(r.text);
        EXPECT_EQ(a.ac_id, r.ac_id) << r.text;
        EXPECT_EQ(a.sender_id, r.sender) << r.text;
    }
}

TEST(LinkMap, AnIdThatIsNotItsOwnNumberNeedsOne) {
    struct row {
        const char* text;
        const char* error;
    };
    // "03" is refused alone because the number 3 is written back as "3", which is another id;
    // "03:7" settles it. The number after the colon is held to the same form, so "07" fails too.
    // The text of the error names the whole argument, so that a user can find it.
    for (const row& r : std::vector<row>{
             {"03", "aircraft '03' needs a sender id: write ID:NUMBER with NUMBER 0..255"},
             {"256", "aircraft '256' needs a sender id: write ID:NUMBER with NUMBER 0..255"},
             {"SCOUT", "aircraft 'SCOUT' needs a sender id: write ID:NUMBER with NUMBER 0..255"},
             {"", "aircraft '': an empty id"},
             {":4", "aircraft ':4': an empty id"},
             {"a b:4", "aircraft 'a b:4': an id is one word"},
             {"SCOUT:", "aircraft 'SCOUT:': sender id '' is not a number 0..255"},
             {"SCOUT:256", "aircraft 'SCOUT:256': sender id '256' is not a number 0..255"},
             {"SCOUT:07", "aircraft 'SCOUT:07': sender id '07' is not a number 0..255"},
             {"SCOUT:-1", "aircraft 'SCOUT:-1': sender id '-1' is not a number 0..255"},
         }) {
        try {
            Link_map::aircraft_of_string(r.text);
            ADD_FAILURE() << r.text << " accepted";
        } catch (const errors::InvalidArgument& e) {
            EXPECT_STREQ(e.what(), r.error);
        }
    }
}

TEST(LinkMap, ALinkRefusesNoAircraftAndAnyNameOrNumberTwice) {
    // A link that serves nobody is refused outright.
    EXPECT_THROW(Link_map::map({}), errors::InvalidArgument);
    try {
        const Link_map::map refused({{"1", 1}, {"1", 2}});
        ADD_FAILURE();
    } catch (const errors::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "aircraft '1' named twice");
    }
    try {
        // The ids differ as text, so this passes the check on names and must be caught by the one
        // on sender ids; otherwise a received sender byte could mean two aircraft.
        const Link_map::map refused({{"1", 1}, {"01", 1}});
        ADD_FAILURE();
    } catch (const errors::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "aircraft '1' and '01' both have sender id 1");
    }
    const Link_map::map m({{"1", 1}, {"SCOUT", 7}});
    EXPECT_EQ(m.by_sender(7)->ac_id, "SCOUT");
    // Unknown senders and ids give a null pointer, not an exception. Ids are compared as text, so
    // "01" does not find "1".
    EXPECT_EQ(m.by_sender(2), nullptr);
    EXPECT_EQ(m.by_ac_id("1")->sender_id, 1);
    EXPECT_EQ(m.by_ac_id("01"), nullptr);
}

TEST(LinkMap, TelemetryIdsTravelAbove128AndEveryLinkIdHasOneMeaning) {
    EXPECT_EQ(Link_map::link_id_of(link_class::ground, 1), 1);
    EXPECT_EQ(Link_map::link_id_of(link_class::telemetry, 1), 129);
    EXPECT_EQ(Link_map::link_id_of(link_class::ground, 127), 127);
    // One byte carries both classes, ground in 0..127 and telemetry in 128..255, so neither class
    // can use an id above 127.
    EXPECT_EQ(Link_map::link_id_of(link_class::ground, 128), std::nullopt);
    EXPECT_EQ(Link_map::link_id_of(link_class::telemetry, 128), std::nullopt);
    EXPECT_EQ(Link_map::link_id_of(link_class::telemetry, -1), std::nullopt);
    // Goes from byte to class and id and back: 130 becomes telemetry 2 and then 130 again. The
    // counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int id = 0; id < 256; ++id) {
        const Link_map::class_id c = Link_map::class_id_of(static_cast<std::uint8_t>(id));
        EXPECT_EQ(Link_map::link_id_of(c.of, c.id), id);
    }
}

TEST(LinkMap, OnlyTheForwardedMessagesOfGroundGoUp) {
    const Link_codec::codec c = make_codec();
    std::vector<std::string> up, down;
    // Sorts the whole dictionary by direction, ground class first, so a message added to it shows
    // up here and needs a decision on which way it goes.
    for (link_class of : {link_class::ground, link_class::telemetry})
        for (const auto& [id, m] : c.tables(of).messages)
            (Link_codec::way_of(of, m) == direction::up ? up : down).push_back(m.name);
    EXPECT_EQ(up, (std::vector<std::string>{"JUMP_TO_BLOCK", "MOVE_WAYPOINT"}));
    EXPECT_EQ(down, (std::vector<std::string>{"NAV_STATUS", "FLIGHT_PARAM", "DONE_ONCE"}));
    // Made by hand to show that belonging to the ground class is not enough: the link mode must be
    // Forwarded for a message to go up.
    Vexo::message_record broadcasted{"B", {}, Vexo::link_mode::Broadcasted};
    EXPECT_EQ(Link_codec::way_of(link_class::ground, broadcasted), direction::down);
}

// ---- payloads read

TEST(LinkDecode, TheReportsOfAnAircraftReadBackAsTheySaidThem) {
    const Link_codec::codec c = make_codec();
    const Link_map::aircraft& one = *c.aircraft().by_ac_id("1");
    for (const auto& [of, name, values] :
         std::vector<std::tuple<link_class, const char*, Values>>{{link_class::ground, "NAV_STATUS", nav_status()},
                                                                  {link_class::ground, "FLIGHT_PARAM", flight_param()},
                                                                  {link_class::telemetry, "DONE_ONCE", {}}}) {
        const Link_codec::encoded e = c.encode(of, id_of(c, of, name), one, values);
        // ASSERT and not EXPECT, because the payload is dereferenced next; the same holds for
        // d.good below.
        ASSERT_TRUE(e.payload) << name << ": " << e.error;
        const Link_codec::decoded d = c.decode(*e.payload, direction::down);
        ASSERT_TRUE(d.good) << name << ": " << d.detail;
        EXPECT_EQ(d.good->of, of);
        EXPECT_EQ(d.good->record->name, name);
        // Compares addresses: decode answers with the codec's own entry for the aircraft, which
        // therefore lives no longer than the codec.
        EXPECT_EQ(d.good->aircraft, &one);
        ASSERT_EQ(d.good->values.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Vexo::Value& sent = values[i].second;
            const Vexo::Value& read = d.good->values[i].second;
            // 151.25 survives the trip unchanged, but 43.4624 has no exact single precision form,
            // so the value sent is narrowed in the same way before comparing.
            if (sent.is<Float>())  // carried in single precision
                EXPECT_EQ(read.as<Float>().value, static_cast<double>(static_cast<float>(sent.as<Float>().value)));
            else
                EXPECT_EQ(read, sent) << name << " " << values[i].first;
        }
    }
    // DONE_ONCE is "telemetry" id 1, which travels as 129, from sender 1.
    const Link_codec::encoded done = c.encode(link_class::telemetry, 1, one, {});
    // 129 is 0x81. A message without fields is just these two bytes, the shortest payload there
    // is.
    EXPECT_EQ(*done.payload, std::string("\x01\x81", 2));
}

TEST(LinkDecode, TheSecondAircraftOfALinkIsToldByItsSenderId) {
    const Link_codec::codec c = make_codec();
    Values v = nav_status("SCOUT");
    // Sender byte 7 and the ac_id field both name SCOUT; decode looks the aircraft up by the byte
    // and wants the field to agree.
    const Link_codec::decoded d = c.decode(raw_payload(c, link_class::ground, "NAV_STATUS", v, 7), direction::down);
    ASSERT_TRUE(d.good) << d.detail;
    EXPECT_EQ(d.good->aircraft->ac_id, "SCOUT");
}

TEST(LinkDecode, APayloadThatIsNotWholeAndRightIsRefusedAndSaysWhy) {
    const Link_codec::codec c = make_codec();
    // A right payload from which several rows are made by one change each, so that the refusal can
    // be blamed on that change.
    const std::string good = raw_payload(c, link_class::ground, "NAV_STATUS", nav_status());
    // A quiet NaN in single precision, written over dist_to_wp as raw bytes in the machine's own
    // order.
    const std::uint32_t nan_bits = 0x7fc00000;
    std::string nan_distance = good;
    nan_distance.replace(nan_distance.size() - 4, 4, reinterpret_cast<const char*>(&nan_bits), 4);
    struct row {
        const char* what;
        std::string payload;
        direction towards;
        refusal why;
        const char* detail;
    };
    // The refusal tells the kind, the detail the exact cause. Link id 130 is telemetry 2, which
    // the dictionary lacks, and it is reported as it travelled. Cutting after three bytes leaves a
    // length that promises one character and no character. A byte too many is refused as well,
    // although all the fields were read.
    const std::vector<row> rows{
        {"empty", "", direction::down, refusal::short_payload, "payload of 0 bytes"},
        {"a sender alone", "\x01", direction::down, refusal::short_payload, "payload of 1 bytes"},
        {"unknown sender", "\x02" + good.substr(1), direction::down, refusal::unknown_sender, "sender id 2"},
        {"unknown ground id", std::string("\x01\x05", 2), direction::down, refusal::unknown_id, "message id 5"},
        {"unknown telemetry id", std::string("\x01\x82", 2), direction::down, refusal::unknown_id, "message id 130"},
        {"an order coming down",
         raw_payload(c, link_class::ground, "JUMP_TO_BLOCK", {{"ac_id", String{"1"}}, {"block_id", Int{3}}}),
         direction::down, refusal::wrong_way, "JUMP_TO_BLOCK does not travel this way"},
        {"a report going up", good, direction::up, refusal::wrong_way, "NAV_STATUS does not travel this way"},
        {"cut inside the string", good.substr(0, 3), direction::down, refusal::short_payload,
         "NAV_STATUS: Vexo.value_of_bin: payload too short"},
        {"cut inside the last float", good.substr(0, good.size() - 1), direction::down, refusal::short_payload,
         "NAV_STATUS: Vexo.value_of_bin: payload too short"},
        {"a byte after the last field", good + "x", direction::down, refusal::not_whole,
         "NAV_STATUS: 1 bytes after the last field"},
        {"another aircraft's id in ac_id", raw_payload(c, link_class::ground, "NAV_STATUS", nav_status("2")),
         direction::down, refusal::out_of_range, "NAV_STATUS: field ac_id: '2' from sender id 1 (aircraft 1)"},
        {"a distance that is not a number", nan_distance, direction::down, refusal::out_of_range,
         "NAV_STATUS: field dist_to_wp: not a finite number"},
        {"latitude beyond the pole", raw_payload(c, link_class::ground, "FLIGHT_PARAM", flight_param(91.5)),
         direction::down, refusal::out_of_range, "FLIGHT_PARAM: field lat: 91.5 outside -90..90"},
        {"longitude beyond the date line", raw_payload(c, link_class::ground, "FLIGHT_PARAM", flight_param(43, -181)),
         direction::down, refusal::out_of_range, "FLIGHT_PARAM: field long: -181 outside -180..180"},
    };
    for (const row& r : rows) {
        // Started anew for each row and ended by GetCapturedStderr, so that stray output is blamed
        // on the right payload. Telling the user is left to the caller.
        testing::internal::CaptureStderr();
        const Link_codec::decoded d = c.decode(r.payload, r.towards);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(d.good) << r.what;
        EXPECT_EQ(d.why, r.why) << r.what;
        EXPECT_EQ(d.detail, r.detail) << r.what;
        EXPECT_EQ(printed, "") << r.what << ": a refusal prints nothing of its own";
    }
}

TEST(LinkDecode, AUint32ThatWouldReadBackNegativeAndATextThatIsNotOneWordAreOutOfRange) {
    // "a b" is served here on purpose: the sender and the ac_id then agree, and what remains to
    // refuse is the space. aircraft_of_string would not accept such an id, so the map is given it
    // directly.
    const Link_codec::codec c = make_codec({{"1", 1}, {"a b", 2}});
    Values v = nav_status();
    v[3].second = Int32{-1};  // 0xFFFFFFFF on the line
    Link_codec::decoded d = c.decode(raw_payload(c, link_class::ground, "NAV_STATUS", v), direction::down);
    EXPECT_EQ(d.why, refusal::out_of_range);
    EXPECT_EQ(d.detail, "NAV_STATUS: field block_time: uint32 of 2^31 or more");
    d = c.decode(raw_payload(c, link_class::ground, "NAV_STATUS", nav_status("a b"), 2), direction::down);
    EXPECT_EQ(d.why, refusal::out_of_range);
    EXPECT_EQ(d.detail, "NAV_STATUS: field ac_id: 'a b' is not one word");
}

// ---- the forwarding rule and the messages that do not fit

TEST(LinkForward, OnlyForwardedMessagesForTheLinksAircraftGoDown) {
    const Link_codec::codec c = make_codec();
    using verdict = Link_codec::codec::forwarding::verdict;
    const long jump = id_of(c, link_class::ground, "JUMP_TO_BLOCK");
    const long move = id_of(c, link_class::ground, "MOVE_WAYPOINT");
    const long nav = id_of(c, link_class::ground, "NAV_STATUS");
    const Values move_values{{"ac_id", String{"SCOUT"}},
                             {"wp_id", Int{2}},
                             {"lat", Float{43.5}},
                             {"long", Float{1.25}},
                             {"alt", Float{50}}};
    struct row {
        const char* what;
        long id;
        Values values;
        verdict expected;
    };
    // Ignored is the answer to whatever is not this link's business: another aircraft, a report,
    // an unknown id, or a message that names no aircraft. None of these is an error, unlike the
    // refused lines of the next test.
    for (const row& r : std::vector<row>{
             {"jump for 1", jump, {{"ac_id", String{"1"}}, {"block_id", Int{3}}}, verdict::sent},
             {"move for SCOUT", move, move_values, verdict::sent},
             {"jump for another link's aircraft",
              jump,
              {{"ac_id", String{"2"}}, {"block_id", Int{3}}},
              verdict::ignored},
             {"jump for '01', not '1'", jump, {{"ac_id", String{"01"}}, {"block_id", Int{3}}}, verdict::ignored},
             {"a report of the ground class", nav, nav_status(), verdict::ignored},
             {"an unknown id", 99, {{"ac_id", String{"1"}}}, verdict::ignored},
             {"no ac_id", jump, {{"block_id", Int{3}}}, verdict::ignored},
         }) {
        const auto f = c.forward(r.id, r.values);
        EXPECT_EQ(f.what, r.expected) << r.what;
    }
    const auto f = c.forward(jump, {{"ac_id", String{"1"}}, {"block_id", Int{3}}});
    // Sender 1, message 3, a string of length 1, "1", then block 3. The literal is split because a
    // hex escape takes all the hex digits that follow, and "\x011" would be read as one character.
    EXPECT_EQ(f.payload, std::string("\x01\x03\x01"
                                     "1\x03",
                                     5));
    // What forward builds must be readable at the other end, where the payload arrives going up.
    const auto up = c.decode(f.payload, direction::up);
    ASSERT_TRUE(up.good) << up.detail;
    EXPECT_EQ(up.good->record->name, "JUMP_TO_BLOCK");
}

TEST(LinkForward, ALineThatDoesNotFitAPayloadIsRefusedNamingTheField) {
    const Link_codec::codec c = make_codec();
    using verdict = Link_codec::codec::forwarding::verdict;
    const long jump = id_of(c, link_class::ground, "JUMP_TO_BLOCK");
    const long move = id_of(c, link_class::ground, "MOVE_WAYPOINT");
    // Builds a right order and replaces the field of the given name. A name that matches no field
    // changes nothing, and the order would then be sent instead of refused.
    auto moving = [](const char* field, const Vexo::Value& v) {
        Values values{{"ac_id", String{"1"}},
                      {"wp_id", Int{2}},
                      {"lat", Float{43.5}},
                      {"long", Float{1.25}},
                      {"alt", Float{50}}};
        for (auto& [name, value] : values)
            if (name == field)
                value = v;
        return values;
    };
    struct row {
        long id;
        Values values;
        const char* error;
    };
    // The checks are on type as well as range: Float 3 would fit a byte, yet it is no integer.
    // 1e39 is a fine double but beyond the largest float, about 3.4e38.
    for (const row& r : std::vector<row>{
             {jump, {{"ac_id", String{"1"}}, {"block_id", Int{300}}}, "field block_id: 300 outside uint8 (0..255)"},
             {jump, {{"ac_id", String{"1"}}, {"block_id", Int{-1}}}, "field block_id: -1 outside uint8 (0..255)"},
             {jump, {{"ac_id", String{"1"}}, {"block_id", Float{3}}}, "field block_id: Vexo.sprint_value (uint8)"},
             {move, moving("wp_id", Int{256}), "field wp_id: 256 outside uint8 (0..255)"},
             {move, moving("lat", Float{1e39}), "field lat: 1e+39 does not fit a float"},
             {move, moving("alt", Float{std::numeric_limits<double>::infinity()}),
              "field alt: inf does not fit a float"},
         }) {
        const auto f = c.forward(r.id, r.values);
        EXPECT_EQ(f.what, verdict::refused) << r.error;
        EXPECT_EQ(f.error, r.error);
    }
}

TEST(LinkForward, AReportTooLongForAPacketIsRefused) {
    // Two bytes of header, 1 + 235 for the id, two one-byte fields and three of four bytes: 2 +
    // 236 + 2 + 12 = 252, one more than fits. An id one character shorter would pass.
    const std::string long_id(235, 'x');
    const Link_codec::codec c = make_codec({{long_id, 1}});
    Values v = nav_status(long_id);
    const Link_codec::encoded e = c.encode(link_class::ground, 1, *c.aircraft().by_sender(1), v);
    EXPECT_FALSE(e.payload);
    EXPECT_EQ(e.error, "a payload of 252 bytes, more than a packet holds (251)");
}

// ---- health

TEST(LinkHealth, AnAircraftUnheardFor3SecondsIsSaidSilentOnceThenHeardAgain) {
    const Link_map::map m({{"1", 1}, {"2", 2}});
    // The second argument is the start time, from which an aircraft not yet heard is counted.
    Link_health::health h(m, 100.0);
    // The first packet ever is no return from silence, so there is nothing to say.
    EXPECT_FALSE(h.good(*m.by_ac_id("1"), 28, 100.5));
    EXPECT_TRUE(h.silences(102.9, {}).empty());
    // Aircraft 2 was never heard: silent 3 s after the start.
    EXPECT_EQ(h.silences(103.0, {100, 2, 60}),
              (std::vector<std::string>{"aircraft 2 silent for 3.0 s: 2 bad checksums, 60 bytes "
                                        "skipped on the line since it was last heard"}));
    // Aircraft 1 was last heard at 100.5, so its limit passed at 103.5. Aircraft 2 is still silent
    // but is not named again.
    EXPECT_EQ(h.silences(103.6, {100, 5, 90}),
              (std::vector<std::string>{"aircraft 1 silent for 3.0 s: 5 bad checksums, 90 bytes "
                                        "skipped on the line since it was last heard"}));
    EXPECT_TRUE(h.silences(110.0, {}).empty()) << "said once";
    // Counted from the last good packet, 110.5 - 100.5, not from the moment the silence was
    // announced. The next packet is ordinary again and says nothing.
    EXPECT_EQ(h.good(*m.by_ac_id("1"), 28, 110.5), "aircraft 1 heard again after 10.0 s");
    EXPECT_FALSE(h.good(*m.by_ac_id("1"), 28, 110.75));
    EXPECT_TRUE(h.silences(111.0, {}).empty());
}

TEST(LinkHealth, TheReportCountsPerAircraftAndForTheLine) {
    const Link_map::map m({{"1", 1}, {"SCOUT", 7}});
    Link_health::health h(m, 0.0);
    for (int i = 0; i < 40; ++i)
        h.good(*m.by_ac_id("1"), 25, 1.0 + i * 0.25);
    h.refused(m.by_ac_id("1"), refusal::short_payload);
    h.refused(m.by_ac_id("1"), refusal::out_of_range);
    h.refused(m.by_ac_id("1"), refusal::out_of_range);
    // With no aircraft to charge it to, an unknown sender is counted for the line, in the first
    // row of the report.
    h.refused(nullptr, refusal::unknown_sender);
    const std::vector<std::string> r = h.report(20.0, {5000, 3, 120});
    ASSERT_EQ(r.size(), 3u);
    // The rate covers the ten seconds before the report, from 10.0 to 20.0 s: packets at 10.0,
    // 10.25, 10.5 and 10.75 s make 100 bytes, hence 10 bytes/s. The last one is 9.25 s old and is
    // printed as 9.2. Reasons for refusal with a count of zero are left out.
    EXPECT_EQ(r[0], "line: 5000 bytes read, 3 bad checksums, 120 bytes skipped, 1 unknown sender");
    // 40 packets of 25 bytes from 1.0 to 10.75 s: the last 10 s hold 4 of them.
    EXPECT_EQ(r[1],
              "aircraft 1 (sender id 1): 40 good packets, 1000 bytes, 10 bytes/s, last good 9.2 s ago, "
              "refused: 1 short payload, 2 out of range");
    EXPECT_EQ(r[2], "aircraft SCOUT (sender id 7): 0 good packets, 0 bytes, 0 bytes/s, never heard");
}

TEST(LinkHealth, TroubleOfOneKindIsToldAtMostOnceASecond) {
    Link_health::throttle t;
    EXPECT_EQ(t.line(0, "bad", 10.0), "bad");
    EXPECT_EQ(t.line(0, "bad", 10.5), std::nullopt);
    EXPECT_EQ(t.line(1, "other", 10.5), "other") << "each kind has its own second";
    EXPECT_EQ(t.line(0, "bad", 10.9), std::nullopt);
    // A full second after the line told at 10.0, so this one passes and accounts for the two held
    // back at 10.5 and 10.9. The count then starts from zero, which is why the line at 12.5 has no
    // addition.
    EXPECT_EQ(t.line(0, "bad again", 11.0), "bad again (2 more like it)");
    EXPECT_EQ(t.line(0, "bad", 12.5), "bad");
}

// ---- orders kept until the aircraft shows it has them

TEST(LinkOrders, AJumpNotConfirmedGoesAgainWithItsWaypointsUntilGivenUp) {
    const Link_map::map m({{"1", 1}, {"2", 2}});
    Link_orders::book b(m);
    const Link_map::aircraft& one = *m.by_ac_id("1");
    // Waypoints moved before a jump are collected and become part of its group, because the jump
    // may depend on them; they go again in the order they were given, ahead of the jump.
    b.moved(one, "wp1");
    b.moved(one, "wp2");
    b.jumped(one, 6, "jump6", 10.0);
    EXPECT_TRUE(b.due(10.9, {false, false}).empty()) << "1 s to confirm";
    // The flags say which aircraft are silent, in the order of the map.
    auto d = b.due(11.0, {false, false});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].aircraft->ac_id, "1");
    EXPECT_EQ(d[0].payloads, (std::vector<std::string>{"wp1", "wp2", "jump6"}));
    // The first sending, made by the caller, counts as number 1.
    EXPECT_EQ(d[0].send, 2);
    EXPECT_TRUE(b.due(11.5, {false, false}).empty()) << "its clock starts again";
    for (int send = 3; send <= Link_orders::most_sends; ++send) {
        // One second between sendings from the jump at 10.0: number 3 is due at 12.0, number 4 at
        // 13.0.
        d = b.due(10.0 + send - 1, {false, false});
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].send, send);
    }
    // Giving up is told once, with nothing to send, and the group is forgotten, so the call at
    // 30.0 finds nothing.
    d = b.due(20.0, {false, false});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].given_up);
    EXPECT_TRUE(d[0].payloads.empty());
    EXPECT_TRUE(b.due(30.0, {false, false}).empty());
}

TEST(LinkOrders, ANavStatusOfTheBlockConfirmsAndASilentAircraftWaits) {
    const Link_map::map m({{"1", 1}, {"2", 2}});
    Link_orders::book b(m);
    const Link_map::aircraft &one = *m.by_ac_id("1"), &two = *m.by_ac_id("2");
    b.jumped(one, 6, "jump6", 0.0);
    b.jumped(two, 3, "jump3", 0.0);
    // A status from before the jump took effect still names the old block and must not count as
    // confirmation.
    b.heard_block(one, 5);  // not yet
    b.heard_block(two, 3);
    auto d = b.due(1.0, {false, false});
    // Only aircraft 1 is left: the jump of aircraft 2 was confirmed by its own block number, and
    // each aircraft has its own group.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].aircraft->ac_id, "1");
    b.heard_block(one, 6);
    EXPECT_TRUE(b.due(5.0, {false, false}).empty());

    // Silent: waits, untried, however long; heard again, it goes.
    b.jumped(one, 7, "jump7", 10.0);
    for (double t = 11; t < 30; t += 1)
        EXPECT_TRUE(b.due(t, {true, false}).empty());
    d = b.due(30.0, {false, false});
    ASSERT_EQ(d.size(), 1u);
    // Number 2 after twenty seconds: the calls made during the silence used up none of the
    // sendings, or the order would be given up before the aircraft could hear it.
    EXPECT_EQ(d[0].send, 2);
    EXPECT_EQ(d[0].payloads, (std::vector<std::string>{"jump7"}));
}

TEST(LinkOrders, ANewGroupReplacesTheOneWaitingAndLoneWaypointsAreNotKept) {
    const Link_map::map m({{"1", 1}});
    Link_orders::book b(m);
    const Link_map::aircraft& one = *m.by_ac_id("1");
    b.moved(one, "old wp");
    b.jumped(one, 6, "jump6", 0.0);
    b.moved(one, "new wp");
    // Taking element 0 at once needs the group to be due, which it is 1.5 s after the jump.
    EXPECT_EQ(b.due(1.5, {false})[0].payloads, (std::vector<std::string>{"old wp", "jump6"}))
        << "waypoints not yet followed by a jump are not part of the waiting group";
    b.jumped(one, 9, "jump9", 2.0);
    // Block 6 is no longer awaited, so hearing of it must not clear the group for block 9.
    b.heard_block(one, 6);  // the old jump's block: too late, replaced
    const auto d = b.due(3.0, {false});
    ASSERT_EQ(d.size(), 1u);
    // The waypoint collected since the first jump goes with the second; "old wp" left with the
    // group it belonged to.
    EXPECT_EQ(d[0].payloads, (std::vector<std::string>{"new wp", "jump9"}));
}

}  // namespace
