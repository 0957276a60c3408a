/*
 * Checks that typed messages are sent, received, requested and answered as text lines on an ivy
 * bus through Vexo::MessageClass. A line holds the sender, the message name and the field values.
 * A request has an id between sender and name, and its answer starts with that id. On the
 * in-process LocalBus, delivery happens inside the send call, so results can be checked right
 * after it and handlers can nest. TwoAgents takes the main path again with real agents and has to
 * run a GLib loop until the calls arrive.
 */
#include "message/MessageClass.h"
#include "PrivatePort.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ivy/Agent.h"
#include "ivy/Bus.h"
#include "ivy/Regex.h"
#include "message/Dictionary.h"
#include "xml/XmlNode.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::ThrowsMessage;
using Vexo::Float;
using Vexo::Int;
using Vexo::Int32;
using Vexo::String;
using Vexo::Values;

// Parsed once and shared by the tests. Several entries are there to be confused: NAV exists in two
// classes with different ids, NAV is the beginning of NAV_STATUS, and N.V holds a character with a
// meaning in regular expressions. WP has its request message WP_REQ, while LONELY has none.
const xml::Node& dictionary() {
    static const xml::Node tree = xml::read_string(R"(<protocol>
      <class name="other"><message name="NAV" id="1"/></class>
      <class name="test">
        <message name="NAV_STATUS" id="1">
          <field name="ac_id" type="string"/>
          <field name="cur_block" type="uint8"/>
          <field name="block_time" type="uint32"/>
          <field name="dist_to_wp" type="float" format="%.1f"/>
        </message>
        <message name="NAV" id="2">
          <field name="ac_id" type="string"/>
        </message>
        <message name="PING" id="3"/>
        <message name="WP_REQ" id="4">
          <field name="ac_id" type="string"/>
          <field name="wp" type="uint8"/>
        </message>
        <message name="WP" id="5">
          <field name="ac_id" type="string"/>
          <field name="wp" type="uint8"/>
          <field name="alt" type="float" format="%.2f"/>
        </message>
        <message name="LONELY" id="6">
          <field name="ac_id" type="string"/>
        </message>
        <message name="N.V" id="7"/>
      </class></protocol>)",
                                                   false);
    return tree;
}

/// One received call of a handler.
struct call {
    std::string sender;
    Values values;
    // Lets ElementsAre compare a whole call, sender and values together.
    bool operator==(const call&) const = default;
};

// GoogleTest prints calls with this when an expectation fails, so a mismatch shows names and
// values instead of bytes.
std::ostream& operator<<(std::ostream& out, const call& c) {
    out << c.sender << ":";
    for (const auto& [name, value] : c.values)
        out << " " << name << "=" << Vexo::string_of_value(value);
    return out;
}

/// The object under test on one LocalBus, and a raw agent on the same hub
/// that sends lines and records the lines it receives.
class OnLocalBus : public testing::Test {
protected:
    // The order of these members matters: both buses are built on the hub and messages on own, so
    // each is made after what it uses and destroyed before it.
    ivy::LocalHub hub;
    ivy::LocalBus own{hub, "own"};
    ivy::LocalBus raw{hub, "raw"};
    Vexo::MessageClass messages = Vexo::message_class_of_xml(dictionary(), "test", own);
    std::vector<call> calls;
    std::vector<std::string> seen;

    // The handler keeps a pointer to the fixture and appends to calls, so it must not run after
    // the fixture is gone.
    Vexo::Handler recorder() {
        return [this](const std::string& sender, const Values& values) { calls.push_back({sender, values}); };
    }
    /// Every line the raw agent receives from now on.
    void watch() {
        // Groups count from the first parenthesis, with no entry for the whole match; g[0] is the
        // full line only because the pattern encloses it. Lines that raw sends itself don't come
        // back to it, so seen holds what the other side sent.
        raw.bind("^(.*)$", [this](const ivy::Peer&, const std::vector<std::string>& g) { seen.push_back(g[0]); });
    }
    // A request id is the process id, an underscore and a running number. The tests expect the
    // first request of a fresh MessageClass to have number 1.
    static std::string request_id(int n) { return std::to_string(getpid()) + "_" + std::to_string(n); }
};

