/*
 * Exercises the serial layer from the device up: speed codes, terminal settings, the packet
 * parser, the buffering reader and their traces. Bytes read by a Reader go to a consumer, usually
 * Transport::parse, which answers how many it used; the Reader keeps the rest for the next read.
 * The parser finds packets through a Framing, hands over each good payload and counts errors and
 * skipped bytes. Pseudo-terminals and pipes stand in for the line, so no hardware is needed.
 */
#include "serial/Serial.h"

#include "TestFraming.h"
#include "log/Debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::Property;
using ::testing::Throws;
using ::testing::ThrowsMessage;
using testing_framing::StxFraming;

// StxFraming has no data members, so the tests can share one constant object.
const StxFraming framing;

std::string packet(std::string_view payload) { return framing.packet(payload); }

// Flipping the lowest bit of the last check byte always changes it, while start, length and
// payload stay right. The packet is therefore still found whole and fails on its checksum alone.
std::string with_bad_checksum(std::string_view payload) {
    std::string p = packet(payload);
    p.back() = static_cast<char>(p.back() ^ 0x01);
    return p;
}

// ---- speed codes --------------------------------------------------------

struct SpeedCase {
    const char* text;
    speed_t constant;
};

TEST(Speed, KnownTextsGiveTheirConstants) {
    const SpeedCase cases[] = {
        {"0", B0},       {"50", B50},       {"134", B134},       {"1800", B1800},
        {"9600", B9600}, {"38400", B38400}, {"115200", B115200}, {"230400", B230400},
    };
    for (const SpeedCase& c : cases)
        EXPECT_EQ(Serial::speed_of_baudrate(c.text), c.constant) << c.text;
    EXPECT_EQ(Serial::baudrates.size(), 19u);
}

// The text must match an entry exactly: a trailing space, the B prefix or the letter O in place of
// a zero is refused. So is 460800, a real speed that is not in the table. The message is the same
// for each and does not hold the text.
TEST(Speed, OtherTextsAreInvalidArguments) {
    for (const char* text : {"9601", "", "9600 ", "B9600", "096OO", "460800"})
        EXPECT_THAT([&] { Serial::speed_of_baudrate(text); },
                    ThrowsMessage<errors::InvalidArgument>("Serial.speed_of_baudrate"))
            << '"' << text << '"';
}

// ---- opening and configuring a device -----------------------------------

TEST(Open, MissingPathFails) {
    EXPECT_THAT([] { Serial::init_serial("/nonexistent/ttyS9", B9600); },
                ThrowsMessage<errors::Failure>("Error opening modem serial device : fd < 0 (/nonexistent/ttyS9)"));
}

// The lowest free descriptor number: it stays the same when a failed
// init_serial closes what it opened.
int next_descriptor() {
    int fd = ::open("/dev/null", O_RDONLY);
    ::close(fd);
    return fd;
}

TEST(Open, NotATerminalFailsAndClosesTheDescriptor) {
    // If the failed call left its descriptor open, the next free number would be higher
    // afterwards, say 6 instead of 5.
    const int before = next_descriptor();
    // /dev/null opens without trouble but has no terminal attributes, so the failure comes after
    // the open, when there is a descriptor to give back.
    EXPECT_THAT([] { Serial::init_serial("/dev/null", B9600); },
                ThrowsMessage<errors::Failure>("Error getting modem serial device attr (/dev/null)"));
    EXPECT_EQ(next_descriptor(), before);
}

