/*
 * Checks the life of a connection at two levels. The first tests compare the pure rules, which
 * stage may follow which and which notes may stand in which stage, with tables written out here,
 * trying every stage against each row. The fixture then drives a real connection over a local
 * socket pair, starting in greeting, to show what the stages mean for queueing, writing, holding
 * back input and muting. A move that either table refuses does not just fail: it closes the
 * connection.
 */
#include "ivy/Connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using ivy::LifeNotes;
using ivy::Stage;

// The loops below take their stages from this list, so a stage added to the enum but not here
// would go untested.
constexpr std::array all_stages = {Stage::connecting, Stage::greeting, Stage::serving,  Stage::held,
                                   Stage::retiring,   Stage::shut,     Stage::dropping, Stage::closed};

/// The moves of the header's table, written once more from it: every other
/// pair of stages must be refused.
struct Move {
    Stage from;
    std::vector<Stage> to;
};

// A pair left out is asserted to be refused, not skipped, so a new move has to be added here too.
// Serving is the only stage that may be entered again from itself.
const std::vector<Move> moves = {
    {Stage::connecting, {Stage::greeting, Stage::dropping, Stage::closed}},
    {Stage::greeting, {Stage::serving, Stage::held, Stage::retiring, Stage::dropping, Stage::closed}},
    {Stage::serving, {Stage::serving, Stage::held, Stage::retiring, Stage::dropping, Stage::closed}},
    {Stage::held, {Stage::greeting, Stage::serving, Stage::retiring, Stage::dropping, Stage::closed}},
    {Stage::retiring, {Stage::shut, Stage::dropping, Stage::closed}},
    {Stage::shut, {Stage::dropping, Stage::closed}},
    {Stage::dropping, {Stage::closed}},
    {Stage::closed, {}},
};

TEST(ConnectionStages, EveryMoveOfTheTableAndNoOther) {
    for (const Move& m : moves)
        for (const Stage to : all_stages) {
            // For example, held to greeting is listed and must be allowed, while retiring to
            // serving is not and must be refused.
            const bool listed = std::find(m.to.begin(), m.to.end(), to) != m.to.end();
            EXPECT_EQ(ivy::stage_move_allowed(m.from, to), listed)
                << ivy::stage_name(m.from) << " -> " << ivy::stage_name(to);
        }
}

TEST(ConnectionStages, NoWayBackToConnectingNorOutOfTheEnd) {
    for (const Stage from : all_stages) {
        EXPECT_FALSE(ivy::stage_move_allowed(from, Stage::connecting)) << ivy::stage_name(from);
        // Retiring is left out because it is the one stage that leads to shut.
        if (from != Stage::retiring) {
            EXPECT_FALSE(ivy::stage_move_allowed(from, Stage::shut)) << ivy::stage_name(from);
        }
    }
    for (const Stage to : all_stages) {
        EXPECT_FALSE(ivy::stage_move_allowed(Stage::closed, to)) << ivy::stage_name(to);
        EXPECT_EQ(ivy::stage_move_allowed(Stage::dropping, to), to == Stage::closed) << ivy::stage_name(to);
    }
}

// One combination of notes with the complete list of stages that accept it; the test expects a
// refusal in the rest. Notes not named in an initializer keep their defaults.
struct NotesCase {
    const char* name;
    LifeNotes notes;
    std::vector<Stage> allowed_in;
};

// The notes' table of the header, as cases: a combination is allowed in
// the stages listed, refused in every other (closed takes any).
const std::vector<NotesCase> notes_cases = {
    {"none", {}, {Stage::connecting, Stage::greeting, Stage::dropping, Stage::closed}},
    {"greeted", {.greeted = true}, {all_stages.begin(), all_stages.end()}},
    {"greeted, dirty", {.greeted = true, .dirty = true}, {all_stages.begin(), all_stages.end()}},
    {"dirty, not greeted", {.dirty = true}, {Stage::connecting, Stage::greeting, Stage::dropping, Stage::closed}},
    {"greeted, reading",
     {.greeted = true, .reading = true},
     {Stage::greeting, Stage::serving, Stage::held, Stage::retiring, Stage::shut, Stage::dropping, Stage::closed}},
    {"reading, not greeted", {.reading = true}, {Stage::greeting, Stage::dropping, Stage::closed}},
    {"greeted, reading, muted",
     {.greeted = true, .reading = true, .muted = true},
     {Stage::greeting, Stage::serving, Stage::held, Stage::retiring, Stage::shut, Stage::dropping, Stage::closed}},
    {"greeted, muted, not reading", {.greeted = true, .muted = true}, {Stage::closed}},
    {"all four",
     {.greeted = true, .dirty = true, .reading = true, .muted = true},
     {Stage::greeting, Stage::serving, Stage::held, Stage::retiring, Stage::shut, Stage::dropping, Stage::closed}},
};

TEST(ConnectionNotes, AllowedOnlyInTheStagesOfTheTable) {
    for (const NotesCase& n : notes_cases)
        for (const Stage stage : all_stages) {
            const bool listed = std::find(n.allowed_in.begin(), n.allowed_in.end(), stage) != n.allowed_in.end();
            EXPECT_EQ(ivy::notes_allowed(stage, n.notes), listed) << n.name << " in " << ivy::stage_name(stage);
        }
}

