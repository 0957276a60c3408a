#include "log/Debug.h"

#include <cstdlib>
#include <iostream>

namespace Debug {

namespace {
constexpr char every_switch = '*';
constexpr const char* switch_variable = "VEXO_DEBUG";
constexpr const char* hex_digits = "0123456789abcdef";

// Touch the switch text during static initialisation, so that it is the
// value the program started with even if nothing traces until much later.
[[maybe_unused]] const bool switches_read_at_start = (switch_text(), true);
}  // namespace

std::ostream* debug_channel = &std::cerr;

const std::string& switch_text() {
    static const std::string text = [] {
        const char* value = std::getenv(switch_variable);
        return std::string(value ? value : "");
    }();
    return text;
}

bool enabled_in(std::string_view text, char letter) noexcept {
    return text.find(every_switch) != std::string_view::npos || text.find(letter) != std::string_view::npos;
}

bool enabled(char letter) noexcept { return enabled_in(switch_text(), letter); }

void debug_trace(char letter, std::string_view message) {
    debug_call(letter, [message](std::ostream& out) { out << message << '\n'; });
}

std::string hex_string(std::string_view bytes) {
    std::string text;
    text.reserve(3 * bytes.size());
    for (unsigned char byte : bytes) {
        text.push_back(hex_digits[byte >> 4]);
        text.push_back(hex_digits[byte & 0x0f]);
        text.push_back(' ');
    }
    return text;
}

}  // namespace Debug