// A pseudo-terminal pair: the slave side plays the serial device, the
// master side the far end of the line.
class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256];
        // openpty also writes the slave's path into `name`; the tests open the device again by
        // that path, as a program would.
        ASSERT_EQ(openpty(&master, &helper_slave, name, nullptr, nullptr), 0);
        path = name;
    }
    void TearDown() override {
        // -1 means that no device is open. A test that closes the device itself must set it back
        // to -1, or the descriptor would be closed twice.
        if (device >= 0)
            Serial::close(device);
        ::close(helper_slave);
        ::close(master);
    }
    // Reads the settings back through the open device, so the tests see what the terminal holds
    // and not what was asked for.
    termios attributes() const {
        termios t{};
        EXPECT_EQ(tcgetattr(device, &t), 0);
        return t;
    }
    int master = -1;
    int helper_slave = -1;  // kept open so the pair lives between opens
    int device = -1;
    std::string path;
};

bool all_set(tcflag_t flags, tcflag_t bits) { return (flags & bits) == bits; }
bool none_set(tcflag_t flags, tcflag_t bits) { return (flags & bits) == 0; }

TEST_F(Pty, InitSerialSetsRawModeAndInputSpeed) {
    for (speed_t rate : {B9600, B115200}) {
        // Each round opens the device anew by its path. That works after the close below because
        // the fixture still holds both ends of the pair.
        device = Serial::init_serial(path, rate);
        termios t = attributes();
        EXPECT_EQ(cfgetispeed(&t), rate);
        EXPECT_TRUE(all_set(t.c_iflag, BRKINT));
        EXPECT_TRUE(none_set(t.c_iflag, IGNBRK | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                            IXANY | IXOFF | IMAXBEL));
        EXPECT_TRUE(none_set(t.c_oflag, OPOST | ONLCR | OCRNL | ONOCR | ONLRET));
        // CSIZE is a field of several bits, so it is masked and compared as a whole; testing for
        // the CS8 bits alone would not be the same check.
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        // CREAD turns the receiver on, and CLOCAL ignores the modem control lines, so a missing
        // carrier does not hold up the line.
        EXPECT_TRUE(all_set(t.c_cflag, CREAD | CLOCAL));
        EXPECT_TRUE(none_set(t.c_cflag, CSTOPB | PARENB | PARODD | HUPCL | CRTSCTS));
        EXPECT_TRUE(none_set(t.c_lflag, ISIG | ICANON | ECHO | FLUSHO | PENDIN | IEXTEN));
        EXPECT_TRUE(all_set(t.c_lflag, NOFLSH));
        // With close-on-exec set, a program started by this process does not inherit the device.
        EXPECT_NE(fcntl(device, F_GETFD) & FD_CLOEXEC, 0);
        Serial::close(device);
        device = -1;
    }
}

TEST_F(Pty, SetBaudrateSetsBothSpeedsAndReadLimits) {
    device = Serial::init_serial(path, B9600);
    Serial::serial_set_baudrate(device, B57600);
    termios t = attributes();
    EXPECT_EQ(cfgetispeed(&t), speed_t(B57600));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    // Linux keeps the speed inside c_cflag, so those bits are masked out first. What remains must
    // be exactly eight data bits, receiver on and modem lines ignored.
    EXPECT_EQ(t.c_cflag & ~tcflag_t(CBAUD | CBAUDEX | CIBAUD), tcflag_t(CS8 | CREAD | CLOCAL));
    EXPECT_TRUE(none_set(t.c_lflag, ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL));
    // With VMIN 1 a read waits for a first byte. VTIME counts in tenths of a second, so 5 is half
    // a second.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 5);
}

// A pseudo-terminal has no DTR line to look at, so only the absence of an error is checked.
TEST_F(Pty, DtrTogglesWithoutError) {
    device = Serial::init_serial(path, B9600);
    EXPECT_NO_THROW(Serial::set_dtr(device, true));
    EXPECT_NO_THROW(Serial::set_dtr(device, false));
}

TEST(SetBaudrate, NotATerminalFails) {
    // Opened for reading and writing, so that the error can only come from the descriptor not
    // being a terminal.
    int fd = ::open("/dev/null", O_RDWR);
    EXPECT_THAT([fd] { Serial::serial_set_baudrate(fd, B9600); }, ThrowsMessage<errors::Failure>("tcgetattr"));
    ::close(fd);
}