/// A connection on one end of a socket pair, the test holding the other.
class ConnectionTest : public ::testing::Test {
protected:
    // The connection gets the first descriptor and the test closes only the second. Both ends are
    // non-blocking, so a read or write that cannot proceed returns instead of hanging the test.
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends_.data()), 0);
        c_ = std::make_shared<ivy::Connection>(1, ends_[0], 0x7f000001, Stage::greeting, poller_);
    }
    void TearDown() override { ::close(ends_[1]); }

    /// What the test's end can read now ("" at none, "<eof>" at the end).
    std::string peer_reads() {
        // One call takes at most 4096 bytes, and any receive error, not only an empty socket,
        // comes back as the empty string.
        std::array<char, 4096> buffer{};
        const ssize_t n = ::recv(ends_[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0)
            return "<eof>";
        return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
    }

    // Declared before the connection so that it outlives it: members are destroyed in reverse
    // order.
    ivy::Poller poller_;
    std::array<int, 2> ends_{};
    std::shared_ptr<ivy::Connection> c_;
};

TEST_F(ConnectionTest, RetiringWritesItsQueueThenIsShutAndStillRead) {
    // Needed before the move: without the greeted note, retiring is not an allowed stage and
    // enter() would close the connection.
    c_->notes.greeted = true;
    c_->out() = "last words\n";
    ASSERT_TRUE(c_->enter(Stage::retiring));
    EXPECT_FALSE(c_->sendable());
    EXPECT_TRUE(c_->writable());
    // Writing out the last of the queue is what moves the connection on to shut; the test never
    // enters that stage itself.
    ASSERT_TRUE(c_->flush());
    EXPECT_EQ(c_->stage(), Stage::shut);
    EXPECT_FALSE(c_->writable());
    EXPECT_EQ(peer_reads(), "last words\n");
    // The first read took the text, so this one meets the end of the stream, which shows that the
    // writing side was shut only after the queue had gone out.
    EXPECT_EQ(peer_reads(), "<eof>");
    // Shut for writing only: what the peer still says is read.
    ASSERT_EQ(::send(ends_[1], "x\n", 2, 0), 2);
    std::array<char, 16> buffer{};
    EXPECT_EQ(c_->receive(buffer.data(), buffer.size()), 2);
    EXPECT_TRUE(c_->enter(Stage::closed));
    EXPECT_FALSE(c_->open());
}

TEST_F(ConnectionTest, HeldKeepsWhatWasNotHandledAndGoesBackToItsStage) {
    c_->notes.greeted = true;
    ASSERT_TRUE(c_->enter(Stage::serving));
    std::vector<std::string> handled;
    // The callback returns true even for the line on which it calls hold(), so it is the change of
    // stage that stops the feeding. "one" counts as handled, and the two lines after it are kept
    // for release() to hand back with their line ends.
    const bool whole = c_->feed("one\ntwo\nthree\n", [&](std::string_view line) {
        handled.emplace_back(line);
        if (line == "one")
            c_->hold();
        return true;
    });
    EXPECT_FALSE(whole);
    EXPECT_EQ(handled, std::vector<std::string>{"one"});
    EXPECT_EQ(c_->stage(), Stage::held);
    // Held stops only the handling of input; lines may still be queued for the peer.
    EXPECT_TRUE(c_->sendable());
    EXPECT_EQ(c_->release(), "two\nthree\n");
    EXPECT_EQ(c_->stage(), Stage::serving);
}

TEST_F(ConnectionTest, DroppingTakesNothingMoreAndOnlyCloses) {
    c_->out() = "queued\n";
    ASSERT_TRUE(c_->enter(Stage::dropping));
    // The queue is emptied by this call before its length is checked, and the connection stays
    // open until it is closed.
    c_->drop_queue();
    EXPECT_TRUE(c_->open());
    EXPECT_FALSE(c_->sendable());
    EXPECT_FALSE(c_->writable());
    EXPECT_EQ(c_->queued(), 0u);
    // Dropping leads only to closed, so asking for serving is refused and the refusal itself
    // closes the connection.
    EXPECT_FALSE(c_->enter(Stage::serving));
    EXPECT_FALSE(c_->open());
}

TEST_F(ConnectionTest, AMoveOrNotesOutsideTheTablesCloseIt) {
    struct Case {
        const char* name;
        bool greeted;
        Stage to;
    };
    // Each on a fresh connection in greeting.
    for (const Case& k :
         {Case{"back to connecting", true, Stage::connecting}, Case{"shut without retiring", true, Stage::shut},
          Case{"serving before our greeting", false, Stage::serving},
          Case{"held before our greeting", false, Stage::held}}) {
        // A new pair for each case, because a refused move leaves the connection closed and closed
        // has no way out.
        std::array<int, 2> ends{};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()), 0);
        ivy::Connection c(2, ends[0], 0, Stage::greeting, poller_);
        // The first two cases have greeted set, so it is the move itself that is refused. The last
        // two ask for moves that are listed from greeting, and fail only because the greeted note
        // is missing.
        c.notes.greeted = k.greeted;
        EXPECT_FALSE(c.enter(k.to)) << k.name;
        EXPECT_EQ(c.stage(), Stage::closed) << k.name;
        ::close(ends[1]);
    }
}

TEST_F(ConnectionTest, MutedOnlyWhileItsFramesAreHandled) {
    c_->notes.greeted = true;
    // Without the reading note this has no effect: muted is not set, and the connection stays
    // usable for the steps below.
    c_->mute(true);
    EXPECT_FALSE(c_->muted());
    c_->notes.reading = true;
    c_->mute(true);
    EXPECT_TRUE(c_->muted());
    c_->hold();  // held while one of its callbacks runs a loop
    ASSERT_EQ(c_->stage(), Stage::held);
    // Between this line and the next the notes say muted without reading, which the table accepts
    // only in closed, so no change of stage may come between the two.
    c_->notes.reading = false;
    c_->mute(false);
    EXPECT_FALSE(c_->muted());
    // Goes back to greeting, the stage in which hold() was called, and not to serving as in the
    // earlier test.
    c_->release();
    EXPECT_EQ(c_->stage(), Stage::greeting);
}

}  // namespace
