#include "message/MessageClass.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "errors/Errors.h"
#include "log/Complaints.h"
#include "log/Escape.h"
#include "message/Binary.h"

namespace Vexo {

namespace detail {

/// What the bindings share with the object: the tables never change.
struct class_state {
    class_tables tables;
};

std::string quote(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string quoted;
    quoted.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool word = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (word || byte >= 0x80) {
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            quoted += "\\x{";
            quoted += hex_digits[byte >> 4];
            quoted += hex_digits[byte & 0xf];
            quoted += '}';
        } else {
            // A backslash before any other ASCII character makes it literal.
            quoted += '\\';
            quoted += c;
        }
    }
    return quoted;
}

}  // namespace detail

namespace {

constexpr std::string_view request_suffix = "_REQ";

/// One line on standard error about what `from` sent.
void print_error_line(const ivy::Peer& from, std::string_view kind, std::string_view line) {
    complain(from, kind, line);
}

/// What one binding reads its lines with. The bound name is looked up
/// once: the expression makes it the first word of every text it hands
/// over. The values list is kept from line to line, so that a line costs no
/// allocation once the list has held one message.
class bound_reader {
public:
    bound_reader(std::shared_ptr<const detail::class_state> state, std::string_view name)
        : state_(std::move(state)), name_(name) {
        const auto found = state_->tables.by_name.find(name);
        if (found != state_->tables.by_name.end() && name.find_first_of(" \t") == std::string_view::npos)
            message_ = &found->second.second;
    }

    /// Calls got(values of text), or failed(the reading error's text).
    template <class Got, class Failed>
    void deliver(std::string_view text, Got&& got, Failed&& failed) {
        if (busy_) {
            // The handler of this binding runs already, further up the stack
            // (an in-process bus delivers at once): its list is in use.
            Values values;
            if (std::optional<std::string> error = read(text, values))
                failed(*error);
            else
                got(values);
            return;
        }
        busy_ = true;
        struct release {
            bool& busy;
            ~release() { busy = false; }
        } released{busy_};
        if (std::optional<std::string> error = read(text, values_))
            failed(*error);
        else
            got(values_);
    }

private:
    /// Reads text into values; the error's text when it cannot. The kept
    /// list whose names hold from the last good read is read without
    /// comparing them again.
    std::optional<std::string> read(std::string_view text, Values& values) {
        const bool kept = &values == &values_;
        try {
            if (message_ != nullptr && names_message(text)) {
                const std::string_view words = text.substr(name_.size());
                if (kept && named_)
                    detail::read_fields_into_named(*message_, words, text, values);
                else
                    detail::read_fields_into(*message_, words, text, values);
                if (kept)
                    named_ = true;
            } else {
                if (kept)
                    named_ = false;
                detail::values_of_string_into(state_->tables, text, values);
            }
            return std::nullopt;
        } catch (const std::exception& e) {
            if (kept)
                named_ = false;
            return std::string(e.what());
        }
    }

    /// The text starts with the bound name, as a whole word ended by ' ' or
    /// by the text's end. Compared in line: every line of the binding asks.
    bool names_message(std::string_view text) const {
        const std::size_t n = name_.size();
        return text.size() >= n && detail::same_name(text.substr(0, n), name_) && (text.size() == n || text[n] == ' ');
    }

    std::shared_ptr<const detail::class_state> state_;
    std::string name_;
    const message_record* message_ = nullptr;
    Values values_;
    /// values_ holds the names of message_'s fields, in order: the last
    /// read of message_ into it raised nothing (the handler sees it only
    /// as const), so the next one need not look at them.
    bool named_ = false;
    bool busy_ = false;
};

std::string join(std::string_view a, std::string_view b, std::string_view c) {
    std::string line;
    line.reserve(a.size() + b.size() + c.size() + 2);
    line += a;
    line += ' ';
    line += b;
    line += ' ';
    line += c;
    return line;
}

std::string request_id(long counter) {
    return std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(counter);
}

}  // namespace

MessageClass::MessageClass(class_tables tables, ivy::Bus& bus)
    : state_(std::make_shared<const detail::class_state>(detail::class_state{std::move(tables)})), bus_(&bus) {}

MessageClass::MessageClass(MessageClass&&) noexcept = default;
MessageClass& MessageClass::operator=(MessageClass&&) noexcept = default;
MessageClass::~MessageClass() = default;

const std::string& MessageClass::class_name() const { return state_->tables.class_name; }

const std::map<long, message_record>& MessageClass::messages() const { return state_->tables.messages; }

const message_record& MessageClass::message_of_id(long id) const { return Vexo::message_of_id(state_->tables, id); }

const std::pair<long, message_record>& MessageClass::message_of_name(std::string_view name) const {
    return Vexo::message_of_name(state_->tables, name);
}

std::tuple<long, long, Values> MessageClass::values_of_payload(std::string_view payload) const {
    return Vexo::values_of_payload(state_->tables, payload);
}

std::string MessageClass::payload_of_values(long message_id, long sender_id, const Values& values) const {
    return Vexo::payload_of_values(state_->tables, message_id, sender_id, values);
}

std::pair<long, Values> MessageClass::values_of_string(std::string_view text) const {
    return Vexo::values_of_string(state_->tables, text);
}

std::string MessageClass::string_of_message(const message_record& message, const Values& values) const {
    return Vexo::string_of_message(message, values);
}

std::string MessageClass::string_of_message(std::string_view separator_text, const message_record& message,
                                            const Values& values) const {
    return Vexo::string_of_message(separator_text, message, values);
}

