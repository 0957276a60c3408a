/*
 * Checks message passing between buses that share one hub inside the process. A line sent on one
 * bus is matched against the expressions bound on the others, and the callback made by record()
 * appends the sender's name and the captured groups to a list shared by the fixture. The tests
 * read that list as soon as send() returns and run no event loop, so they rely on delivery
 * happening within the call.
 */
#include "ivy/Bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors/Errors.h"

namespace {

using Groups = std::vector<std::string>;

struct Received {
    std::string from;
    Groups groups;
    bool operator==(const Received&) const = default;
};

class LocalBusTest : public testing::Test {
protected:
    // Declared before the buses because members are destroyed in reverse order: each bus goes
    // while the hub it was built on still exists.
    ivy::LocalHub hub;
    ivy::LocalBus a{hub, "A"};
    ivy::LocalBus b{hub, "B"};
    ivy::LocalBus c{hub, "C"};
    std::vector<Received> got;

    ivy::MessageCallback record() {
        return [this](const ivy::Peer& from, const Groups& groups) { got.push_back({from.name, groups}); };
    }
};

TEST_F(LocalBusTest, DeliversToEveryOtherBusWhoseExpressionMatches) {
    b.bind("^([^ ]*) +(NAV_STATUS( .*|$))", record());
    c.bind("^([^ ]*) +(NAV( .*|$))", record());
    // Only B matches: C's expression wants a space or the end of the line after NAV, and here an
    // underscore follows. The groups count opening parentheses, so " 3 5" is both inside the
    // second group and the third by itself.
    EXPECT_EQ(a.send("12 NAV_STATUS 3 5"), 1);
    EXPECT_EQ(got, (std::vector<Received>{{"A", {"12", "NAV_STATUS 3 5", " 3 5"}}}));
    EXPECT_EQ(a.send("12 NAV"), 1);
    EXPECT_EQ(got.back(), (Received{"A", {"12", "NAV", ""}}));
    EXPECT_EQ(a.send("nothing"), 0);
}

TEST_F(LocalBusTest, NeverDeliversToItselfAndCountsAgentsNotBindings) {
    a.bind("^x", record());
    b.bind("^x", record());
    b.bind("^(x)", record());
    c.bind("^x(y)?", record());
    EXPECT_EQ(a.send("x"), 2);
    // Three callbacks ran for a count of two, since B matched twice. An expression without groups
    // gives an empty list, while the optional (y) that took no part still gives an empty string.
    EXPECT_EQ(got, (std::vector<Received>{{"A", {}}, {"A", {"x"}}, {"A", {""}}}));
}

TEST_F(LocalBusTest, UnbindStopsDeliveries) {
    const ivy::BindingId id = b.bind("^PING", record());
    EXPECT_EQ(a.send("PING"), 1);
    b.unbind(id);
    b.unbind(id);  // a second time: ignored
    b.unbind(42);
    EXPECT_EQ(a.send("PING"), 0);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(LocalBusTest, BindingIdsCountFromZeroAndAreNeverReused) {
    EXPECT_EQ(b.bind("a", record()), 0);
    EXPECT_EQ(b.bind("b", record()), 1);
    b.unbind(0);
    EXPECT_EQ(b.bind("c", record()), 2);
}

TEST_F(LocalBusTest, CallbacksMayBindUnbindAndSend) {
    // A request answered from inside the answerer's callback; the asker's
    // binding removes itself on the first answer.
    b.bind("^ASK (.*)", [this](const ivy::Peer&, const Groups& groups) { b.send("ANSWER " + groups[0]); });
    // Captured by reference because the id is known only once bind() has returned, which is before
    // the first send.
    ivy::BindingId answer = -1;
    answer = a.bind("^ANSWER (.*)", [&](const ivy::Peer& from, const Groups& groups) {
        a.unbind(answer);
        got.push_back({from.name, groups});
    });
    EXPECT_EQ(a.send("ASK 1"), 1);
    // Still 1, as B takes the request, but its answer now finds no binding on A, so the list keeps
    // one entry.
    EXPECT_EQ(a.send("ASK 2"), 1);
    EXPECT_EQ(got, (std::vector<Received>{{"B", {"1"}}}));
}

TEST_F(LocalBusTest, RefusesWhatCannotBeFramedOrCompiled) {
    b.bind("^(.*)$", record());
    for (const std::string& line : {std::string("a\nb"), std::string("a\x02"), std::string("\x03")})
        EXPECT_THAT([&] { a.send(line); }, testing::ThrowsMessage<errors::InvalidArgument>(
                                               testing::StrEq("Ivy.send: a line may not hold a line end, STX or ETX")));
    EXPECT_TRUE(got.empty());
    EXPECT_THAT([&] { a.bind("(", record()); },
                testing::ThrowsMessage<errors::InvalidArgument>(testing::StartsWith("Ivy.bind: missing closing")));
}

TEST_F(LocalBusTest, ABusThatLeftReceivesNothing) {
    {
        ivy::LocalBus d(hub, "D");
        d.bind("^x", record());
        EXPECT_EQ(a.send("x"), 1);
    }
    EXPECT_EQ(a.send("x"), 0);
}

}  // namespace
