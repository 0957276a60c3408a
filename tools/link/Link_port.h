#pragma once
/// One end of a radio link on a serial device, in the GLib main loop of the
/// default context: packets in (lib/serial's buffered reader and packet
/// parser with the message layer's framing), packets out, and a device that
/// may go away.
///
/// The device is opened with Serial::init_serial, given both its input and
/// its output speed with Serial::serial_set_baudrate (init_serial sets the
/// input speed alone), and set non-blocking:
/// packets to send wait in a queue of at most 4096 bytes while the line is
/// busy; a packet that does not fit in it is dropped whole (counted), so
/// that the other end never sees half a packet from this one.
///
/// When the device goes away (end of file, a read or write error, a hang-up:
/// a pty whose other side closed, a modem unplugged) the port says so in
/// one line ("PROGRAM: DEVICE gone (WHY); trying again every second"),
/// closes it and tries to open it again every second; when it opens, one
/// more line ("PROGRAM: DEVICE back") and the port goes on with an empty
/// reader. Packets given to send while it is gone are dropped (counted).
/// Lines go to standard error.

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "message/Framing.h"
#include "serial/Serial.h"

namespace Link_port {

/// The most bytes waiting to be sent (4096).
inline constexpr std::size_t send_queue_limit = 4096;

/// Receives each good payload and the size of the packet that carried it.
using payload_user = std::function<void(std::string_view payload, std::size_t packet_bytes)>;

struct counts {
    std::int64_t bytes_read = 0;
    std::int64_t bad_checksums = 0;  ///< the parser's error counter, over every opening
    std::int64_t skipped_bytes = 0;  ///< the parser's skipped bytes, and bytes dropped for want of a start byte
    std::int64_t packets_sent = 0;
    /// Not sent: the device gone or the queue full; the bytes still queued
    /// when the device goes count as one.
    std::int64_t packets_dropped = 0;
};

class port {
public:
    /// `program` names the lines; `use` gets the payloads.
    port(std::string program, std::string path, Serial::speed rate, payload_user use);
    ~port();
    port(const port&) = delete;
    port& operator=(const port&) = delete;

    /// Opens the device and starts reading. Raises init_serial's error
    /// ("Error opening modem serial device : fd < 0 (PATH)", ...), or
    /// serial_set_baudrate's ("tcsetattr").
    void open();

    /// Reads what the device holds already, as the main loop would (a
    /// bounded number of reads): called before the program ends, so that
    /// packets the line has delivered are not left unread.
    void read_waiting();

    /// Frames `payload` and queues the packet. False when it was dropped.
    bool send(std::string_view payload);

    /// Called after each read whose parsing met a bad checksum or skipped
    /// bytes: (new bad checksums, new skipped bytes).
    std::function<void(std::int64_t, std::int64_t)> on_trouble;

    const counts& totals() const { return totals_; }
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_retry(gpointer self);
    void attach();
    void gone(const std::string& why);
    void flush();

    std::string program_;
    std::string path_;
    Serial::speed rate_;
    payload_user use_;
    Vexo::Transport framing_;
    std::unique_ptr<Serial::Transport> parser_;
    std::unique_ptr<Serial::Reader> reader_;
    std::int64_t parser_errors_seen_ = 0;  // of the parsers of earlier openings
    std::int64_t parser_skipped_seen_ = 0;
    std::int64_t unframed_ = 0;
    int fd_ = -1;
    guint read_watch_ = 0;
    guint write_watch_ = 0;
    guint retry_ = 0;
    std::string queue_;
    counts totals_;
};

}  // namespace Link_port
