#pragma once
/// Optional trace text, switched on per topic by letters in VEXO_DEBUG.
///
/// The switch text is the value of VEXO_DEBUG when the program starts (an
/// unset variable counts as the empty text); changing the variable later has
/// no effect. Each character is one switch letter; "*" enables every switch.
/// The message transport traces under the letter 'T'.
///
/// Debug output is used from one thread (the main loop's); nothing here
/// takes a lock.

#include <ostream>
#include <string>
#include <string_view>

namespace Debug {

/// The stream that receives debug text; starts as &std::cerr. Whoever holds
/// the module may point it at another stream (never null): every later
/// debug print goes there.
extern std::ostream* debug_channel;

/// The switch text, read once from VEXO_DEBUG at start-up ("" when unset).
const std::string& switch_text();

/// True when `text` contains "*" or `letter` anywhere (plain character
/// search, case-sensitive: 't' does not enable 'T').
bool enabled_in(std::string_view text, char letter) noexcept;

/// enabled_in(switch_text(), letter).
bool enabled(char letter) noexcept;

/// When `letter` is enabled: call printer(*debug_channel), then flush that
/// stream. Otherwise the printer is not called, so a disabled trace formats
/// nothing. Errors of the stream propagate to the caller.
template <class Printer>
void debug_call(char letter, Printer&& printer) {
    if (!enabled(letter))
        return;
    std::ostream& out = *debug_channel;
    printer(out);
    out.flush();
}

/// debug_call with a printer writing `message` and "\n".
void debug_trace(char letter, std::string_view message);

/// Every byte as two lowercase hexadecimal digits and one blank: the bytes
/// 0, 10, 255 give "00 0a ff "; the result is three times as long as the
/// input.
std::string hex_string(std::string_view bytes);

}  // namespace Debug
