/*
 * Checks the binary form of messages in both directions, first for single fields (sprint_value and
 * value_of_bin), then for whole payloads (payload_of_values and values_of_payload). A payload is
 * the sender byte, the message id byte and then the fields in the order of the message's
 * definition, with numbers low byte first. The field tests run over tables of cases, and error_of
 * turns a raised error into a pair of strings so that failures compare like ordinary values.
 * Payload tests share the definitions that fixture() loads once from messages.xml.
 */
#include "message/Binary.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log/Debug.h"
#include "message/Dictionary.h"
#include "xml/XmlNode.h"

namespace {

using Vexo::Array;
using Vexo::field_type;
using Vexo::Float;
using Vexo::Int;
using Vexo::Int32;
using Vexo::String;
using Vexo::Value;
using Vexo::Values;

// The tables are loaded on the first call and live until the program ends, so the reference stays
// valid. Loading inside a function also means that a bad messages.xml fails the test that asked
// for it, not the start of the program.
const Vexo::class_tables& fixture() {
    static const Vexo::class_tables tables =
        Vexo::load_class(xml::read_file(BINARY_FIXTURE_DIR "/messages.xml"), "binary");
    return tables;
}

// The list holds int because a braced list of char would reject 0xC8 as a narrowing conversion
// where char is signed. The cast keeps the low eight bits.
std::string bytes(std::initializer_list<int> list) {
    std::string text;
    for (int b : list)
        text.push_back(static_cast<char>(b));
    return text;
}

// Wraps the numbers as Int elements. Arrays read back from 32-bit types hold Int32 instead, so
// those cases build their Array by hand.
Array ints(std::initializer_list<long> list) {
    Array array;
    for (long x : list)
        array.items.emplace_back(Int{x});
    return array;
}

/// (kind, text) of the error `action` raises; ("none", "") when it returns.
template <class Action>
std::pair<std::string, std::string> error_of(Action&& action) {
    // Only errors::Error is turned into a pair. Another exception passes through and fails the
    // test, so it can't be mistaken for an expected error.
    try {
        action();
    } catch (const errors::Error& e) {
        return {e.kind(), e.what()};
    }
    return {"none", ""};
}

/// Short texts for the case lists of the parameterised tests.
std::string shown(const Value& v) {
    // Keeps failure messages readable for cases such as the string of 256 bytes; the cut affects
    // what is printed, not what is compared.
    const std::string text = Vexo::string_of_value(v);
    return text.size() > 24 ? text.substr(0, 24) + "..." : text;
}

field_type type_of(const std::string& text) { return field_type::of_string(text); }

/// The bytes sprint_value writes at the start of a 256-byte buffer.
std::string written(const std::string& type, const Value& value) {
    // Writing starts at index 0, so the returned count is also the end of the field, and the zeros
    // after it are left out of the result.
    std::array<char, Vexo::payload_buffer_size> buffer{};
    const std::size_t used = Vexo::sprint_value(buffer, 0, type_of(type), value);
    return std::string(buffer.data(), used);
}

// ---------------------------------------------------------------- one field

struct field_case {
    // One value, its bytes, and the value expected back. `written` and `read` are separate because
    // the form can lose information or change the type: a uint16 of 65537 comes back as 1, and a
    // uint32 comes back as a signed Int32.
    const char* type;
    Value written;
    std::string bytes;
    Value read;  // what the bytes read back as
};

// Integers are stored low byte first and wider bits are dropped. For int16, 40000 is 0x9C40,
// stored as 40 9C; its top bit is set, so it reads as 40000 - 65536 = -25536. A float is stored in
// single precision, so 0.1 returns as 0.1f and 1e300 as infinity. Strings and arrays begin with
// one byte for their length or count.
const field_case field_cases[] = {
    {"uint8", Int{200}, bytes({0xC8}), Int{200}},
    {"uint8", Int{0}, bytes({0x00}), Int{0}},
    {"uint8", Int{255}, bytes({0xFF}), Int{255}},
    {"int8", Int{-127}, bytes({0x81}), Int{-127}},
    {"int8", Int{127}, bytes({0x7F}), Int{127}},
    {"uint16", Int{65537}, bytes({0x01, 0x00}), Int{1}},  // bits above the 16th dropped
    {"uint16", Int{65535}, bytes({0xFF, 0xFF}), Int{65535}},
    {"int16", Int{-2}, bytes({0xFE, 0xFF}), Int{-2}},
    {"int16", Int{-32768}, bytes({0x00, 0x80}), Int{-32768}},
    {"int16", Int{40000}, bytes({0x40, 0x9C}), Int{40000 - 65536}},
    {"uint32", Int{4294967295}, bytes({0xFF, 0xFF, 0xFF, 0xFF}), Int32{-1}},
    {"uint32", Int{2147483648}, bytes({0x00, 0x00, 0x00, 0x80}), Int32{-2147483647 - 1}},
    {"uint32", Int32{-1}, bytes({0xFF, 0xFF, 0xFF, 0xFF}), Int32{-1}},
    {"uint32", Int{0x0102030405}, bytes({0x05, 0x04, 0x03, 0x02}), Int32{0x02030405}},
    {"int32", Int32{-2}, bytes({0xFE, 0xFF, 0xFF, 0xFF}), Int32{-2}},
    {"int32", Int{-1}, bytes({0xFF, 0xFF, 0xFF, 0xFF}), Int32{-1}},
    {"int32", Int{(1L << 32) + 5}, bytes({0x05, 0x00, 0x00, 0x00}), Int32{5}},
    {"float", Float{1.5}, bytes({0x00, 0x00, 0xC0, 0x3F}), Float{1.5}},
    {"float", Float{-0.0}, bytes({0x00, 0x00, 0x00, 0x80}), Float{-0.0}},
    {"float", Float{0.1}, bytes({0xCD, 0xCC, 0xCC, 0x3D}), Float{static_cast<double>(0.1f)}},
    {"float", Float{1e300}, bytes({0x00, 0x00, 0x80, 0x7F}), Float{HUGE_VAL}},
    {"string", String{"ab"}, bytes({0x02, 'a', 'b'}), String{"ab"}},
    {"string", String{""}, bytes({0x00}), String{""}},
    {"string", String{std::string("a\0\x99", 3)}, bytes({0x03, 'a', 0x00, 0x99}), String{std::string("a\0\x99", 3)}},
    {"uint8[]", ints({1, 2, 3}), bytes({0x03, 0x01, 0x02, 0x03}), ints({1, 2, 3})},
    {"int16[]", ints({}), bytes({0x00}), ints({})},
    {"int16[]", ints({-1, 2}), bytes({0x02, 0xFF, 0xFF, 0x02, 0x00}), ints({-1, 2})},
    {"int32[]", ints({-1}), bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF}), Array{{Value(Int32{-1})}}},
    {"float[]", Array{{Value(Float{1.5}), Value(Float{-2.0})}},
     bytes({0x02, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0}), Array{{Value(Float{1.5}), Value(Float{-2.0})}}},
};

