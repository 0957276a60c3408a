#include "busprobe/Session.h"

#include <cstdio>
#include <cstdlib>

#include "busprobe/Commands.h"
#include "busprobe/Probe.h"
#include "errors/Errors.h"
#include "log/Escape.h"
#include "log/Logger.h"
#include "xml/XmlNode.h"

namespace Session {

namespace {

constexpr const char* program = "busprobe";
/// Every line of the bus, whole: what recording and "-a" need.
constexpr const char* every_line = "^(.*)$";

std::vector<std::string> every_class_name() {
    std::vector<std::string> names;
    for (const xml::Node& c : Vexo::messages_xml().children())
        if (c.is_element() && c.tag() == "class")
            names.push_back(c.attribute("name"));
    return names;
}

// Joins the names with "|" for use inside a group, each passed through quote first: two messages A
// and B give "A|B". The result has no parentheses of its own, so the caller must add them.
std::string name_alternatives(const std::vector<Vexo::class_tables>& classes) {
    std::string alternatives;
    for (const Vexo::class_tables& t : classes)
        for (const auto& [name, entry] : t.by_name)
            alternatives += (alternatives.empty() ? "" : "|") + Vexo::detail::quote(name);
    return alternatives;
}

std::string escaped(const std::string& text) { return Escape::shown(text); }

std::string where_of(const ivy::Peer& p) { return p.host + ":" + std::to_string(p.port); }

std::string quoted_groups(const std::vector<std::string>& groups) {
    std::string text;
    for (const std::string& g : groups)
        text += " '" + escaped(g) + "'";
    return text;
}

// Keeps the microseconds as three decimals: 1234 us becomes "1.234".
std::string milliseconds(std::chrono::microseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(t.count()) / 1000.0);
    return text;
}

}  // namespace

session::session(const settings& s, std::function<void()> quit)
    : settings_(s),
      quit_(std::move(quit)),
      console_(
          s.read_input, [this](const std::string& line) { command(line); }, [this] { quit_(); }),
      agent_(s.agent_name, "", [this](const ivy::Peer& p, ivy::PeerEvent e) { on_peer(p, e); }) {
    if (settings_.decode) {
        for (const std::string& n : settings_.classes.empty() ? every_class_name() : settings_.classes)
            classes_.push_back(Vexo::load_class(Vexo::messages_xml(), n));
    }
    if (settings_.record_file)
        recorder_ = std::make_unique<Recording::writer>(*settings_.record_file);
    if (recorder_ || settings_.all_lines) {
        agent_.bind(every_line, [this](const ivy::Peer& from, const std::vector<std::string>& groups) {
            on_bus_line(from, groups.at(0));
        });
    } else if (settings_.decode && !classes_.empty()) {
        // Only the lines of the classes' messages come to us.
        agent_.bind("^([^ ]*) +((?:" + name_alternatives(classes_) + ")(?: .*|$))",
                    [this](const ivy::Peer&, const std::vector<std::string>& groups) {
                        if (auto shown = Probe::decode_line(classes_, groups.at(0), groups.at(1)))
                            stamped(escaped(*shown));
                    });
    }
    for (const std::string& e : settings_.expressions)
        bind_expression(e);
    agent_.on_direct([this](const ivy::Peer& from, long id, const std::string& text) {
        stamped(escaped(from.name) + " sent direct message " + std::to_string(id) + " '" + escaped(text) + "'");
    });
    agent_.on_binding_change(
        [this](const ivy::Peer& peer, long id, const std::string& expression, ivy::BindingEvent event) {
            const char* what = event == ivy::BindingEvent::Added ? " added expression " : " removed expression ";
            stamped(escaped(peer.name) + what + std::to_string(id) + " '" + escaped(expression) + "'");
        });
    agent_.on_die([this](const ivy::Peer& from) {
        stamped(escaped(from.name) + " asked " + program + " to quit");
        quit_();
    });
    start_us_ = g_get_monotonic_time();
    agent_.start(settings_.bus_address);
}

session::~session() = default;

void session::stamped(const std::string& text) { console_.print(Logger::timestamp() + " " + text); }

void session::on_peer(const ivy::Peer& peer, ivy::PeerEvent event) {
    const char* what = event == ivy::PeerEvent::Connected ? " connected from " : " disconnected from ";
    stamped(escaped(peer.name) + what + where_of(peer));
}

void session::record(const std::string& sender, const std::string& line) {
    if (!recorder_)
        return;
    const double seconds = static_cast<double>(g_get_monotonic_time() - start_us_) / G_USEC_PER_SEC;
    try {
        recorder_->write({seconds, sender, line});
    } catch (const std::exception& e) {
        console_.complain(std::string(program) + ": " + e.what());
        recorder_.reset();  // one complaint, not one per line
    }
}

void session::on_bus_line(const ivy::Peer& from, const std::string& line) {
    record(from.name, line);
    const std::size_t space = line.find(' ');
    const std::string sender = line.substr(0, space);
    const std::size_t text_at = space == std::string::npos ? line.size() : line.find_first_not_of(' ', space);
    const std::string text = text_at == std::string::npos ? "" : line.substr(text_at);
    if (settings_.decode) {
        if (auto shown = Probe::decode_line(classes_, sender, text)) {
            stamped(escaped(*shown));
            return;
        }
    }
    if (settings_.all_lines)
        stamped(escaped(from.name) + " sent " + escaped(line) + "  [not a message of the classes]");
}

// Keeps the agent's id with the expression in bound_, which is what the unbind and bound commands
// work from. If bind throws, nothing is added to the table.
int session::bind_expression(const std::string& expression) {
    const int id = agent_.bind(expression, [this](const ivy::Peer& from, const std::vector<std::string>& groups) {
        stamped(escaped(from.name) + " sent" + quoted_groups(groups));
    });
    bound_[id] = expression;
    return id;
}

