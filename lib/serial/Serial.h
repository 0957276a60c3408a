#pragma once
/// A serial line: a terminal device in raw mode, its speed and DTR line, a
/// buffered reader that hands incoming bytes to a consumer, and a generic
/// packet parser that finds framed packets in a byte stream.
///
/// Byte strings are std::string (any byte value, NUL included); the parser
/// and the reader's consumer look at incoming bytes through std::string_view,
/// valid only for the duration of the call.
///
/// Readers and parsers keep state without locks: each is used from one
/// thread, the one that runs the GLib main loop.

#include "errors/Errors.h"

#include <glib.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Serial {

/// A terminal speed constant of <termios.h> (B9600, ...).
using speed = speed_t;

/// One speed code: the text of the rate and the constant it selects.
struct baudrate {
    std::string_view text;
    speed constant;
};

/// The 19 speed codes, in this order.
inline constexpr std::array<baudrate, 19> baudrates{{
    {"0", B0},         {"50", B50},       {"75", B75},         {"110", B110},       {"134", B134},
    {"150", B150},     {"200", B200},     {"300", B300},       {"600", B600},       {"1200", B1200},
    {"1800", B1800},   {"2400", B2400},   {"4800", B4800},     {"9600", B9600},     {"19200", B19200},
    {"38400", B38400}, {"57600", B57600}, {"115200", B115200}, {"230400", B230400},
}};

/// The constant of the rate whose text is exactly `text` ("9600" -> B9600).
/// Any other text: errors::InvalidArgument "Serial.speed_of_baudrate".
speed speed_of_baudrate(std::string_view text);

/// Opens `path` for reading and writing and puts the terminal in raw mode:
/// 8 data bits, no parity, one stop bit, no flow control, modem lines
/// ignored, BRKINT and NOFLSH kept; only the input speed is set to `rate`.
/// The attributes are applied once pending output has drained. Returns the
/// descriptor (close it with Serial::close).
/// Every failure is errors::Failure "Error %s (%s)" with the step's text and
/// the path: "opening modem serial device : fd < 0", "getting modem serial
/// device attr", "setting modem serial device speed", "setting modem serial
/// device attr". A descriptor opened before a failing step is closed.
int init_serial(const std::string& path, speed rate);

/// Closes the device.
void close(int fd);

/// Raises (on) or drops (off) the DTR line. Errors of the modem-control
/// calls are ignored (a device without modem lines is left as it is).
void set_dtr(int fd, bool on);

/// Raw mode with VMIN 1 and VTIME 5 tenths of a second, 8 data bits, receiver
/// on, modem lines ignored; both speeds set to `rate`; applied after flushing
/// pending input and output. Failures: errors::Failure "tcgetattr" or
/// "tcsetattr".
void serial_set_baudrate(int fd, speed rate);

/// A payload is an opaque byte string; these convert without change.
inline std::string string_of_payload(const std::string& payload) { return payload; }
inline std::string payload_of_string(const std::string& text) { return text; }

/// Raised by a framing when the bytes at hand do not yet hold a whole packet.
class Not_enough : public errors::Error {
public:
    Not_enough() : Error("Serial.Not_enough") {}
    const char* kind() const noexcept override { return "Serial.Not_enough"; }
};

/// Takes the unread bytes and returns how many of them it used, from the
/// front (0 when it needs more; at most bytes.size()).
using consumer = std::function<std::size_t(std::string_view bytes)>;

/// The buffered reader made by `input`.
class Reader {
public:
    /// Size of the buffer (256 bytes).
    static constexpr std::size_t buffer_size = 256;

    explicit Reader(consumer use_bytes);

    /// Call when `fd` is readable. Reads at most buffer_size minus the kept
    /// bytes, then offers the consumer the bytes at hand until it uses
    /// nothing: the bytes it leaves wait for the next call. When the buffer
    /// is full and the consumer uses none of it, the first byte is dropped.
    /// Once the consumer has used everything it is called once more with no
    /// bytes. Traces "input: %d %d" (kept, kept + read) and, before each
    /// consumer call, "input parse: %d %d" (offset, count) under 'T'.
    /// Returns the number of bytes read (0 at end of file).
    /// A read error is raised as std::system_error. An error raised by the
    /// consumer drops the bytes at hand and reaches the caller.
    std::size_t operator()(int fd);

