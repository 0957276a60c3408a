/*
 * Turns the parsed message dictionary into per-class lookup tables by id and by name, and answers
 * questions about field types from one fixed table. The XML tree is read once and kept; load_class
 * walks one class of it, building each field through read_field, and fills both maps before
 * hashing the names. A field type finds its row in the type table when it is made, so sizes,
 * default values and formats are later fetched by row number instead of by comparing names.
 * Failures leave as exceptions, so a caller gets whole tables or none.
 */
#include "message/Dictionary.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <exception>
#include <iterator>

#include "env/Env.h"
#include "xml/ExtXml.h"

namespace Vexo {

namespace {

constexpr std::string_view dictionary_folder = "conf";
constexpr std::string_view dictionary_file = "messages.xml";
constexpr std::string_view array_suffix = "[]";
constexpr long default_integer = 42;
constexpr double default_float = 4.2;
constexpr std::string_view default_string = "42";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Folds only the ASCII letters A to Z; any other byte must match exactly, whatever the locale.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

/// The value of an optional attribute (same name rule as the reader).
/// xml::NotAnElement on a text node.
const std::string* optional_attribute(const xml::Node& node, std::string_view name) {
    for (const auto& attribute : node.attributes())
        if (same_ignoring_case(attribute.name, name))
            return &attribute.value;
    return nullptr;
}

// The comparison is exact, so "Int8" has no row. The -1 is kept in the field type and tested by
// whoever indexes the table.
int row_of(std::string_view name) {
    const auto& table = type_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Callers must turn arrays away first: an array type carries the row of its element, so "int16[]"
// would pass here as "int16".
const type_row& scalar_row(const field_type& type) {
    if (type.row() < 0)
        throw errors::NotFound("Vexo: no type named '" + type.name() + "'");
    return type_table()[static_cast<std::size_t>(type.row())];
}

std::pair<std::string, field_record> read_field(const xml::Node& field) {
    field_record record;
    record.type = field_type::of_string(ExtXml::attrib(field, "type"));
    if (const std::string* format = optional_attribute(field, "format")) {
        record.format = *format;
    } else {
        // For an array this is the element's row, so "int16[]" without a format takes "%d" from
        // "int16". A type without a row is refused only here; with an explicit format it loads,
        // and fails later when its size or default is asked for.
        if (record.type.row() < 0)
            throw errors::Failure("Unknown format '" + record.type.name() + "'");
        record.format = std::string(type_table()[static_cast<std::size_t>(record.type.row())].format);
    }
    if (const std::string* coef = optional_attribute(field, "alt_unit_coef"))
        record.alt_unit_coef = *coef;
    return {xml::lowercase(ExtXml::attrib(field, "name")), std::move(record)};
}

// Outcome of the single read: either the tree is set or the error is, which is what lets
// messages_xml dereference the tree once it has seen no error.
struct loaded_dictionary {
    std::optional<xml::Node> tree;
    std::exception_ptr error;
};

loaded_dictionary read_dictionary() {
    loaded_dictionary loaded;
    try {
        const std::string folder = Env::join(Env::src_dir(), dictionary_folder);
        loaded.tree = xml::read_file(Env::join(folder, dictionary_file));
    } catch (...) {
        loaded.error = std::current_exception();
    }
    return loaded;
}

}  // namespace

Unknown_msg_name::Unknown_msg_name(std::string message_name, std::string class_name)
    : Error("Vexo.Unknown_msg_name(" + quoted(message_name) + ", " + quoted(class_name) + ")"),
      message_name_(std::move(message_name)),
      class_name_(std::move(class_name)) {}

namespace {
/// field_type::reading of a type; the rows in type_table() order.
field_type::reading reading_of(field_type::shape form, int row) {
    using reading = field_type::reading;
    // Tested before the row, because an array of a known element type also has a valid row and
    // would otherwise be read as a single element.
    if (form == field_type::shape::ArrayType)
        return reading::array;
    // Indexed by row number, so the entries must stay in step with type_table(): a row added,
    // removed or moved there needs the same change here.
    constexpr reading by_row[] = {reading::small_integer, reading::small_integer, reading::integer32,
                                  reading::small_integer, reading::small_integer, reading::integer32,
                                  reading::floating,      reading::text};
    if (row < 0 || static_cast<std::size_t>(row) >= std::size(by_row))
        return reading::unreadable;
    return by_row[row];
}
}  // namespace

// The initializers depend on the members' declaration order: the row is looked up from the stored
// name, as the parameter has been moved from, and the reading needs both shape and row.
field_type::field_type(shape form, std::string name)
    : form_(form), name_(std::move(name)), row_(row_of(name_)), reading_(reading_of(form_, row_)) {}

field_type field_type::of_string(std::string_view text) {
    // Only one suffix is removed: "int16[][]" becomes an array of "int16[]", a name without a row.
    if (text.size() >= array_suffix.size() && text.ends_with(array_suffix))
        return ArrayType(std::string(text.substr(0, text.size() - array_suffix.size())));
    return Scalar(std::string(text));
}

const std::vector<type_row>& type_table() {
    static const std::vector<type_row> table = {
        {"uint8", "%u", "guint8", "uint8_t", 1, Int{default_integer}},
        {"uint16", "%u", "guint16", "uint16_t", 2, Int{default_integer}},
        {"uint32", "%lu", "guint32", "uint32_t", 4, Int{default_integer}},
        {"int8", "%d", "gint8", "int8_t", 1, Int{default_integer}},
        {"int16", "%d", "gint16", "int16_t", 2, Int{default_integer}},
        {"int32", "%ld", "gint32", "int32_t", 4, Int{default_integer}},
        {"float", "%f", "gfloat", "float", 4, Float{default_float}},
        // A string has no fixed size.
        {"string", "%s", "gchar*", "char*", LONG_MAX, String{std::string(default_string)}},
    };
    return table;
}

const xml::Node& messages_xml() {
    // read_dictionary catches every exception so that this initialization completes. If one
    // escaped, the static would stay uninitialized and the next call would read the file again;
    // instead the stored error is thrown each time.
    static const loaded_dictionary loaded = read_dictionary();
    if (loaded.error)
        std::rethrow_exception(loaded.error);
    return *loaded.tree;
}

class_tables load_class(const xml::Node& tree, const std::string& class_name) {
    const xml::Node* found = nullptr;
    try {
        found = &ExtXml::child(tree, "class", [&](const xml::Node& candidate) {
            const std::string* name = optional_attribute(candidate, "name");
            return name != nullptr && *name == class_name;
        });
    } catch (const errors::NotFound&) {
        throw errors::Failure("Unknown message class: " + class_name);
    }
    const xml::Node& class_element = *found;
    class_tables tables;
    tables.class_name = class_name;
    for (const xml::Node& message : class_element.children()) {
        message_record record;
        record.name = ExtXml::attrib(message, "name");
        if (const std::string* link = optional_attribute(message, "link"))
            record.link = link_mode_of_string(*link);
        record.fields.reserve(message.children().size());
        for (const xml::Node& field : message.children())
            record.fields.push_back(read_field(field));
        record.distinct_field_names = true;
        // Compares each name with the earlier ones, after lower-casing, so "Alt" and "alt" count
        // as the same name.
        for (std::size_t i = 0; i < record.fields.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (record.fields[j].first == record.fields[i].first)
                    record.distinct_field_names = false;
        const long id = int_of_string(ExtXml::attrib(message, "id"));
        // Checked before either map is touched, since emplace would silently keep the first
        // message and by_name would still take the second.
        if (tables.messages.contains(id))
            throw errors::Failure("Duplicated id in messages.xml: " + std::to_string(id));
        tables.messages.emplace(id, record);
        // Copied out first because the record is moved in the next statement, where the order of
        // evaluating the arguments is not fixed.
        std::string name = record.name;
        tables.by_name.insert_or_assign(std::move(name), std::pair<long, message_record>(id, std::move(record)));
    }
    // Built last, since the index points at the map's nodes. Returning the tables is safe for it:
    // a move keeps those nodes.
    tables.names = detail::name_index(tables.by_name);
    return tables;
}

namespace detail {

name_index::name_index(const name_table& names) {
    if (names.empty())
        return;
    // Picks the smallest power of two that is at least twice the number of names. Three names give
    // size 8, bits 3, mask 7 and shift 61, so the top three bits of the hash choose the slot. The
    // early return for no names also keeps the shift below 64, the width of the hash.
    std::size_t size = 1;
    int bits = 0;
    while (size < 2 * names.size()) {
        size *= 2;
        ++bits;
    }
    slots_.resize(size);
    mask_ = size - 1;
    shift_ = 64 - bits;
    for (const entry& named : names) {
        const std::string_view name = named.first;
        std::size_t i = slot_of(leading_word(name));
        // Ends because at least half the slots stay free. The same free slots stop find() when a
        // name is absent.
        while (slots_[i].named != nullptr)
            i = (i + 1) & mask_;
        slots_[i] = {leading_word(name), trailing_word(name), name.size(), &named};
    }
}

}  // namespace detail

const message_record& message_of_id(const class_tables& tables, long id) {
    auto found = tables.messages.find(id);
    if (found == tables.messages.end()) {
        std::fprintf(stderr, "message_of_id :%ld\n", id);
        std::fflush(stderr);
        throw errors::NotFound("message_of_id :" + std::to_string(id));
    }
    return found->second;
}

const std::pair<long, message_record>& message_of_name(const class_tables& tables, std::string_view name) {
    if (const auto* indexed = tables.names.find(name))
        return indexed->second;
    // Not indexed (tables made by hand) or not there.
    auto found = tables.by_name.find(name);
    if (found == tables.by_name.end())
        throw Unknown_msg_name(std::string(name), tables.class_name);
    return found->second;
}

long size_of(const field_type& type) {
    // Without this test an array would report its element's size, 2 for "int16[]". A "string"
    // gives LONG_MAX, which callers must not add to or multiply.
    if (type.is_array())
        throw errors::Failure("sizeof: Array");
    return scalar_row(type).size;
}

long size_of_field(const field_record& field) { return size_of(field.type); }

Value default_value(const field_type& type) {
    if (type.is_array())
        throw errors::Failure("default_value: Array");
    return scalar_row(type).default_value;
}

link_mode link_mode_of_string(std::string_view text) {
    if (text == "forwarded")
        return link_mode::Forwarded;
    if (text == "broadcasted")
        return link_mode::Broadcasted;
    throw errors::InvalidArgument("link_mode_of_string: " + std::string(text));
}

long int_of_string(std::string_view text) {
    long result = 0;
    if (detail::short_integer(text, result))
        return result;
    const char* end = text.data() + text.size();
    // Accepts no leading "+" or blank, and reports a number beyond the range of long as a failure.
    // For "12a" it parses 12 but stops at the "a", short of the end, so the text is refused.
    auto [stop, failure] = std::from_chars(text.data(), end, result);
    if (text.empty() || failure != std::errc() || stop != end)
        throw errors::Failure("Vexo.int_of_string: " + std::string(text));
    return result;
}

}  // namespace Vexo
