/*
 * Converts between field values and the little-endian bytes of a payload, steered by the field
 * types of the dictionary. Writing runs from payload_of_values through sprint_value to
 * write_scalar, reading from values_of_payload through value_of_bin to read_scalar, and both
 * directions choose their case with binary_type_of. Nothing in the bytes marks where a field
 * begins, so sprint_value and value_of_bin return the bytes they used and the payload loops add
 * that to a running index. Field bytes are bounds-checked through fits before they are touched,
 * and failures leave as exceptions.
 */
#include "message/Binary.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "log/Debug.h"

namespace Vexo {

namespace {

constexpr char transport_switch = 'T';
constexpr char filler = '#';
constexpr long uint8_max = 255;
constexpr long int8_limit = 127;  // -128 is refused although the type holds it
constexpr std::size_t string_length_max = 255;
constexpr long id_max = 255;

/// The binary types, in the order of the type table's rows.
enum class binary_type { uint8, uint16, uint32, int8, int16, int32, float32, string, unknown };

/// Maps type table rows to binary types by name, once: the table's order is
/// its own contract, the names are what the dictionary writes.
binary_type binary_type_of(const field_type& type) {
    // Filled on the first call, with the thread-safe initialisation of a local static; later calls
    // only index by row and compare no names. A table row whose name is not listed here stays
    // unknown.
    static const std::array<binary_type, 8> by_row = [] {
        constexpr std::pair<std::string_view, binary_type> names[] = {
            {"uint8", binary_type::uint8},   {"uint16", binary_type::uint16}, {"uint32", binary_type::uint32},
            {"int8", binary_type::int8},     {"int16", binary_type::int16},   {"int32", binary_type::int32},
            {"float", binary_type::float32}, {"string", binary_type::string},
        };
        std::array<binary_type, 8> rows{};
        rows.fill(binary_type::unknown);
        const auto& table = type_table();
        for (std::size_t row = 0; row < table.size() && row < rows.size(); ++row)
            for (const auto& [name, binary] : names)
                if (table[row].name == name)
                    rows[row] = binary;
        return rows;
    }();
    // row() is -1 for a name without a table row. Such a type becomes unknown, which both
    // sprint_value and value_of_bin refuse.
    const int row = type.row();
    if (row < 0 || static_cast<std::size_t>(row) >= by_row.size())
        return binary_type::unknown;
    return by_row[static_cast<std::size_t>(row)];
}

/// Bytes of the binary form of a fixed-size type; 0 for "string" and
/// unknown types.
std::size_t fixed_size(binary_type type) {
    switch (type) {
    case binary_type::uint8:
    case binary_type::int8:
        return 1;
    case binary_type::uint16:
    case binary_type::int16:
        return 2;
    case binary_type::uint32:
    case binary_type::int32:
    case binary_type::float32:
        return 4;
    // The 0 doubles as the mark of a type that cannot be an array element: sprint_value and
    // value_of_bin refuse arrays on it.
    case binary_type::string:
    case binary_type::unknown:
        break;
    }
    return 0;
}

// Being noreturn, it can end a function that must return a value, as it does in write_scalar.
[[noreturn]] void refuse_pairing(const std::string& type_name) {
    throw errors::Failure("Vexo.sprint_value (" + type_name + ")");
}

[[noreturn]] void message_too_long() { throw errors::Failure("Error in sprint_value: message too long"); }

[[noreturn]] void payload_too_short() { throw errors::InvalidArgument("Vexo.value_of_bin: payload too short"); }

/// True when `count` bytes fit in `buffer_size` from `index` on.
bool fits(std::size_t buffer_size, std::size_t index, std::size_t count) {
    // Subtracting after the first test cannot wrap around, as index + count could. With a size of
    // 256 and index 254, a count of 2 fits and 3 does not.
    return index <= buffer_size && count <= buffer_size - index;
}

/// Writes the low `width` bytes of `bits`, least significant first.
void put_little_endian(std::span<char> buffer, std::size_t index, std::uint32_t bits, std::size_t width) {
    // The full width is checked before the loop, so a number is never half written.
    if (!fits(buffer.size(), index, width))
        message_too_long();
    // Shifting makes the result independent of the host's byte order: 300 is 0x012c, so width 2
    // stores 2c, then 01.
    for (std::size_t i = 0; i < width; ++i)
        buffer[index + i] = static_cast<char>((bits >> (8 * i)) & 0xffu);
}

std::uint32_t get_little_endian(std::string_view buffer, std::size_t index, std::size_t width) {
    if (!fits(buffer.size(), index, width))
        payload_too_short();
    std::uint32_t bits = 0;
    // Without the step through unsigned char, a byte of 0x80 or more would be sign-extended where
    // char is signed, and would set all the higher bits too.
    for (std::size_t i = 0; i < width; ++i)
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[index + i])) << (8 * i);
    return bits;
}

