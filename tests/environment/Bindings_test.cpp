/*
 * Checks the path from a line on the bus to what the program logs and sends. A peer sends text on
 * an in-process hub; the bound subscription parses it and runs its handler against the bench's
 * registry, and the recording outbox keeps log lines and messages in one ordered journal. A
 * failure on the way is expected as one line on the error stream, and a later line must still be
 * handled.
 */
#include "environment/Bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Recorder.h"
#include "ivy/Bus.h"
#include "message/MessageClass.h"
#include "xml/XmlNode.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

/// The program's subscriptions on an in-process bus, with the bench's
/// registry and recorder; `peer` plays the planner, the ground station and
/// the aircraft.
struct subscribed {
    // Members are built in the order they are declared, which matters here: complaints needs err,
    // the buses need the hub, and the message classes need the dictionary and the program bus.
    recorder::bench b;
    std::ostringstream err;
    Complaints::limiter complaints{"environment", err};
    ivy::LocalHub hub;
    ivy::LocalBus program{hub, "env_task"};
    ivy::LocalBus peer{hub, "peer"};
    xml::Node dictionary = xml::read_file(SKORVANE_DATA_SRC "/conf/messages.xml");
    Vexo::MessageClass plan = Vexo::message_class_of_xml(dictionary, "PLAN", program);
    Vexo::MessageClass ground = Vexo::message_class_of_xml(dictionary, "ground", program);
    Vexo::MessageClass telemetry = Vexo::message_class_of_xml(dictionary, "telemetry", program);

    subscribed() {
        Bindings::bind_all(
            [this](std::string_view name) -> Vexo::MessageClass& {
                if (name == "PLAN")
                    return plan;
                if (name == "ground")
                    return ground;
                // Names other than PLAN and ground get the telemetry class.
                return telemetry;
            },
            b.context, complaints);
    }
};

struct line_case {
    const char* line;  // as the peer sends it: sender, message, fields
    std::vector<std::string> journal;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.line; }

class ALineReachesItsHandler : public testing::TestWithParam<line_case> {};

TEST_P(ALineReachesItsHandler, AndOnlyThatOne) {
    subscribed s;
    s.peer.send(GetParam().line);
    // The journal is compared in order, so for SCAN, DROP and EIGHT both waypoint moves have to
    // come before the jump to the block.
    EXPECT_THAT(s.b.outbox.journal(), ElementsAreArray(GetParam().journal));
    EXPECT_EQ(s.err.str(), "");
}

// The bench's aircraft have the blocks init 0, kill 1, takeoff 2, scan 6
// (Recorder.h); a NAV_STATUS is: ac_id cur_block cur_stage block_time
// stage_time dist_to_wp.
const line_case kLines[] = {
    {"planner TOFF 2", {"log recieves TOFF(2)", "send ground JUMP_TO_BLOCK"}},
    {"planner SCAN 1 0 0 200 100 50",
     {"log recieves SCAN(1, (0,0), (200,100))", "send ground MOVE_WAYPOINT", "send ground MOVE_WAYPOINT",
      "send ground JUMP_TO_BLOCK"}},
    {"planner DROP 1 100 -50 80",
     {"log recieves DROP(1, (100,-50))", "send ground MOVE_WAYPOINT", "send ground MOVE_WAYPOINT",
      "send ground JUMP_TO_BLOCK"}},
    {"planner EIGHT 3 0 0 120",
     {"log recieves EIGHT(3, (0,0))", "send ground MOVE_WAYPOINT", "send ground MOVE_WAYPOINT",
      "send ground JUMP_TO_BLOCK"}},
    {"planner LAND 1", {"send ground JUMP_TO_BLOCK", "log sends LANDED(1)", "send PLAN EVENT"}},
    {"gcs NAV_STATUS 1 1 0 12 3 4.5", {"log sends READY(1)", "send PLAN EVENT"}},
    {"gcs FLIGHT_PARAM 1 43.4624 1.2727 60.0 20.0 15.0", {}},
    {"5 DONE_ONCE", {"log recieves DONE_ONCE(5)"}},
    // Messages of the classes that the program does not take.
    {"env_task EVENT 1 READY", {}},
    {"planner MOVE_WAYPOINT 1 1 43.4624 1.2727 50", {}},
};
INSTANTIATE_TEST_SUITE_P(Lines, ALineReachesItsHandler, testing::ValuesIn(kLines));