TEST_F(OnLocalBus, SendWritesEveryFieldWithDefaultsForTheMissingOnes) {
    watch();
    messages.message_send("env_task", "NAV_STATUS", {{"ac_id", String{"3"}}});
    // The fields are given out of order and come out in the order of the dictionary. The format
    // %.1f turns 12.25 into 12.2: the value is exact in binary, and a tie is rounded to the even
    // digit.
    messages.message_send("env_task", "NAV_STATUS", {{"dist_to_wp", Float{12.25}}, {"ac_id", String{"7"}}});
    messages.message_send("env_task", "PING", {});
    EXPECT_THAT(seen,
                ElementsAre("env_task NAV_STATUS 3 42 42 4.2", "env_task NAV_STATUS 7 42 42 12.2", "env_task PING"));
}

TEST_F(OnLocalBus, SendFailuresReachTheCallerAndSendNothing) {
    watch();
    EXPECT_THAT([&] { messages.message_send("env_task", "NAV_STAT", {}); },
                ThrowsMessage<Vexo::Unknown_msg_name>(R"(Vexo.Unknown_msg_name("NAV_STAT", "test"))"));
    EXPECT_THAT(
        [&] {
            // Field names are compared with their case, so AC_ID is not taken for ac_id. Raising
            // keeps a misspelt field from being sent silently as its default.
            messages.message_send("env_task", "NAV", {{"AC_ID", String{"1"}}});
        },
        ThrowsMessage<errors::InvalidArgument>("Vexo.string_of_message: unknown field 'AC_ID' in message 'NAV'"));
    // A value holding a line end would make a second line of its own.
    EXPECT_THAT(
        [&] {
            messages.message_send("env_task", "NAV", {{"ac_id", String{"1\nraw PING"}}});
        },
        ThrowsMessage<errors::InvalidArgument>(ivy::unframable_line_text));
    // Each failure is raised before a line goes out, so the raw agent has seen none, not even a
    // part of one.
    EXPECT_THAT(seen, IsEmpty());
}

TEST_F(OnLocalBus, BindWithoutSenderTakesTheFirstWord) {
    messages.message_bind(std::nullopt, "NAV", recorder());
    raw.send("planner NAV 3");
    // Several spaces between words count as one separator, both before the name and before the
    // values.
    raw.send("gcs   NAV   4");
    EXPECT_THAT(calls, ElementsAre(call{"planner", {{"ac_id", String{"3"}}}}, call{"gcs", {{"ac_id", String{"4"}}}}));
}

TEST_F(OnLocalBus, BindWithSenderReceivesThatSenderOnly) {
    // The other senders cover a different name, one that merely begins with planner and one that
    // ends with it, so the expression has to be bound to the whole first word.
    messages.message_bind("planner", "NAV", recorder());
    raw.send("gcs NAV 1");
    raw.send("planner2 NAV 2");
    raw.send("planner NAV 3");
    raw.send("xplanner NAV 4");
    EXPECT_THAT(calls, ElementsAre(call{"planner", {{"ac_id", String{"3"}}}}));
}

TEST_F(OnLocalBus, UnreadableTextReachesTheHandlerWithNoValuesAndOneErrorLine) {
    struct unreadable {
        const char* line;
        const char* error;
    };
    // One case for each way to fail: a field too many, text where an integer belongs, and text
    // where a float belongs. The sender is still known in all three, so the handler gets it along
    // with an empty list.
    const unreadable cases[] = {
        {"gcs NAV 3 4", "Vexo.values_of_string: incorrect number of fields in 'NAV 3 4'\n"},
        {"gcs NAV_STATUS 3 x 1 2.0", "Vexo.int_of_string: x\n"},
        {"gcs NAV_STATUS 3 1 1 far", "float_of_string\n"},
    };
    messages.message_bind(std::nullopt, "NAV", recorder());
    messages.message_bind(std::nullopt, "NAV_STATUS", recorder());
    for (const unreadable& c : cases) {
        SCOPED_TRACE(c.line);
        // Emptied for each case, so that the check below sees the one call made for this line.
        calls.clear();
        testing::internal::CaptureStderr();
        raw.send(c.line);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
        EXPECT_THAT(calls, ElementsAre(call{"gcs", {}}));
    }
}

