#include "message/Values.h"

#include <locale.h>
#include <bit>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "message/Dictionary.h"

namespace Vexo {

namespace {

constexpr int string_of_float_precision = 12;  // "%.12g"
constexpr int default_float_precision = 6;     // printf's precision when none is given
constexpr int largest_format_number = 512;     // widest width or precision accepted in a field format
constexpr std::size_t float_buffer_size = 64;  // holds any "%.12g", and any "%.Nf" fast-path result below
constexpr int fast_fixed_precision_limit = 17;
constexpr double fast_fixed_magnitude_limit = 1e30;

/// The "C" locale, so that a program that set its own locale (the
/// console's toolkit does) still writes and reads "0.5" on the bus.
locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

/// Switches this thread to the "C" locale for its lifetime.
class c_locale_scope {
public:
    c_locale_scope() : previous_(uselocale(c_locale())) {}
    ~c_locale_scope() { uselocale(previous_); }
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;

private:
    locale_t previous_;
};

std::string quoted_list(const Values& values) {
    std::string text;
    for (const auto& [name, v] : values) {
        if (!text.empty())
            text += ' ';
        text += name;
        text += '=';
        text += string_of_value(v);
    }
    return text;
}

template <class Integer>
void append_integer(std::string& out, Integer n) {
    char buffer[std::numeric_limits<Integer>::digits10 + 3];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr);
}

void append_shortest_float(std::string& out, double x) {
    char buffer[float_buffer_size];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, string_of_float_precision);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    if (text.find_first_not_of("-0123456789") == std::string_view::npos)
        out += '.';
}

void append_value(std::string& out, const Value& v) {
    switch (v.kind.index()) {
    case 0:
        append_integer(out, v.as<Int>().value);
        break;
    case 1:
        append_shortest_float(out, v.as<Float>().value);
        break;
    case 2:
        out += v.as<String>().value;
        break;
    case 3:
        append_integer(out, v.as<Int32>().value);
        break;
    default: {
        bool first = true;
        for (const Value& item : v.as<Array>().items) {
            if (!first)
                out += separator;
            first = false;
            append_value(out, item);
        }
    }
    }
}

/// A field format cut around its one floating conversion.
struct float_format {
    bool valid = false;
    std::string_view prefix;      // literal text before the conversion, "%%" still doubled
    std::string_view conversion;  // "%...f" as written
    std::string_view suffix;      // literal text after it
    bool plain = false;           // no flags and no width: std::to_chars can print it
    int precision = default_float_precision;
    char letter = 'f';
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tested per character of every float format a message is written with:
// plain comparisons, not a search of a set.
bool is_format_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool is_float_conversion(char c) {
    switch (c) {
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return true;
    default:
        return false;
    }
}

/// Reads a run of digits at `i`; false when it exceeds largest_format_number.
bool read_format_number(std::string_view format, std::size_t& i, int& number) {
    number = 0;
    while (i < format.size() && is_digit(format[i])) {
        number = number * 10 + (format[i] - '0');
        if (number > largest_format_number)
            return false;
        ++i;
    }
    return true;
}

float_format parse_float_format(std::string_view format) {
    float_format parsed;
    std::size_t conversions = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        const std::size_t start = i++;
        bool flags = false;
        while (i < format.size() && is_format_flag(format[i])) {
            flags = true;
            ++i;
        }
        int width = 0;
        const std::size_t width_start = i;
        if (!read_format_number(format, i, width))
            return {};
        const bool has_width = i != width_start;
        int precision = default_float_precision;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!read_format_number(format, i, precision))
                return {};
        }
        if (i >= format.size() || !is_float_conversion(format[i]))
            return {};
        parsed.letter = format[i++];
        parsed.prefix = format.substr(0, start);
        parsed.conversion = format.substr(start, i - start);
        parsed.suffix = format.substr(i);
        parsed.plain = !flags && !has_width;
        parsed.precision = precision;
        ++conversions;
    }
    parsed.valid = conversions == 1;
    return parsed;
}