void MessageClass::message_send(std::string_view sender, std::string_view name, const Values& values) {
    const message_record& message = message_of_name(name).second;
    if (sending_) {
        // A handler called while our line is delivered (an in-process bus
        // delivers at once) sends too: the kept line is in use.
        std::string line(sender);
        line += ' ';
        detail::append_message(line, " ", message, values);
        bus_->send(line);
        return;
    }
    // The line is written into one buffer kept from send to send.
    send_line_.assign(sender);
    send_line_ += ' ';
    detail::append_message(send_line_, " ", message, values);
    sending_ = true;
    struct release {
        bool& sending;
        ~release() { sending = false; }
    } released{sending_};
    bus_->send(send_line_);
}

ivy::BindingId MessageClass::message_bind(const std::optional<std::string>& sender, std::string_view name,
                                          Handler handler) {
    static const Values no_values{};
    auto shared = std::make_shared<const Handler>(std::move(handler));
    return message_bind_from(
        sender, name,
        [shared](const ivy::Peer&, const std::string& from, const Values& values) { (*shared)(from, values); },
        [shared, name = std::string(name)](const ivy::Peer& peer, const std::string& from, std::string_view,
                                           std::string_view error) {
            print_error_line(peer, name, error);
            (*shared)(from, no_values);
        });
}

ivy::BindingId MessageClass::message_bind_from(const std::optional<std::string>& sender, std::string_view name,
                                               Peer_handler handler, Unreadable unreadable) {
    const std::string word = "(" + detail::quote(name) + "( .*|$))";
    auto reader = std::make_shared<bound_reader>(state_, name);
    auto deliver = [reader, handler = std::move(handler), unreadable = std::move(unreadable)](
                       const ivy::Peer& from, const std::string& sender_word, std::string_view text) {
        reader->deliver(
            text, [&](const Values& values) { handler(from, sender_word, values); },
            [&](const std::string& error) { unreadable(from, sender_word, text, error); });
    };
    if (sender) {
        return bus_->bind("^" + detail::quote(*sender) + " +" + word,
                          [deliver, sender = *sender](const ivy::Peer& from, const std::vector<std::string>& groups) {
                              deliver(from, sender, groups.at(0));
                          });
    }
    return bus_->bind("^([^ ]*) +" + word, [deliver](const ivy::Peer& from, const std::vector<std::string>& groups) {
        deliver(from, groups.at(0), groups.at(1));
    });
}

ivy::BindingId MessageClass::message_answerer(std::string_view sender, std::string_view name, Answer answer) {
    std::shared_ptr<const detail::class_state> state = state_;
    ivy::Bus* bus = bus_;
    const std::string pattern = "^([^ ]*) +([^ ]*) +(" + detail::quote(name) + "_REQ.*)";
    return bus_->bind(pattern,
                      [state, bus, sender = std::string(sender), name = std::string(name), answer = std::move(answer)](
                          const ivy::Peer& from, const std::vector<std::string>& groups) {
                          try {
                              const Values request = Vexo::values_of_string(state->tables, groups.at(2)).second;
                              const Values reply = answer(groups.at(0), request);
                              const message_record& message = Vexo::message_of_name(state->tables, name).second;
                              bus->send(join(groups.at(1), sender, Vexo::string_of_message(message, reply)));
                          } catch (const std::exception& e) {
                              print_error_line(from, name, "Vexo.answerer " + sender + ":" + name + ": " + e.what());
                          }
                      });
}

void MessageClass::message_req(std::string_view sender, std::string_view name, const Values& values, Handler handler) {
    const std::string id = request_id(++request_counter_);

    // The callback removes its own binding: it must know the id, which the
    // bus gives only once the binding exists.
    struct pending {
        ivy::Bus* bus;
        ivy::BindingId binding = -1;
        bool answered = false;
        std::shared_ptr<const detail::class_state> state;
        Handler handler;
    };
    auto request = std::make_shared<pending>(pending{bus_, -1, false, state_, std::move(handler)});
    const std::string pattern = "^" + detail::quote(id) + " ([^ ]*) +(" + detail::quote(name) + ".*)";
    request->binding = bus_->bind(
        pattern, [request, name = std::string(name)](const ivy::Peer& from, const std::vector<std::string>& groups) {
            if (request->answered)
                return;
            request->answered = true;
            // Keep what is needed in locals: unbinding may release this callback.
            const std::shared_ptr<pending> self = request;  // NOLINT(performance-unnecessary-copy-initialization)
            self->bus->unbind(self->binding);
            Values answer;
            try {
                answer = Vexo::values_of_string(self->state->tables, groups.at(1)).second;
            } catch (const std::exception& e) {
                print_error_line(from, name, e.what());
                return;
            }
            const Handler on_answer = std::move(self->handler);
            on_answer(groups.at(0), answer);
        });

    std::string text;
    {
        std::string request_name(name);
        request_name += request_suffix;
        text = Vexo::string_of_message(message_of_name(request_name).second, values);
    }
    bus_->send(join(sender, id, text));
}

std::string source_of(const ivy::Peer& from) { return from.name + "@" + from.host + ":" + std::to_string(from.port); }

void complain(const ivy::Peer& from, std::string_view kind, std::string_view line) {
    // The connection, not the sender word it writes: a peer cannot spend
    // another's budget by naming itself after it.
    Complaints::standard_error().complain(source_of(from), kind, Escape::shown(line));
}

Unreadable complain_unreadable(std::string name) {
    return [name = std::move(name)](const ivy::Peer& from, const std::string&, std::string_view,
                                    std::string_view error) { complain(from, name, error); };
}

MessageClass message_class(const std::string& class_name, ivy::Bus& bus) {
    return MessageClass(load_class(messages_xml(), class_name), bus);
}

MessageClass message_class_of_xml(const xml::Node& tree, const std::string& class_name, ivy::Bus& bus) {
    return MessageClass(load_class(tree, class_name), bus);
}

}  // namespace Vexo