TEST_F(OnLocalBus, BindFromHandsThePeerAndTheUnreadableTextInsteadOfPrinting) {
    std::vector<std::string> told;
    // With the second callback given, an unreadable line goes there and the first handler isn't
    // called for it, unlike message_bind, which prints the error and calls its handler with no
    // values. The peer is the agent on the bus, here raw, while the sender is the first word of
    // the line, here gcs; the two need not agree.
    messages.message_bind_from(
        std::nullopt, "NAV",
        [&](const ivy::Peer& from, const std::string& sender, const Values& values) {
            told.push_back("got " + from.name + " " + sender + " " + Vexo::string_assoc("ac_id", values));
        },
        [&](const ivy::Peer& from, const std::string& sender, std::string_view text, std::string_view error) {
            told.push_back("unreadable " + from.name + " " + sender + " '" + std::string(text) +
                           "': " + std::string(error));
        });
    testing::internal::CaptureStderr();
    raw.send("gcs NAV 3");
    raw.send("gcs NAV 3 4");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(told, ElementsAre("got raw gcs 3",
                                  "unreadable raw gcs 'NAV 3 4': Vexo.values_of_string: incorrect "
                                  "number of fields in 'NAV 3 4'"));
}

TEST_F(OnLocalBus, ThePrintedErrorIsEscapedAndCutToALine) {
    messages.message_bind(std::nullopt, "NAV", recorder());
    testing::internal::CaptureStderr();
    // The escape character and the long word make two fields where NAV has one, so the whole text
    // ends up in the error message. Printed as received, it could control the terminal and fill it
    // with 1000 characters.
    raw.send("gcs NAV \x1b[2J " + std::string(1000, 'x'));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(err.find("in 'NAV \\x1b[2J xxx"), std::string::npos) << err;
    // The text alone has over 1000 characters, so staying below 300 shows that it was cut.
    EXPECT_LT(err.size(), 300u) << err;
}

// A binding reads each line into the list it keeps: nothing of the last
// line, read or unreadable, may show in the next.
TEST_F(OnLocalBus, EachLineIsReadAfreshWhateverTheLastOne) {
    // Good and unreadable lines alternate on one binding. The bad ones stop at different points:
    // "4 x" after one field, "8 6 60 x" after three, and "6 4 40" has too few fields. A value left
    // behind by any of them would show in the next good line. The 40-character id followed by the
    // short "5" does the same for text that shrinks.
    messages.message_bind(std::nullopt, "NAV_STATUS", recorder());
    const std::string long_id(40, 'a');
    testing::internal::CaptureStderr();
    raw.send("gcs NAV_STATUS 3 1 10 2.5");
    raw.send("gcs NAV_STATUS 4 x 10 2.5");
    raw.send("gcs NAV_STATUS " + long_id + " 2 20 0.5");
    raw.send("gcs NAV_STATUS  5   3 30 1");
    raw.send("gcs NAV_STATUS 6 4 40");
    raw.send("gcs NAV_STATUS 7 5 50 3.5");
    raw.send("gcs NAV_STATUS 8 6 60 x");
    raw.send("gcs NAV_STATUS 9 7 70 4.5");
    raw.send("gcs NAV_STATUS 10 8 80 5.5");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Vexo.int_of_string: x\n"
              "Vexo.values_of_string: incorrect number of fields in 'NAV_STATUS 6 4 40'\n"
              "float_of_string\n");
    auto nav = [](const std::string& id, long block, std::int32_t time, double dist) {
        return Values{{"ac_id", String{id}},
                      {"cur_block", Int{block}},
                      {"block_time", Int32{time}},
                      {"dist_to_wp", Float{dist}}};
    };
    // The three unreadable lines still reach the handler, in their place in the order and with
    // empty values.
    EXPECT_THAT(calls,
                ElementsAre(call{"gcs", nav("3", 1, 10, 2.5)}, call{"gcs", {}}, call{"gcs", nav(long_id, 2, 20, 0.5)},
                            call{"gcs", nav("5", 3, 30, 1.0)}, call{"gcs", {}}, call{"gcs", nav("7", 5, 50, 3.5)},
                            call{"gcs", {}}, call{"gcs", nav("9", 7, 70, 4.5)}, call{"gcs", nav("10", 8, 80, 5.5)}));
}