void append_literal(std::string& out, std::string_view literal) {
    for (std::size_t i = 0; i < literal.size(); ++i) {
        out += literal[i];
        if (literal[i] == '%')
            ++i;  // "%%" prints one '%'
    }
}

/// The fast path: std::to_chars prints exactly as printf does in the "C"
/// locale for these conversions, without the locale and the varargs.
bool append_with_to_chars(std::string& out, const float_format& format, double x) {
    if (!format.plain || !std::isfinite(x))
        return false;
    std::chars_format style;
    switch (format.letter) {
    case 'f':
        // Bounded so that the result fits the stack buffer.
        if (format.precision > fast_fixed_precision_limit || std::fabs(x) >= fast_fixed_magnitude_limit)
            return false;
        style = std::chars_format::fixed;
        break;
    case 'e':
        if (format.precision > fast_fixed_precision_limit)
            return false;
        style = std::chars_format::scientific;
        break;
    case 'g':
        if (format.precision > fast_fixed_precision_limit)
            return false;
        style = std::chars_format::general;
        break;
    default:
        return false;
    }
    char buffer[float_buffer_size];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, x, style, format.precision);
    if (result.ec != std::errc())
        return false;
    append_literal(out, format.prefix);
    out.append(buffer, result.ptr);
    append_literal(out, format.suffix);
    return true;
}

void append_with_printf(std::string& out, std::string_view format, double x) {
    // The format was checked: one floating conversion, bounded width and
    // precision, so it is safe to hand to snprintf with one double.
    const std::string format_text(format);
    const c_locale_scope in_c_locale;
    char small[float_buffer_size * 4];
    int length = std::snprintf(small, sizeof small, format_text.c_str(), x);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        out.append(small, static_cast<std::size_t>(length));
    } else if (length >= 0) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(length) + 1);
        std::snprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format_text.c_str(), x);
        out.resize(start + static_cast<std::size_t>(length));
    }
    if (length < 0)
        throw errors::InvalidArgument("Vexo.formatted_string_of_value: bad float format '" + format_text + "'");
}

void append_formatted(std::string& out, std::string_view format, const Value& v) {
    if (!v.is<Float>()) {
        append_value(out, v);
        return;
    }
    const double x = v.as<Float>().value;
    const float_format parsed = parse_float_format(format);
    if (!parsed.valid)
        throw errors::InvalidArgument("Vexo.formatted_string_of_value: bad float format '" + std::string(format) + "'");
    if (!append_with_to_chars(out, parsed, x))
        append_with_printf(out, format, x);
}

double float_of_text(std::string_view text) {
    double x = 0.0;
    if (detail::short_decimal(text, x))
        return x;
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, x);
    if (!text.empty() && failure == std::errc() && stop == end)
        return x;
    // The rarer C notations ("+1", hexadecimal, out of range) through
    // strtod, still in the "C" locale; blanks in front are not accepted.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        throw errors::Failure("float_of_string");
    const std::string copy(text);
    char* copy_end = nullptr;
    x = strtod_l(copy.c_str(), &copy_end, c_locale());
    if (copy_end != copy.c_str() + copy.size())
        throw errors::Failure("float_of_string");
    return x;
}

[[gnu::always_inline]] inline std::int32_t int32_of_text(std::string_view text) {
    long wide = 0;
    if (detail::short_integer(text, wide)) {
        if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
            throw errors::Failure("int_of_string");
        return static_cast<std::int32_t>(wide);
    }
    std::int32_t n = 0;
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, n);
    if (text.empty() || failure != std::errc() || stop != end)
        throw errors::Failure("int_of_string");
    return n;
}

/// Kept out of the readers' loops: a type no field of a loaded class has.
[[noreturn, gnu::cold, gnu::noinline]] void throw_unexpected_type(const field_type& type) {
    throw errors::Failure("Vexo.value: Unexpected type: " + type.name());
}

