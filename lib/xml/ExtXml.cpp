/*
 * Looks up, edits and prints xml::Node trees. Child lookups hand out references into the tree they
 * are given, or throw when nothing fits, while edits build a new element from copied parts and
 * leave their argument as it was. Configuration text goes through parse_integer and parse_float,
 * which report failure as an empty optional; the numeric attribute readers turn that into an
 * exception, and child uses it to tell a position from a tag. add_entry filters children with the
 * same helper as remove_child. No state is kept between calls.
 */
#include "xml/ExtXml.h"

#include <glib.h>

#include <cstdlib>
#include <limits>

#include "log/Escape.h"

namespace ExtXml {

namespace {

constexpr std::size_t kPrinterInitialCapacity = 200;  // bytes
constexpr const char* kIndentStep = "  ";

// Looks only at the first two characters, after parse_integer has taken off any sign. "017" has no
// letter after the zero, so it stays decimal 17 rather than octal.
int base_of_prefix(std::string_view text) {
    if (text.size() < 2 || text[0] != '0')
        return 10;
    switch (text[1]) {
    case 'x':
    case 'X':
        return 16;
    case 'o':
    case 'O':
        return 8;
    case 'b':
    case 'B':
        return 2;
    default:
        return 10;
    }
}

std::string attributes_text(const xml::Node& node) {
    std::string out = "<";
    for (const xml::Attribute& attribute : node.attributes())
        out += attribute.name + "=\"" + attribute.value + "\" ";
    out += ">";
    return out;
}

// The tag is tested first, so select sees only elements whose tag fits. A text child makes tag_is
// throw, which ends the edit that was scanning the children.
bool matches(const xml::Node& child, std::string_view tag, const Select& select) {
    return tag_is(child, tag) && (!select || select(child));
}

std::vector<xml::Node> children_without(const xml::Node& node, std::string_view tag, const Select& select) {
    std::vector<xml::Node> kept;
    for (const xml::Node& child : node.children())
        if (!matches(child, tag, select))
            kept.push_back(child);
    return kept;
}

void print_attribute(std::string& out, const xml::Attribute& attribute, const std::string& indent, bool tab_attribs) {
    if (tab_attribs)
        out += indent;
    out += ' ';
    out += xml::lowercase(attribute.name);
    out += "=\"";
    for (char c : attribute.value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    if (tab_attribs)
        out += '\n';
}

// Recurses with newl set for nested children, so each ends its own line and the closing tag of the
// parent can start a fresh one. The outermost call, from to_string_fmt, clears it, which is why
// the result has no final newline.
void print_node(std::string& out, const xml::Node& node, bool newl, const std::string& indent, bool tab_attribs) {
    if (node.is_text()) {
        out += node.text_content();
        if (newl)
            out += '\n';
        return;
    }
    const std::string tag = xml::lowercase(node.tag());
    const auto& children = node.children();
    out += indent;
    out += '<';
    out += tag;
    if (children.empty()) {
        if (tab_attribs)
            out += '\n';
        for (const xml::Attribute& attribute : node.attributes())
            print_attribute(out, attribute, indent, tab_attribs);
        if (tab_attribs)
            out += indent;
        out += "/>";
    } else if (children.size() == 1 && children.front().is_text()) {
        for (const xml::Attribute& attribute : node.attributes())
            print_attribute(out, attribute, indent, tab_attribs);
        // A lone text child stays on the line of its tags, so that no blank or newline is added to
        // the text.
        out += '>';
        out += children.front().text_content();
        out += "</" + tag + ">";
    } else {
        for (const xml::Attribute& attribute : node.attributes())
            print_attribute(out, attribute, indent, tab_attribs);
        out += ">\n";
        const std::string inner = indent + kIndentStep;
        for (const xml::Node& child : children)
            print_node(out, child, true, inner, tab_attribs);
        out += indent + "</" + tag + ">";
    }
    if (newl)
        out += '\n';
}

// An element whose "name" attribute is present and equals `name` exactly.
bool is_named(const xml::Node& entry, const std::string& name) {
    if (!entry.is_element())
        return false;
    const std::string key = "name";
    // The first attribute called name, in any letter case, decides; a later one is not tried even
    // when its value would match.
    for (const xml::Attribute& attribute : entry.attributes())
        if (xml::lowercase(attribute.name) == key)
            return attribute.value == name;
    return false;
}

// Copies the stretches between matches and the replacements into a new string, so inserted text is
// not scanned again. from must not be empty: the search would then find the same spot for ever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
        out.append(text, start, found - start);
        out += to;
    }
    out.append(text, start);
    text = std::move(out);
}

}  // namespace