std::vector<ivy::Peer> session::peers_named(const std::string& name) {
    std::vector<ivy::Peer> found;
    for (const ivy::Peer& p : agent_.peers())
        if (p.name == name)
            found.push_back(p);
    if (found.empty())
        console_.complain(std::string(program) + ": no agent '" + escaped(name) + "' on the bus");
    return found;
}

// The line is recorded under this agent's own name, even when it reached no one.
void session::send_raw(const std::string& line) {
    const int reached = agent_.send(line);
    record(settings_.agent_name, line);
    console_.print("sent to " + std::to_string(reached) + (reached == 1 ? " agent" : " agents"));
}

void session::send_message(const std::vector<std::string>& words) {
    auto& message_class = senders_[words[0]];
    if (!message_class)
        message_class = std::make_unique<Vexo::MessageClass>(Vexo::message_class(words[0], agent_));
    const Vexo::message_record& message = message_class->message_of_name(words[1]).second;
    const Vexo::Values values =
        Probe::values_of_words(message, std::vector<std::string>(words.begin() + 2, words.end()));
    const std::string line = settings_.sender + " " + message_class->string_of_message(message, values);
    if (const std::optional<std::string> refusal = Probe::refusal(message, values)) {
        console_.complain(std::string(program) + ": " + *refusal);
        return;
    }
    const int reached = agent_.send(line);
    record(settings_.agent_name, line);
    console_.print("sent " + line + " (to " + std::to_string(reached) + (reached == 1 ? " agent)" : " agents)"));
}

void session::command(const std::string& line) {
    const Commands::command c = Commands::parse(line);
    try {
        switch (c.what) {
        case Commands::kind::nothing:
            break;
        case Commands::kind::help: {
            const std::string& text = Commands::help_text();
            for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
                end = text.find('\n', at);
                console_.print(text.substr(at, end - at));
            }
            break;
        }
        case Commands::kind::quit:
            quit_();
            break;
        case Commands::kind::who: {
            const std::vector<ivy::Peer> all = agent_.peers();
            if (all.empty())
                console_.print("no agent on the bus");
            for (const ivy::Peer& p : all)
                console_.print(escaped(p.name) + " " + where_of(p));
            break;
        }
        case Commands::kind::where:
            for (const ivy::Peer& p : peers_named(c.words[0]))
                console_.print(escaped(p.name) + " " + where_of(p));
            break;
        case Commands::kind::bind:
            console_.print("bound " + std::to_string(bind_expression(c.text)) + ": " + escaped(c.text));
            break;
        case Commands::kind::unbind: {
            // By id, or by the expression as it was bound.
            char* end = nullptr;
            const long id = std::strtol(c.text.c_str(), &end, 10);
            auto found = *end == '\0' ? bound_.find(static_cast<int>(id)) : bound_.end();
            for (auto it = bound_.begin(); found == bound_.end() && it != bound_.end(); ++it)
                if (it->second == c.text)
                    found = it;
            if (found == bound_.end()) {
                console_.complain(std::string(program) + ": no binding " + escaped(c.text) + " (.bound lists them)");
                break;
            }
            agent_.unbind(found->first);
            console_.print("unbound " + std::to_string(found->first) + ": " + escaped(found->second));
            bound_.erase(found);
            break;
        }
        case Commands::kind::bound:
            if (bound_.empty())
                console_.print("no binding");
            for (const auto& [id, expression] : bound_)
                console_.print(std::to_string(id) + " " + escaped(expression));
            break;
        case Commands::kind::ping:
            for (const ivy::Peer& p : peers_named(c.words[0]))
                agent_.ping(p, [this](const ivy::Peer& from, std::chrono::microseconds round_trip) {
                    stamped(escaped(from.name) + " answered the ping in " + milliseconds(round_trip) + " ms");
                });
            break;
        case Commands::kind::die:
            for (const ivy::Peer& p : peers_named(c.words[0]))
                if (agent_.send_die(p))
                    console_.print("asked " + escaped(p.name) + " to quit");
            break;
        case Commands::kind::die_all:
            for (const ivy::Peer& p : agent_.peers())
                if (agent_.send_die(p))
                    console_.print("asked " + escaped(p.name) + " to quit");
            break;
        case Commands::kind::direct: {
            const long id = std::strtol(c.words[1].c_str(), nullptr, 10);
            for (const ivy::Peer& p : peers_named(c.words[0]))
                if (agent_.send_direct(p, id, c.text))
                    console_.print("sent direct message " + std::to_string(id) + " to " + escaped(p.name));
            break;
        }
        case Commands::kind::bindings:
            for (const ivy::Peer& p : peers_named(c.words[0])) {
                const std::vector<std::string> expressions = agent_.bindings_of(p);
                console_.print(escaped(p.name) + " " + where_of(p) + " has " +
                               (expressions.empty()
                                    ? std::string("no expression")
                                    : std::to_string(expressions.size()) +
                                          (expressions.size() == 1 ? " expression:" : " expressions:")));
                for (const std::string& e : expressions)
                    console_.print("  '" + escaped(e) + "'");
            }
            break;
        case Commands::kind::send:
            send_message(c.words);
            break;
        case Commands::kind::raw:
            send_raw(c.text);
            break;
        case Commands::kind::bad:
            console_.complain(std::string(program) + ": " + c.text);
            break;
        }
    } catch (const Probe::field_error& e) {
        console_.complain(std::string(program) + ": " + e.what());
    } catch (const std::exception& e) {
        console_.complain(std::string(program) + ": " + errors::describe(e));
    }
}

}  // namespace Session