    /// The bytes kept for the next read.
    std::size_t kept() const noexcept { return fill; }

private:
    consumer use_bytes;
    std::array<char, buffer_size> buffer{};
    std::size_t fill = 0;
};

/// A reader feeding `use_bytes`.
Reader input(consumer use_bytes);

/// Calls `reader` inside the GLib main loop of the default context whenever
/// `fd` is readable. The watch ends (and frees the reader) at end of file or
/// on a read error, which is printed on standard error; any other error the
/// reader raises is printed there and the watch goes on. Returns the GLib
/// source id (g_source_remove ends the watch early).
guint watch(int fd, Reader reader);

/// What Framing::find_packet tells of the next packet of some bytes.
struct packet_found {
    enum class state {
        none,        ///< no start byte: nothing of the bytes is a packet
        incomplete,  ///< a packet begins at `start` but is not all at hand yet
        good,        ///< a whole packet at `start`, `length` bytes, carrying `payload`
        refused,     ///< a whole packet at `start`, `length` bytes, whose check bytes or payload are wrong
        drop_rest,   ///< the framing raised errors::NotFound after finding `start`
    };
    state what = state::none;
    std::size_t start = 0;     ///< position of the start byte (all states but none)
    std::size_t length = 0;    ///< whole length, at least 1 (good and refused)
    std::string_view payload;  ///< good: a view into the bytes searched
};

/// How packets are laid out in a byte stream. Implementations keep no
/// state between calls.
class Framing {
public:
    virtual ~Framing() = default;
    /// Position of the first start byte of `bytes` (less than bytes.size());
    /// errors::NotFound when there is none.
    virtual std::size_t index_start(std::string_view bytes) const = 0;
    /// Length of the whole packet that begins at `start`, start byte
    /// included (the parser takes a length of 0 as 1, so that it always
    /// moves on); raises Not_enough when the bytes do not yet tell.
    virtual std::size_t length(std::string_view bytes, std::size_t start) const = 0;
    /// True when the packet's check bytes are right.
    virtual bool checksum(std::string_view packet) const = 0;
    /// The payload a packet carries, as a view into `packet` (no copy: valid
    /// as long as the packet's bytes are); may raise errors::AssertionFailure
    /// for a packet it refuses.
    virtual std::string_view payload(std::string_view packet) const = 0;
    /// The packet that carries `payload`.
    virtual std::string packet(std::string_view payload) const = 0;

    /// The parser's step over `bytes`: the operations above in turn, their
    /// errors turned into states. index_start (errors::NotFound: none);
    /// length, taken as 1 when 0 (Not_enough: incomplete); fewer bytes at
    /// hand than the length: incomplete; checksum false: refused; payload
    /// (errors::AssertionFailure: refused); errors::NotFound from length,
    /// checksum or payload: drop_rest. Other errors propagate. A framing may
    /// override it with a faster pass that gives the same answers.
    virtual packet_found find_packet(std::string_view bytes) const;

    /// The good packets back to back at the front of `bytes`, as
    /// find_packet tells them one after the other: the payload of each (up
    /// to `room`) written into `payloads`, the bytes they take into `used`;
    /// returns how many. It stops at the first answer of find_packet that
    /// is not a good packet right at the front of what is left (the parser
    /// then asks find_packet itself), at the end of the bytes, or at
    /// `room`. An error of find_packet stops it too (find_packet raises it
    /// again when the parser asks: framings keep no state).
    /// The parser calls this once for many packets: a framing may override
    /// it with a pass that gives the same answers without a call per packet.
    virtual std::size_t good_run(std::string_view bytes, std::string_view* payloads, std::size_t room,
                                 std::size_t& used) const;
};

/// Receives each good payload, in stream order, as a view into the bytes
/// given to Transport::parse: valid only for the duration of the call (copy
/// it to keep it). No payload is copied on the way.
using payload_user = std::function<void(std::string_view payload)>;

/// The packet parser over one framing, with its two counters.
class Transport {
public:
    /// `framing` must outlive the parser.
    explicit Transport(const Framing& framing) : framing(framing) {}

