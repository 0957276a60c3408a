/*
 * Checks how payloads are wrapped into packets and found again in a stream of bytes. A packet is
 * 0x99, a length byte counting the whole packet, the payload, and two sum bytes A and B. The first
 * tests call the operations of Vexo::Transport one by one. The FramingParser tests mostly give the
 * same framing to Serial::Transport, whose parse hands good payloads to a consumer and returns how
 * many bytes are used up. The error and skip counts live in that parser, so a test makes its own,
 * while the framing object is shared.
 */
#include "message/Framing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log/Debug.h"
#include "message/Binary.h"
#include "message/Dictionary.h"
#include "serial/Serial.h"
#include "xml/XmlNode.h"

namespace {

const Vexo::Transport framing;

// Takes ints because a value such as 0x99 may not fit a char, and a braced list refuses a
// narrowing conversion. Adding byte by byte also keeps zero bytes, at which a plain C literal
// would end when turned into a string.
std::string bytes(std::initializer_list<int> list) {
    std::string text;
    for (int b : list)
        text.push_back(static_cast<char>(b));
    return text;
}

// Turns the error an action raises into a pair of kind and text, so that a test can compare both
// at once. It catches errors::Error and what derives from it; another exception passes through and
// fails the test in GoogleTest.
template <class Action>
std::pair<std::string, std::string> error_of(Action&& action) {
    try {
        action();
    } catch (const errors::Error& e) {
        return {e.kind(), e.what()};
    }
    // Reached when nothing was raised. "none" is no expected kind, so a missing error shows up as
    // a failed comparison.
    return {"none", ""};
}

// Byte i is (7i + 3) mod 256: 3, 10, 17 and so on. As 7 is odd, no value repeats within 256 bytes.
// Byte 58 is 7 * 58 + 3 = 409, which wraps to 153 or 0x99, so payloads of 59 bytes or more hold a
// start byte of their own, and the parser has to go by the length byte instead of looking for the
// next 0x99.
std::string payload_of_size(std::size_t n) {
    std::string payload;
    for (std::size_t i = 0; i < n; ++i)
        payload.push_back(static_cast<char>(i * 7 + 3));
    return payload;
}

// ------------------------------------------------------------------ packets

TEST(Framing, PacketOfTheExamplePayload) {
    // A takes 06, 07, 09; B takes 06, 0D, 16.
    const std::string packet = framing.packet(bytes({0x01, 0x02}));
    EXPECT_EQ(packet, bytes({0x99, 0x06, 0x01, 0x02, 0x09, 0x16}));
    EXPECT_TRUE(framing.checksum(packet));
    EXPECT_EQ(framing.payload(packet), bytes({0x01, 0x02}));
    // The shortest packet: the length byte is the only one summed, so A and B both equal it.
    EXPECT_EQ(framing.packet(""), bytes({0x99, 0x04, 0x04, 0x04}));
}

TEST(Framing, LargestPayloadIs251Bytes) {
    const std::string largest = payload_of_size(Vexo::max_packet_payload);
    const std::string packet = framing.packet(largest);
    ASSERT_EQ(packet.size(), 255u);
    // 251 payload bytes plus start, length and two sums make 255, the largest value one byte can
    // hold. Without the cast the byte would read as -1 where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(packet[1]), 255);
    EXPECT_TRUE(framing.checksum(packet));
    EXPECT_EQ(framing.payload(packet), largest);

    // A payload of 252 bytes would need the length 256, which wraps to 0 in a byte, and one of 256
    // bytes would wrap to 4, the length of an empty packet. The call has to raise instead of
    // writing such a packet.
    for (std::size_t n : {252, 256, 1000})
        EXPECT_EQ(error_of([&] { framing.packet(payload_of_size(n)); }),
                  std::make_pair(std::string("Invalid_argument"), std::string("Vexo.Transport.packet")))
            << n << " bytes";
}

TEST(Framing, EveryChangedByteBreaksTheChecksum) {
    const std::string packet = framing.packet("payload");
    // Starts at 1 because the sums leave out the start byte. Flipping bit 0x10 moves a byte by 16
    // up or down, so the sums and the sum bytes can't agree any more.
    for (std::size_t i = 1; i < packet.size(); ++i) {
        std::string changed = packet;
        changed[i] = static_cast<char>(changed[i] ^ 0x10);
        EXPECT_FALSE(framing.checksum(changed)) << "byte " << i;
    }
    // Neither string has room for a length byte and two sums. That counts as a failed check and
    // raises nothing.
    EXPECT_FALSE(framing.checksum(""));
    EXPECT_FALSE(framing.checksum(bytes({0x99, 0x00})));
}

TEST(Framing, PayloadRefusesAPacketWhoseLengthByteDisagrees) {
    const auto refused = [](const std::string& packet) { return error_of([&] { framing.payload(packet); }); };
    // Length byte 0, and the checksum over it alone matches.
    const std::string zero = bytes({0x99, 0x00, 0x00, 0x00});
    // A matching checksum alone therefore doesn't make a packet: payload has to compare the length
    // byte with the size as well.
    EXPECT_TRUE(framing.checksum(zero));
    EXPECT_EQ(refused(zero),
              std::make_pair(std::string("Assert_failure"),
                             std::string("Vexo.Transport.payload: length byte 0 in a packet of 4 bytes")));
    EXPECT_EQ(refused(bytes({0x99, 0x07, 0x01, 0x02, 0x09, 0x16})).second,
              "Vexo.Transport.payload: length byte 7 in a packet of 6 bytes");
    // The length byte agrees with the size here, 3 and 3, but a packet has at least 4 bytes, so it
    // is refused all the same.
    EXPECT_EQ(refused(bytes({0x99, 0x03, 0x03})).second,
              "Vexo.Transport.payload: length byte 3 in a packet of 3 bytes");
    // There is no length byte to read, and the message shows -1 in its place.
    EXPECT_EQ(refused(bytes({0x99})).second, "Vexo.Transport.payload: length byte -1 in a packet of 1 bytes");
}

struct length_case {
    std::string buffer;
    std::size_t start;
    std::size_t length;  // 0: Not_enough
};

// Not_enough is expected where no length byte can be read: the start byte is the last one, or
// start lies at or past the end, as with 5 in a buffer of 2. Length bytes 0 and 3 come back as 4,
// the size of an empty packet. The 0xFF case yields 255 from 2 bytes: length doesn't ask for the
// rest of the packet to be there.
const length_case length_cases[] = {
    {bytes({0x99}), 0, 0},         {"", 0, 0},
    {bytes({0x01, 0x99}), 1, 0},   {bytes({0x99, 0x06}), 5, 0},
    {bytes({0x99, 0x00}), 0, 4},   {bytes({0x99, 0x03}), 0, 4},
    {bytes({0x99, 0x04}), 0, 4},   {bytes({0x01, 0x99, 0x06}), 1, 6},
    {bytes({0x99, 0xFF}), 0, 255},
};

// GoogleTest finds this function through the argument's namespace and prints the parameter of a
// failed case with it. Without it the struct would appear as a dump of its raw bytes.
void PrintTo(const length_case& c, std::ostream* out) { *out << Debug::hex_string(c.buffer) << "from " << c.start; }

class Length : public testing::TestWithParam<length_case> {};

TEST_P(Length, IsTheLengthByteAtLeast4OrNotEnough) {
    const length_case& c = GetParam();
    if (c.length == 0) {
        EXPECT_EQ(error_of([&] { framing.length(c.buffer, c.start); }).first, "Serial.Not_enough");
    } else {
        EXPECT_EQ(framing.length(c.buffer, c.start), c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Framing, Length, testing::ValuesIn(length_cases));

TEST(Framing, IndexStartFindsTheFirstStartByte) {
    EXPECT_EQ(framing.index_start(bytes({0x99})), 0u);
    // 0x98 differs from the start byte in one bit and has to be passed over. Of the two start
    // bytes the first, at index 2, is the answer.
    EXPECT_EQ(framing.index_start(bytes({0x00, 0x98, 0x99, 0x99})), 2u);
    EXPECT_EQ(error_of([] { framing.index_start(""); }).first, "Not_found");
    // 0x9A is one above the start byte and 0x19 is 0x99 without its top bit, so the search has to
    // compare all eight bits.
    EXPECT_EQ(error_of([] { framing.index_start(bytes({0x00, 0x9A, 0x19})); }).first, "Not_found");
}

// ------------------------------------------------ with lib/serial's parser

TEST(FramingParser, StrayBytesGoodPacketBadChecksumAndHalfPacket) {
    const std::string stray = bytes({0x01, 0x02, 0x03});
    const std::string good = framing.packet("good one");
    std::string bad = framing.packet("bad one");
    // Only sum byte B changes. The length byte stays right, so the parser knows where the packet
    // ends and the skipped bytes are exactly its size.
    bad.back() = static_cast<char>(bad.back() + 1);
    const std::string next = framing.packet("good two");
    const std::string half = framing.packet("the half packet").substr(0, 7);
    // The parts are 3 + 12 + 11 + 12 + 7 = 45 bytes. parse uses 45 - 7 = 38 of them, leaving the
    // half packet for later, and counts 3 + 11 = 14 as skipped.
    const std::string stream = stray + good + bad + next + half;

    Serial::Transport transport(framing);
    std::vector<std::string> payloads;
    const std::size_t used = transport.parse([&](std::string_view p) { payloads.emplace_back(p); }, stream);

    EXPECT_EQ(payloads, (std::vector<std::string>{"good one", "good two"}));
    EXPECT_EQ(used, stream.size() - half.size());
    EXPECT_EQ(transport.error_count(), 1);
    EXPECT_EQ(transport.skipped_count(), std::int64_t(stray.size() + bad.size()));
}

TEST(FramingParser, ShortLengthByteWithMatchingChecksumIsSkippedNotDelivered) {
    // The sums match in both short packets: over the length byte 02 alone, A and B are 2. The
    // length below 4 is what rules them out. Each costs one error and 4 skipped bytes, and the
    // good packet behind them is still delivered.
    const std::string stream = bytes({0x99, 0x00, 0x00, 0x00}) + bytes({0x99, 0x02, 0x02, 0x02}) + framing.packet("ok");
    Serial::Transport transport(framing);
    std::vector<std::string> payloads;
    EXPECT_EQ(transport.parse([&](std::string_view p) { payloads.emplace_back(p); }, stream), stream.size());
    EXPECT_EQ(payloads, std::vector<std::string>{"ok"});
    EXPECT_EQ(transport.error_count(), 2);
    EXPECT_EQ(transport.skipped_count(), 8);
}

// The one-pass find_packet gives the answers of the five operations in turn.
TEST(FramingParser, OnePassFindPacketAgreesWithTheOperations) {
    const std::string good = framing.packet("good");
    std::string bad = framing.packet("bad one");
    bad.back() = static_cast<char>(bad.back() + 1);
    const std::string streams[] = {
        "",
        "no start byte",
        bytes({0x99}),
        bytes({0x05, 0x99}),
        bytes({0x99, 0x00}),
        bytes({0x99, 0x00, 0x00, 0x00}),
        bytes({0x99, 0x02, 0x02, 0x02}),
        bytes({0x99, 0x03, 0x03, 0x03, 0x03}),
        bytes({0x99, 0x05, 0x01}),
        bytes({0x99, 0xFF}) + std::string(200, 'x'),
        good,
        "xy" + good,
        good.substr(0, good.size() - 1),
        bad,
        "\x01\x02" + bad + good,
        framing.packet(payload_of_size(Vexo::max_packet_payload)),
        framing.packet(payload_of_size(15)),
        framing.packet(payload_of_size(16)),
        framing.packet(payload_of_size(33)),
        framing.packet(payload_of_size(62)),
        framing.packet(payload_of_size(63)),
        framing.packet(payload_of_size(64)),
        "z" + framing.packet(payload_of_size(8)),
    };
    for (const std::string& stream : streams) {
        const Serial::packet_found fast = framing.find_packet(stream);
        // The qualified name calls the base class version without virtual dispatch. The same
        // object is thus asked twice, once through its own search and once through the general
        // one.
        const Serial::packet_found composed = framing.Serial::Framing::find_packet(stream);
        const std::string shown = Debug::hex_string(stream);
        EXPECT_EQ(fast.what, composed.what) << shown;
        // Fields are compared only where the state gives them a meaning: nothing more for none,
        // the start for incomplete, and length and payload too for good and refused.
        if (composed.what == Serial::packet_found::state::none)
            continue;
        EXPECT_EQ(fast.start, composed.start) << shown;
        if (composed.what == Serial::packet_found::state::incomplete)
            continue;
        EXPECT_EQ(fast.length, composed.length) << shown;
        EXPECT_EQ(fast.payload, composed.payload) << shown;
        if (fast.what == Serial::packet_found::state::good) {
            // The payload begins 2 bytes after the start, behind the start byte and the length
            // byte. Comparing two const char* with EXPECT_EQ compares addresses, not text.
            EXPECT_EQ(fast.payload.data(), stream.data() + fast.start + 2) << "a view into the bytes, not a copy";
        }
    }
}

// The framing's run of good packets is what find_packet tells packet after
// packet, for runs of every length, broken by every kind of answer, and for
// every room the parser may give.
TEST(FramingParser, GoodRunAgreesWithFindPacketInTurn) {
    std::string many;
    // Payload sizes 0 to 19, twice over, make 40 packets. That is more than the rooms 1, 3 and 32
    // and less than 64, so the run is ended by a full array as well as by the end of the stream.
    for (std::size_t i = 0; i < 40; ++i)
        many += framing.packet(payload_of_size(i % 20));
    std::string bad = framing.packet("bad one");
    bad.back() = static_cast<char>(bad.back() + 1);
    const std::string good = framing.packet("good");
    const std::string streams[] = {
        "",
        "no start byte",
        bytes({0x99}),
        good,
        good + good + good,
        many,
        many + "x" + good,
        good + bad + good,
        good + bytes({0x99, 0x00, 0x00, 0x00}) + good,
        good + good.substr(0, good.size() - 1),
        good + framing.packet(payload_of_size(Vexo::max_packet_payload)) + good,
        "z" + good + good,
    };
    for (const std::string& stream : streams)
        for (const std::size_t room : {1, 3, 32, 64}) {
            std::vector<std::string_view> fast(room), composed(room);
            std::size_t fast_used = 99, composed_used = 99;
            const std::size_t fast_count = framing.good_run(stream, fast.data(), room, fast_used);
            const std::size_t composed_count =
                framing.Serial::Framing::good_run(stream, composed.data(), room, composed_used);
            const std::string shown = Debug::hex_string(stream.substr(0, 40)) + " room " + std::to_string(room);
            // An ASSERT because the loop below reads this many entries from both arrays.
            ASSERT_EQ(fast_count, composed_count) << shown;
            EXPECT_EQ(fast_used, composed_used) << shown;
            for (std::size_t k = 0; k < fast_count; ++k) {
                EXPECT_EQ(fast[k], composed[k]) << shown << " payload " << k;
                EXPECT_EQ(fast[k].data(), composed[k].data()) << "a view into the bytes, not a copy";
            }
        }
}

// What the consumer raises stops the parse where it was raised, also in the
// middle of a run of packets and after the first batch of them.
TEST(FramingParser, ConsumerErrorsInsideARunOfPackets) {
    std::string stream;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < 70; ++i) {
        starts.push_back(stream.size());
        stream += framing.packet("payload " + std::to_string(i));
    }
    for (const std::size_t failing : {0, 2, 31, 32, 33, 69}) {
        Serial::Transport transport(framing);
        std::size_t seen = 0;
        // Not_enough from the consumer leaves its packet unused: parse returns the offset where
        // that packet starts, so it can be offered again. With failing at 2 this is 26, behind two
        // packets of 9 + 4 bytes.
        const auto stop = [&](std::string_view) {
            if (seen == failing)
                throw Serial::Not_enough();
            ++seen;
        };
        EXPECT_EQ(transport.parse(stop, stream), starts[failing]) << failing;
        EXPECT_EQ(seen, failing);

        seen = 0;
        // NotFound gives up the rest of the stream instead: parse reports all bytes as used and
        // delivers no later payload. The counts stay 0, since the packets themselves were well
        // formed.
        const auto drop = [&](std::string_view) {
            if (seen == failing)
                throw errors::NotFound("drop");
            ++seen;
        };
        EXPECT_EQ(transport.parse(drop, stream), stream.size()) << failing;
        EXPECT_EQ(seen, failing);
        EXPECT_EQ(transport.error_count(), 0);
        EXPECT_EQ(transport.skipped_count(), 0);
    }
}

// A consumer given as a Serial::payload_user and one given as a lambda get
// the same payloads, and the parser the same counts and result.
TEST(FramingParser, ConsumerAsAFunctionObjectOrAsALambda) {
    std::string bad = framing.packet("bad one");
    bad.back() = static_cast<char>(bad.back() + 1);
    std::string stream = "ab";
    // A bad packet goes in front of packets 3, 10, 17, 24, 31, 38 and 45, which makes the 7 errors
    // expected below. Stray "zz" follows packets 5, 16, 27, 38 and 49, so bad packets and stray
    // bytes turn up between runs of different lengths.
    for (std::size_t i = 0; i < 50; ++i)
        stream += (i % 7 == 3 ? bad : "") + framing.packet("p" + std::to_string(i)) + (i % 11 == 5 ? "zz" : "");
    stream += framing.packet("half").substr(0, 5);

    Serial::Transport by_function(framing), by_lambda(framing);
    std::vector<std::string> from_function, from_lambda;
    const Serial::payload_user keep = [&](std::string_view p) { from_function.emplace_back(p); };
    const std::size_t used_function = by_function.parse(keep, stream);
    const std::size_t used_lambda = by_lambda.parse([&](std::string_view p) { from_lambda.emplace_back(p); }, stream);
    EXPECT_EQ(used_function, stream.size() - 5);
    EXPECT_EQ(used_lambda, used_function);
    EXPECT_EQ(from_function.size(), 50u);
    EXPECT_EQ(from_lambda, from_function);
    EXPECT_EQ(by_lambda.error_count(), by_function.error_count());
    EXPECT_EQ(by_function.error_count(), 7);
    EXPECT_EQ(by_lambda.skipped_count(), by_function.skipped_count());
}

// The sums by their definition, byte by byte, for the packets below.
std::pair<unsigned char, unsigned char> sums_of(std::string_view bytes) {
    // For the length byte 05 and the payload FF, a goes to 5 and then 260 mod 256 = 4, and b goes
    // to 5 and then 5 + 4 = 9. The packet is 99 05 FF 04 09.
    unsigned a = 0, b = 0;
    for (const char x : bytes) {
        a = (a + static_cast<unsigned char>(x)) % 256;
        b = (b + a) % 256;
    }
    return {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
}

// Every payload size, with payloads of all 0xFF bytes (the largest sums),
// all zeros and mixed bytes: the packet carries the sums of its definition,
// the one-pass parser finds it good, and refuses it with either sum byte off
// by one, as the operations do.
TEST(FramingParser, EveryPayloadSizeIsCheckedAsTheOperationsDo) {
    for (std::size_t size = 0; size <= Vexo::max_packet_payload; ++size)
        for (const std::string& payload : {std::string(size, '\xFF'), std::string(size, '\0'), payload_of_size(size)}) {
            const std::string packet = framing.packet(payload);
            // Leaves out the start byte in front and the two sum bytes behind, which is why the
            // count is the size less 3.
            const auto [a, b] = sums_of(std::string_view(packet).substr(1, packet.size() - 3));
            ASSERT_EQ(static_cast<unsigned char>(packet[packet.size() - 2]), a) << size;
            ASSERT_EQ(static_cast<unsigned char>(packet[packet.size() - 1]), b) << size;
            const Serial::packet_found found = framing.find_packet(packet);
            EXPECT_EQ(found.what, Serial::packet_found::state::good) << size;
            EXPECT_EQ(found.payload, payload) << size;
            // One sum byte at a time is raised by one, 0xFF wrapping to 0. The length byte is
            // still right and no byte is lacking, so the answer must be refused and not
            // incomplete.
            for (const std::size_t at : {packet.size() - 2, packet.size() - 1}) {
                std::string off = packet;
                off[at] = static_cast<char>(off[at] + 1);
                EXPECT_EQ(framing.find_packet(off).what, Serial::packet_found::state::refused) << size << " at " << at;
                EXPECT_EQ(framing.Serial::Framing::find_packet(off).what, Serial::packet_found::state::refused);
            }
        }
}

TEST(FramingParser, LoneStartByteWaitsAndNoStartByteIsConsumed) {
    Serial::Transport transport(framing);
    const auto ignore = [](std::string_view) {};
    // The 0x99 at the end may begin a packet, so parse uses up the 1 byte before it and leaves it
    // for the next call. Without a start byte there is nothing to wait for, and all 3 bytes go.
    EXPECT_EQ(transport.parse(ignore, bytes({0x05, 0x99})), 1u);
    EXPECT_EQ(transport.parse(ignore, bytes({0x05, 0x06, 0x07})), 3u);
}

// Loaded at the first call and kept until the program ends, so the reference stays valid from test
// to test.
const Vexo::class_tables& fixture() {
    static const Vexo::class_tables tables =
        Vexo::load_class(xml::read_file(BINARY_FIXTURE_DIR "/messages.xml"), "binary");
    return tables;
}

TEST(FramingParser, UnknownMessageIdDropsTheRestOfTheBuffer) {
    const std::string first = framing.packet(Vexo::payload_of_values(fixture(), 7, 3, {}));
    // A payload begins with the sender and the message id, so this one is from 3 with the unknown
    // id 9. The packet is well framed; it is the consumer's decoding that raises. That makes parse
    // drop the good packet behind it too, while error_count stays 0.
    const std::string unknown = framing.packet(bytes({3, 9, 1, 2}));
    const std::string after = framing.packet(Vexo::payload_of_values(fixture(), 4, 3, {}));
    const std::string stream = first + unknown + after;

    Serial::Transport transport(framing);
    std::vector<long> ids;
    const auto use = [&](std::string_view p) { ids.push_back(std::get<0>(Vexo::values_of_payload(fixture(), p))); };
    testing::internal::CaptureStderr();
    const std::size_t used = transport.parse(use, stream);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "message_of_id :9\n");
    EXPECT_EQ(used, stream.size());
    EXPECT_EQ(ids, std::vector<long>{7});
    EXPECT_EQ(transport.error_count(), 0);
}

TEST(FramingParser, ReaderKeepsAHalfPacketForTheNextRead) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Serial::Transport transport(framing);
    std::vector<std::string> payloads;
    const Serial::payload_user use = [&](std::string_view p) { payloads.emplace_back(p); };
    // The lambda refers to transport and use, so both must outlive the reader. The number parse
    // returns tells the reader which bytes are done with; the others stay in front of what the
    // next read brings.
    Serial::Reader reader = Serial::input([&](std::string_view b) { return transport.parse(use, b); });

    const std::string last = framing.packet(Vexo::payload_of_values(fixture(), 7, 1, {{"small", Vexo::Int{1}}}));
    // 2 stray bytes, 7 for the packet of "one" and 5 of the last packet: 9 are used up and 5 kept.
    const std::string first = bytes({0x00, 0x42}) + framing.packet("one") + last.substr(0, 5);
    // The bytes go into the pipe before the reader runs, as a read from an empty pipe would wait.
    ASSERT_EQ(::write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    reader(ends[0]);
    EXPECT_EQ(payloads, std::vector<std::string>{"one"});
    EXPECT_EQ(reader.kept(), 5u);

    ASSERT_EQ(::write(ends[1], last.data() + 5, last.size() - 5), static_cast<ssize_t>(last.size() - 5));
    reader(ends[0]);
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_EQ(payloads.size(), 2u);
    // Only small was given; delta and ratio carry the defaults 42 and 4.2. The ratio is expected
    // as 4.2f because the binary form holds single precision, and 4.2f widened to double is not
    // equal to 4.2.
    EXPECT_EQ(std::get<2>(Vexo::values_of_payload(fixture(), payloads[1])),
              (Vexo::Values{{"small", Vexo::Int{1}}, {"delta", Vexo::Int{42}}, {"ratio", Vexo::Float{4.2f}}}));
    EXPECT_EQ(reader.kept(), 0u);
    EXPECT_EQ(transport.skipped_count(), 2);
}

// Run with VEXO_DEBUG=T (a test of its own in CMakeLists.txt).
TEST(FramingTraces, LengthAndChecksumAreTraced) {
    if (!Debug::enabled('T'))
        GTEST_SKIP() << "needs VEXO_DEBUG=T";
    std::ostringstream captured;
    // The trace stream is a global pointer. It has to be put back before captured goes out of
    // scope, or later traces would write to a destroyed stream.
    std::ostream* const saved = Debug::debug_channel;
    Debug::debug_channel = &captured;
    const std::string packet = bytes({0x99, 0x06, 0x01, 0x02, 0x09, 0x16});
    framing.length(packet, 0);
    framing.checksum(packet);
    // The trace shows the length byte as read, 0, and not the 4 that length returns for it.
    framing.length(bytes({0x99, 0x00}), 0);
    // The cs trace gives the computed A first and the packet's own A second, hence 9 and 8 for
    // this changed byte.
    framing.checksum(bytes({0x99, 0x06, 0x01, 0x02, 0x08, 0x16}));
    Debug::debug_channel = saved;
    EXPECT_EQ(captured.str(),
              "Vexo len=6\n"
              "Vexo cs: 9 9\n"
              "Vexo len=0\n"
              "Vexo cs: 9 8\n");
}

}  // namespace