// On an in-process bus delivery nests: a handler's send can bring the same
// binding's handler back before the first call returns, and a send made
// while our own line is being delivered. Neither may disturb the other.
TEST_F(OnLocalBus, NestedDeliveryAndSendLeaveTheOuterCallIntact) {
    watch();
    int depth = 0;
    std::vector<std::string> order;
    messages.message_bind(std::nullopt, "NAV", [&](const std::string& sender, const Values& values) {
        // The copy is needed because values refers to the list the binding reads into, and the
        // nested call below runs the same binding again. The comparison at the end of the handler
        // would mean nothing against a reference.
        const Values at_entry = values;  // NOLINT(performance-unnecessary-copy-initialization): the values now
        order.push_back(sender + " " + Vexo::string_assoc("ac_id", values));
        // The first call sends PING, which raw answers with "raw NAV 9" before that send returns.
        // This brings the handler back at depth 2, where it sends NAV 10. Own lines aren't
        // delivered back to own, so no third call follows and the recursion ends there.
        if (++depth == 1)
            messages.message_send("own", "PING", {});  // raw answers with "raw NAV 9"
        else
            messages.message_send("own", "NAV", {{"ac_id", String{"10"}}});  // while "own PING" is delivered
        EXPECT_EQ(values, at_entry);
    });
    raw.bind("^own PING$", [&](const ivy::Peer&, const std::vector<std::string>&) { raw.send("raw NAV 9"); });
    raw.send("gcs NAV 3");
    // Each call notes itself before it sends, so the outer one comes first although it finishes
    // last.
    EXPECT_THAT(order, ElementsAre("gcs 3", "raw 9"));
    EXPECT_THAT(seen, ElementsAre("own PING", "own NAV 10"));
}

TEST_F(OnLocalBus, NameMatchesAsAWholeWord) {
    messages.message_bind(std::nullopt, "NAV", recorder());
    messages.message_bind(std::nullopt, "PING", recorder());
    // NAV_STATUS begins with NAV and PINGS with PING, so a match on the beginning of the word
    // would give four calls instead of two.
    raw.send("gcs NAV_STATUS 3 1 1 2.0");
    raw.send("gcs PINGS");
    raw.send("gcs PING");
    raw.send("gcs NAV 5");
    EXPECT_THAT(calls, ElementsAre(call{"gcs", {}}, call{"gcs", {{"ac_id", String{"5"}}}}));
}

TEST_F(OnLocalBus, NamesAndSendersMeanThemselvesInTheExpressions) {
    // An unquoted dot would match any character: "gcs NXV" would then be taken for N.V, and the
    // sender axb for a.b.
    messages.message_bind(std::nullopt, "N.V", recorder());
    messages.message_bind("a.b", "NAV", recorder());
    raw.send("gcs NXV");
    raw.send("axb NAV 1");
    raw.send("gcs N.V");
    raw.send("a.b NAV 2");
    EXPECT_THAT(calls, ElementsAre(call{"gcs", {}}, call{"a.b", {{"ac_id", String{"2"}}}}));
}

TEST(Quote, MatchesExactlyItsText) {
    // The texts hold characters with a meaning in regular expressions. "x\E.y" and "\Qz" matter if
    // quoting is done with \Q and \E, because an \E inside the text would end the quoted part
    // early.
    const std::string texts[] = {"NAV",  "N.V",       "a+b*", "x\\E.y",      "(a|b)",    "[^ ]", "$1^",
                                 "\\Qz", "tab\there", "{2}?", "caf\xc3\xa9", "#comment", "a b"};
    std::vector<std::string> groups;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const ivy::Regex exact("^" + Vexo::detail::quote(text) + "$");
        EXPECT_TRUE(exact.search(text, groups));
        // Parentheses in the text must not become groups: they would shift the numbers of the
        // groups that a binding's own expression reads.
        EXPECT_EQ(exact.group_count(), 0);
        // The text twice over and the text with its first character replaced must both fail, which
        // shows that nothing in it acts as a repetition, an alternative or a wildcard.
        EXPECT_FALSE(exact.search(text + text, groups));
        EXPECT_FALSE(exact.search("_" + text.substr(1), groups));
    }
}

