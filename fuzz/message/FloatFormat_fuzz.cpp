// Field formats come from the dictionary file: any text must either be
// refused with the message layer's error or print a float safely, and an
// accepted format must print what the C library prints.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "message/Values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double x = 0.0;
    if (size < sizeof x)
        return 0;
    std::memcpy(&x, data, sizeof x);
    const std::string format(reinterpret_cast<const char*>(data) + sizeof x, size - sizeof x);
    std::string text;
    try {
        text = Vexo::formatted_string_of_value(format, Vexo::Float{x});
    } catch (const errors::Error&) {
        return 0;
    }
    if (format.find('\0') != std::string::npos)
        return 0;
    std::vector<char> expected(text.size() + 2);
    const int length = std::snprintf(expected.data(), expected.size(), format.c_str(), x);
    if (length < 0 || static_cast<std::size_t>(length) != text.size() || text != expected.data())
        __builtin_trap();
    return 0;
}
