// Arbitrary text read as a message line of the "ground" class of the shipped
// dictionary. Only the message layer's own errors may come out; anything
// else (another exception, a sanitizer report) ends the run. The reader's
// fast paths are held to what they stand for: a values list read into
// again gives what a fresh read gives (value or error text), and the
// number fast paths give what std::from_chars gives for the whole text.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "message/Dictionary.h"
#include "message/Values.h"
#include "xml/XmlNode.h"

namespace {
const Vexo::class_tables& ground() {
    static const Vexo::class_tables tables = Vexo::load_class(xml::read_file(SHIPPED_DICTIONARY), "ground");
    return tables;
}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

/// The fast paths agree with std::from_chars wherever they answer.
void check_number_fast_paths(std::string_view text) {
    const char* end = text.data() + text.size();
    double fast = 0.0;
    if (Vexo::detail::short_decimal(text, fast)) {
        double exact = 0.0;
        const auto [stop, failure] = std::from_chars(text.data(), end, exact);
        check(failure == std::errc() && stop == end && fast == exact && std::signbit(fast) == std::signbit(exact));
    }
    long n = 0;
    if (Vexo::detail::short_integer(text, n)) {
        long exact = 0;
        const auto [stop, failure] = std::from_chars(text.data(), end, exact);
        check(failure == std::errc() && stop == end && n == exact);
    }
}

/// What a fresh read gives: the id and values, or the error's text.
std::pair<std::string, Vexo::Values> outcome(std::string_view text, Vexo::Values* reused) {
    try {
        if (reused != nullptr) {
            const long id = Vexo::detail::values_of_string_into(ground(), text, *reused);
            return {std::to_string(id), *reused};
        }
        auto [id, values] = Vexo::values_of_string(ground(), text);
        return {std::to_string(id), values};
    } catch (const errors::Error& e) {
        return {std::string("error ") + e.what(), {}};
    }
}

/// Values equal, a NaN equal to a NaN of the same bits.
bool same_value(const Vexo::Value& a, const Vexo::Value& b) {
    if (a.kind.index() != b.kind.index())
        return false;
    if (a.is<Vexo::Float>()) {
        const double x = a.as<Vexo::Float>().value, y = b.as<Vexo::Float>().value;
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (a.is<Vexo::Array>()) {
        const auto& xs = a.as<Vexo::Array>().items;
        const auto& ys = b.as<Vexo::Array>().items;
        if (xs.size() != ys.size())
            return false;
        for (std::size_t i = 0; i < xs.size(); ++i)
            if (!same_value(xs[i], ys[i]))
                return false;
        return true;
    }
    return a == b;
}

bool same_outcome(const std::pair<std::string, Vexo::Values>& a, const std::pair<std::string, Vexo::Values>& b) {
    if (a.first != b.first || a.second.size() != b.second.size())
        return false;
    for (std::size_t i = 0; i < a.second.size(); ++i)
        if (a.second[i].first != b.second[i].first || !same_value(a.second[i].second, b.second[i].second))
            return false;
    return true;
}

/// What a message_bind binding does with a text that starts with its
/// message's name: the fields read without the lookup, the same outcome.
void check_bound_reading(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return;
    const auto found = ground().by_name.find(text.substr(0, blank));
    if (found == ground().by_name.end())
        return;
    std::pair<std::string, Vexo::Values> bound;
    try {
        Vexo::Values values;
        Vexo::detail::read_fields_into(found->second.second, text.substr(blank), text, values);
        bound = {std::to_string(found->second.first), values};
    } catch (const errors::Error& e) {
        bound = {std::string("error ") + e.what(), {}};
    }
    check(same_outcome(bound, outcome(text, nullptr)));
}

Vexo::Values& reused_list() {
    static Vexo::Values kept;  // what the previous inputs left in it
    return kept;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_number_fast_paths(text);
    for (std::size_t cut = text.find_first_of(" \t"); cut != std::string_view::npos && cut < 64;
         cut = text.find_first_of(" \t", cut + 1))
        check_number_fast_paths(text.substr(0, cut));
    check(same_outcome(outcome(text, &reused_list()), outcome(text, nullptr)));
    check_bound_reading(text);
    try {
        const auto [id, values] = Vexo::values_of_string(ground(), text);
        // What was read must write back and read again: same message, same
        // fields, same values except floats (rounded by the field formats).
        const std::string line = Vexo::string_of_message(Vexo::message_of_id(ground(), id), values);
        // The values in field order are written by position; the same pairs
        // in another order are searched: one text.
        const Vexo::message_record& message = Vexo::message_of_id(ground(), id);
        const Vexo::Values reversed(values.rbegin(), values.rend());
        check(!message.distinct_field_names || Vexo::string_of_message(message, reversed) == line);
        const auto [again_id, again] = Vexo::values_of_string(ground(), line);
        if (again_id != id || again.size() != values.size())
            __builtin_trap();
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& [name, v] = values[i];
            if (again[i].first != name || again[i].second.kind.index() != v.kind.index())
                __builtin_trap();
            if (!v.is<Vexo::Float>() && again[i].second != v)
                __builtin_trap();
        }
    } catch (const errors::Error&) {
    }
    return 0;
}