std::optional<long> parse_integer(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    // The sign comes before the prefix: "-0x1F" leaves base 16 and the digits 1F, which gives -31.
    int base = base_of_prefix(text);
    if (base != 10)
        text.remove_prefix(2);
    // The first character must be a real digit of the base. This rejects an empty rest, as in "-"
    // or "0x", and keeps "_" from leading, as in "_1" or "0x_1".
    if (text.empty() || Escape::hex_digit(text.front()) < 0 || Escape::hex_digit(text.front()) >= base)
        return std::nullopt;

    // The magnitude is gathered unsigned so that the most negative long fits.
    using Magnitude = unsigned long;
    const Magnitude limit =
        negative ? Magnitude(std::numeric_limits<long>::max()) + 1 : Magnitude(std::numeric_limits<long>::max());
    Magnitude magnitude = 0;
    for (char c : text) {
        if (c == '_')
            continue;
        int digit = Escape::hex_digit(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        // Checked before multiplying, since unsigned arithmetic would wrap silently. With a 64-bit
        // long the positive limit is 9223372036854775807: after 922337203685477580, a digit 7
        // gives a bound of 922337203685477580 and passes, while 8 gives 922337203685477579 and is
        // refused.
        if (magnitude > (limit - Magnitude(digit)) / Magnitude(base))
            return std::nullopt;
        magnitude = magnitude * Magnitude(base) + Magnitude(digit);
    }
    if (!negative)
        return static_cast<long>(magnitude);
    // This magnitude is one more than the largest long, so it cannot be converted and then negated
    // like the others.
    if (magnitude == limit)
        return std::numeric_limits<long>::min();
    return -static_cast<long>(magnitude);
}

std::optional<double> parse_float(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != '_')
            digits += c;
    if (digits.empty())
        return std::nullopt;
    // g_ascii_strtod is strtod in the C locale: a GTK program's locale must
    // not turn "1.5" into a failure.
    char* end = nullptr;
    double value = g_ascii_strtod(digits.c_str(), &end);
    // The scan must reach the last byte, so trailing characters, as in "1.5kg", are refused. An
    // embedded null byte also stops the scan early and fails here.
    if (end != digits.c_str() + digits.size())
        return std::nullopt;
    return value;
}

// The result is a reference into the child list of node, valid only as long as that tree is
// neither destroyed nor changed.
const xml::Node& child(const xml::Node& node, const std::string& name, const Select& select) {
    const auto& children = node.children();
    if (std::optional<long> index = parse_integer(name)) {
        if (*index < 0 || static_cast<unsigned long>(*index) >= children.size())
            throw errors::IndexOutOfRange();
        return children[static_cast<std::size_t>(*index)];
    }
    for (const xml::Node& candidate : children)
        if (candidate.is_element() && candidate.tag() == name && (!select || select(candidate)))
            return candidate;
    throw errors::NotFound("child " + name);
}

std::string attrib(const xml::Node& node, std::string_view name) {
    try {
        return node.attribute(name);
    } catch (const xml::NoAttribute&) {
        throw Error("Error: Attribute '" + std::string(name) + "' expected in " + attributes_text(node));
    }
}

long int_attrib(const xml::Node& node, std::string_view name) {
    std::string value = attrib(node, name);
    if (std::optional<long> number = parse_integer(value))
        return *number;
    throw errors::Failure("Error: integer expected in '" + value + "'");
}

double float_attrib(const xml::Node& node, std::string_view name) {
    std::string value = attrib(node, name);
    if (std::optional<double> number = parse_float(value))
        return *number;
    throw errors::Failure("Error: float expected in '" + value + "'");
}

std::string attrib_or_default(const xml::Node& node, std::string_view name, const std::string& fallback) {
    if (!node.is_element())
        return fallback;
    const std::string wanted = xml::lowercase(name);
    for (const xml::Attribute& attribute : node.attributes())
        if (xml::lowercase(attribute.name) == wanted)
            return attribute.value;
    return fallback;
}

bool tag_is(const xml::Node& node, std::string_view name) { return xml::lowercase(node.tag()) == xml::lowercase(name); }

xml::Node subst_attrib(const std::string& name, const std::string& value, const xml::Node& node) {
    if (!node.is_element())
        return node;
    const std::string replaced = xml::lowercase(name);
    std::vector<xml::Attribute> attributes;
    for (const xml::Attribute& attribute : node.attributes())
        if (xml::lowercase(attribute.name) != replaced)
            attributes.push_back(attribute);
    attributes.push_back({name, value});
    return xml::Node::element(node.tag(), std::move(attributes), node.children());
}

