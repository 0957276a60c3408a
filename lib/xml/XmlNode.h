#pragma once
/// The XML tree shared by every module, and the reader that builds it
/// (libxml2 underneath).
///
/// A node is an element (tag, ordered attributes, ordered children) or a
/// text node. Nodes are plain values: copying one copies its subtree, and
/// the helpers of ExtXml that "modify" a tree return a new one.
///
/// Attribute names are matched without regard to letter case (both sides
/// lower-cased, ASCII); tags are compared exactly.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/Errors.h"

namespace xml {

/// The largest file the reader reads, a document or a DTD (8 MiB; the
/// project's own files are a few kilobytes).
inline constexpr std::size_t max_file_bytes = std::size_t{8} << 20;

/// The file to read does not exist. what() is the path.
class FileNotFound : public errors::Error {
public:
    explicit FileNotFound(const std::string& path) : Error(path), path_(path) {}
    const char* kind() const noexcept override { return "Xml.File_not_found"; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/// The text is not well-formed XML. what() is the reader's message with
/// its position ("line 3, column 7: ...").
class ParseError : public errors::Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "Xml.Parse_error"; }
};

/// One of the three DTD errors. what() is the reader's message. kind() is
/// "Xml.Dtd_malformed", "Xml.Dtd_inconsistent" or "Xml.Dtd_not_conforming".
class DtdError : public errors::Error {
public:
    enum class Reason { Malformed, Inconsistent, NotConforming };
    DtdError(Reason reason, const std::string& text) : Error(text), reason_(reason) {}
    const char* kind() const noexcept override;
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

/// An element operation applied to a text node. what() is "not an element".
class NotAnElement : public errors::Error {
public:
    NotAnElement() : Error("not an element") {}
    const char* kind() const noexcept override { return "Xml.Not_element"; }
};

/// An attribute lookup found no attribute of that name. what() is the name.
class NoAttribute : public errors::Error {
public:
    explicit NoAttribute(const std::string& name) : Error(name) {}
    const char* kind() const noexcept override { return "Xml.No_attribute"; }
};

struct Attribute {
    std::string name;
    std::string value;
    bool operator==(const Attribute&) const = default;
};

class Node {
public:
    /// An element; attributes and children keep the given order.
    static Node element(std::string tag, std::vector<Attribute> attributes = {}, std::vector<Node> children = {});
    /// A text node.
    static Node text(std::string content);

    bool is_element() const { return is_element_; }
    bool is_text() const { return !is_element_; }

    /// Tag as written in the file. Raises NotAnElement on a text node.
    const std::string& tag() const;
    /// Attributes in file order. Raises NotAnElement on a text node.
    const std::vector<Attribute>& attributes() const;
    /// Children in file order. Raises NotAnElement on a text node.
    const std::vector<Node>& children() const;
    /// The content of a text node; "" for an element.
    const std::string& text_content() const { return text_; }

    /// The reader's attribute lookup: the value of the first attribute whose
    /// name equals `name` ignoring ASCII case. Raises NoAttribute when there
    /// is none, NotAnElement on a text node.
    const std::string& attribute(std::string_view name) const;

    bool operator==(const Node&) const = default;

private:
    bool is_element_ = false;
    std::string tag_;
    std::string text_;
    std::vector<Attribute> attributes_;
    std::vector<Node> children_;
};

/// Reads an XML file into its root element.
///
/// With `validate` true, a document whose DOCTYPE declares a DTD is
/// validated against it (the DTD's path is taken relative to the document's
/// folder); a document without DOCTYPE is read as it is. Text children made
/// only of blanks (space, tab, CR, LF) are dropped; other text is kept as
/// decoded by the reader (character and entity references replaced, CDATA
/// as text, adjacent pieces joined). Comments and processing instructions
/// are dropped. Namespace prefixes stay part of tags and attribute names.
///
/// Safe for outside input: the only files read are the document and the
/// DTD its DOCTYPE names, each a regular file of at most max_file_bytes;
/// nothing is fetched from the network; external entities (general or
/// parameter, declared in the document or in its DTD) are never read, a
/// reference to one being a ParseError; internal entity references may
/// expand to at most 1 MiB of text in all (ParseError beyond). The reader
/// prints nothing; every diagnostic is in the error. (To that end the first
/// read installs libxml2's external entity loader for the whole process:
/// outside this module's reads it loads nothing at all.)
///
/// Raises FileNotFound (the path) when the file or a folder of its path does
/// not exist; errors::Failure "PATH: REASON" when it exists but cannot be
/// read: REASON is the system's ("Is a directory", "Permission denied"),
/// "is a FIFO, not a regular file", "is a device, not a regular file",
/// "is a socket, not a regular file" or "larger than 8388608 bytes";
/// ParseError "line L, column C: MESSAGE", among them "line L, column 0:
/// external entity &NAME; is not read" and "line 0, column 0: external
/// entity "URL" is not read"; DtdError Malformed (the DTD cannot be read:
/// "DTDPATH: REASON" as above, "URL: not a local file", or the loader's
/// message; or it is not well-formed: "DTDPATH: line L, column C:
/// MESSAGE"), Inconsistent
/// (the DTD's declarations contradict each other: "line L: MESSAGE"),
/// NotConforming (the document breaks the DTD: "line L: MESSAGE"). The
/// MESSAGE texts are libxml2's.
Node read_file(const std::string& path, bool validate = true);

/// Reads XML from memory (the same rules as read_file; a DTD named by the
/// document is looked up relative to the current folder).
Node read_string(std::string_view text, bool validate = true);

/// Validates the document at `document_path` against the DTD at
/// `dtd_path`, requiring `root_tag` as its root element. Raises the
/// reader's errors as read_file does (a DTD file that cannot be read is
/// DtdError Malformed "DTDPATH: REASON", one that refers to external
/// entities "DTDPATH: external entity "URL" is not read"; a wrong root is DtdError NotConforming "root element
/// is <TAG>, <ROOT_TAG> expected"); returns normally when valid.
void validate_with_dtd(const std::string& document_path, const std::string& dtd_path, const std::string& root_tag);

/// The reader's compact text form of a node (no indentation, attribute
/// values escaped), as hashed by ExtXml::digest.
std::string compact_string(const Node& node);

/// ASCII lower-case copy.
std::string lowercase(std::string_view text);

/// text with &, < and > written as entities, and " too when it stands in
/// an attribute's value: what the compact form writes.
std::string escaped(std::string_view text, bool in_attribute);

}  // namespace xml
