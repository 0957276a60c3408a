#pragma once
/// Where the handlers send their messages: a message class name ("ground",
/// "PLAN"), a message name and the values. The program sends them on the bus
/// (message_send of the class, sender "env_task"); tests record them.
///
/// send is called on the thread that runs the handlers; an implementation
/// may raise the errors of the message layer (unknown message name, unknown
/// field), which then end the handler like any other failure.

#include <string_view>

#include "message/Values.h"
#include "mission/Ground_messages.h"
#include "mission/Plan_messages.h"

namespace Outbox {

/// Sender name of every message the program sends.
inline constexpr std::string_view sender = "env_task";

/// Class names of the messages the program sends.
inline constexpr std::string_view ground_class = Ground_messages::class_name;
inline constexpr std::string_view plan_class = Plan_messages::class_name;

class outbox {
public:
    virtual ~outbox() = default;
    /// Sends one message of class `class_name` from `sender`.
    virtual void send(std::string_view class_name, std::string_view message_name, const Vexo::Values& values) = 0;
};

}  // namespace Outbox