/// `value` of a scalar type (an array's element type is read as its
/// scalar: field_type::Scalar of its name).
Value scalar_value(const field_type& type, std::string_view text) {
    switch (type.read_as()) {
    case field_type::reading::small_integer:
        return Int{int_of_string(text)};
    case field_type::reading::integer32:
        return Int32{int32_of_text(text)};
    case field_type::reading::floating:
        return Float{float_of_text(text)};
    case field_type::reading::text:
        return String{std::string(text)};
    case field_type::reading::array:
    case field_type::reading::unreadable:
        break;
    }
    throw_unexpected_type(type);
}

Value array_value(const field_type& type, std::string_view text) {
    const field_type element = field_type::Scalar(type.name());
    if (text.starts_with(separator))
        text.remove_prefix(separator.size());
    Array result;
    while (!text.empty()) {
        const std::size_t cut = text.find(separator);
        result.items.push_back(scalar_value(element, text.substr(0, cut)));
        if (cut == std::string_view::npos)
            break;
        text.remove_prefix(cut + separator.size());
    }
    return result;
}

/// value_assoc's name rule: `wanted` lower-cased equals `stored`.
bool same_lowered(std::string_view wanted, std::string_view stored) {
    if (wanted.size() != stored.size())
        return false;
    // ASCII only: the program's locale must not change field names.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const char c = wanted[i] >= 'A' && wanted[i] <= 'Z' ? static_cast<char>(wanted[i] - 'A' + 'a') : wanted[i];
        if (c != stored[i])
            return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

constexpr std::uint64_t lanes = 0x0101010101010101;  // 1 in each byte

/// The high bit of the first zero byte of `word` (in memory order on a
/// little-endian machine) is the lowest bit set; 0 when no byte is zero.
/// Bits above that one may be set wrongly: only the lowest one is used.
inline std::uint64_t zero_bytes(std::uint64_t word) { return (word - lanes) & ~word & (lanes * 0x80); }

/// The next word of `rest` (cut at runs of blanks and tabs), consumed from
/// it; empty when there is none. The word is a view into the text: nothing
/// is copied.
inline std::string_view next_word(std::string_view& rest) {
    const char* p = rest.data();
    const char* const end = p + rest.size();
    while (p != end && is_blank(*p))
        ++p;
    const char* const start = p;
    // 8 bytes at a time while 8 are left: most words end in the first 8.
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, 8);
            const std::uint64_t blanks = zero_bytes(word ^ (lanes * ' ')) | zero_bytes(word ^ (lanes * '\t'));
            if (blanks != 0) {
                p += std::countr_zero(blanks) / 8;
                rest = std::string_view(p, static_cast<std::size_t>(end - p));
                return std::string_view(start, static_cast<std::size_t>(p - start));
            }
            p += 8;
        }
    }
    while (p != end && !is_blank(*p))
        ++p;
    rest = std::string_view(p, static_cast<std::size_t>(end - p));
    return std::string_view(start, static_cast<std::size_t>(p - start));
}

/// The end of the word that starts at `p` (the first blank or tab after
/// it, or `end`).
[[gnu::always_inline]] inline const char* word_end(const char* p, const char* end) {
    std::string_view rest(p, static_cast<std::size_t>(end - p));
    const std::string_view word = next_word(rest);
    return word.data() + word.size();
}

/// The short integer form of detail::short_integer read straight from the
/// line at `p`, up to the first byte that is not a digit: that byte, with
/// `n`, when the form holds (1 to 18 digits); nullptr otherwise. The caller
/// checks that the word ends there.
[[gnu::always_inline]] inline const char* scan_short_integer(const char* p, const char* end, long& n) {
    const bool negative = p != end && *p == '-';
    const char* const digits = p + (negative ? 1 : 0);
    const char* q = digits;
    // Unsigned, so that a longer run of digits (refused below) wraps
    // instead of overflowing.
    std::uint64_t magnitude = 0;
    while (q != end) {
        const unsigned d = static_cast<unsigned char>(*q) - unsigned{'0'};
        if (d > 9)
            break;
        magnitude = magnitude * 10 + d;
        ++q;
    }
    const std::size_t count = static_cast<std::size_t>(q - digits);
    if (count == 0 || count > detail::number_limits::integer_digits_that_fit)
        return nullptr;
    const long value = static_cast<long>(magnitude);
    n = negative ? -value : value;
    return q;
}