long int_of(const Value& value, const std::string& type_name) {
    // An Int32 is refused here, so the 32-bit cases of write_scalar test for one before they call
    // this.
    if (!value.is<Int>())
        refuse_pairing(type_name);
    return value.as<Int>().value;
}

/// Writes one value of a scalar type (by its binary type and name).
std::size_t write_scalar(std::span<char> buffer, std::size_t index, binary_type type, const std::string& type_name,
                         const Value& value) {
    switch (type) {
    case binary_type::uint8: {
        const long x = int_of(value, type_name);
        if (x < 0 || x > uint8_max)
            throw errors::Failure("Value too large to fit in a uint8: " + std::to_string(x));
        put_little_endian(buffer, index, static_cast<std::uint32_t>(x), 1);
        return 1;
    }
    case binary_type::int8: {
        const long x = int_of(value, type_name);
        if (x < -int8_limit || x > int8_limit)
            throw errors::Failure("Value too large to fit in a int8: " + std::to_string(x));
        // The conversion to unsigned is modulo 2^32: -2 becomes 0xfffffffe, whose low byte fe is
        // its two's complement form.
        put_little_endian(buffer, index, static_cast<std::uint32_t>(x), 1);
        return 1;
    }
    case binary_type::uint16: {
        const long x = int_of(value, type_name);
        if (x < 0)
            throw errors::AssertionFailure("Vexo.sprint_value: negative uint16: " + std::to_string(x));
        put_little_endian(buffer, index, static_cast<std::uint32_t>(x), 2);
        return 2;
    }
    case binary_type::int16:
        // There is no range test for this type, only the low 16 bits count: 40000 is stored as
        // 9c40 hexadecimal and reads back as -25536.
        put_little_endian(buffer, index, static_cast<std::uint32_t>(int_of(value, type_name)), 2);
        return 2;
    case binary_type::uint32:
    case binary_type::int32: {
        std::uint32_t bits = 0;
        // An Int32 bypasses the sign test even for uint32, because its bits are written as they
        // stand. This lets a value from read_scalar be written again unchanged: -1 gives four ff
        // bytes and reads back as -1.
        if (value.is<Int32>()) {
            bits = static_cast<std::uint32_t>(value.as<Int32>().value);
        } else {
            const long x = int_of(value, type_name);
            if (type == binary_type::uint32 && x < 0)
                throw errors::AssertionFailure("Vexo.sprint_value: negative uint32: " + std::to_string(x));
            bits = static_cast<std::uint32_t>(x);
        }
        put_little_endian(buffer, index, bits, 4);
        return 4;
    }
    case binary_type::float32: {
        if (!value.is<Float>())
            refuse_pairing(type_name);
        // Rounding to single precision loses digits, so a double such as 4.2 reads back slightly
        // different. memcpy then takes the bit pattern, where a pointer cast would break the
        // aliasing rules.
        const float single = static_cast<float>(value.as<Float>().value);
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof single);
        std::memcpy(&bits, &single, sizeof bits);
        put_little_endian(buffer, index, bits, 4);
        return 4;
    }
    case binary_type::string: {
        if (!value.is<String>())
            refuse_pairing(type_name);
        const std::string& text = value.as<String>().value;
        if (text.size() > string_length_max)
            throw errors::AssertionFailure("Vexo.sprint_value: string of " + std::to_string(text.size()) +
                                           " bytes, at most 255");
        // Length byte and text are checked together, so a string that does not fit leaves no stray
        // length byte. The limit of 255 above keeps the size within that one byte.
        if (!fits(buffer.size(), index, 1 + text.size()))
            message_too_long();
        buffer[index] = static_cast<char>(text.size());
        std::memcpy(buffer.data() + index + 1, text.data(), text.size());
        return 1 + text.size();
    }
    case binary_type::unknown:
        break;
    }
    refuse_pairing(type_name);
}

