/*
 * Turns link payloads into typed messages and back, refusing what either side cannot carry. decode
 * goes from the sender byte to an aircraft and from the message id byte to a class and record,
 * then reads the fields and writes them again to compare. encode tries the given values against
 * their fields before it builds the payload, and forward filters bus messages in front of encode.
 * Inside the tables a message has its class id; the shared link id exists only in the byte at
 * offset_msg_id, replaced before reading and after writing.
 */
#include "link/Link_codec.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "errors/Errors.h"
#include "log/Escape.h"
#include "message/Binary.h"
#include "message/Framing.h"
#include "mission/Ground_messages.h"

namespace Link_codec {

namespace {

using Link_map::link_class;

// %g keeps six significant digits, so 91.1234567 reads as 91.1235, and its longest text is well
// under 32 characters.
std::string number_text(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// Only bytes 0x21 to 0x7e pass, so blanks, control characters and bytes beyond ASCII all fail. An
// empty text fails too, as it would leave a gap where a word is expected.
bool one_word(std::string_view text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c <= ' ' || c >= 0x7f)
            return false;
    return true;
}

decoded refused(refusal why, std::string detail) { return {std::nullopt, why, std::move(detail)}; }

/// Why a value read from a payload cannot go on the bus, or "".
std::string out_of_range(const Vexo::field_name& name, const Vexo::field_record& field, const Vexo::Value& v,
                         const Link_map::aircraft& a) {
    if (v.is<Vexo::Float>()) {
        const double x = v.as<Vexo::Float>().value;
        // This test must come before the range tests: every comparison with NaN is false, so a NaN
        // latitude would pass `> 90` unnoticed.
        if (!std::isfinite(x))
            return "field " + name + ": not a finite number";
        if (name == Ground_messages::lat_field && std::fabs(x) > 90)
            return "field lat: " + number_text(x) + " outside -90..90";
        if (name == Ground_messages::long_field && std::fabs(x) > 180)
            return "field long: " + number_text(x) + " outside -180..180";
    } else if (v.is<Vexo::Int32>()) {
        // The value is held in an Int32 here, so a uint32 with its top bit set shows up as
        // negative: 2^31 becomes -2147483648. The sign alone tells.
        if (field.type.name() == "uint32" && v.as<Vexo::Int32>().value < 0)
            return "field " + name + ": uint32 of 2^31 or more";
    } else if (v.is<Vexo::String>()) {
        const std::string& s = v.as<Vexo::String>().value;
        // Compared before the one-word test, so that a wrong aircraft id is reported with both the
        // text and the aircraft of the sender id.
        if (name == Ground_messages::ac_id_field && s != a.ac_id)
            return "field ac_id: '" + Escape::shown(s) + "' from sender id " + std::to_string(a.sender_id) +
                   " (aircraft " + a.ac_id + ")";
        if (!one_word(s))
            return "field " + name + ": '" + Escape::shown(s) + "' is not one word";
    }
    return "";
}

/// The range of an integer type, when `Int` values of it can lose bits.
struct int_range {
    long low, high;
};
std::optional<int_range> range_of(const std::string& type) {
    if (type == "uint8")
        return int_range{0, 255};
    if (type == "int8")
        return int_range{-127, 127};
    if (type == "uint16")
        return int_range{0, 65535};
    if (type == "int16")
        return int_range{-32768, 32767};
    if (type == "uint32")
        return int_range{0, 4294967295L};
    if (type == "int32")
        return int_range{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    // Any other type has no range here, and an integer given for it is judged only by the trial
    // write in does_not_fit.
    return std::nullopt;
}

/// Why a value cannot be written in its field, or "".
std::string does_not_fit(const Vexo::field_record& field, const Vexo::Value& v) {
    if (field.type.is_array())
        return "";
    if (v.is<Vexo::Int>()) {
        const std::optional<int_range> r = range_of(field.type.name());
        const long x = v.as<Vexo::Int>().value;
        // The bounds themselves fit: 255 goes into a uint8, 256 gives "256 outside uint8
        // (0..255)".
        if (r && (x < r->low || x > r->high))
            return std::to_string(x) + " outside " + field.type.name() + " (" + std::to_string(r->low) + ".." +
                   std::to_string(r->high) + ")";
    } else if (v.is<Vexo::Float>() && field.type.name() == "float") {
        const double x = v.as<Vexo::Float>().value;
        // A double such as 1e39 is finite but beyond FLT_MAX, about 3.4e38. NaN needs the isfinite
        // test, because it is not greater than anything.
        if (!std::isfinite(x) || std::fabs(x) > FLT_MAX)
            return number_text(x) + " does not fit a float";
    }
    // A trial write into a buffer that is thrown away; what counts is whether it throws, and the
    // exception's text becomes the reason. Each field is tried alone from offset_fields, so the
    // length of the whole payload is left for encode to check.
    std::array<char, Vexo::payload_buffer_size> scratch{};
    try {
        Vexo::sprint_value(scratch, Vexo::offset_fields, field.type, v);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// The pointer leads into `values` and lasts no longer than that list does.
const Vexo::Value* value_of(std::string_view name, const Vexo::Values& values) {
    for (const auto& [n, v] : values)
        if (n == name)
            return &v;
    return nullptr;
}

direction way_of(link_class c, const Vexo::message_record& m) {
    return c == link_class::ground && m.link == Vexo::link_mode::Forwarded ? direction::up : direction::down;
}

std::string_view name_of(refusal r) {
    // A new refusal needs a case here and a higher refusal_kinds, because Link_health sizes its
    // tables by that count and indexes them by the enum value.
    switch (r) {
    case refusal::unknown_sender:
        return "unknown sender";
    case refusal::unknown_id:
        return "unknown id";
    case refusal::wrong_way:
        return "wrong way";
    case refusal::short_payload:
        return "short payload";
    case refusal::not_whole:
        return "not whole";
    case refusal::out_of_range:
        return "out of range";
    }
    return "?";
}

codec::codec(Vexo::class_tables ground, Vexo::class_tables telemetry, Link_map::map aircraft)
    : ground_(std::move(ground)), telemetry_(std::move(telemetry)), aircraft_(std::move(aircraft)) {}

const Vexo::class_tables& codec::tables(link_class c) const { return c == link_class::ground ? ground_ : telemetry_; }

decoded codec::decode(std::string_view payload, direction towards) const {
    // The sender and message id bytes are read next, so a payload that ends before its fields has
    // to stop here.
    if (payload.size() < Vexo::offset_fields)
        return refused(refusal::short_payload, "payload of " + std::to_string(payload.size()) + " bytes");
    const auto sender = static_cast<std::uint8_t>(payload[Vexo::offset_sender]);
    const Link_map::aircraft* a = aircraft_.by_sender(sender);
    if (a == nullptr)
        return refused(refusal::unknown_sender, "sender id " + std::to_string(sender));
    const auto link_id = static_cast<std::uint8_t>(payload[Vexo::offset_msg_id]);
    // Link id 129 gives class telemetry and id 1, and the tables of that class are searched for 1.
    const Link_map::class_id cid = Link_map::class_id_of(link_id);
    const Vexo::class_tables& t = tables(cid.of);
    // Looked up here, not by values_of_payload: an unknown id must not
    // print its own line for every damaged packet.
    const auto found = t.messages.find(cid.id);
    if (found == t.messages.end())
        return refused(refusal::unknown_id, "message id " + std::to_string(link_id));
    const Vexo::message_record& record = found->second;
    if (way_of(cid.of, record) != towards)
        return refused(refusal::wrong_way, record.name + " does not travel this way");

    // The tables know class ids only, so the fields are read from a copy with the id byte
    // replaced. The same copy serves the comparison below, since payload_of_values is given the
    // class id too.
    std::string in_class(payload);
    in_class[Vexo::offset_msg_id] = static_cast<char>(cid.id);
    message m{cid.of, cid.id, &record, a, {}};
    try {
        m.values = std::get<2>(Vexo::values_of_payload(t, in_class));
    } catch (const std::exception& e) {
        return refused(refusal::short_payload, record.name + ": " + e.what());
    }
    // Writing the values again with the same sender and id shows what reading alone lets through:
    // spare bytes at the end, and values whose bytes change on the way.
    std::string again;
    try {
        again = Vexo::payload_of_values(t, cid.id, sender, m.values);
    } catch (const std::exception& e) {
        return refused(refusal::out_of_range, record.name + ": " + e.what());
    }
    // If 12 bytes came in and the fields account for 10, the detail says 2 bytes after the last
    // field. This goes before the comparison, which would also fail but give a less exact reason.
    if (again.size() < in_class.size())
        return refused(refusal::not_whole, record.name + ": " + std::to_string(in_class.size() - again.size()) +
                                               " bytes after the last field");
    if (again != in_class)
        return refused(refusal::out_of_range, record.name + ": a value does not read back");
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        // Fields and values are paired by position, which relies on values_of_payload giving one
        // value for each field in the record's order.
        const std::string why = out_of_range(record.fields[i].first, record.fields[i].second, m.values[i].second, *a);
        if (!why.empty())
            return refused(refusal::out_of_range, record.name + ": " + why);
    }
    // With `good` set, `why` is only a filler, so callers must look at `good` first.
    return {std::move(m), refusal::unknown_id, ""};
}

encoded codec::encode(link_class c, long id, const Link_map::aircraft& a, const Vexo::Values& values) const {
    const Vexo::class_tables& t = tables(c);
    const auto found = t.messages.find(id);
    if (found == t.messages.end())
        return {std::nullopt, "no message of id " + std::to_string(id)};
    const Vexo::message_record& record = found->second;
    // An id the link cannot carry is turned away before any value is looked at.
    const std::optional<std::uint8_t> link_id = Link_map::link_id_of(c, id);
    if (!link_id)
        return {std::nullopt, record.name + " (id " + std::to_string(id) + ") cannot cross the link"};
    for (const auto& [name, field] : record.fields) {
        const Vexo::Value* v = value_of(name, values);
        if (v == nullptr)
            continue;  // the type's default, which fits
        const std::string why = does_not_fit(field, *v);
        if (!why.empty())
            return {std::nullopt, "field " + name + ": " + why};
    }
    std::string payload;
    // The fields were tried one by one, yet the writer can still throw on the whole message; its
    // text is then returned as the error.
    try {
        payload = Vexo::payload_of_values(t, id, a.sender_id, values);
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
    if (payload.size() > Vexo::max_packet_payload)
        return {std::nullopt, "a payload of " + std::to_string(payload.size()) + " bytes, more than a packet holds (" +
                                  std::to_string(Vexo::max_packet_payload) + ")"};
    // The payload was written under the class id, and the receiving end expects the link id:
    // telemetry 1 leaves as 129. Leaving this out would make it arrive as message 1 of ground.
    payload[Vexo::offset_msg_id] = static_cast<char>(*link_id);
    return {std::move(payload), ""};
}

codec::forwarding codec::forward(long id, const Vexo::Values& values) const {
    const auto found = ground_.messages.find(id);
    // way_of gives `up` only for forwarded ground messages, so an unknown id and a message meant
    // for the other direction both end as ignored.
    if (found == ground_.messages.end() || way_of(link_class::ground, found->second) != direction::up)
        return {};
    const Vexo::Value* ac = value_of(Ground_messages::ac_id_field, values);
    if (ac == nullptr || !ac->is<Vexo::String>())
        return {};
    // The match is on the exact text, so "03" does not find aircraft "3". A message for an
    // aircraft of another link is ignored and not reported as an error.
    const Link_map::aircraft* a = aircraft_.by_ac_id(ac->as<Vexo::String>().value);
    if (a == nullptr)
        return {};
    encoded e = encode(link_class::ground, id, *a, values);
    // From here on the message is known to be for this link, so a failure is reported as refused,
    // with the aircraft and the reason.
    if (!e.payload)
        return {forwarding::verdict::refused, a, "", e.error};
    return {forwarding::verdict::sent, a, std::move(*e.payload), ""};
}

}  // namespace Link_codec