// GoogleTest finds PrintTo by argument type and uses it to describe the parameter of a failing
// case; without it the struct would appear as raw bytes.
void PrintTo(const field_case& c, std::ostream* out) { *out << c.type << ' ' << shown(c.written); }

class FieldForm : public testing::TestWithParam<field_case> {};

TEST_P(FieldForm, WritesItsBytesAndReadsThemBack) {
    const field_case& c = GetParam();
    EXPECT_EQ(written(c.type, c.written), c.bytes);

    // Read at an offset, with bytes after the field that must not be taken.
    const std::string buffer = "\x55" + c.bytes + "\x77\x77";
    // The byte before the field shows that the index is respected, and the two after it that
    // reading stops at the field's end. `used` counts the bytes of the field alone, without the
    // offset.
    const auto [value, used] = Vexo::value_of_bin(buffer, 1, type_of(c.type));
    EXPECT_EQ(used, c.bytes.size());
    EXPECT_EQ(value, c.read);
}

// No naming function is given, so cases are numbered by their position in the table, and a case
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Binary, FieldForm, testing::ValuesIn(field_cases));

// A count above 127 has the top bit of its byte set, so this fails if the count is ever read as a
// signed char. The form takes 1 + 200 = 201 bytes. A plain TEST may reuse the suite name because
// the parameterised one runs as Binary/FieldForm.
TEST(FieldForm, ArrayOf200ElementsWritesAndReadsBack) {
    Array many;
    for (long i = 0; i < 200; ++i)
        many.items.emplace_back(Int{i});
    const std::string form = written("uint8[]", many);
    ASSERT_EQ(form.size(), 201u);
    EXPECT_EQ(static_cast<unsigned char>(form[0]), 200);
    const auto [value, used] = Vexo::value_of_bin(form, 0, type_of("uint8[]"));
    EXPECT_EQ(used, 201u);
    EXPECT_EQ(value, Value(many));
}

