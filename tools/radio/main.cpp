// skorvane-radio: a radio channel between two serial ends, for tests and
// the demo. It makes two ptys, names them with symbolic links (-A, -B),
// and carries the bytes written at one end to the other, both ways at once
// (full duplex), each way at the line rate of the baud (10 bits a byte)
// with the losses and delays of radio/Channel.h, drawn from the seed so
// that runs repeat.
//
//     skorvane-radio -A PATH -B PATH [-s BAUD] [-e BYTE_ERROR_RATE]
//                    [--drop-rate P] [--burst N] [--latency MS] [--jitter MS]
//                    [--outage AT:LENGTH]... [--outage-length S] [--seed N]
//
// AT and LENGTH of an outage are seconds from the start; SIGUSR1 starts an
// outage of --outage-length seconds (default 10) now. Each end holds at
// most 4096 bytes on the way: a writer faster than the line waits, as on a
// modem with flow control. The channel keeps each pty open itself, so an
// end may be opened and closed again by its user.
//
// Standard output: "radio: A=PATH (PTY) B=PATH (PTY), BAUD baud, ..." once
// the links exist; at the end (SIGINT, SIGTERM, SIGHUP) one line per way,
// "radio: A to B: S bytes sent, C carried, K corrupted, D dropped", and the
// symbolic links are removed. Status 2 for a bad command line or when a
// pty or a link cannot be made.

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Tool_options.h"
#include "common/Bus_session.h"
#include "errors/Errors.h"
#include "radio/Channel.h"

namespace {

constexpr const char* program = "radio";
/// Bytes one end may have on the way before its writer must wait.
constexpr std::size_t in_flight_limit = 4096;
/// Bytes waiting for a reader that does not read, before they are dropped.
constexpr std::size_t unread_limit = 65536;

const Tool_options::spec options{
    "skorvane-radio",
    "",
    {{'A', "end-a", "PATH", "The symbolic link to make for end A (required)"},
     {'B', "end-b", "PATH", "The symbolic link to make for end B (required)"},
     {'s', "speed", "BAUD", "Line rate in baud, 10 bits a byte (default 57600)"},
     {'e', "byte-error-rate", "P", "Probability that a byte is damaged (default 0)"},
     {0, "drop-rate", "P", "Probability, before each byte, that a dropped burst begins (default 0)"},
     {0, "burst", "N", "Longest dropped burst, bytes (default 16)"},
     {0, "latency", "MS", "Fixed latency, milliseconds (default 0)"},
     {0, "jitter", "MS", "Jitter, 0..MS milliseconds more (default 0)"},
     {0, "outage", "AT:LENGTH", "An outage AT seconds after the start, LENGTH seconds long (repeat)"},
     {0, "outage-length", "S", "Length of the outage SIGUSR1 starts, seconds (default 10)"},
     {0, "seed", "N", "Seed of the losses (default 1)"}},
    "Bytes go both ways at once at BAUD / 10 bytes a second. SIGUSR1 starts an outage now.\n"
    "Prints the bytes sent, carried, corrupted and dropped each way when it ends.\n"
    "Example:\n"
    "  skorvane-radio -A /tmp/air -B /tmp/ground -s 57600 -e 1e-4 --latency 20 --jitter 10 --seed 3\n"};

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double x = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(x >= 0))
        throw errors::InvalidArgument(option + " wants a number of 0 or more, not '" + text + "'");
    return x;
}

struct end {
    std::string link;
    std::string pty;
    int master = -1;
    int own_slave = -1;  // kept open: the master never sees a hang-up
    std::string unread;  // arrived, not yet taken by the pty
};