// ---- the packet parser ---------------------------------------------------

class Parse : public ::testing::Test {
protected:
    // Gives the number of bytes used, counted from the front. Payloads are copied into strings
    // because the views point into a buffer that may be gone when they are compared.
    std::size_t parse(std::string_view bytes) {
        return transport.parse([this](std::string_view p) { payloads.emplace_back(p); }, bytes);
    }
    // GoogleTest builds a new fixture for each test, so both counters start at zero.
    Serial::Transport transport{framing};
    std::vector<std::string> payloads;
};

TEST_F(Parse, StrayBytesGoodPacketAndHalfPacket) {
    const std::string stray = "\x01\x02stray";
    const std::string half = packet("later").substr(0, 4);
    const std::string bytes = stray + packet("hello") + half;
    // 7 stray bytes, 9 of the packet and 4 of the half one make 20; the parser uses 16 and leaves
    // the half packet for later.
    EXPECT_EQ(parse(bytes), bytes.size() - half.size());
    EXPECT_THAT(payloads, ElementsAre("hello"));
    EXPECT_EQ(transport.skipped_count(), std::int64_t(stray.size()));
    EXPECT_EQ(transport.error_count(), 0);
}

TEST_F(Parse, NoStartByteConsumesEverything) {
    EXPECT_EQ(parse("no start byte here"), 18u);
    EXPECT_EQ(parse(""), 0u);
    EXPECT_TRUE(payloads.empty());
    // Bytes with no start byte after them are used up but not counted as skipped, unlike stray
    // bytes in front of a start byte.
    EXPECT_EQ(transport.skipped_count(), 0);
}

TEST_F(Parse, BadChecksumSkipsTheWholePacketAndGoesOn) {
    const std::string bad = with_bad_checksum("broken");
    const std::string bytes = packet("one") + bad + packet("two");
    // 7 + 10 + 7 bytes are all used. The bad packet is passed over by its length byte, so the
    // search goes on right at the next packet, and its 10 bytes count as skipped.
    EXPECT_EQ(parse(bytes), bytes.size());
    EXPECT_THAT(payloads, ElementsAre("one", "two"));
    EXPECT_EQ(transport.error_count(), 1);
    EXPECT_EQ(transport.skipped_count(), std::int64_t(bad.size()));
    // The counters keep growing over calls.
    parse(bad);
    EXPECT_EQ(transport.error_count(), 2);
    EXPECT_EQ(transport.skipped_count(), std::int64_t(2 * bad.size()));
}

TEST_F(Parse, IncompletePacketWaitsAtItsStartByte) {
    const std::string good = packet("ok");
    // Only the start byte (the framing raises Not_enough), or a length byte
    // claiming more than is there.
    EXPECT_EQ(parse("ab" + good + "\x99"), 2 + good.size());
    // The length byte says 13 but only 6 bytes are there. One stray byte is used here, which with
    // the two above gives the 3 skipped.
    EXPECT_EQ(parse("\x01" + packet("truncated").substr(0, 6)), 1u);
    EXPECT_THAT(payloads, ElementsAre("ok"));
    EXPECT_EQ(transport.skipped_count(), 3);
}

TEST_F(Parse, RefusedPayloadCountsAsAnError) {
    // Length byte 0 is taken as 4; the check bytes 0 0 match, but the framing
    // refuses the packet.
    const std::string refused("\x99\x00\x00\x00", 4);
    // The packet behind the refused one must still arrive: the framing's AssertionFailure costs
    // the parser only the 4 bytes of that packet.
    const std::string bytes = refused + packet("after");
    EXPECT_EQ(parse(bytes), bytes.size());
    EXPECT_THAT(payloads, ElementsAre("after"));
    EXPECT_EQ(transport.error_count(), 1);
    EXPECT_EQ(transport.skipped_count(), 4);
}

