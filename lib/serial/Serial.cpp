/*
 * Opens and configures a terminal device, carries its bytes to a consumer, and supplies the part
 * of packet parsing that does not depend on one framing. Once a descriptor is watched, GLib calls
 * on_readable, which runs the Reader: it appends to its buffer, offers the unread bytes until none
 * are taken, and shifts the rest to the front. With Transport::parse as the consumer, the bytes
 * pass through good_run and find_packet, which question the framing's virtual methods. An
 * incomplete packet therefore waits in the Reader's buffer, not in the parser.
 */
#include "serial/Serial.h"

#include "log/Debug.h"

#include <glib-unix.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>
#include <utility>

namespace Serial {

namespace {
constexpr char transport_switch = 'T';
constexpr std::size_t smallest_packet = 1;  // the start byte alone
constexpr cc_t read_minimum = 1;            // bytes
constexpr cc_t read_timeout = 5;            // tenths of a second

[[noreturn]] void fail_opening(const std::string& step, const std::string& path) {
    throw errors::Failure("Error " + step + " (" + path + ")");
}

// The raw mode of init_serial, on a copy of the device's attributes.
void make_raw(termios& t) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY |
                           IXOFF | IMAXBEL);
    t.c_iflag |= BRKINT;
    t.c_oflag &= ~tcflag_t(OPOST | ONLCR | OCRNL | ONOCR | ONLRET);
    t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | CREAD | PARENB | PARODD | HUPCL | CLOCAL | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | FLUSHO | PENDIN | IEXTEN);
    t.c_lflag |= NOFLSH;
}
}  // namespace

speed speed_of_baudrate(std::string_view text) {
    for (const baudrate& b : baudrates)
        if (b.text == text)
            return b.constant;
    throw errors::InvalidArgument("Serial.speed_of_baudrate");
}

int init_serial(const std::string& path, speed rate) {
    // O_NOCTTY: the device never becomes the controlling terminal of a
    // process that has none; O_CLOEXEC: children do not inherit it.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail_opening("opening modem serial device : fd < 0", path);
    // Closes the descriptor before throwing, since the caller never receives it. fail_opening does
    // not return, so the steps below run only after the earlier ones succeeded.
    auto give_up = [&](const char* step) {
        ::close(fd);
        fail_opening(step, path);
    };
    termios attributes{};
    if (tcgetattr(fd, &attributes) < 0)
        give_up("getting modem serial device attr");
    // Works on the attributes just read, so what make_raw leaves alone, such as the control
    // characters, keeps the device's values.
    make_raw(attributes);
    if (cfsetispeed(&attributes, rate) < 0)
        give_up("setting modem serial device speed");
    if (tcsetattr(fd, TCSADRAIN, &attributes) < 0)
        give_up("setting modem serial device attr");
    return fd;
}

void close(int fd) { ::close(fd); }

void set_dtr(int fd, bool on) {
    int lines = 0;
    ioctl(fd, TIOCMGET, &lines);
    if (on)
        lines |= TIOCM_DTR;
    else
        lines &= ~TIOCM_DTR;
    ioctl(fd, TIOCMSET, &lines);
}

void serial_set_baudrate(int fd, speed rate) {
    termios attributes{};
    if (tcgetattr(fd, &attributes) < 0)
        throw errors::Failure("tcgetattr");
    attributes.c_iflag = 0;
    attributes.c_oflag = 0;
    attributes.c_cflag = CS8 | CREAD | CLOCAL;
    attributes.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL);
    // With these two values a read blocks until a first byte arrives, then returns once the
    // request is filled or half a second passes without another byte.
    attributes.c_cc[VMIN] = read_minimum;
    attributes.c_cc[VTIME] = read_timeout;
    cfsetispeed(&attributes, rate);
    cfsetospeed(&attributes, rate);
    if (tcsetattr(fd, TCSAFLUSH, &attributes) < 0)
        throw errors::Failure("tcsetattr");
}

Reader::Reader(consumer use_bytes) : use_bytes(std::move(use_bytes)) {}

// Between calls the unread bytes lie at the front of the buffer and fill counts them. With 10 kept
// and 20 read, end is 30; if the consumer uses 25 and then 0, the last 5 move to the front and
// fill becomes 5.
std::size_t Reader::operator()(int fd) {
    // The loop below ends with fewer than buffer_size bytes left, so the room asked for is never
    // zero; a zero-sized read would return 0 and look like end of file.
    ssize_t got = ::read(fd, buffer.data() + fill, buffer_size - fill);
    if (got < 0)
        throw std::system_error(errno, std::generic_category(), "read");
    const std::size_t read_count = static_cast<std::size_t>(got);
    const std::size_t end = fill + read_count;
    Debug::debug_call(transport_switch, [&](std::ostream& out) { out << "input: " << fill << ' ' << end << '\n'; });

    std::size_t start = 0;
    std::size_t count = end;
    try {
        for (;;) {
            Debug::debug_call(transport_switch,
                              [&](std::ostream& out) { out << "input parse: " << start << ' ' << count << '\n'; });
            // The cap keeps count from wrapping below zero if the consumer claims more than it was
            // offered.
            std::size_t used = std::min(count, use_bytes(std::string_view(buffer.data() + start, count)));
            if (used > 0) {
                start += used;
                count -= used;
            } else if (count == buffer_size) {
                // Full and nothing taken: drop one byte so that reading goes on.
                start += 1;
                // count is now 255, so this branch cannot be taken again in the same call: at most
                // one byte is dropped per read.
                count -= 1;
            } else {
                break;
            }
        }
    } catch (...) {
        // Forgets the bytes, or the next call would offer the consumer the same ones that made it
        // fail.
        fill = 0;
        throw;
    }
    // The kept bytes may overlap their destination, which memmove allows and memcpy does not.
    std::memmove(buffer.data(), buffer.data() + start, count);
    fill = count;
    return read_count;
}