/// The short decimal form of detail::short_decimal read straight from the
/// line at `p`, up to the first byte outside it: that byte, with `x`, when
/// the form holds; nullptr otherwise. The caller checks that the word ends
/// there.
[[gnu::always_inline]] inline const char* scan_short_decimal(const char* p, const char* end, double& x) {
    const bool negative = p != end && *p == '-';
    const char* q = p + (negative ? 1 : 0);
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t fraction_digits = 0;
    bool in_fraction = false;
    for (; q != end; ++q) {
        const unsigned d = static_cast<unsigned char>(*q) - unsigned{'0'};
        if (d > 9) {
            if (*q == '.' && !in_fraction && digits > 0) {
                in_fraction = true;
                continue;
            }
            break;
        }
        mantissa = mantissa * 10 + d;
        ++digits;
        fraction_digits += in_fraction ? 1 : 0;
    }
    if (digits == 0 || digits > detail::number_limits::mantissa_digits_exact || (in_fraction && fraction_digits == 0))
        return nullptr;
    const double magnitude =
        static_cast<double>(mantissa) / detail::number_limits::exact_powers_of_ten[fraction_digits];
    x = negative ? -magnitude : magnitude;
    return q;
}

/// True when `stop` ends a word: a blank, a tab or the end of the line.
[[gnu::always_inline]] inline bool ends_word(const char* stop, const char* end) {
    return stop == end || is_blank(*stop);
}

/// Where the reading goes on after a word that ends at `stop` (a blank, a
/// tab or the end of the line, as ends_word tells): past that byte, known to
/// be a blank when it is not the end, so that it is not looked at again.
[[gnu::always_inline]] inline const char* past_word_end(const char* stop, const char* end) {
    return stop == end ? stop : stop + 1;
}

/// The readers' integer and float fields: the short forms in line, the
/// others through the full readers.
[[gnu::always_inline]] inline long small_int_of_text(std::string_view text) {
    long n = 0;
    if (!detail::short_integer(text, n))
        n = int_of_string(text);
    return n;
}
[[gnu::always_inline]] inline double float_of_field_text(std::string_view text) {
    double x = 0.0;
    if (!detail::short_decimal(text, x))
        x = float_of_text(text);
    return x;
}

/// `to` = `text`, for a string that is kept and written again (a kept
/// list's): a text of up to 15 bytes that fits the string's capacity is
/// moved in by fixed-size copies, in line, where std::string::assign is a
/// call that costs more than the copy. The string is the same either way.
/// `text` is a word of a line and never lies inside `to`: a text value is
/// one word, and a line that reaches a text field holds two at least.
[[gnu::always_inline]] inline void assign_short_text(std::string& to, std::string_view text) {
    constexpr std::size_t in_place = 15;
    const std::size_t n = text.size();
    if (n > in_place || n > to.capacity()) {
        to.assign(text);
        return;
    }
    // Grown within its capacity (nothing allocated) or cut to n bytes,
    // then written.
    while (to.size() < n)
        to.push_back('\0');
    to.erase(n);
    detail::copy_short_text(to.data(), text.data(), n);
}