TEST(Bindings, AFailingHandlerPrintsOneLineAndTheNextLineIsServed) {
    subscribed s;
    s.peer.send("planner DROP 9 1 2 3");
    EXPECT_EQ(s.err.str(), "environment: DROP: Not_found: aircraft '9' is not registered\n");
    // The handler logs the request before it looks the aircraft up, so the failed call still
    // leaves a log line, but no message.
    EXPECT_THAT(s.b.outbox.journal(), ElementsAre("log recieves DROP(9, (1,2))"));

    s.err.str("");
    s.peer.send("planner TOFF 1");
    EXPECT_EQ(s.err.str(), "");
    EXPECT_EQ(s.b.outbox.messages.size(), 1u);
}

TEST(Bindings, AnEmptyValuesListFailsAsAMissingField) {
    recorder::bench b;
    std::ostringstream err;
    Complaints::limiter complaints{"environment", err};
    // Calls the handler directly with no values, since a line with too few fields would be stopped
    // at parsing and not reach it.
    for (const Bindings::subscription& s : Bindings::subscriptions()) {
        if (s.message_name != "NAV_STATUS")
            continue;
        Bindings::safe_call(s, b.context, ivy::Peer{}, "g", {}, complaints);
    }
    EXPECT_EQ(err.str(), "environment: NAV_STATUS: Failure: Attribute 'ac_id' not found in ''\n");
}

TEST(Bindings, ALineThatCannotBeReadIsOneLineSayingWhyAndRunsNoHandler) {
    struct row {
        const char* line;
        std::string complaint;
    };
    const row rows[] = {
        {"planner DROP 1 12x 3 4", "environment: DROP: cannot read 'DROP 1 12x 3 4': int_of_string"},
        {"planner TOFF",
         "environment: TOFF: cannot read 'TOFF': Vexo.values_of_string: incorrect number of fields in "
         "'TOFF'"},
        {"planner TOFF \x1b[2J x",
         "environment: TOFF: cannot read 'TOFF \\x1b[2J x': Vexo.values_of_string: "
         "incorrect number of fields in 'TOFF \\x1b[2J x'"},
    };
    for (const row& r : rows) {
        // A fresh program for each row, so that neither the error text nor the journal carries
        // over.
        subscribed s;
        s.peer.send(r.line);
        EXPECT_EQ(s.err.str(), r.complaint + "\n") << r.line;
        EXPECT_THAT(s.b.outbox.journal(), ElementsAre()) << r.line;
    }
}

TEST(Bindings, WhatAPeerSendsIsShownEscapedAndCutToALine) {
    subscribed s;
    s.peer.send("planner TOFF \x1b[2J" + std::string(1000, 'x'));
    const std::string err = s.err.str();
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    // The aircraft name is over 1000 characters, so the message must be cut, and the escape byte
    // has to appear as four printable characters.
    EXPECT_NE(err.find("environment: TOFF: Not_found: aircraft '\\x1b[2Jxxx"), std::string::npos) << err;
    EXPECT_NE(err.find("... (10"), std::string::npos) << err;
    EXPECT_LT(err.size(), 300u) << err;
}

TEST(Bindings, LogLinesCarryTheTimeAndTheTag) {
    subscribed s;
    s.peer.send("p TOFF 2");
    // The recorder strips the time and tag from its journal, so the raw log is matched here.
    EXPECT_TRUE(
        std::regex_match(s.b.log.str(), std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[env\\] recieves TOFF\\(2\\)\n")))
        << s.b.log.str();
}

}  // namespace