// A NotFound from the consumer has the same result as a framing that finds no start byte: the
// whole buffer counts as used. The packet after the failing one is lost although it is good.
TEST_F(Parse, NotFoundFromUseDropsTheRestOfTheBuffer) {
    const std::string bytes = packet("first") + packet("unknown") + packet("never");
    auto use = [this](std::string_view p) {
        if (p == "unknown")
            throw errors::NotFound("message_of_id");
        payloads.emplace_back(p);
    };
    EXPECT_EQ(transport.parse(use, bytes), bytes.size());
    EXPECT_THAT(payloads, ElementsAre("first"));
}

// Not_enough from the consumer means "offer this again later". The result stops at the start of
// that packet, 2 + 9 = 11, so a Reader would keep it and all that follows.
TEST_F(Parse, NotEnoughFromUseStopsBeforeThatPacket) {
    const std::string first = packet("first");
    const std::string bytes = "xx" + first + packet("wait") + packet("never");
    auto use = [this](std::string_view p) {
        if (p == "wait")
            throw Serial::Not_enough();
        payloads.emplace_back(p);
    };
    EXPECT_EQ(transport.parse(use, bytes), 2 + first.size());
    EXPECT_THAT(payloads, ElementsAre("first"));
}

TEST_F(Parse, OtherErrorsOfUsePropagate) {
    auto use = [](std::string_view) { throw errors::Failure("boom"); };
    EXPECT_THAT([&] { transport.parse(use, packet("x")); }, ThrowsMessage<errors::Failure>("boom"));
}

// The parser asks the framing for many packets at a time: what the
// consumer raises still stops it at its packet, past the first batch too.
TEST_F(Parse, NotEnoughFromUseStopsAtItsPacketAfterManyBeforeIt) {
    // One stray byte in front, so starts[0] is 1: even when the very first packet fails, the byte
    // before it is used.
    std::string bytes = "x";
    std::vector<std::size_t> starts;
    for (int i = 0; i < 80; ++i) {
        // Noted before the packet is added, so starts[i] is the offset of packet i's start byte.
        // Payloads p0 to p9 take 6 bytes and later ones 7, which puts starts[31] at 1 + 60 + 147 =
        // 208.
        starts.push_back(bytes.size());
        bytes += packet("p" + std::to_string(i));
    }
    for (const std::size_t failing : {0u, 31u, 32u, 33u, 70u}) {
        std::size_t seen = 0;
        auto use = [&](std::string_view) {
            if (seen == failing)
                throw Serial::Not_enough();
            ++seen;
        };
        EXPECT_EQ(transport.parse(use, bytes), starts[failing]) << failing;
        // Counts accepted packets only. Together with the offset it shows that the packets before
        // the failing one were handed over and none after it.
        EXPECT_EQ(seen, failing);
    }
}

// A framing whose own step raises an error of another kind: the packets
// before it are handed over, then the error reaches the caller.
TEST(ParseWithAFailingFraming, PacketsBeforeTheErrorAreDeliveredFirst) {
    struct failing_framing : testing_framing::StxFraming {
        Serial::packet_found find_packet(std::string_view bytes) const override {
            // Fails only when the bytes given begin with the mark, so the two packets ahead of it
            // are found as usual.
            if (!bytes.empty() && bytes.front() == '!')
                throw errors::Failure("framing broke");
            return StxFraming::find_packet(bytes);
        }
    } broken;
    Serial::Transport transport(broken);
    std::vector<std::string> payloads;
    // The packet after the mark would turn up in the payloads if the parser swallowed the error
    // and searched on.
    const std::string bytes = broken.packet("one") + broken.packet("two") + "!" + broken.packet("three");
    EXPECT_THAT([&] { transport.parse([&](std::string_view p) { payloads.emplace_back(p); }, bytes); },
                ThrowsMessage<errors::Failure>("framing broke"));
    EXPECT_THAT(payloads, ElementsAre("one", "two"));
}

