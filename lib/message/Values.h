#pragma once
/// Field values of messages and the text form of messages on the bus.
///
/// A value is one of five kinds, kept distinct even where two hold integers:
/// `Int` (native integer, from "int8", "int16", "uint8", "uint16" fields),
/// `Int32` (signed 32 bits, from "int32" and "uint32" fields), `Float`
/// (double, from "float" fields), `String` and `Array` (a sequence of values).
/// A values list is an ordered vector of (lower-case field name, value)
/// pairs, the names `field_name`s (message/Field_name.h): order and
/// duplicates matter, the first pair of a name wins.
///
/// A message line is the message name followed by the field values in the
/// dictionary's order, separated by blanks ("MOVE_WAYPOINT 3 1 43.4624000
/// 1.2727000 50.00"). An array is one word, its elements joined with ",".
///
/// All operations are pure and may be called from any thread; none prints
/// anything. Errors (lib/errors/Errors.h) carry the exact texts below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors/Errors.h"
#include "message/Field_name.h"

namespace Vexo {

struct Value;
class field_type;
struct message_record;
struct class_tables;

/// Signed native integer.
struct Int {
    long value = 0;
    bool operator==(const Int&) const = default;
};
/// Double-precision floating-point number.
struct Float {
    double value = 0.0;
    bool operator==(const Float&) const = default;
};
/// Text.
struct String {
    std::string value;
    bool operator==(const String&) const = default;
};
/// Signed 32-bit integer.
struct Int32 {
    std::int32_t value = 0;
    bool operator==(const Int32&) const = default;
};
/// Sequence of values (all of one scalar kind when read from text).
struct Array {
    std::vector<Value> items;
    bool operator==(const Array&) const;
};

/// One field value: exactly one of the five kinds.
struct Value {
    using Kinds = std::variant<Int, Float, String, Int32, Array>;
    Kinds kind;

    Value() = default;
    Value(Int v) : kind(v) {}
    Value(Float v) : kind(v) {}
    Value(String v) : kind(std::move(v)) {}
    Value(Int32 v) : kind(v) {}
    Value(Array v) : kind(std::move(v)) {}
    /// A value of kind K made in place, as K(args...): with one argument
    /// that converts to K, the K it gives is made right there, not moved in.
    template <class K, class... Args>
    explicit Value(std::in_place_type_t<K> kind_of, Args&&... args) : kind(kind_of, std::forward<Args>(args)...) {}

    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
    /// The content of kind K; std::bad_variant_access for another kind.
    template <class K>
    const K& as() const {
        return std::get<K>(kind);
    }