// ------------------------------------------------------------- write errors

struct write_error_case {
    const char* type;
    Value value;
    const char* kind;
    std::string text;
};

std::string long_text(std::size_t n) { return std::string(n, 'x'); }

// Each element takes one byte in a uint8 array, so the size of the form is n + 1.
Array count_of(std::size_t n) {
    Array array;
    array.items.assign(n, Value(Int{1}));
    return array;
}

// An int8 runs from -127 to 127, so -128 is refused. The 16-bit and unsigned 32-bit cases refuse
// negative Ints but not large ones, which lose their upper bits. An array's count is written as a
// uint8, hence that name in the error for 256 elements, and errors about elements name the element
// type without the brackets.
const write_error_case write_error_cases[] = {
    {"uint8", Int{256}, "Failure", "Value too large to fit in a uint8: 256"},
    {"uint8", Int{-1}, "Failure", "Value too large to fit in a uint8: -1"},
    {"int8", Int{-128}, "Failure", "Value too large to fit in a int8: -128"},
    {"int8", Int{128}, "Failure", "Value too large to fit in a int8: 128"},
    {"uint16", Int{-1}, "Assert_failure", "Vexo.sprint_value: negative uint16: -1"},
    {"uint32", Int{-5}, "Assert_failure", "Vexo.sprint_value: negative uint32: -5"},
    {"string", String{long_text(256)}, "Assert_failure", "Vexo.sprint_value: string of 256 bytes, at most 255"},
    {"uint8[]", count_of(256), "Failure", "Value too large to fit in a uint8: 256"},
    // Pairings outside the table.
    {"uint8", Float{1.0}, "Failure", "Vexo.sprint_value (uint8)"},
    {"uint8", Int32{1}, "Failure", "Vexo.sprint_value (uint8)"},
    {"int16", String{"1"}, "Failure", "Vexo.sprint_value (int16)"},
    {"float", Int{1}, "Failure", "Vexo.sprint_value (float)"},
    {"string", Int{1}, "Failure", "Vexo.sprint_value (string)"},
    {"uint8", ints({1}), "Failure", "Vexo.sprint_value (uint8)"},
    {"int16[]", Int{1}, "Failure", "Vexo.sprint_value (int16)"},
    {"uint8[]", Array{{Value(Float{1.0})}}, "Failure", "Vexo.sprint_value (uint8)"},
    {"uint8[]", Array{{Value(ints({1}))}}, "Failure", "Vexo.sprint_value (uint8)"},
    {"uint64", Int{1}, "Failure", "Vexo.sprint_value (uint64)"},
    {"uint64[]", ints({1}), "Failure", "Vexo.sprint_value (uint64)"},
    // Arrays of strings have no binary form, even when empty.
    {"string[]", Array{{Value(String{"a"})}}, "Failure", "Vexo.sprint_value (string)"},
    {"string[]", Array{}, "Failure", "Vexo.sprint_value (string)"},
};

void PrintTo(const write_error_case& c, std::ostream* out) { *out << c.type << ' ' << shown(c.value); }

class WriteError : public testing::TestWithParam<write_error_case> {};

TEST_P(WriteError, IsRaisedWithItsKindAndText) {
    const write_error_case& c = GetParam();
    // The bytes are discarded, since only the error matters; a case that unexpectedly succeeds
    // gives ("none", "") and fails the comparison.
    EXPECT_EQ(error_of([&] { written(c.type, c.value); }), std::make_pair(std::string(c.kind), c.text));
}

INSTANTIATE_TEST_SUITE_P(Binary, WriteError, testing::ValuesIn(write_error_cases));