TEST_F(Parse, ManyPacketsInOneBuffer) {
    // At this size a parser that copied or rescanned the rest of the buffer for each packet would
    // do quadratic work.
    constexpr int count = 200000;
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += packet(std::to_string(i % 1000));
    EXPECT_EQ(parse(bytes), bytes.size());
    // Stops the test on a wrong count, since the next line indexes into the vector.
    ASSERT_EQ(payloads.size(), std::size_t(count));
    EXPECT_EQ(payloads[1234], "234");
}

TEST(NotEnough, KindAndText) {
    Serial::Not_enough e;
    // errors::describe puts the kind before the text, and for this error the two are the same
    // words.
    EXPECT_EQ(errors::describe(e), "Serial.Not_enough: Serial.Not_enough");
}

// ---- the reader ----------------------------------------------------------

// Writes `bytes` on the far end, then calls the reader until they have all
// been read.
void feed(int far_end, int device, Serial::Reader& reader, std::string_view bytes) {
    ASSERT_EQ(::write(far_end, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::size_t arrived = 0;
    while (arrived < bytes.size()) {
        // Waiting up to 5 seconds for input turns lost bytes into a failure, where a plain read
        // could block for good.
        pollfd p{device, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "bytes did not arrive";
        // Adds up what the reader read, not what its consumer used: bytes kept for later count as
        // arrived.
        arrived += reader(device);
    }
}

TEST_F(Pty, StreamInUnevenChunksThroughReaderAndParser) {
    device = Serial::init_serial(path, B115200);
    Serial::Transport transport(framing);
    std::vector<std::string> payloads;
    auto use = [&](std::string_view p) { payloads.emplace_back(p); };
    Serial::Reader reader = Serial::input([&](std::string_view b) { return transport.parse(use, b); });

    // The line must be in raw mode for this to pass: a terminal in its usual mode takes byte 0x03
    // as the interrupt character.
    const std::string stray = "\x01\x02\x03garbage";
    const std::string bad = with_bad_checksum("corrupted");
    const std::string last = packet("the half packet");
    const std::string half = last.substr(0, 7);
    const std::string stream = stray + packet("good one") + bad + packet("good two") + half;
    // The first read holds the stray bytes and the next start byte (stray
    // bytes read alone are dropped without counting); then uneven pieces.
    const std::size_t pieces[] = {1, 5, 2, 9, 3, 4};
    // 10 stray bytes plus the start and length bytes of the first packet, 12 in all.
    std::size_t at = stray.size() + 2;
    feed(master, device, reader, std::string_view(stream).substr(0, at));
    // The body and the step use the same piece, since `i` moves on only after the step has read
    // it. From 12 the offset runs 13, 18, 20, 29 and so on to 53; there substr cuts the piece of 3
    // to the last byte of the 54.
    for (std::size_t i = 0; at < stream.size(); at += pieces[i++ % std::size(pieces)])
        feed(master, device, reader, std::string_view(stream).substr(at, pieces[i % std::size(pieces)]));

    EXPECT_THAT(payloads, ElementsAre("good one", "good two"));
    EXPECT_EQ(transport.error_count(), 1);
    // 10 stray bytes and the 13 of the corrupted packet, however the reads divided them.
    EXPECT_EQ(transport.skipped_count(), std::int64_t(stray.size() + bad.size()));
    EXPECT_EQ(reader.kept(), half.size());

    // The 7 bytes kept by the reader and these 12 make up the packet, so the parser sees it whole
    // at last.
    feed(master, device, reader, std::string_view(last).substr(half.size()));
    EXPECT_THAT(payloads, ElementsAre("good one", "good two", "the half packet"));
    EXPECT_EQ(reader.kept(), 0u);
}

// A pipe in place of the device: ends[0] is read and ends[1] written. An end closed early is
// marked -1 so that TearDown passes over it.
class Pipe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(ends), 0); }
    void TearDown() override {
        for (int fd : ends)
            if (fd >= 0)
                ::close(fd);
    }
    // Closing the only write end is what lets the reader see the end of the file.
    void close_writer() {
        ::close(ends[1]);
        ends[1] = -1;
    }
    int ends[2] = {-1, -1};
};

