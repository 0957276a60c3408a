#pragma once
/// The message-class object: one class of the message dictionary bound to a
/// bus. It looks messages up, converts them between values and their text
/// (and binary) forms, and sends, binds, answers and requests messages.
///
/// Lines on the bus (single blanks shown; TEXT is string_of_message's text,
/// the message name followed by the field values):
///
///     plain message   "SENDER TEXT"
///     request         "SENDER REQUEST_ID TEXT"       TEXT of NAME_REQ
///     answer          "REQUEST_ID ANSWERER TEXT"     TEXT of NAME
///
/// A request id is "PID_N": the process id of the asker and the object's
/// request counter after it was incremented (the first request of an object
/// uses 1).
///
/// Threads. The object is used from the thread that runs the bus (for
/// ivy::Agent the GLib main loop, for ivy::LocalBus the sender's thread):
/// every handler and answer function is called on that thread, one line at
/// a time, in arrival order; the request counter is not locked. From inside
/// a handler every operation may be called.
///
/// Lifetime. The bus is held by reference and must outlive the object and
/// its bindings. Bindings do not refer to the object itself: it may be moved
/// while they are bound. Nothing is unbound when the object is destroyed.
///
/// Names. A sender or message name always means itself in the expressions
/// that are bound: characters that PCRE2 would read as syntax are escaped.
///
/// Errors printed. What this module prints on standard error (a text that
/// cannot be read, an answer that fails) holds what a peer sent: it goes
/// through Complaints::standard_error() (log/Complaints.h), escaped and cut
/// to a line (log/Escape.h), one source per peer connection and message.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "ivy/Bus.h"
#include "message/Binary.h"
#include "message/Dictionary.h"
#include "message/Values.h"
#include "xml/XmlNode.h"

namespace Vexo {

/// Receives a bound message: the sender name taken from the line and the
/// values read from its text (empty when the text could not be read). Both
/// are valid for the duration of the call only (the binding reads the next
/// line into the same list): copy what is kept.
using Handler = std::function<void(const std::string& sender, const Values& values)>;

/// Receives a bound message with the peer whose connection brought it (the
/// sender word of the line is whatever that peer wrote).
using Peer_handler = std::function<void(const ivy::Peer& from, const std::string& sender, const Values& values)>;

/// Told of a bound message whose text cannot be read: the peer, the sender
/// word, the text and the reading error's text (what() of the error).
using Unreadable = std::function<void(const ivy::Peer& from, const std::string& sender, std::string_view text,
                                      std::string_view error)>;

/// Computes the values of an answer from the asker's name and the values of
/// its request.
using Answer = std::function<Values(const std::string& asker, const Values& values)>;

namespace detail {
struct class_state;
}

class MessageClass {
public:
    /// The largest binary payload, in bytes (256).
    static constexpr std::size_t max_payload_size = payload_buffer_size;

    /// The class of `tables`, on `bus` (which need not be started yet:
    /// bindings made before an ivy::Agent starts are announced when it does).
    MessageClass(class_tables tables, ivy::Bus& bus);
    MessageClass(MessageClass&&) noexcept;
    MessageClass& operator=(MessageClass&&) noexcept;
    MessageClass(const MessageClass&) = delete;
    MessageClass& operator=(const MessageClass&) = delete;
    ~MessageClass();

    const std::string& class_name() const;

    // The eleven operations of a message class, in their fixed order.

    /// The messages of the class by id, in increasing id.
    const std::map<long, message_record>& messages() const;

    /// The message of that id. An unknown id writes "message_of_id :%d"
    /// and a line end on standard error, then raises errors::NotFound.
    const message_record& message_of_id(long id) const;

    /// (id, message) of that name; Unknown_msg_name otherwise.
    const std::pair<long, message_record>& message_of_name(std::string_view name) const;

    /// The binary form read back: (message id, sender id, values).
    /// Vexo::values_of_payload of lib/message/Binary.h on the class tables,
    /// with its errors.
    std::tuple<long, long, Values> values_of_payload(std::string_view payload) const;

    /// The binary form (at most max_payload_size bytes) of a message.
    /// Vexo::payload_of_values of lib/message/Binary.h on the class tables,
    /// with its errors.
    std::string payload_of_values(long message_id, long sender_id, const Values& values) const;

    /// Reads a message text of the class (Vexo::values_of_string).
    std::pair<long, Values> values_of_string(std::string_view text) const;