// A value placed close to the end of the buffer, and whether its whole form still fits.
struct bound_case {
    const char* type;
    Value value;
    std::size_t index;  // in a 256-byte buffer
    bool fits;
};

// A field fits when index + size is at most 256. The string "abc" takes 4 bytes with its length,
// so it fits at 252 and not at 253. Three int16 elements take 1 + 6 = 7 bytes, so 249 is the last
// index that works. An empty string or array still needs one byte.
const bound_case bound_cases[] = {
    {"uint8", Int{1}, 255, true},
    {"uint8", Int{1}, 256, false},
    {"uint16", Int{1}, 254, true},
    {"uint16", Int{1}, 255, false},
    {"int32", Int32{1}, 252, true},
    {"int32", Int32{1}, 253, false},
    {"float", Float{1}, 253, false},
    {"uint32", Int{1}, 1000, false},
    {"string", String{"abc"}, 252, true},
    {"string", String{"abc"}, 253, false},
    {"string", String{""}, 255, true},
    {"string", String{""}, 256, false},
    {"int16[]", ints({1, 2, 3}), 249, true},
    {"int16[]", ints({1, 2, 3}), 250, false},  // the last element would end at 257
    {"uint8[]", ints({}), 256, false},
};

void PrintTo(const bound_case& c, std::ostream* out) { *out << c.type << ' ' << shown(c.value) << " at " << c.index; }

class WriteBound : public testing::TestWithParam<bound_case> {};

TEST_P(WriteBound, NeverWritesPastTheBuffer) {
    const bound_case& c = GetParam();
    // The span covers the first 256 bytes; the guard bytes after it must
    // stay as they are.
    std::array<char, Vexo::payload_buffer_size + 16> backing;
    // The array has no initial values, so it must be filled before the guard bytes are compared.
    backing.fill('#');
    // The span ends before the guard, so sprint_value is told of 256 bytes although 16 more exist.
    // An overrun by a few bytes then lands in memory the test owns and can inspect.
    const std::span<char> buffer(backing.data(), Vexo::payload_buffer_size);
    const auto error = error_of([&] { Vexo::sprint_value(buffer, c.index, type_of(c.type), c.value); });
    if (c.fits)
        EXPECT_EQ(error.first, "none");
    else
        EXPECT_EQ(error,
                  std::make_pair(std::string("Failure"), std::string("Error in sprint_value: message too long")));
    // Checked for fitting and failing cases alike, because an error raised after a stray write
    // would still have damaged the bytes behind the buffer.
    for (std::size_t i = Vexo::payload_buffer_size; i < backing.size(); ++i)
        EXPECT_EQ(backing[i], '#') << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Binary, WriteBound, testing::ValuesIn(bound_cases));

// -------------------------------------------------------------- read errors

struct read_error_case {
    const char* type;
    std::string buffer;
    std::size_t index;
    const char* kind;
    const char* text;
};

constexpr const char* too_short = "Vexo.value_of_bin: payload too short";

// Two failures are told apart. Missing bytes give Invalid_argument, including an index past the
// end and a length or count that promises more than follows: {5, 'a', 'b'} announces five bytes
// and holds two. A type without a binary form gives Failure. For arrays that holds even with a
// count of 0, so the element type is judged without any element to read.
const read_error_case read_error_cases[] = {
    {"uint8", "", 0, "Invalid_argument", too_short},
    {"uint8", "a", 1, "Invalid_argument", too_short},
    {"uint8", "a", 7, "Invalid_argument", too_short},
    {"uint16", "a", 0, "Invalid_argument", too_short},
    {"int32", "abc", 0, "Invalid_argument", too_short},
    {"float", "abcd", 1, "Invalid_argument", too_short},
    {"string", "", 0, "Invalid_argument", too_short},                    // no length byte
    {"string", bytes({5, 'a', 'b'}), 0, "Invalid_argument", too_short},  // length past the end
    {"string", bytes({1}), 0, "Invalid_argument", too_short},
    {"uint8[]", "", 0, "Invalid_argument", too_short},  // no count byte
    {"uint8[]", bytes({3, 1, 2}), 0, "Invalid_argument", too_short},
    {"int16[]", bytes({2, 1, 0, 2}), 0, "Invalid_argument", too_short},
    {"uint32[]", bytes({255}), 0, "Invalid_argument", too_short},
    {"uint64", "abcdefgh", 0, "Failure", "value_of_bin"},
    {"uint64[]", bytes({0}), 0, "Failure", "value_of_bin"},
    {"string[]", bytes({1, 1, 'a'}), 0, "Failure", "value_of_bin"},
    {"[]", bytes({0}), 0, "Failure", "value_of_bin"},
};