/// `value`(type, text) written into `slot`, reusing the text it may hold.
[[gnu::always_inline]] inline void read_value_into(const field_type& type, std::string_view text, Value& slot) {
    // The short forms are read in line; a slot that holds the kind already
    // is written in place.
    switch (type.read_as()) {
    case field_type::reading::array:
        slot = array_value(type, text);
        return;
    case field_type::reading::small_integer: {
        const long n = small_int_of_text(text);
        if (Int* held = std::get_if<Int>(&slot.kind))
            held->value = n;
        else
            slot.kind.emplace<Int>(Int{n});
        return;
    }
    case field_type::reading::integer32: {
        const std::int32_t n = int32_of_text(text);
        if (Int32* held = std::get_if<Int32>(&slot.kind))
            held->value = n;
        else
            slot.kind.emplace<Int32>(Int32{n});
        return;
    }
    case field_type::reading::floating: {
        const double x = float_of_field_text(text);
        if (Float* held = std::get_if<Float>(&slot.kind))
            held->value = x;
        else
            slot.kind.emplace<Float>(Float{x});
        return;
    }
    case field_type::reading::text:
        if (String* held = std::get_if<String>(&slot.kind))
            assign_short_text(held->value, text);
        else
            slot.kind.emplace<String>().value.assign(text);
        return;
    case field_type::reading::unreadable:
        break;
    }
    throw_unexpected_type(type);
}

/// A text copied into a std::string where the string is constructed (the
/// conversion gives the string itself). A text of up to 15 bytes, as field
/// names and most string values are, fits the string's own buffer in the
/// usual libraries: it is moved there by fixed-size copies, not by a call
/// to memcpy with its length, which costs more than the rest of the copy
/// (made for every field of every line read). The string is the same
/// either way.
struct short_copy {
    std::string_view text;

    [[gnu::always_inline]] operator std::string() const {
        constexpr std::size_t in_place = 15;
        // One string returned, so that it is built in its final place
        // (moving a short string would be the memcpy call again). It is
        // made 15 bytes long first, so that the fixed-size moves below stay
        // inside it: filled with a constant, which is two stores of an
        // immediate, where a copy of 15 zero bytes from a table also costs
        // the loads.
        std::string copy(in_place, '\0');
        const std::size_t n = text.size();
        if (n > in_place) {
            copy.assign(text);
            return copy;
        }
        detail::copy_short_text(copy.data(), text.data(), n);
        copy.erase(n);
        return copy;
    }
    /// The same text as a `String` value.
    operator String() const { return String{*this}; }
};

/// A new pair (name, `value`(type, text)) at the end of `values`, its value
/// built once in place, of its kind: nothing made to be replaced.
[[gnu::always_inline]] inline void append_read_value(Values& values, const field_name& name, const field_type& type,
                                                     std::string_view text) {
    auto append = [&]<class Kind>(std::in_place_type_t<Kind> kind, auto&& made_from) {
        values.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple(kind, std::forward<decltype(made_from)>(made_from)));
    };
    switch (type.read_as()) {
    case field_type::reading::array:
        values.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple(array_value(type, text)));
        return;
    case field_type::reading::small_integer: {
        const long n = small_int_of_text(text);
        append(std::in_place_type<Int>, Int{n});
        return;
    }
    case field_type::reading::integer32:
        append(std::in_place_type<Int32>, Int32{int32_of_text(text)});
        return;
    case field_type::reading::floating: {
        const double x = float_of_field_text(text);
        append(std::in_place_type<Float>, Float{x});
        return;
    }
    case field_type::reading::text:
        append(std::in_place_type<String>, short_copy{text});
        return;
    case field_type::reading::unreadable:
        break;
    }
    throw_unexpected_type(type);
}

const Value& default_of_field(const field_record& field, Value& storage) {
    storage = default_value(field.type);
    return storage;
}

}  // namespace

Value value(const field_type& type, std::string_view text) {
    return type.is_array() ? array_value(type, text) : scalar_value(type, text);
}

std::string string_of_value(const Value& v) {
    std::string text;
    append_value(text, v);
    return text;
}

std::string formatted_string_of_value(std::string_view format, const Value& v) {
    std::string text;
    append_formatted(text, format, v);
    return text;
}

const Value& value_assoc(std::string_view name, const Values& values) {
    for (const auto& [field, v] : values)
        if (same_lowered(name, field))
            return v;
    throw errors::Failure("Attribute '" + std::string(name) + "' not found in '" + quoted_list(values) + "'");
}