TEST_F(OnLocalBus, BindingsSurviveAMoveOfTheObject) {
    messages.message_bind(std::nullopt, "NAV", recorder());
    // The binding stays with the bus and goes on working, so it can't depend on the address of the
    // object it was made through. After the move, messages is not used again.
    Vexo::MessageClass moved = std::move(messages);
    raw.send("gcs NAV 1");
    EXPECT_THAT(calls, ElementsAre(call{"gcs", {{"ac_id", String{"1"}}}}));
    EXPECT_EQ(moved.class_name(), "test");
}

TEST_F(OnLocalBus, RequestsCountFromOneAndTheAnswerBindingComesFirst) {
    raw.bind("^([^ ]*) ([^ ]*) (WP_REQ.*)$", [this](const ivy::Peer&, const std::vector<std::string>& g) {
        // The groups are the sender, the request id and the request text. substr(7) drops "WP_REQ
        // " and leaves the values, so "WP_REQ 3 2" is answered with "<id> gcs WP 3 2 10.5".
        seen.push_back(g[0] + "|" + g[1] + "|" + g[2]);
        // Answered at once, from inside the send of the request.
        raw.send(g[1] + " gcs WP " + g[2].substr(7) + " 10.5");
    });
    // The answer arrives before message_req returns. It is received only if the binding for the id
    // is made before the request is sent.
    messages.message_req("vyx", "WP", {{"ac_id", String{"3"}}, {"wp", Int{2}}}, recorder());
    // Without values the request carries the defaults 42 and 42, and under the next number, so the
    // two answers can't be mixed up.
    messages.message_req("vyx", "WP", {}, recorder());
    EXPECT_THAT(seen, ElementsAre("vyx|" + request_id(1) + "|WP_REQ 3 2", "vyx|" + request_id(2) + "|WP_REQ 42 42"));
    EXPECT_THAT(calls, ElementsAre(call{"gcs", {{"ac_id", String{"3"}}, {"wp", Int{2}}, {"alt", Float{10.5}}}},
                                   call{"gcs", {{"ac_id", String{"42"}}, {"wp", Int{42}}, {"alt", Float{10.5}}}}));
}

TEST_F(OnLocalBus, OnlyTheFirstAnswerIsReceived) {
    messages.message_req("vyx", "WP", {}, recorder());
    const std::string id = request_id(1);
    // No binding of raw answers here, so the request stays open until this line. The first answer
    // uses it up, and the next two are ignored although they carry the same id, whoever they come
    // from.
    raw.send(id + " gcs WP 1 2 3.0");
    raw.send(id + " gcs WP 4 5 6.0");
    raw.send(id + " other WP 7 8 9.0");
    EXPECT_THAT(calls, ElementsAre(call{"gcs", {{"ac_id", String{"1"}}, {"wp", Int{2}}, {"alt", Float{3.0}}}}));
}

TEST_F(OnLocalBus, TwoAnswersInOneDeliveryCallTheHandlerOnce) {
    // Two bindings of the raw agent answer the same request: both answers
    // arrive while the request is still being sent.
    for (const char* who : {"first", "second"})
        raw.bind("^vyx ([^ ]*) WP_REQ",
                 [this, who = std::string(who)](const ivy::Peer&, const std::vector<std::string>& g) {
                     raw.send(g[0] + " " + who + " WP 1 2 3.0");
                 });
    messages.message_req("vyx", "WP", {}, recorder());
    EXPECT_THAT(calls, ElementsAre(call{"first", {{"ac_id", String{"1"}}, {"wp", Int{2}}, {"alt", Float{3.0}}}}));
}