    bool operator==(const Value&) const = default;
};

inline bool Array::operator==(const Array& other) const { return items == other.items; }

namespace detail {
/// The heap blocks of values lists, kept a while on their thread. Most lists
/// live for one line (read, looked at, dropped) and the next line's list has
/// the same size: the last few blocks freed on a thread are kept there for
/// the next lists of their size, so that a list made and dropped per line
/// costs no call to the heap once the first is made. At most `slots` blocks
/// of at most `largest_block` bytes each are kept per thread; they go back
/// to the heap when the thread ends. Builds with the address sanitizer keep
/// none, so that it still sees every use of a freed list.
struct list_block_cache {
    static constexpr std::size_t slots = 8;
    static constexpr std::size_t largest_block = 4096;
    void* blocks[slots];
    std::size_t sizes[slots];
    std::size_t count;
    bool armed;   // the release of the blocks at the thread's end is registered
    bool closed;  // released: the thread is ending, blocks go back at once
};
inline thread_local constinit list_block_cache list_blocks{};

/// Registers the release of this thread's kept blocks at its end (once per
/// thread); false when the thread is ending already.
bool arm_list_blocks() noexcept;

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool keep_list_blocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool keep_list_blocks = false;
#else
inline constexpr bool keep_list_blocks = true;
#endif
#else
inline constexpr bool keep_list_blocks = true;
#endif

/// A block of `bytes` bytes: a kept one of that size, the last given first,
/// or a new one (operator new).
inline void* take_list_block(std::size_t bytes) {
    if constexpr (keep_list_blocks) {
        list_block_cache& kept = list_blocks;
        for (std::size_t i = kept.count; i-- > 0;)
            if (kept.sizes[i] == bytes) {
                void* block = kept.blocks[i];
                --kept.count;
                kept.blocks[i] = kept.blocks[kept.count];
                kept.sizes[i] = kept.sizes[kept.count];
                return block;
            }
    }
    return ::operator new(bytes);
}

/// A block of take_list_block(bytes) given back: kept when there is room,
/// freed otherwise.
inline void give_list_block(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
    if constexpr (keep_list_blocks) {
        list_block_cache& kept = list_blocks;
        if (kept.count < list_block_cache::slots && bytes <= list_block_cache::largest_block &&
            (kept.armed || arm_list_blocks())) {
            kept.blocks[kept.count] = block;
            kept.sizes[kept.count] = bytes;
            ++kept.count;
            return;
        }
    }
    ::operator delete(block);
}

/// The allocator of values lists: their blocks through take_list_block and
/// give_list_block. Stateless: any two are equal.
template <class T>
struct list_allocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    list_allocator() noexcept = default;
    template <class U>
    list_allocator(const list_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(take_list_block(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { give_list_block(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const list_allocator<U>&) const noexcept {
        return true;
    }
};
}  // namespace detail

/// A values list: (lower-case field name, value) pairs in order.
using Values = std::vector<std::pair<field_name, Value>, detail::list_allocator<std::pair<field_name, Value>>>;

/// The array element separator, ",".
inline constexpr std::string_view separator = ",";

/// Reads one field value from its text, by the field type:
/// - "float": C notation (decimal or hexadecimal, "inf", "nan"), the whole
///   text used, never the locale's decimal comma; `Float`. Failure
///   "float_of_string" otherwise (empty text included).
/// - "int8", "int16", "uint8", "uint16": `int_of_string` of the dictionary
///   (failure "Vexo.int_of_string: %s"); `Int`. No range check by type.
/// - "int32", "uint32": optional "-" and decimal digits within the signed
///   32-bit range; `Int32`. Failure "int_of_string" otherwise.
/// - "string": the text as it stands; `String`.
/// - another scalar name: failure "Vexo.value: Unexpected type: %s" (name).
/// - an array type: the text cut at each ","; one "," at the very beginning
///   and an empty piece after the last "," are ignored, any other empty
///   piece is read (and fails as a number); `Array` of the element values.
Value value(const field_type& type, std::string_view text);

/// Text of a value: `Int`/`Int32` in decimal; `Float` like "%.12g" with a
/// "." appended when the result holds only digits and minus signs (3.0
/// gives "3.", 1e20 gives "1e+20"); `String` as it is; `Array` the elements'
/// texts joined with "," (no blanks).
std::string string_of_value(const Value& v);

/// Text of a value inside a message line: a `Float` is printed with the
/// printf-style `format` of its field, in the "C" locale; any other kind
/// with string_of_value, whatever the format.
///
/// A format is accepted only when it holds exactly one floating conversion
/// "%[flags][width][.precision]conv", flags among "-+ #0", conv one of
/// f F e E g G a A, width and precision at most 512, and otherwise only
/// literal text and "%%". Any other format applied to a `Float` raises the
/// invalid-argument error
/// "Vexo.formatted_string_of_value: bad float format '%s'" (the format).
std::string formatted_string_of_value(std::string_view format, const Value& v);

/// The value of the first pair whose name equals `name` lower-cased.
/// Failure "Attribute '%s' not found in '%s'" (the name as given; the list
/// as "%s=%s" items of name and string_of_value, joined with " ").
const Value& value_assoc(std::string_view name, const Values& values);
/// string_of_value of value_assoc (any kind).
std::string string_assoc(std::string_view name, const Values& values);
/// The `Float` of value_assoc; invalid-argument "Vexo.float_assoc" for any
/// other kind (an `Int` is not converted).
double float_assoc(std::string_view name, const Values& values);
/// int_of_value of value_assoc: accepts `Int` and `Int32`.
long int_assoc(std::string_view name, const Values& values);
/// The `Int32` of value_assoc; invalid-argument "Vexo.int_assoc" for any
/// other kind.
std::int32_t int32_assoc(std::string_view name, const Values& values);
/// `Int` i gives i; `Int32` x gives x (failure "Vexo.int_assoc: Int32 too
/// large to be converted into an int" where long cannot hold it, which never
/// happens with a 64-bit long); invalid-argument "Vexo.int_assoc" for any
/// other kind.
long int_of_value(const Value& v);

/// For handlers that read several fields of a message: the value of the
/// first pair named each of `names` (lower case, as the lookups above
/// compare them), nullptr where there is none. Each name is looked for
/// from the front of the list, its size compared before its bytes: the
/// fields a handler reads come first in their messages, so each search
/// stops after a pair or two. value_assoc(name) gives the same value, or
/// its error where this gives nullptr.
template <std::size_t N>
std::array<const Value*, N> first_values(const std::array<std::string_view, N>& names, const Values& values);

/// The text of a message: its name, then for each field in dictionary order
/// the first value of that name in `values` (or the default of the field's
/// type when there is none), written with formatted_string_of_value and the
/// field's format; the parts joined with `separator_text` (" " by default).
/// A `String` is written as it is even for a numeric field.
///
/// Errors, raised before anything is produced:
/// - a name of `values` that is not exactly a field name of the message:
///   invalid-argument "Vexo.string_of_message: unknown field '%s' in message '%s'";
/// - an array field without value: failure "default_value: Array";
/// - a missing field of a type without table row: errors::NotFound;
/// - a `Float` for a field with a bad float format (see above).
std::string string_of_message(const message_record& message, const Values& values);
std::string string_of_message(std::string_view separator_text, const message_record& message, const Values& values);

/// Reads a message line of the class: (message id, values in field order).
/// Words are cut at every run of blanks and tabs; the first word is the
/// message name, the others are read with `value` by the fields' types.
///
/// Errors:
/// - no word: invalid-argument "Vexo.values_of_string: %s" (the text);
/// - unknown name: Vexo::Unknown_msg_name (name, class name);
/// - a word that cannot be read: the error of `value`, as soon as its field
///   is reached (before the counts are compared);
/// - more or fewer words than fields: failure
///   "Vexo.values_of_string: incorrect number of fields in '%s'" (the text).
std::pair<long, Values> values_of_string(const class_tables& tables, std::string_view text);

namespace detail {
/// string_of_message appended to `out`, with its errors; on an error `out`
/// is left as it was.
void append_message(std::string& out, std::string_view separator_text, const message_record& message,
                    const Values& values);

/// values_of_string, written into `values` (replacing what it held, reusing
/// its storage: no allocation once it has held a message as large); returns
/// the message id. On an error `values` holds an unspecified part of the
/// message.
long values_of_string_into(const class_tables& tables, std::string_view text, Values& values);

/// The field words of a line of `message` (`words`: the line after its first
/// word; `text`: the whole line, for the error text) read into `values` as
/// values_of_string does, with its errors.
void read_fields_into(const message_record& message, std::string_view words, std::string_view text, Values& values);

/// read_fields_into for a list that holds, in order, exactly the names of
/// the fields of `message` (as the last read of `message` into it that
/// raised nothing left it): its names are not looked at again.
void read_fields_into_named(const message_record& message, std::string_view words, std::string_view text,
                            Values& values);

/// The readers' fast path for integers: true, with `n`, when `text` is an
/// optional "-" and 1 to 18 decimal digits (the value every exact reader
/// gives); false, `n` untouched, for any other text (which the callers
/// hand to std::from_chars).
inline bool short_integer(std::string_view text, long& n);

/// The readers' fast path for decimals: true, with `x`, when `text` is an
/// optional "-", digits, and optionally "." and more digits, 15 digits at
/// most in all (x is then the correctly rounded double, as std::from_chars
/// gives it); false, `x` untouched, otherwise.
inline bool short_decimal(std::string_view text, double& x);

/// Up to 8 bytes of `p` as one word (`n` from 1 to 8; the bytes beyond `n`
/// are zero), read without a call and without reading past `n`.
inline std::uint64_t word_of(const char* p, std::size_t n) {
    std::uint64_t word = 0;
    if (n >= 4) {
        // Two overlapping 4-byte loads cover 4 to 8 bytes.
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        word = low | (std::uint64_t{high} << 32);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return word;
}

/// Field names are short: compared in line, by words (a name of 9 to 16
/// bytes is two overlapping 8-byte loads), without a call. Every name is
/// compared on every line a kept list reads.
inline bool same_name(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    if (n == 0)
        return true;
    if (n <= 8)
        return word_of(a.data(), n) == word_of(b.data(), n);
    if (n <= 16) {
        std::uint64_t a_front = 0, a_back = 0, b_front = 0, b_back = 0;
        std::memcpy(&a_front, a.data(), 8);
        std::memcpy(&b_front, b.data(), 8);
        std::memcpy(&a_back, a.data() + n - 8, 8);
        std::memcpy(&b_back, b.data() + n - 8, 8);
        return ((a_front ^ b_front) | (a_back ^ b_back)) == 0;
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
}

/// The value of the first pair named exactly `name`, or nullptr when there
/// is none: how a message's text and its binary payload pick each field.
const Value* field_value(std::string_view name, const Values& values);
namespace number_limits {
/// Digits that always fit: 10^18 - 1 < 2^63, 10^15 - 1 < 2^53.
constexpr std::size_t integer_digits_that_fit = 18;
constexpr std::size_t mantissa_digits_exact = 15;
/// 10^0 .. 10^22: every one exact in a double.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace number_limits

inline bool short_integer(std::string_view text, long& n) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    const std::size_t digits = text.size() - i;
    if (digits == 0 || digits > number_limits::integer_digits_that_fit)
        return false;
    long magnitude = 0;
    for (; i < text.size(); ++i) {
        const unsigned d = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (d > 9)
            return false;
        magnitude = magnitude * 10 + static_cast<long>(d);
    }
    n = negative ? -magnitude : magnitude;
    return true;
}

inline bool short_decimal(std::string_view text, double& x) {
    // m / 10^k with m < 2^53 and k <= 22 is a division of two exact
    // doubles: correctly rounded, the same double as any exact reader gives.
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t fraction_digits = 0;
    bool in_fraction = false;
    bool digit_before_point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !in_fraction && digit_before_point) {
            in_fraction = true;
            continue;
        }
        const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
        if (d > 9)
            return false;
        mantissa = mantissa * 10 + d;
        ++digits;
        if (in_fraction)
            ++fraction_digits;
        else
            digit_before_point = true;
        if (digits > number_limits::mantissa_digits_exact)
            return false;
    }
    if (!digit_before_point || (in_fraction && fraction_digits == 0))
        return false;
    const double magnitude = static_cast<double>(mantissa) / number_limits::exact_powers_of_ten[fraction_digits];
    x = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace detail

template <std::size_t N>
std::array<const Value*, N> first_values(const std::array<std::string_view, N>& names, const Values& values) {
    std::array<const Value*, N> found{};
    for (std::size_t k = 0; k < N; ++k)
        for (const auto& [field, v] : values)
            if (field.size() == names[k].size() && detail::same_name(field.view(), names[k])) {
                found[k] = &v;
                break;
            }
    return found;
}

}  // namespace Vexo