std::string string_assoc(std::string_view name, const Values& values) {
    return string_of_value(value_assoc(name, values));
}

double float_assoc(std::string_view name, const Values& values) {
    const Value& v = value_assoc(name, values);
    if (!v.is<Float>())
        throw errors::InvalidArgument("Vexo.float_assoc");
    return v.as<Float>().value;
}

long int_of_value(const Value& v) {
    if (v.is<Int>())
        return v.as<Int>().value;
    if (v.is<Int32>()) {
        const std::int32_t x = v.as<Int32>().value;
        // Only where long is narrower than 32 bits can the value not fit.
        if constexpr (std::numeric_limits<long>::digits < std::numeric_limits<std::int32_t>::digits) {
            if (x < std::numeric_limits<long>::min() || x > std::numeric_limits<long>::max())
                throw errors::Failure("Vexo.int_assoc: Int32 too large to be converted into an int");
        }
        return static_cast<long>(x);
    }
    throw errors::InvalidArgument("Vexo.int_assoc");
}

long int_assoc(std::string_view name, const Values& values) { return int_of_value(value_assoc(name, values)); }

std::int32_t int32_assoc(std::string_view name, const Values& values) {
    const Value& v = value_assoc(name, values);
    if (!v.is<Int32>())
        throw errors::InvalidArgument("Vexo.int_assoc");
    return v.as<Int32>().value;
}

std::string string_of_message(const message_record& message, const Values& values) {
    return string_of_message(" ", message, values);
}

std::string string_of_message(std::string_view separator_text, const message_record& message, const Values& values) {
    std::string text;
    text.reserve(message.name.size() + 16 * message.fields.size());
    detail::append_message(text, separator_text, message, values);
    return text;
}

namespace {
[[noreturn, gnu::cold, gnu::noinline]] void throw_incorrect_number(std::string_view text) {
    throw errors::Failure("Vexo.values_of_string: incorrect number of fields in '" + std::string(text) + "'");
}

[[noreturn, gnu::cold, gnu::noinline]] void throw_no_word(std::string_view text) {
    throw errors::InvalidArgument("Vexo.values_of_string: " + std::string(text));
}

/// A value of kind `Kind` in `slot`, set where the slot holds that kind
/// already (a kept list) and made otherwise.
template <class Kind, class Number>
void set_in_place(Value& slot, Number v) {
    if (Kind* held = std::get_if<Kind>(&slot.kind))
        held->value = v;
    else
        slot.kind.emplace<Kind>(Kind{v});
}

/// A number of the short forms read straight from the line at p, for a
/// field read as `how`: store(Int{...}, Int32{...} or Float{...}) gets it
/// and the end of its word is returned. nullptr when the word is not one
/// of them (any other word, or a field of another kind): the general
/// reader takes it then.
template <class Store>
[[gnu::always_inline]] inline const char* read_short_number(field_type::reading how, const char* p, const char* end,
                                                            Store&& store) {
    switch (how) {
    case field_type::reading::small_integer: {
        long n = 0;
        const char* stop = scan_short_integer(p, end, n);
        if (stop == nullptr || !ends_word(stop, end))
            return nullptr;
        store(Int{n});
        return stop;
    }
    case field_type::reading::integer32: {
        long n = 0;
        const char* stop = scan_short_integer(p, end, n);
        if (stop == nullptr || !ends_word(stop, end) || n < std::numeric_limits<std::int32_t>::min() ||
            n > std::numeric_limits<std::int32_t>::max())
            return nullptr;
        store(Int32{static_cast<std::int32_t>(n)});
        return stop;
    }
    case field_type::reading::floating: {
        double x = 0.0;
        const char* stop = scan_short_decimal(p, end, x);
        if (stop == nullptr || !ends_word(stop, end))
            return nullptr;
        store(Float{x});
        return stop;
    }
    default:
        return nullptr;
    }
}

// The two ways of read_fields_into, apart: each loop is compiled on its own.
// They and the two entries that lead to them start on a 64-byte boundary:
// their loops are short, and their speed moved by a tenth with where the
// linker happened to place them after any change elsewhere.

/// Into pairs already there, as many as the fields: they keep their names'
/// and texts' storage. Numbers of the short forms are read straight from
/// the line, the word's end found as they end (one pass over each word);
/// any other word is cut first and read by `value`'s rules.
template <bool names_known>
[[gnu::noinline, gnu::aligned(64)]] void read_into_kept(const message_record& message, std::string_view words,
                                                        std::string_view text, Values& values) {
    const char* p = words.data();
    const char* const end = p + words.size();
    const std::size_t count = message.fields.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [wanted, field] = message.fields[i];
        while (p != end && is_blank(*p))
            ++p;
        if (p == end)
            throw_incorrect_number(text);
        auto& [name, slot] = values[i];
        if (!names_known && !(name == wanted))
            name = wanted;
        Value& value = slot;  // a lambda may not take a structured binding
        if (const char* stop = read_short_number(field.type.read_as(), p, end, [&value]<class Kind>(Kind made) {
                set_in_place<Kind>(value, made.value);
            })) {
            p = past_word_end(stop, end);
            continue;
        }
        const char* const stop = word_end(p, end);
        read_value_into(field.type, std::string_view(p, static_cast<std::size_t>(stop - p)), slot);
        p = past_word_end(stop, end);
    }
    while (p != end && is_blank(*p))
        ++p;
    if (p != end)
        throw_incorrect_number(text);
}

