/*
 * Checks the text form of the frames and datagrams agents exchange. A frame is its type, a blank,
 * the id, STX, the payload and a line feed. On the way in, the reassembler cuts the bytes read
 * into lines without their line feed, frame_of_line splits one into type, id and payload, and
 * groups_of_payload splits a message payload at its ETX bytes. Tables drive most tests, with the
 * encoder and decoder held to the same rows; the last ones read and write the announcement
 * datagram.
 */
#include "ivy/Frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/Errors.h"

namespace {

using ivy::FrameType;
using namespace std::string_literals;

// One frame in both forms. The bytes include the final line feed, which the encoder writes and the
// decoder must not be given.
struct Encoded {
    FrameType type;
    long id;
    std::string payload;
    std::string bytes;
};

// The captured exchange of an agent named PROBE with the bindings x(a)(b)
// (id 1) and ^(PI.*) (id 0), and the other frames of the table.
const Encoded encoded[] = {
    {FrameType::StartRegexp, 46803, "PROBE", "6 46803\x02PROBE\n"s},
    {FrameType::AddRegexp, 1, "x(a)(b)", "1 1\x02x(a)(b)\n"s},
    {FrameType::AddRegexp, 0, "^(PI.*)", "1 0\x02^(PI.*)\n"s},
    {FrameType::EndRegexp, 0, "", "5 0\x02\n"s},
    {FrameType::Bye, 0, "", "0 0\x02\n"s},
    {FrameType::Error, 3, "missing )", "3 3\x02missing )\n"s},
    {FrameType::DelRegexp, 12, "", "4 12\x02\n"s},
    {FrameType::DirectMsg, -4, "hello there", "7 -4\x02hello there\n"s},
    {FrameType::Die, 0, "", "8 0\x02\n"s},
    {FrameType::Ping, 77, "", "9 77\x02\n"s},
    {FrameType::Pong, 77, "", "10 77\x02\n"s},
};

class FrameEncoding : public testing::TestWithParam<Encoded> {};

TEST_P(FrameEncoding, EncodesAndDecodesTheSameBytes) {
    const Encoded& e = GetParam();
    EXPECT_EQ(ivy::frame_of(e.type, e.id, e.payload), e.bytes);
    // Drops the line feed, as the reassembler does before it hands a line on.
    const std::string line = e.bytes.substr(0, e.bytes.size() - 1);
    const ivy::FrameView f = ivy::frame_of_line(line);
    EXPECT_EQ(f.type, e.type);
    EXPECT_EQ(f.id, e.id);
    EXPECT_EQ(f.payload, e.payload);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameEncoding, testing::ValuesIn(encoded));

TEST(MsgFrame, CapturedMessagesOfTwoExpressions) {
    // ^HELLO (.*) (id 7) on "HELLO a b", then ^(P)(I)(N)G (id 9) on "PING".
    std::string out;
    ivy::append_msg_frame(out, 7, {"a b"});
    // Appended to the same string: the frames of several matches follow one another and can be
    // sent in one go.
    ivy::append_msg_frame(out, 9, {"P", "I", "N"});
    // The literal is cut after \x02 because a hex escape swallows the hex digits that follow:
    // "\x02a" would be the single byte 0x2a.
    EXPECT_EQ(out,
              "2 7\x02"
              "a b\x03\n2 9\x02P\x03I\x03N\x03\n"s);
}

// ETX ends each group instead of standing between two. No group therefore leaves nothing after
// STX, while one empty group leaves a lone ETX, and the two cases stay distinct.
TEST(MsgFrame, EmptyAndMissingGroups) {
    std::string out;
    ivy::append_msg_frame(out, 2, {});
    ivy::append_msg_frame(out, 3, {"", "x", ""});
    EXPECT_EQ(out, "2 2\x02\n2 3\x02\x03x\x03\x03\n"s);
}

struct Groups {
    std::string payload;
    std::vector<std::string> groups;
};

// The reverse of the encoding above: "\x03x\x03\x03" gives an empty group, "x" and another empty
// one. Text after the last ETX counts as a group, but a payload ending in ETX does not gain an
// empty one.
const Groups groups[] = {
    {"", {}},
    {"\x03"s, {""}},
    {"a b\x03"s, {"a b"}},
    {"P\x03I\x03N\x03"s, {"P", "I", "N"}},
    {"\x03x\x03\x03"s, {"", "x", ""}},
    {"a\x03tail"s, {"a", "tail"}},  // a sender that left out the last ETX
};

class GroupsOfPayload : public testing::TestWithParam<Groups> {};

TEST_P(GroupsOfPayload, SplitsAtEveryEtx) { EXPECT_EQ(ivy::groups_of_payload(GetParam().payload), GetParam().groups); }

INSTANTIATE_TEST_SUITE_P(Table, GroupsOfPayload, testing::ValuesIn(groups));

struct Malformed {
    std::string line;
    std::string error;
};

// The rows also fix which fault is reported first: an empty line lacks STX before it lacks a type,
// and "\x02payload" lacks a type before it lacks an id. Numbers are read strictly, so an extra
// blank is refused, a type may not be negative, and twenty digits that overflow count as no
// number. An id may be negative, as the -4 in the first table shows.
const Malformed malformed[] = {
    {"2 0 no stx", "no STX after the header"},
    {"", "no STX after the header"},
    {"\x02payload"s, "the type is not a number"},
    {"x 0\x02"s, "the type is not a number"},
    {"-1 0\x02"s, "the type is not a number"},
    {" 2 0\x02"s, "the type is not a number"},
    {"2\x02"s, "the id is not a number"},
    {"2 \x02"s, "the id is not a number"},
    {"2 x\x02"s, "the id is not a number"},
    {"2 0 \x02"s, "the id is not a number"},
    {"2  0\x02"s, "the id is not a number"},
    {"11 0\x02"s, "unknown frame type 11"},
    {"99999999999999999999 0\x02"s, "the type is not a number"},
};

class MalformedFrame : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedFrame, IsRefusedWithItsReason) {
    // The lambda needs no capture because GetParam() is static. StrEq compares the whole message,
    // not a part of it.
    EXPECT_THAT([] { ivy::frame_of_line(GetParam().line); },
                testing::ThrowsMessage<errors::InvalidArgument>(testing::StrEq(GetParam().error)));
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedFrame, testing::ValuesIn(malformed));

