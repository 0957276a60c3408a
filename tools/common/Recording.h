#pragma once
/// Recordings of a bus session: what skorvane-busprobe --record writes,
/// what --replay and skorvane-mapper --from read.
///
/// A recording is a plain text file, one bus line per text line:
///
///     <seconds>\t<sender>\t<line>\n
///
/// - seconds: the time since the recording started, as a decimal number
///   with 6 decimals ("0.000000", "12.250031");
/// - sender: the application name of the agent that sent the line;
/// - line: the bus line as it was sent (its first word is, for messages of
///   the dictionary, the sender the message layer names).
/// Sender and line are written by the one rule for outside text
/// (Escape::escaped of log/Escape.h, no cap): valid UTF-8 as it is, a
/// backslash "\\", control characters and bytes that are not valid UTF-8
/// as "\xHH" (two lowercase hexadecimal digits), so a recording can be
/// read on a terminal. The reader also takes "\t", "\n" and "\r", which
/// older recordings hold, and raw bytes of 0x80 and up. A text line that is
/// empty or begins with "#" is a comment and is skipped by the reader.
///
/// Errors: errors::InvalidArgument for a text that breaks the format,
/// errors::Failure for a file that cannot be opened, read or written; their
/// texts are given below.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Recording {

/// One bus line seen.
struct entry {
    double seconds = 0;  ///< since the recording started; finite, >= 0
    std::string sender;
    std::string line;
    bool operator==(const entry&) const = default;
};

/// The inverse of the escapes above. Raises errors::InvalidArgument "bad escape
/// 'TEXT'" (TEXT: the backslash and what follows it, at most 4 bytes,
/// itself escaped) for a backslash not followed by one of \ t n r xHH, and
/// "raw control byte 0xHH" for a tab or control byte not escaped.
std::string unescape(std::string_view text);

/// The text line of an entry, ending with "\n".
std::string text_of(const entry& e);
/// The entry of a text line (without its line end). Raises
/// errors::InvalidArgument "want SECONDS<tab>SENDER<tab>LINE" when the
/// line has not three fields, "bad time 'TEXT'" when the first is not
/// decimal digits with at most one point, or unescape's error.
entry entry_of(std::string_view text_line);

/// Every entry of a file, in file order. Raises errors::Failure "cannot
/// read PATH: <system error>" and errors::InvalidArgument "PATH:N: <error
/// of entry_of>" for the first bad line (N counts from 1).
std::vector<entry> read_file(const std::string& path);

/// Writes a recording, one entry at a time, each flushed to the file at
/// once (a recording stopped by a kill keeps every entry written).
class writer {
public:
    /// Creates or truncates the file. Raises errors::Failure "cannot write
    /// PATH: <system error>".
    explicit writer(const std::string& path);
    ~writer();
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    /// Raises errors::Failure "cannot write PATH: <system error>".
    void write(const entry& e);

private:
    std::string path_;
    std::FILE* file_;
};

}  // namespace Recording