// The buffer is printed in hex because its length bytes and zeros would be unreadable, or
// invisible, as text.
void PrintTo(const read_error_case& c, std::ostream* out) {
    *out << c.type << " at " << c.index << " of " << Debug::hex_string(c.buffer);
}

class ReadError : public testing::TestWithParam<read_error_case> {};

TEST_P(ReadError, IsRaisedWithItsKindAndText) {
    const read_error_case& c = GetParam();
    EXPECT_EQ(error_of([&] { Vexo::value_of_bin(c.buffer, c.index, type_of(c.type)); }),
              std::make_pair(std::string(c.kind), std::string(c.text)));
}

INSTANTIATE_TEST_SUITE_P(Binary, ReadError, testing::ValuesIn(read_error_cases));

// ----------------------------------------------------------------- payloads

TEST(Payload, ExampleMessageGivesItsBytesAndReadsBack) {
    // The values are deliberately not in the order of the definition, to show that the names
    // decide where each one goes.
    const Values values = {{"ratio", Float{1.5}}, {"small", Int{200}}, {"delta", Int{-2}}};
    const std::string payload = Vexo::payload_of_values(fixture(), 7, 3, values);
    // Sender 3 and id 7 come first, then small as C8, delta as FE FF and ratio as 00 00 C0 3F: 2 +
    // 1 + 2 + 4 = 9 bytes.
    EXPECT_EQ(payload, bytes({0x03, 0x07, 0xC8, 0xFE, 0xFF, 0x00, 0x00, 0xC0, 0x3F}));

    // The result gives the id before the sender, the reverse of their order in the bytes. The
    // values come back in definition order, and the comparison below relies on it.
    const auto [id, sender, read] = Vexo::values_of_payload(fixture(), payload);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(sender, 3);
    EXPECT_EQ(read, (Values{{"small", Int{200}}, {"delta", Int{-2}}, {"ratio", Float{1.5}}}));
}

TEST(Payload, MissingFieldsTakeTheirDefaultsAndUnknownNamesAreIgnored) {
    const std::string payload = Vexo::payload_of_values(fixture(), 1, 0, {{"s", String{"hi"}}, {"nothing", Int{9}}});
    // After sender 0 and id 1, each missing integer is written as 42 in its own width of 1, 2 or 4
    // bytes, and the missing float as 4.2. The string given closes the message with its length and
    // two letters.
    EXPECT_EQ(payload, bytes({0x00, 0x01, 42, 42, 0, 42, 0,    0,    0,    42,
                              42,   0,    42, 0,  0, 0,  0x66, 0x66, 0x86, 0x40,  // 4.2 in single precision
                              2,    'h',  'i'}));
}

TEST(Payload, FirstPairOfANameWins) {
    // Also covers the upper end of both ranges: 255 is accepted as an id and as a sender. Of the
    // two pairs for u8, only 1 is written.
    EXPECT_EQ(Vexo::payload_of_values(fixture(), 255, 255, {{"u8", Int{1}}, {"u8", Int{2}}}), bytes({255, 255, 1}));
}