    /// Writes a message text (Vexo::string_of_message), blank-separated
    /// unless a separator is given.
    std::string string_of_message(const message_record& message, const Values& values) const;
    std::string string_of_message(std::string_view separator_text, const message_record& message,
                                  const Values& values) const;

    /// Sends "SENDER TEXT": TEXT is the message `name` with `values`, the
    /// fields missing from `values` at their type defaults. The errors of
    /// message_of_name and string_of_message reach the caller, and so does
    /// the bus's errors::InvalidArgument (ivy::unframable_line_text) for a
    /// value holding a line end; nothing is sent then. That no agent
    /// receives the line is not an error.
    void message_send(std::string_view sender, std::string_view name, const Values& values);

    /// Calls handler for every line "SENDER NAME..." of the message
    /// `name` (whole word: "NAV" does not receive "NAV_STATUS"; a message
    /// without fields matches at the end of the line). With a sender, only
    /// that sender's lines are received and the handler gets it; without,
    /// the first word of each line is the sender. A text that cannot be read
    /// writes the error's text as one line on standard error and calls the
    /// handler with empty values. What the handler raises is not caught here.
    ivy::BindingId message_bind(const std::optional<std::string>& sender, std::string_view name, Handler handler);

    /// message_bind for a program that says itself what is wrong: the
    /// handler gets the peer too, and a text that cannot be read is handed
    /// to `unreadable` (nothing printed, the handler not called).
    ivy::BindingId message_bind_from(const std::optional<std::string>& sender, std::string_view name,
                                     Peer_handler handler, Unreadable unreadable);

    /// Answers every request "ASKER ID NAME_REQ..." with the line
    /// "ID SENDER TEXT", TEXT being the message `name` with the values that
    /// answer(asker, request values) gives. When reading the request,
    /// the answer function, writing the answer or sending it fails, writes
    /// "Vexo.answerer SENDER:NAME: <error's text>" and a line end on standard
    /// error, flushes it and sends nothing; the binding stays.
    ivy::BindingId message_answerer(std::string_view sender, std::string_view name, Answer answer);

    /// Requests the message `name`: increments the request counter,
    /// binds the answer expression for the new request id, then sends
    /// "SENDER ID TEXT" with TEXT the message NAME_REQ with `values`. The
    /// first answer removes the binding and then calls handler(answerer,
    /// answer values); later answers are not received. An answer whose text
    /// cannot be read writes the error's text as one line on standard error
    /// and calls nothing (there is no answer to hand over).
    /// Errors: those of string_of_message for NAME_REQ, Unknown_msg_name
    /// when the class has no NAME_REQ, the bus's error of message_send;
    /// nothing is sent then, and the answer binding stays in place.
    void message_req(std::string_view sender, std::string_view name, const Values& values, Handler handler);

private:
    std::shared_ptr<const detail::class_state> state_;
    ivy::Bus* bus_;
    long request_counter_ = 0;
    // message_send's line, kept so that a send allocates nothing once it
    // has held a line as long; sending_ while the bus has it.
    std::string send_line_;
    bool sending_ = false;
};

/// One line on standard error about what the peer `from` sent: escaped and
/// cut to a line (Escape::shown), bounded per peer connection and `kind`
/// (Complaints::standard_error()). The line is given whole ("decision:
/// EVENT: ...").
void complain(const ivy::Peer& from, std::string_view kind, std::string_view line);

/// The text naming a peer connection in complaints: "NAME@HOST:PORT".
std::string source_of(const ivy::Peer& from);

/// An Unreadable for message_bind_from that complains, under the message
/// name, with the reading error's text: what message_bind prints.
Unreadable complain_unreadable(std::string name);

/// The class `class_name` of the shared dictionary (messages_xml) on `bus`.
/// Raises what messages_xml and load_class raise ("Unknown message class:
/// %s", "Duplicated id in messages.xml: %d", ...).
MessageClass message_class(const std::string& class_name, ivy::Bus& bus);

/// The class `class_name` of the dictionary tree `tree` (its root element)
/// on `bus`. Raises what load_class raises.
MessageClass message_class_of_xml(const xml::Node& tree, const std::string& class_name, ivy::Bus& bus);

namespace detail {
/// `text` as a PCRE2 expression that matches exactly that text: every ASCII
/// character other than a letter or a digit is escaped, control characters
/// as "\x{hh}". Bytes from 0x80 are literal as they are.
std::string quote(std::string_view text);
}  // namespace detail

}  // namespace Vexo
