#pragma once
/// The message dictionary: the file `src_dir`/conf/messages.xml, its message
/// classes, and the fixed table of field types.
///
/// File layout, as read (other attributes, such as "unit", are ignored):
///
///     <anything>                       root element
///       <class name="ground">          the first child tagged "class" with that name
///         <message name="JUMP_TO_BLOCK" id="3" link="forwarded">
///           <field name="ac_id" type="string"/>
///           <field name="wps" type="int16[]" format="%d" alt_unit_coef="..."/>
///
/// Message and field tags are not checked; a text child where a message or
/// a field is expected raises xml::NotAnElement. Attribute names match
/// without regard to case. Field names are stored lower-cased, message names
/// as written. A type text of 2 characters or more ending in "[]" is an
/// array of the rest; any other text is a scalar type name.
///
/// Loaded records are immutable values; a class either loads whole or
/// raises, nothing half-built is returned.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/Errors.h"
#include "message/Values.h"
#include "xml/XmlNode.h"

namespace Vexo {

/// `message_of_name` found no message of that name in the class.
/// what() is `Vexo.Unknown_msg_name("NAME", "CLASS")`.
class Unknown_msg_name : public errors::Error {
public:
    Unknown_msg_name(std::string message_name, std::string class_name);
    const char* kind() const noexcept override { return "Vexo.Unknown_msg_name"; }
    const std::string& message_name() const { return message_name_; }
    const std::string& class_name() const { return class_name_; }

private:
    std::string message_name_;
    std::string class_name_;
};

/// How a message travels over the aircraft links (not used by this layer).
enum class link_mode { Forwarded, Broadcasted };

/// The type of a field: a scalar type name, or an array of a scalar type.
class field_type {
public:
    enum class shape { Scalar, ArrayType };

    static field_type Scalar(std::string name) { return field_type(shape::Scalar, std::move(name)); }
    static field_type ArrayType(std::string element) { return field_type(shape::ArrayType, std::move(element)); }
    /// The "type" attribute rule: "float[]" is ArrayType "float", "[]" is
    /// ArrayType "", "[" and "float" are Scalar.
    static field_type of_string(std::string_view text);

    shape form() const { return form_; }
    bool is_array() const { return form_ == shape::ArrayType; }
    /// The scalar type name, or the element type name of an array.
    const std::string& name() const { return name_; }
    /// Position of name() in type_table(), -1 when it has no row.
    int row() const { return row_; }

    /// What a text reader makes of a field of this type: "int8", "int16",
    /// "uint8" and "uint16" are `Int`; "int32" and "uint32" are `Int32`;
    /// "float" is `Float`; "string" is `String`; any array is `Array`;
    /// another scalar name cannot be read.
    enum class reading : std::uint8_t { small_integer, integer32, floating, text, array, unreadable };
    /// Settled when the type is made, from its shape and row: the readers
    /// test one thing per field.
    reading read_as() const { return reading_; }

    bool operator==(const field_type& other) const { return form_ == other.form_ && name_ == other.name_; }

private:
    field_type(shape form, std::string name);
    shape form_;
    std::string name_;
    int row_;
    reading reading_;
};

struct field_record {
    field_type type = field_type::Scalar("");
    /// printf-style format for `Float` values (the type table's when the
    /// file gives none).
    std::string format;
    /// The raw "alt_unit_coef" text, "" when absent; never interpreted here.
    std::string alt_unit_coef;
    bool operator==(const field_record&) const = default;
};

struct message_record {
    std::string name;
    /// (lower-case field name, record) in document order.
    std::vector<std::pair<field_name, field_record>> fields;
    std::optional<link_mode> link;
    /// No two fields of the same name (set by load_class; false, the safe
    /// answer, for a record made otherwise): writers may then take a values
    /// list given in field order as it stands.
    bool distinct_field_names = false;
    bool operator==(const message_record&) const = default;
};

/// The order of message names in `class_tables::by_name`: the order of
/// std::string (bytes compared as unsigned char), with the first bytes
/// compared in line, so that most steps of a lookup call nothing.
struct name_order {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (!a.empty() && !b.empty() && a.front() != b.front())
            return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
        return a < b;
    }
};

using name_table = std::map<std::string, std::pair<long, message_record>, name_order>;

namespace detail {
/// The names of a name_table in an open-addressed hash table: a lookup is a
/// hash of the name's first 8 bytes and, almost always, one slot compared
/// in line (names that share those bytes follow one another). It points
/// into the map's nodes, which a move of the map keeps and a copy does not:
/// whoever copies the map builds a new index.
class name_index {
public:
    using entry = name_table::value_type;

    name_index() = default;
    /// Every name of `names`.
    explicit name_index(const name_table& names);

    /// The entry named exactly `name`; nullptr when there is none.
    [[gnu::always_inline]] const entry* find(std::string_view name) const noexcept {
        if (slots_.empty())
            return nullptr;
        const std::uint64_t front = leading_word(name);
        const std::uint64_t back = trailing_word(name);
        for (std::size_t i = slot_of(front);; i = (i + 1) & mask_) {
            const slot& s = slots_[i];
            if (s.named == nullptr)
                return nullptr;
            // Front, back and length settle names of up to 16 bytes.
            if (s.front == front && s.back == back && s.size == name.size() &&
                (name.size() <= 2 * word_bytes ||
                 std::string_view(s.named->first).substr(word_bytes) == name.substr(word_bytes)))
                return s.named;
        }
    }