// An unreadable answer still uses up the request: the correct line sent afterwards finds no one
// waiting. The handler isn't called with empty values, as a handler of message_bind would be.
TEST_F(OnLocalBus, UnreadableAnswerIsReportedAndCallsNothing) {
    messages.message_req("vyx", "WP", {}, recorder());
    testing::internal::CaptureStderr();
    raw.send(request_id(1) + " gcs WP 1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vexo.values_of_string: incorrect number of fields in 'WP 1'\n");
    raw.send(request_id(1) + " gcs WP 1 2 3.0");
    EXPECT_THAT(calls, IsEmpty());
}

TEST_F(OnLocalBus, RequestWithoutRequestMessageFailsWithTheBindingInPlace) {
    watch();
    // The request name is the message name with _REQ added, and the class has no LONELY_REQ. The
    // binding is made before that name is looked up, so it stays after the error, and an answer
    // carrying id 1 still reaches the handler.
    EXPECT_THAT([&] { messages.message_req("vyx", "LONELY", {}, recorder()); },
                ThrowsMessage<Vexo::Unknown_msg_name>(R"(Vexo.Unknown_msg_name("LONELY_REQ", "test"))"));
    EXPECT_THAT(seen, IsEmpty());
    raw.send(request_id(1) + " gcs LONELY 9");
    EXPECT_THAT(calls, ElementsAre(call{"gcs", {{"ac_id", String{"9"}}}}));
}

TEST_F(OnLocalBus, AnswererRepliesWithTheRequestIdAndItsSender) {
    watch();
    std::vector<call> asked;
    // The handler gets the asker's name and the request's values, and returns the values of the
    // answer. The id isn't passed to it; the answerer puts it in front of the reply by itself.
    messages.message_answerer("env_task", "WP", [&](const std::string& asker, const Values& request) {
        asked.push_back({asker, request});
        return Values{{"ac_id", String{Vexo::string_assoc("ac_id", request)}}, {"alt", Float{1.5}}};
    });
    raw.send("vyx 77_3 WP_REQ 5 6");
    // A WP line without an id is an answer's name and not a request, so the handler must not see
    // it.
    raw.send("vyx WP 5 6 1.0");
    EXPECT_THAT(asked, ElementsAre(call{"vyx", {{"ac_id", String{"5"}}, {"wp", Int{6}}}}));
    // The handler left out wp, so the default 42 is sent and not the 6 that was asked for. The 1.5
    // becomes 1.50 through the format %.2f.
    EXPECT_THAT(seen, ElementsAre("77_3 env_task WP 5 42 1.50"));
}

TEST_F(OnLocalBus, AnswererFailuresPrintOneLineAndSendNothing) {
    struct failing {
        const char* request;
        const char* error;
    };
    // The three cases fail at different stages: the handler raises, the request can't be read, and
    // the returned values don't fit the message. Each ends in one line naming the answerer, and
    // the asker gets no reply.
    const failing cases[] = {
        {"vyx 1_1 WP_REQ 5 6", "Vexo.answerer env_task:WP: no such waypoint\n"},
        {"vyx 1_2 WP_REQ 5",
         "Vexo.answerer env_task:WP: Vexo.values_of_string: incorrect number of fields in "
         "'WP_REQ 5'\n"},
        {"vyx 1_3 WP_REQ 5 99",
         "Vexo.answerer env_task:WP: Vexo.string_of_message: unknown field 'height' in "
         "message 'WP'\n"},
    };
    watch();
    messages.message_answerer("env_task", "WP", [](const std::string&, const Values& request) -> Values {
        // wp is 6 in the first request only. The third has 99 and gets as far as returning height,
        // a field that WP doesn't have.
        if (Vexo::int_assoc("wp", request) == 6)
            throw errors::Failure("no such waypoint");
        return {{"height", Int{1}}};
    });
    for (const failing& c : cases) {
        SCOPED_TRACE(c.request);
        testing::internal::CaptureStderr();
        raw.send(c.request);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    }
    EXPECT_THAT(seen, IsEmpty());
}