// These three bytes give a frame its structure: a line feed ends it, STX ends the header and ETX
// ends a group. Inside a text they would be taken for that structure.
TEST(Framable, RefusesLineEndStxAndEtx) {
    EXPECT_TRUE(ivy::framable("12 NAV_STATUS 3 5"));
    EXPECT_TRUE(ivy::framable(""));
    EXPECT_FALSE(ivy::framable("a\nb"));
    EXPECT_FALSE(ivy::framable("a\x02"));
    EXPECT_FALSE(ivy::framable("\x03"));
}

// Whatever the length and wherever it stands (the test looks at eight bytes
// at a time): each of the three is found, and no byte beside them counts.
TEST(Framable, FindsTheThreeBytesAnywhere) {
    // Up to 40 bytes with the odd one at each position, so it falls in each place of an eight-byte
    // block and in the shorter remainder after the last block.
    for (std::size_t length = 1; length <= 40; ++length)
        for (std::size_t at = 0; at < length; ++at) {
            for (const char bad : {'\n', '\x02', '\x03'}) {
                std::string line(length, 'x');
                line[at] = bad;
                EXPECT_FALSE(ivy::framable(line)) << length << " " << at << " " << int(bad);
            }
            // Close relatives of the refused bytes: 0x01, 0x04, 0x09 and 0x0b are one away from
            // them, and 0x82 and 0x8a are 0x02 and 0x0a with the top bit set. An inexact
            // comparison of eight bytes at once would trip on these.
            for (const char fine : {'\x00', '\x01', '\x04', '\x09', '\x0b', '\x0d', '\x82', '\x8a', '\xff'}) {
                std::string line(length, 'x');
                line[at] = fine;
                EXPECT_TRUE(ivy::framable(line)) << length << " " << at << " " << int(fine);
            }
        }
}

