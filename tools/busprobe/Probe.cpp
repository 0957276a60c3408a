/*
 * Translates between message values and their field=value text with the help of the dictionary's
 * records. decode_line() goes from bus text to a printable line by way of string_of_fields();
 * values_of_words() goes the other way, and refusal() can then check its result through
 * missing_fields(). Field names are compared exactly, so these checks rely on the lower-casing
 * done in values_of_words(). No state is kept between calls.
 */
#include "busprobe/Probe.h"

#include <algorithm>

#include "errors/Errors.h"
#include "xml/XmlNode.h"

namespace Probe {

namespace {

// The pointer returned leads into `message` and is valid only as long as that record.
const Vexo::field_record* field_of(const Vexo::message_record& message, std::string_view name) {
    for (const auto& [field_name, field] : message.fields)
        if (field_name == name)
            return &field;
    return nullptr;
}

std::string_view first_word(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_first_of(" \t", start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::string string_of_fields(const Vexo::message_record& message, const Vexo::Values& values) {
    std::string text;
    for (const auto& [name, value] : values) {
        if (!text.empty())
            text += " ";
        // A name the message lacks has no format to follow; its value is still written, in the
        // plain form.
        const Vexo::field_record* field = field_of(message, name);
        text +=
            name + "=" + (field ? Vexo::formatted_string_of_value(field->format, value) : Vexo::string_of_value(value));
    }
    return text;
}

std::optional<std::string> decode_line(const std::vector<Vexo::class_tables>& classes, std::string_view sender,
                                       std::string_view text) {
    const std::string_view name = first_word(text);
    std::optional<std::string> failure;
    for (const Vexo::class_tables& tables : classes) {
        const auto found = tables.by_name.find(name);
        if (found == tables.by_name.end())
            continue;
        try {
            const auto [id, values] = Vexo::values_of_string(tables, text);
            const Vexo::message_record& message = found->second.second;
            const std::string fields = string_of_fields(message, values);
            return std::string(sender) + " " + message.name + (fields.empty() ? "" : " " + fields);
        } catch (const std::exception& e) {
            // Only the first failure is kept, and the search goes on: a later class with the same
            // message name may still decode the text, and its result then wins.
            if (!failure)
                failure = e.what();
        }
    }
    // A class that knew the name has either returned a line or left a failure, so none here means
    // the name is unknown.
    if (!failure)
        return std::nullopt;
    return std::string(sender) + " " + std::string(text) + "  [not decoded: " + *failure + "]";
}

Vexo::Values values_of_words(const Vexo::message_record& message, const std::vector<std::string>& words) {
    Vexo::Values values;
    for (const std::string& word : words) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos)
            throw errors::InvalidArgument("'" + word + "' is not FIELD=VALUE");
        // "X1=a=b" gives the name x1 and the text "a=b". A field given twice yields two entries,
        // as nothing here merges them.
        const std::string name = xml::lowercase(word.substr(0, equals));
        const std::string text = word.substr(equals + 1);
        const Vexo::field_record* field = field_of(message, name);
        if (field == nullptr) {
            values.emplace_back(name, Vexo::Value(Vexo::String{text}));
            continue;
        }
        try {
            values.emplace_back(name, Vexo::value(field->type, text));
        } catch (const std::exception& e) {
            // Adds the message, field and text to the type's own complaint. Callers catching
            // errors::InvalidArgument get this error and the one for a missing "=" alike.
            throw field_error(message.name + " " + name + ": " + e.what() + " \"" + text + "\"");
        }
    }
    return values;
}

std::vector<std::string> missing_fields(const Vexo::message_record& message, const Vexo::Values& values) {
    std::vector<std::string> missing;
    for (const auto& [name, field] : message.fields) {
        // The capture gives the structured binding a name of its own, since C++17 lambdas can't
        // capture such a binding directly.
        const bool given =
            std::any_of(values.begin(), values.end(), [&name = name](const auto& v) { return v.first == name; });
        if (!given)
            missing.push_back(name.str());
    }
    return missing;
}

std::optional<std::string> refusal(const Vexo::message_record& message, const Vexo::Values& values) {
    const std::vector<std::string> missing = missing_fields(message, values);
    if (missing.empty())
        return std::nullopt;
    // If x1 and y1 are both missing, only x1, the earlier in the dictionary, is named; y1 shows up
    // on the next try.
    return message.name + ": field '" + missing.front() + "' not given: not sent";
}

}  // namespace Probe