Reader input(consumer use_bytes) { return Reader(std::move(use_bytes)); }

namespace {
struct Watched {
    int fd;
    Reader reader;
};

// Exceptions are caught here because they must not unwind through GLib's C code. The
// std::system_error handler has to stand before the std::exception one, its base class, or a
// failed read would leave the watch running.
gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* watched = static_cast<Watched*>(data);
    try {
        if (watched->reader(watched->fd) == 0)
            return G_SOURCE_REMOVE;
    } catch (const std::system_error& e) {
        std::cerr << errors::describe(e) << std::endl;
        return G_SOURCE_REMOVE;
    } catch (const std::exception& e) {
        // The reader has already emptied its buffer if the consumer threw, so the watch goes on
        // with fresh bytes.
        std::cerr << errors::describe(e) << std::endl;
    }
    return G_SOURCE_CONTINUE;
}

// GLib calls this when the source is destroyed, whether on_readable ended it or g_source_remove
// did.
void forget(gpointer data) { delete static_cast<Watched*>(data); }
}  // namespace

guint watch(int fd, Reader reader) {
    auto watched = std::make_unique<Watched>(Watched{fd, std::move(reader)});
    // The source owns it from here on: forget() deletes it.
    guint id = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                                  watched.release(), forget);
    return id;
}

packet_found Framing::find_packet(std::string_view bytes) const {
    packet_found found;
    try {
        found.start = index_start(bytes);
    } catch (const errors::NotFound&) {
        found.what = packet_found::state::none;
        return found;
    }
    try {
        found.length = std::max(smallest_packet, length(bytes, found.start));
        // Compared by subtraction, as start is below the size, so a huge length cannot overflow a
        // sum. With 10 bytes at hand, a start of 3 and a length of 8, 8 exceeds 7 and the packet
        // is incomplete.
        if (found.length > bytes.size() - found.start) {
            found.what = packet_found::state::incomplete;
            return found;
        }
        const std::string_view packet = bytes.substr(found.start, found.length);
        // Set before the checks, so that a false checksum and an AssertionFailure from payload
        // both leave this answer; only a payload obtained turns it into good.
        found.what = packet_found::state::refused;
        if (checksum(packet)) {
            try {
                found.payload = payload(packet);
                found.what = packet_found::state::good;
            } catch (const errors::AssertionFailure&) {
            }
        }
    } catch (const Not_enough&) {
        found.what = packet_found::state::incomplete;
    } catch (const errors::NotFound&) {
        found.what = packet_found::state::drop_rest;
    }
    return found;
}

// For three good packets of 8 bytes followed by 5 bytes of a fourth, count is 3 and used is 24;
// the 5 bytes are left for the parser's own find_packet call.
std::size_t Framing::good_run(std::string_view bytes, std::string_view* payloads, std::size_t room,
                              std::size_t& used) const {
    std::size_t count = 0;
    used = 0;
    while (count < room && used < bytes.size()) {
        packet_found next;
        try {
            next = find_packet(bytes.substr(used));
        } catch (...) {
            break;  // the parser asks again and meets it
        }
        // A good packet behind stray bytes also ends the run, because only the parser's single
        // round adds those bytes to the skipped count.
        if (next.what != packet_found::state::good || next.start != 0)
            break;
        payloads[count++] = next.payload;
        used += next.length;
    }
    return count;
}

// Payload views do not tell how long their packets were, so the first k packets are measured
// again. Each packet of a run starts where the last one ended, so lengths alone add up: for k = 2
// and 8-byte packets the result is 16.
std::size_t Transport::run_start(std::string_view bytes, std::size_t k) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < k; ++i)
        at += framing.find_packet(bytes.substr(at)).length;
    return at;
}

std::size_t Transport::parse(const payload_user& use, std::string_view bytes) {
    // The explicit template argument is needed: a plain parse(use, bytes) would choose this
    // non-template overload and call itself without end.
    return parse<const payload_user&>(use, bytes);
}

bool Transport::tracing() noexcept {
    // The switches are fixed for the run: one look per call, not per packet.
    return Debug::enabled(transport_switch);
}

void Transport::trace_round(std::string_view rest) {
    Debug::debug_call(transport_switch,
                      [&](std::ostream& out) { out << "Transport.parse: " << Debug::hex_string(rest) << '\n'; });
}

void Transport::trace_refused(std::string_view packet) {
    Debug::debug_call(transport_switch,
                      [&](std::ostream& out) { out << "Transport.chk: " << Debug::hex_string(packet) << '\n'; });
}

}  // namespace Serial