TEST_F(Pipe, FullBufferOfUnusedBytesDropsOneAtATime) {
    std::vector<std::string> offered;
    Serial::Reader reader = Serial::input([&](std::string_view b) {
        offered.emplace_back(b);
        return std::size_t(0);
    });
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<char>(i));
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), 300);

    // The buffer holds 256 bytes. When it is full and the consumer uses nothing, the reader drops
    // the oldest byte and offers the other 255; without that there would never be room to read
    // again. The second refusal leaves space, so the call ends.
    EXPECT_EQ(reader(ends[0]), 256u);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], bytes.substr(0, 256));
    EXPECT_EQ(offered[1], bytes.substr(1, 255));
    EXPECT_EQ(reader.kept(), 255u);

    // Each later read has room for one byte only, and drops one.
    offered.clear();
    EXPECT_EQ(reader(ends[0]), 1u);
    EXPECT_EQ(reader(ends[0]), 1u);
    ASSERT_EQ(offered.size(), 4u);
    // The second read fills the free place with byte 256, so bytes 1 to 256 are offered, then 2 to
    // 256. The third read does the same one byte further on, ending with bytes 3 to 257.
    EXPECT_EQ(offered[0], bytes.substr(1, 256));
    EXPECT_EQ(offered[3], bytes.substr(3, 255));
}

TEST_F(Pipe, ConsumerSeesKeptBytesAndAFinalEmptyCall) {
    std::vector<std::string> offered;
    // Uses whole 4-byte groups only.
    Serial::Reader reader = Serial::input([&](std::string_view b) {
        offered.emplace_back(b);
        // Integer division rounds down: 6 bytes give 4 used, and 2 give none.
        return b.size() / 4 * 4;
    });
    ASSERT_EQ(::write(ends[1], "abcdef", 6), 6);
    reader(ends[0]);
    // The reader calls again with the rest until the consumer uses nothing, so a consumer must
    // also accept an empty view, as the second read shows.
    EXPECT_THAT(offered, ElementsAre("abcdef", "ef"));
    EXPECT_EQ(reader.kept(), 2u);
    ASSERT_EQ(::write(ends[1], "gh", 2), 2);
    reader(ends[0]);
    EXPECT_THAT(offered, ElementsAre("abcdef", "ef", "efgh", ""));
    EXPECT_EQ(reader.kept(), 0u);
}

TEST_F(Pipe, ConsumerErrorDropsTheBytesAndPropagates) {
    bool fail = true;
    std::vector<std::string> offered;
    Serial::Reader reader = Serial::input([&](std::string_view b) -> std::size_t {
        offered.emplace_back(b);
        if (fail)
            throw errors::Failure("consumer");
        return 0;
    });
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    EXPECT_THAT([&] { reader(ends[0]); }, ThrowsMessage<errors::Failure>("consumer"));
    // Bytes whose consumer failed are not offered again; otherwise the next read would bring
    // "abcd" instead of "d".
    EXPECT_EQ(reader.kept(), 0u);
    fail = false;
    ASSERT_EQ(::write(ends[1], "d", 1), 1);
    reader(ends[0]);
    EXPECT_EQ(offered.back(), "d");
}

TEST_F(Pipe, ReadErrorIsTheSystemError) {
    Serial::Reader reader = Serial::input([](std::string_view) { return std::size_t(0); });
    EXPECT_THAT(
        [&] { reader(ends[1]); },  // the write end cannot be read
        Throws<std::system_error>(Property(&std::system_error::code, std::error_code(EBADF, std::generic_category()))));
    // While a write end is open, reading the empty pipe would block; once it is closed, the read
    // gives 0.
    close_writer();
    EXPECT_EQ(reader(ends[0]), 0u);  // end of file
}

