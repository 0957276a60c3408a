// A small agent for the black-box suites: one message class on the real bus,
// driven by lines on standard input, telling on standard output what it
// receives.
//
//   msgclass_probe BUS NAME CLASS [bind:SENDER:MESSAGE | answer:SENDER:MESSAGE]...
//
// The bindings of the arguments are made before the agent starts ("-" as
// SENDER binds without a sender). Then, on standard input:
//   send SENDER MESSAGE [field=text]...   message_send with those values
//   req SENDER MESSAGE [field=text]...    message_req; the answer is printed
// Each text is read by the field's type, so partial values lists can be
// sent. Output lines (flushed):
//   peer NAME                             a peer arrived
//   got SENDER MESSAGE: field=Kind:text ...   a bound message (or an answer)
//   error TEXT                            a command failed
// The answer function copies the request's fields that the answer message
// has, and fails with "no waypoint 0" when the request's "wp" is 0.
// End of standard input stops the agent and ends the program.

#include <glib.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "ivy/Agent.h"
#include "message/MessageClass.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

const char* kind_of(const Vexo::Value& v) {
    static const char* const kinds[] = {"Int", "Float", "String", "Int32", "Array"};
    return kinds[v.kind.index()];
}

std::string describe_values(const Vexo::Values& values) {
    std::string text;
    for (const auto& [name, value] : values)
        text += " " + name + "=" + kind_of(value) + ":" + Vexo::string_of_value(value);
    return text;
}

Vexo::Handler printer(const std::string& message) {
    return [message](const std::string& sender, const Vexo::Values& values) {
        say("got " + sender + " " + message + ":" + describe_values(values));
    };
}

Vexo::Values echo(const Vexo::MessageClass& messages, const std::string& name, const Vexo::Values& request) {
    for (const auto& [field, value] : request)
        if (field == "wp" && Vexo::int_of_value(value) == 0)
            throw errors::Failure("no waypoint 0");
    Vexo::Values answer;
    for (const auto& [field, record] : messages.message_of_name(name).second.fields)
        for (const auto& [given, value] : request)
            if (given == field) {
                answer.emplace_back(field, value);
                break;
            }
    return answer;
}

/// "bind:SENDER:MESSAGE" or "answer:SENDER:MESSAGE".
void bind_argument(Vexo::MessageClass& messages, const std::string& argument) {
    const auto first = argument.find(':');
    const auto second = argument.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        throw errors::InvalidArgument("msgclass_probe: bad binding '" + argument + "'");
    const std::string what = argument.substr(0, first);
    const std::string sender = argument.substr(first + 1, second - first - 1);
    const std::string name = argument.substr(second + 1);
    if (what == "bind") {
        messages.message_bind(sender == "-" ? std::nullopt : std::optional<std::string>(sender), name, printer(name));
    } else if (what == "answer") {
        messages.message_answerer(sender, name, [&messages, name](const std::string&, const Vexo::Values& request) {
            return echo(messages, name, request);
        });
    } else {
        throw errors::InvalidArgument("msgclass_probe: bad binding '" + argument + "'");
    }
}

void run_command(Vexo::MessageClass& messages, const std::string& line) {
    std::istringstream words(line);
    std::string command, sender, name, pair;
    words >> command >> sender >> name;
    const Vexo::message_record& message = messages.message_of_name(name).second;
    Vexo::Values values;
    while (words >> pair) {
        const auto equal = pair.find('=');
        const std::string field = pair.substr(0, equal);
        const std::string text = equal == std::string::npos ? "" : pair.substr(equal + 1);
        for (const auto& [known, record] : message.fields)
            if (known == field)
                values.emplace_back(field, Vexo::value(record.type, text));
    }
    if (command == "send")
        messages.message_send(sender, name, values);
    else if (command == "req")
        messages.message_req(sender, name, values, printer(name));
    else
        throw errors::InvalidArgument("msgclass_probe: unknown command '" + command + "'");
}

struct probe {
    Vexo::MessageClass* messages;
    GMainLoop* loop;
};

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& p = *static_cast<probe*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(p.loop);
        return G_SOURCE_REMOVE;
    }
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
        std::string text(line, length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        try {
            if (!text.empty())
                run_command(*p.messages, text);
        } catch (const std::exception& e) {
            say("error " + errors::describe(e));
        }
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "Usage: msgclass_probe BUS NAME CLASS [bind:SENDER:MESSAGE|answer:SENDER:MESSAGE]...\n";
        return 2;
    }
    try {
        ivy::Agent agent(argv[2], "", [](const ivy::Peer& peer, ivy::PeerEvent event) {
            if (event == ivy::PeerEvent::Connected)
                say("peer " + peer.name);
        });
        Vexo::MessageClass messages = Vexo::message_class(argv[3], agent);
        for (int i = 4; i < argc; ++i)
            bind_argument(messages, argv[i]);
        agent.start(argv[1]);

        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        probe p{&messages, loop};
        GIOChannel* input = g_io_channel_unix_new(0);
        g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &p);
        say("ready");
        g_main_loop_run(loop);
        agent.stop();
        g_io_channel_unref(input);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        std::cerr << errors::describe(e) << std::endl;
        return 2;
    }
    return 0;
}