    /// Finds the packets of `bytes` and gives use the payload of each good
    /// one; returns how many bytes are consumed (meant as the consumer of a
    /// Reader). Bytes before a start byte count as skipped; a packet whose
    /// checksum is wrong, or whose payload the framing refuses, counts one
    /// error, its whole length counts as skipped, it is traced as
    /// "Transport.chk: %s" (hex_string) under 'T', and parsing goes on right
    /// after it. No start byte: everything is consumed. An incomplete packet
    /// (Not_enough, or fewer bytes than its length): the bytes before its
    /// start byte are consumed and the packet waits. A not-found error raised
    /// while a packet is handled (also by use) drops the rest of the bytes:
    /// all are consumed. Not_enough raised by use stops parsing before that
    /// packet. Other errors of use propagate. Each round traces
    /// "Transport.parse: %s" with the hex_string of the bytes left, under 'T'.
    std::size_t parse(const payload_user& use, std::string_view bytes);
    /// parse with any callable taking a std::string_view: the same rounds,
    /// `use` called straight, without a std::function in between.
    template <class Use>
    std::size_t parse(Use&& use, std::string_view bytes);

    /// Packets refused (bad checksum or refused payload), for the life of the
    /// parser.
    std::int64_t error_count() const noexcept { return errors_seen; }
    /// Bytes skipped: before start bytes and in refused packets.
    std::int64_t skipped_count() const noexcept { return skipped; }

private:
    /// Payloads asked of the framing at once, when nothing is traced.
    static constexpr std::size_t run_room = 32;
    /// Room for a run of payloads, left unwritten until the framing writes it.
    union run {
        run() {}
        std::string_view payloads[run_room];
    };

    static bool tracing() noexcept;
    static void trace_round(std::string_view rest);
    static void trace_refused(std::string_view packet);
    /// Where the packet of the k-th payload of a run of `bytes` starts.
    std::size_t run_start(std::string_view bytes, std::size_t k) const;

    const Framing& framing;
    std::int64_t errors_seen = 0;
    std::int64_t skipped = 0;
};

template <class Use>
std::size_t Transport::parse(Use&& use, std::string_view bytes) {
    // Runs of good packets back to back, the common case, come from the
    // framing many at a time and go to `use` in a plain loop. Whatever
    // stops a run is one round: the framing asked once, its answer handled
    // as its kind says. Traced, every packet is such a round, so that each
    // is traced as it is met. A round ending the parse gives the bytes
    // consumed as its offset plus what it consumed; a buffer that ends
    // right after a packet returns before the framing is asked again.
    using state = packet_found::state;
    const bool traced = tracing();
    run found;
    std::size_t offset = 0;
    for (;;) {
        if (!traced && offset < bytes.size()) {
            std::size_t used = 0;
            const std::size_t count = framing.good_run(bytes.substr(offset), found.payloads, run_room, used);
            std::size_t k = 0;
            try {
                for (; k < count; ++k)
                    use(found.payloads[k]);
            } catch (const Not_enough&) {
                return offset + run_start(bytes.substr(offset), k);
            } catch (const errors::NotFound&) {
                return bytes.size();
            }
            offset += used;
            if (count == run_room)
                continue;
        }
        const std::string_view rest = bytes.substr(offset);
        if (traced)
            trace_round(rest);
        if (rest.empty())
            return bytes.size();
        const packet_found next = framing.find_packet(rest);
        if (next.what == state::none)
            return bytes.size();
        skipped += static_cast<std::int64_t>(next.start);
        switch (next.what) {
        case state::incomplete:
            return offset + next.start;
        case state::drop_rest:
            return bytes.size();
        case state::good:
            try {
                use(next.payload);
            } catch (const Not_enough&) {
                return offset + next.start;
            } catch (const errors::NotFound&) {
                return bytes.size();
            }
            break;
        default:
            errors_seen += 1;
            skipped += static_cast<std::int64_t>(next.length);
            if (traced)
                trace_refused(rest.substr(next.start, next.length));
        }
        offset += next.start + next.length;
    }
}

}  // namespace Serial