TEST(Payload, EveryTypeRoundTrips) {
    // The pairs follow the definition's order and use the types that reading returns, such as
    // Int32 for u32, because the result is compared with this very list. The payload takes 2 + 18
    // + 201 = 221 bytes, which leaves it under the limit of 256.
    const Values scalars = {{"u8", Int{255}},    {"u16", Int{65535}},          {"u32", Int32{-7}},
                            {"i8", Int{-127}},   {"i16", Int{-32768}},         {"i32", Int32{2147483647}},
                            {"f", Float{-0.25}}, {"s", String{long_text(200)}}};
    EXPECT_EQ(std::get<2>(Vexo::values_of_payload(fixture(), Vexo::payload_of_values(fixture(), 1, 9, scalars))),
              scalars);

    // The floats are exactly representable in single precision (1e10f is already a float), so the
    // round trip loses nothing.
    const Values arrays = {{"u8s", ints({0, 255})},
                           {"u16s", ints({65535})},
                           {"u32s", Array{{Value(Int32{-1}), Value(Int32{0})}}},
                           {"i8s", ints({-127, 127})},
                           {"i16s", ints({-32768, 32767})},
                           {"i32s", Array{{Value(Int32{-2147483647 - 1})}}},
                           {"fs", Array{{Value(Float{0.5}), Value(Float{1e10f})}}}};
    EXPECT_EQ(std::get<2>(Vexo::values_of_payload(fixture(), Vexo::payload_of_values(fixture(), 2, 9, arrays))),
              arrays);
}

TEST(Payload, WrittenPayloadHoldsAtMost256Bytes) {
    // 2 id bytes, 1 count byte: 253 elements fill the buffer exactly.
    const std::string full = Vexo::payload_of_values(fixture(), 3, 1, {{"data", count_of(253)}});
    EXPECT_EQ(full.size(), 256u);
    EXPECT_EQ(std::get<2>(Vexo::values_of_payload(fixture(), full)), (Values{{"data", count_of(253)}}));
    // The same limit for a string: 2 id bytes, 1 length byte and 253 characters make 256.
    EXPECT_EQ(Vexo::payload_of_values(fixture(), 4, 1, {{"text", String{long_text(253)}}}).size(), 256u);

    const auto too_long =
        std::make_pair(std::string("Failure"), std::string("Error in sprint_value: message too long"));
    // One element more would need 257 bytes. The count itself is within a byte's range, so it is
    // the buffer's bound that fails here.
    EXPECT_EQ(error_of([] { Vexo::payload_of_values(fixture(), 3, 1, {{"data", count_of(254)}}); }), too_long);
    EXPECT_EQ(error_of([] { Vexo::payload_of_values(fixture(), 4, 1, {{"text", String{long_text(254)}}}); }), too_long);
    // No single field is too large here; the limit applies to their sum. The two id bytes and the
    // 241 of the string leave 13, too few for the rest of the message.
    const Values mixed = {{"ac_id", String{long_text(240)}}, {"wps", ints({1, 2, 3, 4, 5})}};
    EXPECT_EQ(error_of([&] { Vexo::payload_of_values(fixture(), 8, 1, mixed); }), too_long);
}