TEST(TwoClasses, RequestAndAnswerMeetOnTheBus) {
    ivy::LocalHub hub;
    ivy::LocalBus asker_bus(hub, "vyx");
    ivy::LocalBus answerer_bus(hub, "env_task");
    Vexo::MessageClass asker = Vexo::message_class_of_xml(dictionary(), "test", asker_bus);
    Vexo::MessageClass answerer = Vexo::message_class_of_xml(dictionary(), "test", answerer_bus);
    answerer.message_answerer("env_task", "WP", [](const std::string& who, const Values& request) {
        // The answer has wp raised by one, so 1 gives 2 and 5 gives 6, which shows that each
        // request got its own answer. alt is left out and arrives as the default 4.2.
        return Values{{"ac_id", String{who}}, {"wp", Int{Vexo::int_assoc("wp", request) + 1}}};
    });
    std::vector<call> calls;
    // Both requests are complete when the loop ends, as request and answer are delivered within
    // message_req.
    for (long wp : {1L, 5L})
        asker.message_req("vyx", "WP", {{"wp", Int{wp}}}, [&](const std::string& from, const Values& v) {
            calls.push_back({from, v});
        });
    EXPECT_THAT(calls, ElementsAre(call{"env_task", {{"ac_id", String{"vyx"}}, {"wp", Int{2}}, {"alt", Float{4.2}}}},
                                   call{"env_task", {{"ac_id", String{"vyx"}}, {"wp", Int{6}}, {"alt", Float{4.2}}}}));
}

TEST(Construction, LoadsFromTheTreeOrTheSharedDictionary) {
    ivy::LocalHub hub;
    ivy::LocalBus bus(hub, "any");
    const Vexo::MessageClass other = Vexo::message_class_of_xml(dictionary(), "other", bus);
    // The class other has a single message, NAV with id 1, while NAV has id 2 in the class test.
    // Only the class asked for is loaded, and its name is compared with its case.
    EXPECT_EQ(other.messages().size(), 1u);
    EXPECT_EQ(other.message_of_id(1).name, "NAV");
    EXPECT_THAT([&] { Vexo::message_class_of_xml(dictionary(), "Test", bus); },
                ThrowsMessage<errors::Failure>("Unknown message class: Test"));

    // The shipped dictionary of data/src (SKORVANE_SRC is set by the test run).
    const Vexo::MessageClass ground = Vexo::message_class("ground", bus);
    EXPECT_EQ(ground.class_name(), "ground");
    const auto& [id, nav_status] = ground.message_of_name("NAV_STATUS");
    // Comparing addresses shows that both ways lead to the same stored message and not to a copy.
    EXPECT_EQ(&ground.message_of_id(id), &ground.messages().at(id));
    const auto [read_id, values] = ground.values_of_string("NAV_STATUS 3 1 2 10 20 5.5");
    EXPECT_EQ(read_id, id);
    // Read from text with spaces and written with commas: the separator is chosen for each call
    // and the values survive the round trip.
    EXPECT_EQ(ground.string_of_message(",", nav_status, values), "NAV_STATUS,3,1,2,10,20,5.5");
    EXPECT_THAT([&] { Vexo::message_class("nowhere", bus); },
                ThrowsMessage<errors::Failure>("Unknown message class: nowhere"));
}

TEST(Construction, BinaryFormUsesTheClassTables) {
    ivy::LocalHub hub;
    ivy::LocalBus bus(hub, "any");
    const Vexo::MessageClass c = Vexo::message_class_of_xml(dictionary(), "test", bus);
    const std::string payload = c.payload_of_values(5, 1, {{"wp", Vexo::Int{7}}});
    // The bytes are sender 1, message id 5, the length 2 of the string, its text "42", which is
    // the default of ac_id, and wp 7. The literal is split because "\x0242" would be read as one
    // hex escape. The alt field comes after these 6 bytes and is left out of the comparison.
    EXPECT_EQ(payload.substr(0, 6), std::string("\x01\x05\x02"
                                                "42\x07",
                                                6));
    const auto [id, sender, values] = c.values_of_payload(payload);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(sender, 1);
    EXPECT_EQ(Vexo::int_assoc("wp", values), 7);
    static_assert(Vexo::MessageClass::max_payload_size == 256);
}

