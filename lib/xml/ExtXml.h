#pragma once
/// Helpers on the XML tree that the rest of the system uses instead of
/// walking trees by hand: finding a child by tag, required attributes with
/// readable failures, numeric attributes, functional edits, an indented
/// printer, and a small entry store.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "xml/XmlNode.h"

namespace ExtXml {

/// The module's own error kind; carries one message.
class Error : public errors::Error {
public:
    using errors::Error::Error;
    const char* kind() const noexcept override { return "ExtXml.Error"; }
};

using Select = std::function<bool(const xml::Node&)>;

/// Integer syntax of configuration files: optional "-", then decimal
/// digits, or 0x/0o/0b (either case) and hexadecimal, octal or binary
/// digits; "_" after the first digit is ignored; the whole text must be
/// used and the value must fit a long. std::nullopt otherwise.
std::optional<long> parse_integer(std::string_view text);

/// Float syntax: every "_" removed, then the rest read whole by strtod;
/// empty text is not a number. std::nullopt otherwise.
std::optional<double> parse_float(std::string_view text);

/// A child of `node`. When `name` is an integer (integer syntax) it is the
/// 0-based position among ALL children, text nodes included, and `select`
/// is not consulted (errors::IndexOutOfRange outside the list). Otherwise
/// the first element whose tag equals `name` exactly and that `select`
/// accepts (errors::NotFound when none). xml::NotAnElement on a text node.
const xml::Node& child(const xml::Node& node, const std::string& name, const Select& select = nullptr);

/// A required attribute. When missing: Error with the text
/// "Error: Attribute 'NAME' expected in <a=\"1\" b=\"2\" >" (the node's
/// attributes, each followed by one blank). xml::NotAnElement on a text node.
std::string attrib(const xml::Node& node, std::string_view name);

/// attrib read with the integer syntax; errors::Failure
/// "Error: integer expected in 'VALUE'" when it does not convert.
long int_attrib(const xml::Node& node, std::string_view name);

/// attrib read with the float syntax; errors::Failure
/// "Error: float expected in 'VALUE'" when it does not convert.
double float_attrib(const xml::Node& node, std::string_view name);

/// The attribute's value, or `fallback` when the lookup fails for any reason.
std::string attrib_or_default(const xml::Node& node, std::string_view name, const std::string& fallback);

/// Tag equal to `name` ignoring case. xml::NotAnElement on a text node.
bool tag_is(const xml::Node& node, std::string_view name);

/// Every attribute named `name` (any case) removed, (name, value) appended
/// last. A text node is returned unchanged.
xml::Node subst_attrib(const std::string& name, const std::string& value, const xml::Node& node);

/// Every child with tag_is(child, tag) and select(child) replaced in place by
/// `replacement`. A text node is returned unchanged; a text child raises
/// xml::NotAnElement.
xml::Node subst_child(const std::string& tag, const xml::Node& replacement, const xml::Node& node,
                      const Select& select = nullptr);

/// Every child matching as in subst_child dropped.
xml::Node remove_child(const std::string& tag, const xml::Node& node, const Select& select = nullptr);

/// Reads a file (xml::read_file). Parse and DTD errors become
/// errors::Failure "PATH: MESSAGE"; xml::FileNotFound and others pass
/// through. With `no_dtd_check` a declared DTD is not validated.
xml::Node parse_file(const std::string& path, bool no_dtd_check = false);

/// Indented text form: tags and attribute names lower-cased, two blanks a
/// level, '"' and '\' in attribute values escaped with '\'. With
/// `tab_attribs`, each attribute on a line of its own. No final newline.
std::string to_string_fmt(const xml::Node& node, bool tab_attribs = false);

/// "&quot;" to '"', then "&amp;" to '&'; nothing else.
std::string unescape(std::string_view text);

/// MD5 of xml::compact_string(node): 16 raw bytes.
std::array<std::uint8_t, 16> digest(const xml::Node& node);

/// The "value" of the first child tagged exactly "entry" whose "name" is
/// `entry_name`. errors::NotFound when none.
std::string entry_value(const xml::Node& node, const std::string& entry_name);

/// <entry name=".." value=".." application=".."/>
xml::Node make_entry(const std::string& application, const std::string& entry_name, const std::string& value);

/// Removes the "entry" children named `entry_name`, then puts a new entry
/// first among the children.
xml::Node add_entry(const xml::Node& node, const std::string& application, const std::string& entry_name,
                    const std::string& value);

/// Dotted path lookup. The path is split at each "."; the first component
/// names a child of `node` (not `node` itself). Every component but the last
/// selects a child with child() (no select), level by level, and their
/// failures pass through; the last component is the exact tag of the element
/// returned: the first child element of the node reached that bears it
/// (errors::NotFound when there is none, or when the node reached is a text
/// node). So get(r, "a.b") is child b of child a of r. errors::Failure
/// "ExtXml.get: empty path" for "".
const xml::Node& get(const xml::Node& node, const std::string& path);

/// The reader's attribute lookup on the element get() reaches
/// (xml::NoAttribute when it has no such attribute).
std::string get_attrib(const xml::Node& node, const std::string& path, std::string_view name);

}  // namespace ExtXml