TEST_F(Pipe, WatchFeedsTheParserFromTheMainLoopUntilEndOfFile) {
    Serial::Transport transport(framing);
    std::vector<std::string> payloads;
    auto use = [&](std::string_view p) { payloads.emplace_back(p); };
    // From here on the main loop does the reading. The returned id names the GLib source, and
    // looking it up tells whether the watch is still in place.
    guint id = Serial::watch(ends[0], Serial::input([&](std::string_view b) { return transport.parse(use, b); }));
    GMainContext* context = g_main_context_default();
    ASSERT_NE(g_main_context_find_source_by_id(context, id), nullptr);

    const std::string bytes = packet("via") + packet("main loop");
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // TRUE lets each iteration sleep until a source is ready. How many reads the two packets take
    // does not matter.
    while (payloads.size() < 2)
        g_main_context_iteration(context, TRUE);
    EXPECT_THAT(payloads, ElementsAre("via", "main loop"));

    close_writer();
    // End of file makes the watch remove its own source. The callback refers to local variables of
    // this test, so the source must be gone before the test returns.
    while (g_main_context_find_source_by_id(context, id) != nullptr)
        g_main_context_iteration(context, TRUE);
}

// ---- traces (run by serial.transport_traces, with VEXO_DEBUG=T) -----------

class Traces : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before anything is redirected. TearDown still runs, and the
        // null `saved` tells it that there is nothing to restore.
        if (!Debug::enabled('T'))
            GTEST_SKIP() << "transport traces are off";
        saved = Debug::debug_channel;
        Debug::debug_channel = &captured;
    }
    void TearDown() override {
        // The channel must be put back before `captured` is destroyed, or later traces would write
        // to a dead stream.
        if (saved)
            Debug::debug_channel = saved;
    }
    std::ostringstream captured;
    std::ostream* saved = nullptr;
};

TEST_F(Traces, ParseTracesEachRoundAndEachBadPacket) {
    Serial::Transport transport(framing);
    const std::string good = packet(std::string("\x01\x02", 2));  // 99 06 01 02 09 16
    // The bytes are 99 05 0a 0f 15: A is 05 + 0a = 0f, B is 05 + 0f = 14, and the flipped bit
    // makes it 15.
    const std::string bad = with_bad_checksum(std::string("\x0a", 1));
    transport.parse([](std::string_view) {}, "\x7f" + good + bad);
    // Each round prints the bytes still to be parsed. The first skips 7f and delivers the good
    // packet, the second meets the bad one and adds a chk line, and the last has nothing left.
    EXPECT_EQ(captured.str(),
              "Transport.parse: 7f 99 06 01 02 09 16 99 05 0a 0f 15 \n"
              "Transport.parse: 99 05 0a 0f 15 \n"
              "Transport.chk: 99 05 0a 0f 15 \n"
              "Transport.parse: \n");
}

TEST_F(Traces, ReaderTracesTheReadAndEachConsumerCall) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Uses two bytes at a time and refuses a single one, so one byte stays behind after the first
    // read.
    Serial::Reader reader = Serial::input([](std::string_view b) { return b.size() >= 2 ? std::size_t(2) : 0; });
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    reader(ends[0]);
    ASSERT_EQ(::write(ends[1], "d", 1), 1);
    reader(ends[0]);
    ::close(ends[0]);
    ::close(ends[1]);
    // An "input" line gives the bytes kept before the read and the total after it: 1 kept and 1
    // read make "1 2". An "input parse" line gives the offset and size of what is offered. The
    // offset is 0 again in the second read because the kept byte has moved to the front.
    EXPECT_EQ(captured.str(),
              "input: 0 3\n"
              "input parse: 0 3\n"
              "input parse: 2 1\n"
              "input: 1 2\n"
              "input parse: 0 2\n"
              "input parse: 2 0\n");
}

}  // namespace