/// Two real agents in one GLib main context of their own.
class TwoAgents : public testing::Test {
protected:
    // Declared before the agents, which are given this context and call note from it. A context of
    // its own keeps their events apart from the default GLib loop.
    GMainContext* context = g_main_context_new();
    std::vector<std::string> arrivals;
    test_support::PrivatePort port;
    ivy::Agent left{"left", "", [this](const ivy::Peer& p, ivy::PeerEvent e) { note(p, e); }, context};
    ivy::Agent right{"right", "", [this](const ivy::Peer& p, ivy::PeerEvent e) { note(p, e); }, context};
    Vexo::MessageClass left_class = Vexo::message_class_of_xml(dictionary(), "test", left);
    Vexo::MessageClass right_class = Vexo::message_class_of_xml(dictionary(), "test", right);

    // The agents are stopped first, while the context they work in is still held.
    ~TwoAgents() override {
        left.stop();
        right.stop();
        g_main_context_unref(context);
    }
    void note(const ivy::Peer& p, ivy::PeerEvent e) {
        // Each agent reports the other when they meet, so two arrivals mean that both directions
        // are up. Other events are ignored.
        if (e == ivy::PeerEvent::Connected)
            arrivals.push_back(p.name);
    }
    void start() {
        left.start(port.bus());
        right.start(port.bus());
        ASSERT_TRUE(run_until([this] { return arrivals.size() >= 2; })) << "the agents never met";
    }
    /// Runs the loop until done() holds, at most 10 s.
    bool run_until(const std::function<bool()>& done) {
        // g_main_context_iteration with TRUE sleeps until there is an event. The tick wakes it
        // every 10 ms, so that done and the deadline are looked at again even when the bus is
        // silent.
        GSource* tick = g_timeout_source_new(10);
        g_source_set_callback(
            tick, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
        g_source_attach(tick, context);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, TRUE);
        // Destroying takes the tick out of the context, and the unref gives up the reference held
        // since it was created.
        g_source_destroy(tick);
        g_source_unref(tick);
        // Asked once more, so that a condition met in the very last round still counts.
        return done();
    }
};

TEST_F(TwoAgents, SendBindRequestAndAnswerOverTheBus) {
    // Bound before the agents start: announced when they meet.
    std::vector<call> calls;
    left_class.message_bind(std::nullopt, "NAV_STATUS", [&](const std::string& s, const Values& v) {
        calls.push_back({s, v});
    });
    left_class.message_bind("right", "PING", [&](const std::string& s, const Values& v) { calls.push_back({s, v}); });
    // Doubles wp, so the requests 4 and 5 are answered with 8 and 10 and can be told apart.
    right_class.message_answerer("env_task", "WP", [](const std::string& asker, const Values& request) {
        return Values{{"ac_id", String{asker}}, {"wp", Int{Vexo::int_assoc("wp", request) * 2}}};
    });
    start();

    // The negative value goes into a field declared uint32 and has to come back as the same Int32,
    // -7. The fields not given arrive as 42 and 4.2.
    right_class.message_send("right", "NAV_STATUS", {{"ac_id", String{"3"}}, {"block_time", Int32{-7}}});
    right_class.message_send("right", "PING", {});
    // The PING binding names the sender right, so this line from someone must not lead to a call.
    right_class.message_send("someone", "PING", {});
    for (long wp : {4L, 5L})
        left_class.message_req("vyx", "WP", {{"wp", Int{wp}}}, [&](const std::string& s, const Values& v) {
            calls.push_back({s, v});
        });
    // Four calls are expected: NAV_STATUS, one PING and two answers. Nothing has arrived until the
    // loop runs, so the test has to wait here before it compares.
    ASSERT_TRUE(run_until([&] { return calls.size() >= 4; })) << testing::PrintToString(calls);
    EXPECT_THAT(calls, ElementsAre(call{"right",
                                        {{"ac_id", String{"3"}},
                                         {"cur_block", Int{42}},
                                         {"block_time", Int32{-7}},
                                         {"dist_to_wp", Float{4.2}}}},
                                   call{"right", {}},
                                   call{"env_task", {{"ac_id", String{"vyx"}}, {"wp", Int{8}}, {"alt", Float{4.2}}}},
                                   call{"env_task", {{"ac_id", String{"vyx"}}, {"wp", Int{10}}, {"alt", Float{4.2}}}}));
}

}  // namespace