/// Into a list made anew: each pair built once, in place. The short forms
/// of numbers are read straight from the line, as read_into_kept does.
[[gnu::noinline, gnu::aligned(64)]] void read_into_new(const message_record& message, std::string_view words,
                                                       std::string_view text, Values& values) {
    values.clear();
    values.reserve(message.fields.size());
    const char* p = words.data();
    const char* const end = p + words.size();
    auto append = [&]<class Kind>(const field_name& name, Kind made) {
        values.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                            std::forward_as_tuple(std::in_place_type<Kind>, made));
    };
    for (const auto& [name, field] : message.fields) {
        while (p != end && is_blank(*p))
            ++p;
        if (p == end)
            throw_incorrect_number(text);
        const field_name& named = name;  // a lambda may not take a structured binding
        if (const char* stop =
                read_short_number(field.type.read_as(), p, end, [&]<class Kind>(Kind made) { append(named, made); })) {
            p = past_word_end(stop, end);
            continue;
        }
        const char* const stop = word_end(p, end);
        append_read_value(values, name, field.type, std::string_view(p, static_cast<std::size_t>(stop - p)));
        p = past_word_end(stop, end);
    }
    while (p != end && is_blank(*p))
        ++p;
    if (p != end)
        throw_incorrect_number(text);
}

/// True when `values`, as many pairs as `message` has fields, holds their
/// names in order, each of up to field_name::near_capacity bytes (false
/// for a longer name: read_into_kept<false> compares those). The names are
/// checked all at once, before the reading, with one test at the end: the
/// reading loop then has no name to compare or copy.
[[gnu::always_inline]] inline bool holds_names_of(const message_record& message, const Values& values) {
    const std::size_t count = message.fields.size();
#if defined(__SSE2__)
    // image_difference, each image in one load.
    static_assert(field_name::image_size == sizeof(__m128i));
    __m128i difference = _mm_setzero_si128();
    for (std::size_t i = 0; i < count; ++i) {
        const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values[i].first.image()));
        const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(message.fields[i].first.image()));
        difference = _mm_or_si128(difference, _mm_xor_si128(held, wanted));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(difference, _mm_setzero_si128())) == 0xffff;
#else
    std::uint64_t difference = 0;
    for (std::size_t i = 0; i < count; ++i)
        difference |= image_difference(values[i].first, message.fields[i].first);
    return difference == 0;
#endif
}

