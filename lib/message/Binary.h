#pragma once
/// The binary payload of a message and the binary form of one field value.
///
/// A payload is a byte string (std::string, any byte value, as lib/serial
/// carries it):
///
///     offset 0   sender id, unsigned byte          (offset_sender)
///     offset 1   message id, unsigned byte         (offset_msg_id)
///     offset 2   the fields in dictionary order,   (offset_fields)
///                back to back, without padding
///
/// Binary form of one field, multi-byte numbers little-endian:
///
///     type      bytes                          read back as
///     "uint8"   1                              Int 0..255
///     "int8"    1, two's complement            Int -128..127
///     "uint16"  2                              Int 0..65535
///     "int16"   2, two's complement            Int -32768..32767
///     "uint32"  4                              Int32: the 32 bits as signed
///                                              (0xFFFFFFFF reads as -1)
///     "int32"   4, two's complement            Int32
///     "float"   4, IEEE-754 single precision   Float (widened to double)
///     "string"  1 length byte n, then n bytes  String
///     t[]       1 count byte n, then n         Array of the kind of t
///               elements of t
///
/// Array elements must be of a fixed-size type: arrays of "string" are
/// refused, both ways (see sprint_value and value_of_bin).
///
/// No operation writes or reads outside the buffer it is given. All are pure
/// and may be called from any thread, except that values_of_payload and
/// payload_of_values write "message_of_id :%d" on standard error for an
/// unknown message id, and values_of_payload traces under 'T'.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "errors/Errors.h"
#include "message/Dictionary.h"
#include "message/Values.h"

namespace Vexo {

/// Offset of the sender id in a payload (0).
inline constexpr std::size_t offset_sender = 0;
/// Offset of the message id in a payload (1).
inline constexpr std::size_t offset_msg_id = 1;
/// Offset of the first field in a payload (2).
inline constexpr std::size_t offset_fields = 2;
/// The largest payload that is written, in bytes (256).
inline constexpr std::size_t payload_buffer_size = 256;

/// Writes `value` in the binary form of `type` at `index` of `buffer`;
/// returns the number of bytes written. Accepted pairings and their checks,
/// made before anything is written:
///
///     "uint8"  Int x   x outside 0..255: failure
///                      "Value too large to fit in a uint8: %d" (x)
///     "int8"   Int x   x outside -127..127: failure
///                      "Value too large to fit in a int8: %d" (x);
///                      -128 is refused too
///     "uint16" Int x   x < 0: errors::AssertionFailure
///                      "Vexo.sprint_value: negative uint16: %d";
///                      the low 16 bits are written
///     "int16"  Int x   the low 16 bits
///     "uint32" Int x   x < 0: errors::AssertionFailure
///                      "Vexo.sprint_value: negative uint32: %d";
///                      the low 32 bits are written
///     "uint32", "int32"  Int32 x   the 32 bits
///     "int32"  Int x   the low 32 bits, two's complement
///     "float"  Float f f rounded to single precision
///     "string" String s of n bytes   n > 255: errors::AssertionFailure
///                      "Vexo.sprint_value: string of %d bytes, at most 255"
///     t[]      Array of n elements   the count is written with the "uint8"
///                      rule (more than 255 elements fail with its text),
///                      each element with the rule of t after it
///
/// Any other pairing, a type name outside the type table, an array of
/// "string", or an array element of another kind than t: failure
/// "Vexo.sprint_value (%s)" with the type name (for an array type, the
/// element type name; "string" for arrays of strings).
/// A field, string or fixed-size, that would not fit between `index` and the
/// end of `buffer`: failure "Error in sprint_value: message too long",
/// nothing of it written (elements of an array written before the one that
/// does not fit stay written).
std::size_t sprint_value(std::span<char> buffer, std::size_t index, const field_type& type, const Value& value);

/// Reads the binary form of `type` at `index` of `buffer`: (value, number
/// of bytes read), the size of the type for a fixed-size type, 1 + n for a
/// string, 1 + n × size of t for an array.
/// Errors:
/// - a type name outside the type table, or an array of "string": failure
///   "value_of_bin";
/// - a field that reaches past the end of `buffer` (a fixed-size field, a
///   string whose length byte, or an array whose count byte, points past the
///   end, or a missing length or count byte): invalid-argument
///   "Vexo.value_of_bin: payload too short".
std::pair<Value, std::size_t> value_of_bin(std::string_view buffer, std::size_t index, const field_type& type);

/// The payload of the message `message_id` of the class, sent by
/// `sender_id`: each field of the message in dictionary order takes the
/// value of the first pair of `values` with its name (exact comparison), or
/// its type's default when there is none; names that are not fields are
/// ignored. At most payload_buffer_size bytes.
/// Errors, in this order:
/// - unknown message id: "message_of_id :%d" on standard error, then
///   errors::NotFound;
/// - message id or sender id outside 0..255: invalid-argument
///   "Vexo.payload_of_values: message id %d outside 0..255" or
///   "Vexo.payload_of_values: sender id %d outside 0..255";
/// - an array field without value: failure "default_value: Array"; a field
///   without value whose type has no row: errors::NotFound;
/// - the errors of sprint_value (a payload past 256 bytes fails with
///   "Error in sprint_value: message too long").
std::string payload_of_values(const class_tables& tables, long message_id, long sender_id, const Values& values);

/// Reads a payload of the class: (message id, sender id, values in field
/// order). Traces "Vexo.values id=%d" under 'T' once the message is known.
/// Bytes after the last field are ignored.
/// Errors:
/// - fewer than 2 bytes: invalid-argument
///   "Vexo.values_of_payload: payload too short";
/// - unknown message id: "message_of_id :%d" on standard error, then
///   errors::NotFound;
/// - the errors of value_of_bin (a payload that ends inside a field:
///   invalid-argument "Vexo.value_of_bin: payload too short").
std::tuple<long, long, Values> values_of_payload(const class_tables& tables, std::string_view payload);

}  // namespace Vexo