TEST(Payload, WritingErrors) {
    const auto invalid = [](const char* text) {
        return std::make_pair(std::string("Invalid_argument"), std::string(text));
    };
    // The range is checked before the id is looked up, or 256 would give the Not_found of an
    // unknown message.
    EXPECT_EQ(error_of([] { Vexo::payload_of_values(fixture(), 256, 1, {}); }),
              invalid("Vexo.payload_of_values: message id 256 outside 0..255"));
    EXPECT_EQ(error_of([] { Vexo::payload_of_values(fixture(), 7, 256, {}); }),
              invalid("Vexo.payload_of_values: sender id 256 outside 0..255"));
    EXPECT_EQ(error_of([] { Vexo::payload_of_values(fixture(), 7, -1, {}); }),
              invalid("Vexo.payload_of_values: sender id -1 outside 0..255"));
    // Message 3 holds an array, and arrays have no default, so leaving it out is an error and not
    // an empty array.
    EXPECT_EQ(error_of([] { Vexo::payload_of_values(fixture(), 3, 1, {}); }),
              std::make_pair(std::string("Failure"), std::string("default_value: Array")));
    // A field of message 6 has no default that can be found. Only the kind is compared, which
    // leaves the text free.
    EXPECT_EQ(error_of([] { Vexo::payload_of_values(fixture(), 6, 1, {}); }).first, "Not_found");
    EXPECT_EQ(error_of([] {
                  Vexo::payload_of_values(fixture(), 7, 1, {{"small", Int{-128}}});
              }),
              std::make_pair(std::string("Failure"), std::string("Value too large to fit in a uint8: -128")));

    // An unknown id is also reported on standard error, so the stream is captured around the call.
    // The comparison is exact: any other output to standard error meanwhile would fail the test.
    testing::internal::CaptureStderr();
    const auto unknown = error_of([] { Vexo::payload_of_values(fixture(), 9, 1, {}); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "message_of_id :9\n");
    EXPECT_EQ(unknown.first, "Not_found");
}

TEST(Payload, ReadingTakesUnsignedIdsAndIgnoresTrailingBytes) {
    // The bytes are sender 0xC8 = 200, id 0xFF = 255 and u8 0x80 = 128. All three have the top bit
    // set and would be negative if read as signed. The two bytes 0x99 lie past the last field and
    // are ignored.
    const auto [id, sender, values] = Vexo::values_of_payload(fixture(), bytes({0xC8, 0xFF, 0x80, 0x99, 0x99}));
    EXPECT_EQ(id, 255);
    EXPECT_EQ(sender, 200);
    EXPECT_EQ(values, (Values{{"u8", Int{128}}}));
    // Two bytes are the shortest payload that can be read; here the message has no fields and the
    // list is empty.
    EXPECT_EQ(std::get<2>(Vexo::values_of_payload(fixture(), bytes({1, 0}))), Values{});
}

TEST(Payload, ReadingErrors) {
    // A payload too short for its two id bytes has an error text of its own, different from that
    // of a field cut short.
    const auto short_payload =
        std::make_pair(std::string("Invalid_argument"), std::string("Vexo.values_of_payload: payload too short"));
    EXPECT_EQ(error_of([] { Vexo::values_of_payload(fixture(), ""); }), short_payload);
    EXPECT_EQ(error_of([] { Vexo::values_of_payload(fixture(), "\x03"); }), short_payload);

    // The example payload cut inside its float field.
    const auto cut = std::make_pair(std::string("Invalid_argument"), std::string(too_short));
    // The float has three of its four bytes. In the next case the string announces nine bytes and
    // one follows.
    EXPECT_EQ(error_of([] { Vexo::values_of_payload(fixture(), bytes({3, 7, 0xC8, 0xFE, 0xFF, 0, 0, 0xC0})); }), cut);
    EXPECT_EQ(error_of([] { Vexo::values_of_payload(fixture(), bytes({3, 4, 9, 'a'})); }), cut);
    // Message 5 has an array of strings, so its type is refused although the bytes for one string
    // are there.
    EXPECT_EQ(error_of([] {
                  Vexo::values_of_payload(fixture(), bytes({3, 5, 1, 1, 'a'}));
              }),
              std::make_pair(std::string("Failure"), std::string("value_of_bin")));
    EXPECT_EQ(error_of([] {
                  Vexo::values_of_payload(fixture(), bytes({3, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
              }),
              std::make_pair(std::string("Failure"), std::string("value_of_bin")));

    testing::internal::CaptureStderr();
    const auto unknown = error_of([] { Vexo::values_of_payload(fixture(), bytes({3, 9, 1})); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "message_of_id :9\n");
    EXPECT_EQ(unknown.first, "Not_found");
}

// Run with VEXO_DEBUG=T (a test of its own in CMakeLists.txt).
TEST(BinaryTraces, ReadingTracesTheMessageId) {
    // The switches are read once at start-up, so the test can't turn the letter on itself and
    // skips in an ordinary run.
    if (!Debug::enabled('T'))
        GTEST_SKIP() << "needs VEXO_DEBUG=T";
    std::ostringstream captured;
    std::ostream* const saved = Debug::debug_channel;
    Debug::debug_channel = &captured;
    Vexo::values_of_payload(fixture(), bytes({3, 7, 0xC8, 0xFE, 0xFF, 0, 0, 0xC0, 0x3F}));
    // Keeps the report about the unknown id 9 out of the test's output; the captured text is
    // dropped because other tests compare it.
    testing::internal::CaptureStderr();
    error_of([] { Vexo::values_of_payload(fixture(), bytes({3, 9})); });
    testing::internal::GetCapturedStderr();
    Debug::debug_channel = saved;
    // One line for two reads: the lookup of id 9 raises its error before a trace is written, so
    // only the message that was found appears.
    EXPECT_EQ(captured.str(), "Vexo.values id=7\n");
}

}  // namespace