Value read_scalar(std::string_view buffer, std::size_t index, binary_type type) {
    switch (type) {
    case binary_type::uint8:
        return Int{static_cast<long>(get_little_endian(buffer, index, 1))};
    case binary_type::int8:
        // The narrowing cast restores the sign: byte fe becomes -2, where uint8 gives 254. Byte 80
        // reads as -128, although write_scalar does not write that value.
        return Int{static_cast<std::int8_t>(get_little_endian(buffer, index, 1))};
    case binary_type::uint16:
        return Int{static_cast<long>(get_little_endian(buffer, index, 2))};
    case binary_type::int16:
        return Int{static_cast<std::int16_t>(get_little_endian(buffer, index, 2))};
    case binary_type::uint32:
    case binary_type::int32:
        return Int32{static_cast<std::int32_t>(get_little_endian(buffer, index, 4))};
    case binary_type::float32: {
        const std::uint32_t bits = get_little_endian(buffer, index, 4);
        float single = 0;
        std::memcpy(&single, &bits, sizeof single);
        return Float{static_cast<double>(single)};
    }
    // value_of_bin reads strings itself, since it needs their length, and refuses unknown types
    // before calling, so neither is expected here.
    case binary_type::string:
    case binary_type::unknown:
        break;
    }
    throw errors::Failure("value_of_bin");
}

}  // namespace

std::size_t sprint_value(std::span<char> buffer, std::size_t index, const field_type& type, const Value& value) {
    const binary_type binary = binary_type_of(type);
    if (!type.is_array())
        return write_scalar(buffer, index, binary, type.name(), value);

    const std::size_t element_size = fixed_size(binary);
    // Both refusals come before the count byte is written, so a wrong pairing leaves the buffer
    // untouched.
    if (element_size == 0 || !value.is<Array>())
        refuse_pairing(type.name());
    const auto& items = value.as<Array>().items;
    // The uint8 rule limits the count to 255. Three int16 elements give the count byte 3, then
    // elements at index + 1, + 3 and + 5, 7 bytes in all.
    write_scalar(buffer, index, binary_type::uint8, type.name(), Int{static_cast<long>(items.size())});
    for (std::size_t j = 0; j < items.size(); ++j)
        write_scalar(buffer, index + 1 + j * element_size, binary, type.name(), items[j]);
    return 1 + items.size() * element_size;
}

