#pragma once
/// busprobe's reading and writing of message lines, with the dictionary:
/// a bus line decoded into "SENDER NAME field=value ...", and the
/// "field=value" words of a message to send turned into its values.
///
/// Pure functions; the texts of the errors are the message layer's own
/// wherever it is the message layer that refuses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/Errors.h"
#include "message/Dictionary.h"
#include "message/Values.h"

namespace Probe {

/// A value of a message to send that its field's type refuses; what() names
/// the message and the field.
class field_error : public errors::InvalidArgument {
public:
    using errors::InvalidArgument::InvalidArgument;
};

/// "field=value ..." of a message's values, in the order of the values,
/// each value written with its field's format (formatted_string_of_value);
/// "" for no values.
std::string string_of_fields(const Vexo::message_record& message, const Vexo::Values& values);

/// The line "SENDER TEXT" as busprobe prints it, read against `classes`
/// (the first class whose dictionary has the message name, the first word
/// of `text`):
/// - decoded: "SENDER NAME field=value ..." (the fields in dictionary
///   order), or "SENDER NAME" for a message without fields;
/// - not decoded: "SENDER TEXT  [not decoded: REASON]", REASON the text of
///   the message layer's error (values_of_string's);
/// - std::nullopt when no class has a message of that name.
std::optional<std::string> decode_line(const std::vector<Vexo::class_tables>& classes, std::string_view sender,
                                       std::string_view text);

/// The values of `message` given by words "field=value" (split at the
/// first "="; the value may be empty or hold more "="), in the order given.
/// Field names are lower-cased, as in every values list. A value of a field
/// of the message is read by its type (Vexo::value, whose errors pass
/// unchanged); a name that is no field of the message is kept as a String
/// so that string_of_message names it in its own error. A word without "="
/// raises errors::InvalidArgument "'WORD' is not FIELD=VALUE"; a value its
/// field's type refuses raises field_error "NAME FIELD: <the message
/// layer's text> \"VALUE\"" (for instance: SCAN x1: int_of_string "abc").
Vexo::Values values_of_words(const Vexo::message_record& message, const std::vector<std::string>& words);

/// The fields of `message` that `values` does not give, in dictionary order
/// (message_send would send them at their type defaults).
std::vector<std::string> missing_fields(const Vexo::message_record& message, const Vexo::Values& values);

/// Why the message may not be sent with `values`: every field is required
/// (a receiver cannot tell a default from a value given), so the first one
/// missing gives "NAME: field 'FIELD' not given: not sent"; nullopt when
/// every field is given.
std::optional<std::string> refusal(const Vexo::message_record& message, const Vexo::Values& values);

}  // namespace Probe