    /// The first 8 bytes of `text` (all of a shorter one) in one number: two
    /// texts of one length have the same number when those bytes are the
    /// same. Read with at most three loads, none past the end of `text`.
    static std::uint64_t leading_word(std::string_view text) noexcept {
        const char* p = text.data();
        const std::size_t n = text.size();
        if (n >= word_bytes)
            return load<std::uint64_t>(p);
        if (n >= 4)
            return load<std::uint32_t>(p) | (load<std::uint32_t>(p + n - 4) << 32);  // may overlap
        if (n == 0)
            return 0;
        auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
        return byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);  // 1 to 3 bytes: all of them
    }
    /// The last 8 bytes of a text of more than 8 bytes, 0 for a shorter one.
    static std::uint64_t trailing_word(std::string_view text) noexcept {
        return text.size() > word_bytes ? load<std::uint64_t>(text.data() + text.size() - word_bytes) : 0;
    }

private:
    static constexpr std::size_t word_bytes = 8;
    template <class Word>
    static std::uint64_t load(const char* p) noexcept {
        Word word = 0;
        std::memcpy(&word, p, sizeof word);
        return word;
    }
    std::size_t slot_of(std::uint64_t front) const noexcept {
        // Fibonacci hashing: the top bits of the product mix every byte.
        // The length is left out: for a name of 8 bytes or more the first
        // word is known before the end of the name is found, and the slot
        // can be read meanwhile.
        constexpr std::uint64_t golden = 0x9E3779B97F4A7C15;
        return static_cast<std::size_t>((front * golden) >> shift_);
    }

    struct slot {
        std::uint64_t front = 0;
        std::uint64_t back = 0;
        std::size_t size = 0;
        const entry* named = nullptr;  // nullptr: a free slot
    };
    std::vector<slot> slots_;  // a power of two, at least twice the names; empty when there are none
    std::size_t mask_ = 0;
    int shift_ = 0;
};
}  // namespace detail

/// The two tables of one loaded class. Read-only once loaded: a lookup by
/// name goes through an index of `by_name` that load_class builds (and a
/// copy rebuilds).
struct class_tables {
    std::string class_name;
    /// id -> message; iteration in increasing id.
    std::map<long, message_record> messages;
    /// name -> (id, message); lookups take a std::string_view without copying.
    name_table by_name;
    /// by_name's names, hashed, for message_of_name.
    detail::name_index names;

    class_tables() = default;
    class_tables(const class_tables& other)
        : class_name(other.class_name), messages(other.messages), by_name(other.by_name), names(by_name) {}
    class_tables(class_tables&&) = default;
    class_tables& operator=(const class_tables& other) {
        if (this != &other) {
            class_name = other.class_name;
            messages = other.messages;
            by_name = other.by_name;
            names = detail::name_index(by_name);
        }
        return *this;
    }
    class_tables& operator=(class_tables&&) = default;
    ~class_tables() = default;
};

/// One row of the type table.
struct type_row {
    std::string_view name;
    std::string_view format;     ///< printf format of the type
    std::string_view glib_type;  ///< "guint8", ...
    std::string_view c_type;     ///< "uint8_t", ...
    long size;                   ///< bytes of the binary form; LONG_MAX for "string"
    Value default_value;
};

/// The fixed type table, in this order: "uint8", "uint16", "uint32",
/// "int8", "int16", "int32", "float", "string". Defaults: `Int` 42 for every
/// integer type (Int, not Int32, for "int32"/"uint32"), `Float` 4.2,
/// `String` "42".
const std::vector<type_row>& type_table();

/// The parsed dictionary `src_dir`/conf/messages.xml (xml::read_file, a
/// declared DTD validated). Parsed on the first call only; safe to call from
/// several threads. When the file cannot be read or is malformed, the
/// reader's error (xml::FileNotFound, xml::ParseError, xml::DtdError) is
/// raised on the first call and again on every later call.
const xml::Node& messages_xml();

/// Loads class `class_name` (compared exactly) from the root element `tree`.
/// Errors:
/// - no such class: failure "Unknown message class: %s";
/// - an id twice: failure "Duplicated id in messages.xml: %d";
/// - an id that is not an integer: failure "Vexo.int_of_string: %s";
/// - a "link" other than "forwarded"/"broadcasted": invalid-argument
///   "link_mode_of_string: %s";
/// - no "format" and a type name without row: failure "Unknown format '%s'";
/// - a missing "name", "id" or "type": the ExtXml::Error of ExtXml::attrib;
/// - a text child: xml::NotAnElement.
/// A later message with an already used name replaces it in `by_name`;
/// both stay in `messages` under their ids.
class_tables load_class(const xml::Node& tree, const std::string& class_name);

/// The message of that id. An unknown id writes "message_of_id :%d" and a
/// line end on standard error, flushes it, and raises errors::NotFound.
const message_record& message_of_id(const class_tables& tables, long id);

/// (id, message) of that name; Unknown_msg_name (name, class name) when the
/// class has none.
const std::pair<long, message_record>& message_of_name(const class_tables& tables, std::string_view name);

/// Byte size of a scalar type (the table's size column). errors::NotFound
/// for a name without row; failure "sizeof: Array" for an array type.
long size_of(const field_type& type);
/// size_of of the field's type.
long size_of_field(const field_record& field);

/// Default value of a scalar type. errors::NotFound for a name without
/// row; failure "default_value: Array" for an array type.
Value default_value(const field_type& type);

/// "forwarded" -> Forwarded, "broadcasted" -> Broadcasted (exact case);
/// invalid-argument "link_mode_of_string: %s" otherwise.
link_mode link_mode_of_string(std::string_view text);

/// The message layer's integer reader: optional "-" then decimal digits,
/// whole text, within the range of long. Failure "Vexo.int_of_string: %s".
long int_of_string(std::string_view text);

}  // namespace Vexo