/// The message named by the first word of `text`; `rest` is left at the
/// words after it. Errors as values_of_string's.
[[gnu::always_inline]] inline const std::pair<long, message_record>& message_of_line(const class_tables& tables,
                                                                                     std::string_view text,
                                                                                     std::string_view& rest) {
    const std::string_view name = next_word(rest);
    if (name.empty())
        throw_no_word(text);
    // The index first, in line: message_of_name for whatever it does not hold.
    if (const auto* indexed = tables.names.find(name))
        return indexed->second;
    return message_of_name(tables, name);
}
}  // namespace

[[gnu::aligned(64)]] std::pair<long, Values> values_of_string(const class_tables& tables, std::string_view text) {
    std::string_view rest = text;
    const auto& [id, message] = message_of_line(tables, text, rest);
    std::pair<long, Values> result{id, {}};
    read_into_new(message, rest, text, result.second);
    return result;
}

namespace {
/// string_of_message's first rule: every name of `values` is a field name.
void check_field_names(const message_record& message, const Values& values) {
    for (const auto& [name, v] : values) {
        bool known = false;
        for (const auto& field : message.fields)
            if (field.first == name) {
                known = true;
                break;
            }
        if (!known)
            throw errors::InvalidArgument("Vexo.string_of_message: unknown field '" + name.str() + "' in message '" +
                                          message.name + "'");
    }
}
}  // namespace

namespace detail {

namespace {
/// Frees the blocks this thread kept, at its end.
struct list_block_release {
    list_block_release() = default;
    list_block_release(const list_block_release&) = delete;
    list_block_release& operator=(const list_block_release&) = delete;
    ~list_block_release() {
        list_block_cache& kept = list_blocks;
        for (std::size_t i = 0; i < kept.count; ++i)
            ::operator delete(kept.blocks[i]);
        kept.count = 0;
        kept.closed = true;
    }
};
}  // namespace

bool arm_list_blocks() noexcept {
    list_block_cache& kept = list_blocks;
    if (kept.closed)
        return false;
    static thread_local list_block_release release;
    kept.armed = true;
    return true;
}

void append_message(std::string& out, std::string_view separator_text, const message_record& message,
                    const Values& values) {
    // Values given in field order, as read or as written out in full, need
    // no search: each field's first pair is the one at its position.
    bool in_order = message.distinct_field_names && values.size() <= message.fields.size();
    for (std::size_t i = 0; in_order && i < values.size(); ++i)
        in_order = values[i].first == message.fields[i].first;
    if (!in_order)
        check_field_names(message, values);
    // Written after the checks, and cut back on a later error, so that
    // nothing of a failed message stays in `out`.
    const std::size_t start = out.size();
    try {
        out += message.name;
        Value storage;
        for (std::size_t i = 0; i < message.fields.size(); ++i) {
            const auto& [name, field] = message.fields[i];
            const Value* given = !in_order           ? detail::field_value(name, values)
                                 : i < values.size() ? &values[i].second
                                                     : nullptr;
            out += separator_text;
            append_formatted(out, field.format, given != nullptr ? *given : default_of_field(field, storage));
        }
    } catch (...) {
        out.resize(start);
        throw;
    }
}

[[gnu::aligned(64)]] long values_of_string_into(const class_tables& tables, std::string_view text, Values& values) {
    std::string_view rest = text;
    const auto& [id, message] = message_of_line(tables, text, rest);
    read_fields_into(message, rest, text, values);
    return id;
}

void read_fields_into(const message_record& message, std::string_view words, std::string_view text, Values& values) {
    if (values.size() != message.fields.size())
        read_into_new(message, words, text, values);
    else if (holds_names_of(message, values))
        read_into_kept<true>(message, words, text, values);
    else
        read_into_kept<false>(message, words, text, values);
}

void read_fields_into_named(const message_record& message, std::string_view words, std::string_view text,
                            Values& values) {
    read_into_kept<true>(message, words, text, values);
}

const Value* field_value(std::string_view name, const Values& values) {
    for (const auto& [field, v] : values)
        if (detail::same_name(field, name))
            return &v;
    return nullptr;
}

}  // namespace detail

}  // namespace Vexo