xml::Node subst_child(const std::string& tag, const xml::Node& replacement, const xml::Node& node,
                      const Select& select) {
    if (!node.is_element())
        return node;
    std::vector<xml::Node> children;
    for (const xml::Node& child : node.children())
        children.push_back(matches(child, tag, select) ? replacement : child);
    return xml::Node::element(node.tag(), node.attributes(), std::move(children));
}

xml::Node remove_child(const std::string& tag, const xml::Node& node, const Select& select) {
    if (!node.is_element())
        return node;
    return xml::Node::element(node.tag(), node.attributes(), children_without(node, tag, select));
}

xml::Node parse_file(const std::string& path, bool no_dtd_check) {
    try {
        return xml::read_file(path, !no_dtd_check);
    } catch (const xml::ParseError& e) {
        throw errors::Failure(path + ": " + e.what());
    } catch (const xml::DtdError& e) {
        throw errors::Failure(path + ": " + e.what());
    }
}

std::string to_string_fmt(const xml::Node& node, bool tab_attribs) {
    std::string buffer;
    buffer.reserve(kPrinterInitialCapacity);
    print_node(buffer, node, false, "", tab_attribs);
    return buffer;
}

std::string unescape(std::string_view text) {
    std::string out(text);
    // The order matters: "&amp;quot;" holds no "&quot;" at first and ends as "&quot;". With
    // "&amp;" replaced first it would be unescaped twice, down to a bare quote.
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&amp;", "&");
    return out;
}

std::array<std::uint8_t, 16> digest(const xml::Node& node) {
    // The compact form adds no layout of its own, so the digest depends on the tree alone; letter
    // case, attribute order and child order all count.
    const std::string text = xml::compact_string(node);
    std::array<std::uint8_t, 16> out{};
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    // GLib reads length as the room in the buffer and overwrites it with the bytes written, so it
    // must be set beforehand. An MD5 digest fills all 16.
    gsize length = out.size();
    g_checksum_get_digest(checksum, out.data(), &length);
    g_checksum_free(checksum);
    return out;
}

std::string entry_value(const xml::Node& node, const std::string& entry_name) {
    for (const xml::Node& candidate : node.children())
        if (candidate.is_element() && candidate.tag() == "entry" && is_named(candidate, entry_name))
            return attrib(candidate, "value");
    throw errors::NotFound("entry " + entry_name);
}

xml::Node make_entry(const std::string& application, const std::string& entry_name, const std::string& value) {
    return xml::Node::element("entry", {{"name", entry_name}, {"value", value}, {"application", application}});
}

xml::Node add_entry(const xml::Node& node, const std::string& application, const std::string& entry_name,
                    const std::string& value) {
    auto same_name = [&entry_name](const xml::Node& entry) { return is_named(entry, entry_name); };
    std::vector<xml::Node> children{make_entry(application, entry_name, value)};
    for (xml::Node& kept : children_without(node, "entry", same_name))
        children.push_back(std::move(kept));
    return xml::Node::element(node.tag(), node.attributes(), std::move(children));
}

const xml::Node& get(const xml::Node& node, const std::string& path) {
    if (path.empty())
        throw errors::Failure("ExtXml.get: empty path");
    std::vector<std::string> components;
    std::size_t start = 0;
    // "a.b.c" is cut into a and b here, and the rest behind the last dot is added after the loop.
    // There is thus at least one component, and back() is valid.
    for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1)
        components.push_back(path.substr(start, dot - start));
    components.push_back(path.substr(start));

    // A pointer can be moved on from level to level where a reference could not. It points into
    // the tree of node throughout, so the result lives as long as that tree.
    const xml::Node* reached = &node;
    for (std::size_t i = 0; i + 1 < components.size(); ++i)
        reached = &child(*reached, components[i]);
    const std::string& last = components.back();
    // Only the steps before the last accept a position: "a.0" looks for a child tagged 0, not for
    // the first child of a.
    if (reached->is_element())
        for (const xml::Node& candidate : reached->children())
            if (candidate.is_element() && candidate.tag() == last)
                return candidate;
    throw errors::NotFound("path " + path);
}

std::string get_attrib(const xml::Node& node, const std::string& path, std::string_view name) {
    return get(node, path).attribute(name);
}

}  // namespace ExtXml
