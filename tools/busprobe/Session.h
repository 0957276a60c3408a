#pragma once
/// busprobe's session on the bus when it listens: what it prints of the
/// bus, what it records, and the commands of its input (busprobe/Commands.h).
///
/// Printed on standard output, each line of the bus time-stamped with the
/// local time of its arrival (HH:MM:SS.mmm, lib/log's timestamp), every
/// text that came from the bus escaped as in recordings
/// (common/Recording.h):
///
///     TIME AGENT connected from HOST:PORT         an arrival
///     TIME AGENT disconnected from HOST:PORT      a departure
///     TIME AGENT sent 'GROUP' 'GROUP'...          a match of a bound expression
///     TIME SENDER NAME field=value...             a message of the dictionary decoded
///     TIME SENDER LINE  [not decoded: REASON]     one that does not decode
///     TIME AGENT sent LINE  [not a message of the classes]   with "-a"
///     TIME AGENT sent direct message ID 'TEXT'
///     TIME AGENT answered the ping in X.XXX ms
///     TIME AGENT asked busprobe to quit           (busprobe then ends)
///     TIME AGENT added expression ID 'REGEX'      an agent bound an expression after it arrived
///     TIME AGENT removed expression ID 'REGEX'    and unbound one
/// Answers to commands are not time-stamped; complaints go to standard
/// error as "busprobe: TEXT". The answer to ".bindings AGENT", for each
/// agent of that name:
///     AGENT HOST:PORT has N expressions:          (or "1 expression:", "no expression")
///       'REGEX'                                   one line each, in the order the agent sent them
///
/// Threads: everything on the thread that runs GLib's default main context.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "busprobe/Console.h"
#include "common/Recording.h"
#include "ivy/Agent.h"
#include "message/Dictionary.h"
#include "message/MessageClass.h"

namespace Session {

struct settings {
    std::string bus_address;
    std::string agent_name = "busprobe";
    /// Sender of the messages that ".send" composes.
    std::string sender = "busprobe";
    /// Expressions bound from the start, printed as "sent 'GROUP'...".
    std::vector<std::string> expressions;
    /// Whether the messages of the classes below are decoded and printed.
    bool decode = true;
    /// The classes decoded (empty: every class of the dictionary).
    std::vector<std::string> classes;
    /// Print also the lines that are no message of the classes.
    bool all_lines = false;
    /// Write every line of the bus into this file (common/Recording.h).
    std::optional<std::string> record_file;
    /// Read commands from standard input.
    bool read_input = true;
};

class session {
public:
    /// Joins the bus with the bindings the settings ask for. Raises what
    /// the dictionary, Recording::writer and Agent::start raise, and
    /// Agent::bind's error for an expression that does not compile.
    /// `quit` is called when the session is to end (.quit, Ctrl-D, a Die).
    session(const settings& s, std::function<void()> quit);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    /// Carries out one line of input.
    void command(const std::string& line);

private:
    void on_peer(const ivy::Peer& peer, ivy::PeerEvent event);
    void on_bus_line(const ivy::Peer& from, const std::string& line);
    void record(const std::string& sender, const std::string& line);
    int bind_expression(const std::string& expression);
    std::vector<ivy::Peer> peers_named(const std::string& name);
    void send_message(const std::vector<std::string>& words);
    void send_raw(const std::string& line);
    void stamped(const std::string& text);

    settings settings_;
    std::function<void()> quit_;
    Console::console console_;
    ivy::Agent agent_;
    std::vector<Vexo::class_tables> classes_;
    std::map<std::string, std::unique_ptr<Vexo::MessageClass>> senders_;
    std::map<int, std::string> bound_;
    std::unique_ptr<Recording::writer> recorder_;
    gint64 start_us_ = 0;
};

}  // namespace Session
