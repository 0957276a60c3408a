#pragma once
/// The vocabulary of the message class "telemetry": the reports of the
/// aircraft themselves, each named once. The messages themselves are the
/// dictionary's, conf/messages.xml.
///
///   DONE_ONCE  (no field)   one turn of the current pattern (a scan's
///                           sweep, a figure eight's loop) is complete
/// The sender of a line is the aircraft id.

namespace Telemetry_messages {

/// The message class.
inline constexpr const char* class_name = "telemetry";

/// Reports.
inline constexpr const char* done_once = "DONE_ONCE";

}  // namespace Telemetry_messages