void make_pty(end& e) {
    e.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (e.master < 0 || grantpt(e.master) != 0 || unlockpt(e.master) != 0)
        throw errors::Failure(std::string("radio: no pty: ") + std::strerror(errno));
    e.pty = ptsname(e.master);
    e.own_slave = ::open(e.pty.c_str(), O_RDWR | O_NOCTTY);
    if (e.own_slave < 0)
        throw errors::Failure("radio: cannot open " + e.pty + ": " + std::strerror(errno));
    termios t{};
    tcgetattr(e.own_slave, &t);
    cfmakeraw(&t);  // no echo, no line editing: bytes as they are
    tcsetattr(e.own_slave, TCSANOW, &t);
    fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
    struct stat st {};
    if (lstat(e.link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw errors::Failure("radio: " + e.link + " exists and is not a symbolic link");
        ::unlink(e.link.c_str());
    }
    if (symlink(e.pty.c_str(), e.link.c_str()) != 0)
        throw errors::Failure("radio: cannot make " + e.link + ": " + std::strerror(errno));
}

void read_into(end& from, Channel::channel& way, double now) {
    char buffer[1024];
    const std::size_t room = in_flight_limit - std::min(in_flight_limit, way.in_flight());
    if (room == 0)
        return;
    const ssize_t n = ::read(from.master, buffer, std::min(room, sizeof buffer));
    if (n > 0)
        way.send(std::string_view(buffer, static_cast<std::size_t>(n)), now);
}

void deliver(end& to, Channel::channel& way, double now, std::int64_t& overflow) {
    to.unread += way.receive(now);
    if (to.unread.size() > unread_limit) {
        overflow += static_cast<std::int64_t>(to.unread.size() - unread_limit);
        to.unread.erase(0, to.unread.size() - unread_limit);
    }
    while (!to.unread.empty()) {
        const ssize_t n = ::write(to.master, to.unread.data(), to.unread.size());
        if (n <= 0)
            break;
        to.unread.erase(0, static_cast<std::size_t>(n));
    }
}

void print_way(const char* name, const Channel::channel& way, std::int64_t overflow) {
    const Channel::totals& t = way.counts();
    std::cout << program << ": " << name << ": " << t.sent << " bytes sent, " << t.carried << " carried, "
              << t.corrupted << " corrupted, " << t.dropped + overflow << " dropped" << std::endl;
}

int run(int argc, char** argv) {
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit)
        return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    Bus_session::warn_ignored_words(program, line);
    if (!line.has("end-a") || !line.has("end-b")) {
        std::cerr << program << ": both ends are required: -A PATH -B PATH\n" << Tool_options::usage(options);
        return Bus_session::failure_status;
    }
    Channel::settings s;
    s.baud = static_cast<long>(Tool_options::positive_number("-s", line.last("speed").value_or("57600")));
    s.byte_error_rate = number("-e", line.last("byte-error-rate").value_or("0"));
    s.drop_rate = number("--drop-rate", line.last("drop-rate").value_or("0"));
    s.burst_length = static_cast<int>(Tool_options::positive_number("--burst", line.last("burst").value_or("16")));
    s.latency = number("--latency", line.last("latency").value_or("0")) / 1000;
    s.jitter = number("--jitter", line.last("jitter").value_or("0")) / 1000;
    const double signalled_outage = number("--outage-length", line.last("outage-length").value_or("10"));
    const auto seed = static_cast<std::uint64_t>(number("--seed", line.last("seed").value_or("1")));
    const double started = now_seconds();
    for (const std::string& o : line.all("outage")) {
        const std::size_t colon = o.find(':');
        if (colon == std::string::npos)
            throw errors::InvalidArgument("--outage wants AT:LENGTH, not '" + o + "'");
        s.outages.emplace_back(started + number("--outage", o.substr(0, colon)),
                               number("--outage", o.substr(colon + 1)));
    }
    Channel::channel a_to_b(s, seed), b_to_a(s, seed + 1);

    // The signals are read from a descriptor, in the loop.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int signals = signalfd(-1, &mask, SFD_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);

    end a, b;
    a.link = *line.last("end-a");
    b.link = *line.last("end-b");
    try {
        make_pty(a);
        make_pty(b);
    } catch (...) {
        if (a.master >= 0)
            ::unlink(a.link.c_str());
        throw;
    }
    std::cout << program << ": A=" << a.link << " (" << a.pty << ") B=" << b.link << " (" << b.pty << "), " << s.baud
              << " baud, byte error rate " << s.byte_error_rate << ", seed " << seed << std::endl;

    std::int64_t overflow_ab = 0, overflow_ba = 0;
    for (bool running = true; running;) {
        const double now = now_seconds();
        pollfd fds[3] = {
            {signals, POLLIN, 0},
            {a.master, short((a_to_b.in_flight() < in_flight_limit ? POLLIN : 0) | (a.unread.empty() ? 0 : POLLOUT)),
             0},
            {b.master, short((b_to_a.in_flight() < in_flight_limit ? POLLIN : 0) | (b.unread.empty() ? 0 : POLLOUT)),
             0}};
        int timeout_ms = 1000;
        for (const Channel::channel* way : {&a_to_b, &b_to_a})
            if (auto next = way->next_arrival())
                // Rounded up: bytes come out in runs of at least a millisecond,
                // as from a serial adapter, not one wake-up a byte.
                timeout_ms = std::min(timeout_ms, std::max(0, static_cast<int>(std::ceil((*next - now) * 1000))));
        // A writer waiting for room: look again soon, the line frees bytes.
        if (a_to_b.in_flight() >= in_flight_limit || b_to_a.in_flight() >= in_flight_limit)
            timeout_ms = std::min(timeout_ms, 2);
        const int ready = poll(fds, 3, timeout_ms);
        if (ready < 0 && errno != EINTR)
            throw errors::Failure(std::string("radio: poll: ") + std::strerror(errno));
        const double then = now_seconds();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info{};
            while (::read(signals, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGUSR1) {
                    a_to_b.add_outage(then, signalled_outage);
                    b_to_a.add_outage(then, signalled_outage);
                    std::cout << program << ": outage of " << signalled_outage << " s" << std::endl;
                } else {
                    running = false;
                }
            }
        }
        if (ready > 0 && (fds[1].revents & POLLIN))
            read_into(a, a_to_b, then);
        if (ready > 0 && (fds[2].revents & POLLIN))
            read_into(b, b_to_a, then);
        deliver(b, a_to_b, then, overflow_ab);
        deliver(a, b_to_a, then, overflow_ba);
    }
    ::unlink(a.link.c_str());
    ::unlink(b.link.c_str());
    print_way("A to B", a_to_b, overflow_ab);
    print_way("B to A", b_to_a, overflow_ba);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