std::pair<Value, std::size_t> value_of_bin(std::string_view buffer, std::size_t index, const field_type& type) {
    const binary_type binary = binary_type_of(type);
    if (binary == binary_type::unknown)
        throw errors::Failure("value_of_bin");

    if (type.is_array()) {
        const std::size_t element_size = fixed_size(binary);
        if (element_size == 0)
            throw errors::Failure("value_of_bin");
        // Success here also proves that index lies inside the buffer, so index + 1 in the next
        // check cannot wrap.
        const std::size_t count = get_little_endian(buffer, index, 1);
        // The whole array is measured before memory is reserved or an element read, so a count
        // larger than the remaining bytes allow fails at once.
        if (!fits(buffer.size(), index + 1, count * element_size))
            payload_too_short();
        Array array;
        array.items.reserve(count);
        for (std::size_t j = 0; j < count; ++j)
            array.items.push_back(read_scalar(buffer, index + 1 + j * element_size, binary));
        return {Value(std::move(array)), 1 + count * element_size};
    }

    if (binary == binary_type::string) {
        const std::size_t length = get_little_endian(buffer, index, 1);
        // substr quietly shortens a count that runs past the end, so this check is what turns a
        // cut-off string into an error. A length of 0 is valid and uses one byte.
        if (!fits(buffer.size(), index + 1, length))
            payload_too_short();
        return {Value(String{std::string(buffer.substr(index + 1, length))}), 1 + length};
    }

    // The callers advance by fixed_size, so it must agree with the width read_scalar reads for the
    // same type.
    return {read_scalar(buffer, index, binary), fixed_size(binary)};
}

std::string payload_of_values(const class_tables& tables, long message_id, long sender_id, const Values& values) {
    // The lookup comes first, so an unknown id raises errors::NotFound even outside 0..255. The
    // range test then catches an id that the dictionary holds but one byte cannot.
    const message_record& message = message_of_id(tables, message_id);
    if (message_id < 0 || message_id > id_max)
        throw errors::InvalidArgument("Vexo.payload_of_values: message id " + std::to_string(message_id) +
                                      " outside 0..255");
    if (sender_id < 0 || sender_id > id_max)
        throw errors::InvalidArgument("Vexo.payload_of_values: sender id " + std::to_string(sender_id) +
                                      " outside 0..255");

    // This array sets the size limit: after the two id bytes 254 remain for fields, so a lone
    // string field can carry at most 253 bytes of text.
    std::array<char, payload_buffer_size> buffer;
    buffer.fill(filler);
    buffer[offset_msg_id] = static_cast<char>(message_id);
    buffer[offset_sender] = static_cast<char>(sender_id);

    std::size_t index = offset_fields;
    for (const auto& [name, field] : message.fields) {
        const Value* given = detail::field_value(name, values);
        if (given) {
            index += sprint_value(buffer, index, field.type, *given);
        } else {
            // For int32 and uint32 the default is an Int, which is one reason write_scalar accepts
            // Int beside Int32 there.
            index += sprint_value(buffer, index, field.type, default_value(field.type));
        }
    }
    // index counts only what was written, so no filler is returned. The explicit length keeps zero
    // bytes inside the payload from ending the string.
    return std::string(buffer.data(), index);
}

std::tuple<long, long, Values> values_of_payload(const class_tables& tables, std::string_view payload) {
    // Guards the two direct reads below. Exactly two bytes are enough for a message without
    // fields.
    if (payload.size() < offset_fields)
        throw errors::InvalidArgument("Vexo.values_of_payload: payload too short");
    const long sender_id = static_cast<unsigned char>(payload[offset_sender]);
    const long message_id = static_cast<unsigned char>(payload[offset_msg_id]);
    const message_record& message = message_of_id(tables, message_id);
    Debug::debug_call(transport_switch, [&](std::ostream& out) { out << "Vexo.values id=" << message_id << '\n'; });

    Values values;
    values.reserve(message.fields.size());
    std::size_t index = offset_fields;
    // The order must be the writer's. For a uint8 and a string holding 05 02 61 62 from offset 2,
    // index goes from 2 to 3 and then to 6.
    for (const auto& [name, field] : message.fields) {
        auto [value, used] = value_of_bin(payload, index, field.type);
        values.emplace_back(name, std::move(value));
        index += used;
    }
    return {message_id, sender_id, std::move(values)};
}

}  // namespace Vexo