// Feeds the reads in turn to a single reassembler, which keeps an unfinished line from one read to
// the next. Stops at the first feed that returns false and reports that through whole; the lines
// handed before it are kept.
std::vector<std::string> reassemble(const std::vector<std::string>& reads, std::size_t max_line, bool& whole) {
    ivy::Reassembler r(max_line);
    std::vector<std::string> lines;
    whole = true;
    for (const std::string& bytes : reads) {
        whole = r.feed(bytes, [&lines](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
        if (!whole)
            break;
    }
    return lines;
}

struct Reads {
    std::vector<std::string> reads;
    std::vector<std::string> lines;
    // False when a line grew past the limit. An unfinished line at the end, like "thr", is not
    // handed out but does not make this false.
    bool whole;
};

// Run with a limit of 10, not counting the line feed: ten digits pass and eleven do not. The limit
// also holds for a line still being collected: 4 + 4 + 3 bytes are refused before any line feed
// has come.
const Reads reads[] = {
    {{"6 1\x02"
      "A\n1 0\x02x\n5 0\x02\n"s},
     {"6 1\x02"
      "A"s,
      "1 0\x02x"s, "5 0\x02"s},
     true},
    {{"6 1\x02", "A", "\n1 0", "\x02x\n5 0\x02\n"s},
     {"6 1\x02"
      "A"s,
      "1 0\x02x"s, "5 0\x02"s},
     true},
    {{"a", "b", "c", "\n"}, {"abc"}, true},
    {{"\n\n"}, {"", ""}, true},
    {{"one\ntw", "o\nthr"}, {"one", "two"}, true},
    {{"0123456789\n"}, {"0123456789"}, true},
    {{"01234567890\n"}, {}, false},
    {{"0123", "4567", "890"}, {}, false},
    {{"0123", "4567", "89\nx"}, {"0123456789"}, true},
};

class Reassembly : public testing::TestWithParam<Reads> {};

TEST_P(Reassembly, GivesTheLinesWhateverTheSplit) {
    bool whole = false;
    EXPECT_EQ(reassemble(GetParam().reads, 10, whole), GetParam().lines);
    EXPECT_EQ(whole, GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(Table, Reassembly, testing::ValuesIn(reads));

TEST(Reassembly, EveryByteAtATime) {
    const std::string stream =
        "6 46803\x02PROBE\n1 1\x02x(a)(b)\n1 0\x02^(PI.*)\n5 0\x02\n2 7\x02"
        "a b\x03\n"s;
    std::vector<std::string> one_by_one;
    for (char ch : stream)
        one_by_one.emplace_back(1, ch);
    bool whole = false;
    // The default limit is needed here, since the first line alone has 13 bytes.
    const auto lines = reassemble(one_by_one, ivy::Reassembler::default_max_line, whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(lines, (std::vector<std::string>{"6 46803\x02PROBE"s, "1 1\x02x(a)(b)"s, "1 0\x02^(PI.*)"s, "5 0\x02"s,
                                               "2 7\x02"
                                               "a b\x03"s}));
}

TEST(Reassembly, StopsWhenTheLineHandlerAsks) {
    ivy::Reassembler r;
    std::vector<std::string> lines;
    // The handler returns true after "a" and false after "b", when two lines are held. The feed
    // then returns false at once, and "c" is not handed although it is already in the buffer.
    EXPECT_FALSE(r.feed("a\nb\nc\n", [&lines](std::string_view line) {
        lines.emplace_back(line);
        return lines.size() < 2;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

struct Datagram {
    std::string bytes;
    // Empty when the datagram must be refused.
    std::optional<ivy::Announcement> announced;
};

// The name is whatever follows the id, blanks included and without the line feed, and may be
// missing; the id may not. The port has to fit a TCP port: 0 and 70000 are refused. Another
// version, such as 2, is still read and left for the caller to judge.
const Datagram datagrams[] = {
    {"3 46803 1336819484:1797728055570:46803 PROBE\n",
     ivy::Announcement{3, 46803, "1336819484:1797728055570:46803", "PROBE"}},
    {"3 5 id name with blanks\n", ivy::Announcement{3, 5, "id", "name with blanks"}},
    {"3 5 id \n", ivy::Announcement{3, 5, "id", ""}},
    {"3 5 id", ivy::Announcement{3, 5, "id", ""}},
    {"2 5 id name", ivy::Announcement{2, 5, "id", "name"}},
    {"3 0 id name", std::nullopt},
    {"3 70000 id name", std::nullopt},
    {"3 x id name", std::nullopt},
    {"three 5 id name", std::nullopt},
    {"3 5", std::nullopt},
    {"", std::nullopt},
};

class DatagramReading : public testing::TestWithParam<Datagram> {};

TEST_P(DatagramReading, ReadsVersionPortIdAndName) {
    const auto a = ivy::announcement_of_datagram(GetParam().bytes);
    const auto& expected = GetParam().announced;
    // Must stop the test on a difference: past the return below, both are known to hold a value
    // and may be dereferenced.
    ASSERT_EQ(a.has_value(), expected.has_value());
    if (!a)
        return;
    EXPECT_EQ(a->version, expected->version);
    EXPECT_EQ(a->port, expected->port);
    EXPECT_EQ(a->agent_id, expected->agent_id);
    EXPECT_EQ(a->name, expected->name);
}

INSTANTIATE_TEST_SUITE_P(Table, DatagramReading, testing::ValuesIn(datagrams));

TEST(DatagramWriting, IsTheCapturedForm) {
    // The version 3 and the final line feed are added by the function, not passed in.
    EXPECT_EQ(ivy::datagram_of(46803, "1336819484:1797728055570:46803", "PROBE"),
              "3 46803 1336819484:1797728055570:46803 PROBE\n");
}

}  // namespace
