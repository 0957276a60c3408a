/*
 * Reads XML with libxml2 and turns the result into self-contained Node values, validates documents
 * against DTDs, and writes Nodes back as compact text. A read goes from bytes through
 * parse_document to Converter, and the libxml2 tree is freed once the Nodes exist. Two guards must
 * be in place while libxml2 parses: ErrorCapture collects its diagnostics, and session_guard tells
 * the external entity loader what it may open. Captured errors are then ranked to choose the one
 * exception thrown. The loader is installed once for the process, but the session it consults
 * belongs to the thread.
 */
#include "xml/XmlNode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

namespace xml {

const char* DtdError::kind() const noexcept {
    switch (reason_) {
    case Reason::Malformed:
        return "Xml.Dtd_malformed";
    case Reason::Inconsistent:
        return "Xml.Dtd_inconsistent";
    case Reason::NotConforming:
        return "Xml.Dtd_not_conforming";
    }
    return "Xml.Dtd_error";
}

// Sets is_element_, which text() leaves alone. The accessors below test that flag and throw on a
// text node instead of showing empty members.
Node Node::element(std::string tag, std::vector<Attribute> attributes, std::vector<Node> children) {
    Node node;
    node.is_element_ = true;
    node.tag_ = std::move(tag);
    node.attributes_ = std::move(attributes);
    node.children_ = std::move(children);
    return node;
}

Node Node::text(std::string content) {
    Node node;
    node.text_ = std::move(content);
    return node;
}

const std::string& Node::tag() const {
    if (!is_element_)
        throw NotAnElement();
    return tag_;
}

const std::vector<Attribute>& Node::attributes() const {
    if (!is_element_)
        throw NotAnElement();
    return attributes_;
}

const std::vector<Node>& Node::children() const {
    if (!is_element_)
        throw NotAnElement();
    return children_;
}

const std::string& Node::attribute(std::string_view name) const {
    if (!is_element_)
        throw NotAnElement();
    // Both sides are lower-cased, so "ID" finds "id". When several spellings of one name are
    // present, the first in the list is returned, as a reference into this node.
    const std::string wanted = lowercase(name);
    for (const Attribute& attribute : attributes_)
        if (lowercase(attribute.name) == wanted)
            return attribute.value;
    throw NoAttribute(std::string(name));
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    // Works on ASCII letters only and ignores the locale; the bytes of a multi-byte UTF-8
    // character all lie above 0x7F and pass through unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// Entity references are kept as references by the parser (no substitution,
// so that nested entities cannot blow up inside libxml2); they are expanded
// here instead, against this budget of characters for the whole document.
constexpr std::size_t kEntityExpansionBudget = 1 << 20;  // 1 MiB of expanded text

// A copy of one libxml2 error. The original belongs to the library and may be overwritten by the
// next one, so its strings are copied too.
struct Captured {
    int domain = 0;
    int code = 0;
    xmlErrorLevel level = XML_ERR_NONE;
    int line = 0;
    int column = 0;
    bool in_external_subset = false;
    std::string file;
    std::string message;
};

// Its address is given to libxml2 as callback data, so a Collector must outlive the ErrorCapture
// that uses it. errors keeps the order of arrival, which the searches for a first error rely on.
struct Collector {
    xmlParserCtxtPtr parser = nullptr;  // read while the errors arrive: are we inside the DTD file?
    std::vector<Captured> errors;
};

std::string trimmed(const char* text) {
    std::string out = text ? text : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

void collect(void* data, xmlErrorPtr error) {
    auto* collector = static_cast<Collector*>(data);
    Captured captured;
    captured.domain = error->domain;
    captured.code = error->code;
    captured.level = error->level;
    captured.line = error->line;
    captured.column = error->int2;
    captured.file = error->file ? error->file : "";
    captured.message = trimmed(error->message);
    // This must be read now: inSubset is 2 only while the external subset is parsed, and
    // raise_parse_failure later needs it to tell an error in the DTD from one in the document.
    captured.in_external_subset = collector->parser != nullptr && collector->parser->inSubset == 2;
    collector->errors.push_back(std::move(captured));
}

void silent(void*, const char*, ...) {}  // NOLINT(cert-dcl50-cpp): libxml2's generic error handler is C variadic

// Routes every libxml2 diagnostic of this thread into a Collector for the
// lifetime of the guard, so that nothing reaches standard error.
class ErrorCapture {
public:
    // The old handlers are saved before new ones are set, and the destructor puts them back, so
    // guards can nest. In the setters the context comes first and the function second.
    explicit ErrorCapture(Collector& collector)
        : old_structured_(xmlStructuredError),
          old_structured_context_(xmlStructuredErrorContext),
          old_generic_(xmlGenericError),
          old_generic_context_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(&collector, collect);
        xmlSetGenericErrorFunc(nullptr, silent);
    }
    ~ErrorCapture() {
        xmlSetStructuredErrorFunc(old_structured_context_, old_structured_);
        xmlSetGenericErrorFunc(old_generic_context_, old_generic_);
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

private:
    xmlStructuredErrorFunc old_structured_;
    void* old_structured_context_;
    xmlGenericErrorFunc old_generic_;
    void* old_generic_context_;
};

xmlParserInputPtr load_external_entity(const char* url, const char* id, xmlParserCtxtPtr ctxt);

void init_library() {
    static std::once_flag once;
    // The loader setting is global to the process, so threads that arrive together must not set it
    // up twice; call_once also makes the late ones wait until it is in place.
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(load_external_entity);
    });
}

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct ParserFree {
    void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct ValidFree {
    void operator()(xmlValidCtxtPtr ctxt) const { xmlFreeValidCtxt(ctxt); }
};
struct DtdFree {
    void operator()(xmlDtdPtr dtd) const { xmlFreeDtd(dtd); }
};
using DocHandle = std::unique_ptr<xmlDoc, DocFree>;
using ParserHandle = std::unique_ptr<xmlParserCtxt, ParserFree>;
using ValidHandle = std::unique_ptr<xmlValidCtxt, ValidFree>;
using DtdHandle = std::unique_ptr<xmlDtd, DtdFree>;

std::string position_message(const Captured& error) {
    return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + ": " + error.message;
}

std::string dtd_message(const Captured& error) { return error.file + ": " + position_message(error); }

bool is_error(const Captured& error) { return error.level >= XML_ERR_ERROR; }

// Validity errors that concern the DTD's own declarations rather than the
// document.
bool is_inconsistency(int code) {
    switch (code) {
    case XML_DTD_ATTRIBUTE_DEFAULT:
    case XML_DTD_CONTENT_ERROR:
    case XML_DTD_CONTENT_NOT_DETERMINIST:
    case XML_DTD_ELEM_REDEFINED:
    case XML_DTD_EMPTY_NOTATION:
    case XML_DTD_ENTITY_TYPE:
    case XML_DTD_ID_FIXED:
    case XML_DTD_ID_REDEFINED:
    case XML_DTD_INVALID_DEFAULT:
    case XML_DTD_MIXED_CORRUPT:
    case XML_DTD_MULTIPLE_ID:
    case XML_DTD_NOTATION_REDEFINED:
    case XML_DTD_DUP_TOKEN:
    case XML_DTD_XMLID_TYPE:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void raise_parse_failure(const std::vector<Captured>& errors) {
    // Validity complaints may come before the fatal error (a DTD is missing
    // because the parse stopped); the fatal one says what is wrong.
    auto first = std::find_if(errors.begin(), errors.end(), [](const Captured& e) { return e.level == XML_ERR_FATAL; });
    // With no fatal error, validity errors are still passed over: they do not make a document
    // unreadable.
    if (first == errors.end())
        first = std::find_if(errors.begin(), errors.end(),
                             [](const Captured& e) { return is_error(e) && e.domain != XML_FROM_VALID; });
    if (first == errors.end())
        throw ParseError("line 0, column 0: the document cannot be read");
    if (first->in_external_subset)
        throw DtdError(DtdError::Reason::Malformed, dtd_message(*first));
    throw ParseError(position_message(*first));
}

[[noreturn]] void raise_validity_failure(const std::vector<Captured>& errors) {
    // Two passes, because a flawed declaration can bring on complaints about the document as well.
    // The inconsistency in the DTD is reported even when it arrived later.
    for (const Captured& error : errors)
        if (is_error(error) && error.domain == XML_FROM_VALID && is_inconsistency(error.code))
            throw DtdError(DtdError::Reason::Inconsistent, "line " + std::to_string(error.line) + ": " + error.message);
    for (const Captured& error : errors)
        if (is_error(error) && error.domain == XML_FROM_VALID)
            throw DtdError(DtdError::Reason::NotConforming,
                           "line " + std::to_string(error.line) + ": " + error.message);
    throw DtdError(DtdError::Reason::NotConforming, "the document does not follow its DTD");
}

std::string load_failure_message(const std::vector<Captured>& errors, const xmlDtd& declaration) {
    // An input/output error recorded by libxml2 says more than the bare identifier, so it is
    // preferred. Otherwise the system identifier is named, or the public one when there is none.
    for (const Captured& error : errors)
        if (error.domain == XML_FROM_IO)
            return error.message;
    const char* id =
        reinterpret_cast<const char*>(declaration.SystemID ? declaration.SystemID : declaration.ExternalID);
    return std::string("failed to load the DTD \"") + (id ? id : "") + "\"";
}

bool declares_external_dtd(const xmlDoc& doc) {
    return doc.intSubset != nullptr && (doc.intSubset->SystemID != nullptr || doc.intSubset->ExternalID != nullptr);
}

// Turns a libxml2 tree into Node values.
class Converter {
public:
    explicit Converter(xmlDocPtr doc) : doc_(doc) {}

    // Converts a node and everything below it. pending_text gathers neighbouring text, CDATA and
    // entity text until an element or the end of the list closes it, so a run that libxml2 split
    // up becomes one text child.
    Node element(xmlNodePtr node) {
        note_line(node);
        std::vector<Attribute> attributes;
        // libxml2 keeps namespace declarations apart from attributes; they are put back here as
        // ordinary ones, ahead of the rest whatever their place in the source.
        for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
            std::string name = ns->prefix ? "xmlns:" + str(ns->prefix) : std::string("xmlns");
            attributes.push_back({std::move(name), str(ns->href)});
        }
        for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
            std::string value;
            append_text(attr->children, value, 0);
            attributes.push_back({qualified(attr->name, attr->ns), std::move(value)});
        }
        std::vector<Node> children;
        std::string pending_text;
        append_children(node->children, children, pending_text, 0);
        flush_text(children, pending_text);
        return Node::element(qualified(node->name, node->ns), std::move(attributes), std::move(children));
    }

private:
    static std::string str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

    // Puts the prefix back in front, since libxml2 stores the local name alone: prefix "a" and
    // name "b" give "a:b".
    static std::string qualified(const xmlChar* name, xmlNsPtr ns) {
        if (ns != nullptr && ns->prefix != nullptr)
            return str(ns->prefix) + ":" + str(name);
        return str(name);
    }

    // Nodes copied from an entity's content carry no line: the error names
    // the line of the last node of the document itself.
    void note_line(xmlNodePtr node) {
        long line = xmlGetLineNo(node);
        if (line > 0)
            line_ = line;
    }

    // The budget belongs to the Converter and is not refilled, so it covers the whole document.
    // Comparing before subtracting matters because the count is unsigned and would wrap to a huge
    // allowance.
    void spend(std::size_t amount) {
        if (amount > budget_)
            throw ParseError("line " + std::to_string(line_) + ", column 0: entity expansion exceeds " +
                             std::to_string(kEntityExpansionBudget) + " characters");
        budget_ -= amount;
    }

    /// The entity a reference names; nothing when undeclared. An external
    /// one is never read: ParseError.
    xmlEntityPtr entity_of(xmlNodePtr ref) const {
        xmlEntityPtr entity = xmlGetDocEntity(doc_, ref->name);
        if (entity != nullptr && (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
                                  entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY))
            throw ParseError("line " + std::to_string(line_) + ", column 0: external entity &" + str(ref->name) +
                             "; is not read");
        return entity;
    }

    // Depth guard against entities that refer to themselves through the tree.
    static constexpr int kMaxEntityDepth = 40;

    void append_text(xmlNodePtr list, std::string& out, int depth) {
        for (xmlNodePtr node = list; node != nullptr; node = node->next) {
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                out += str(node->content);
            } else if (node->type == XML_ENTITY_REF_NODE) {
                expand_entity_text(node, out, depth);
            }
        }
    }

    void expand_entity_text(xmlNodePtr ref, std::string& out, int depth) {
        if (depth >= kMaxEntityDepth)
            throw ParseError("line 0, column 0: entities nested too deeply");
        xmlEntityPtr entity = entity_of(ref);
        if (entity == nullptr)
            return;
        if (entity->children != nullptr) {
            std::string expanded;
            append_text(entity->children, expanded, depth + 1);
            // Nested text is charged at each level it passes through: if an entity refers twice to
            // a second one of 10 characters, the inner calls spend 20 and this one spends 20 more.
            spend(expanded.size());
            out += expanded;
        } else if (entity->content != nullptr) {
            std::string expanded = str(entity->content);
            spend(expanded.size());
            out += expanded;
        }
    }

    void flush_text(std::vector<Node>& children, std::string& pending) {
        // Layout between elements is dropped, but text with anything else in it is kept whole,
        // outer blanks included: " x " stays " x ". An empty run counts as blank, so no empty text
        // node is made.
        bool blank = std::all_of(pending.begin(), pending.end(),
                                 [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        if (!blank)
            children.push_back(Node::text(pending));
        pending.clear();
    }

    // children and pending belong to the caller, so text from an entity joins the text around it
    // and its elements land in the same list. In "ab&e;cd", with e declared as "x", the result is
    // the single text "abxcd".
    void append_children(xmlNodePtr list, std::vector<Node>& children, std::string& pending, int depth) {
        for (xmlNodePtr node = list; node != nullptr; node = node->next) {
            switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                pending += str(node->content);
                break;
            case XML_ENTITY_REF_NODE: {
                note_line(node);
                if (depth >= kMaxEntityDepth)
                    throw ParseError("line 0, column 0: entities nested too deeply");
                xmlEntityPtr entity = entity_of(node);
                if (entity == nullptr)
                    break;
                if (entity->children != nullptr) {
                    // The charge is the length of the entity's own text, taken before it is
                    // copied; references inside it are charged when they are met. An empty entity
                    // still costs 1, so repeating it also uses up the budget.
                    spend(entity->length > 0 ? static_cast<std::size_t>(entity->length) : 1);
                    append_children(entity->children, children, pending, depth + 1);
                } else if (entity->content != nullptr) {
                    std::string expanded = str(entity->content);
                    spend(expanded.size());
                    pending += expanded;
                }
                break;
            }
            case XML_ELEMENT_NODE:
                // Text gathered so far must come before the element, or the order of the children
                // would change.
                flush_text(children, pending);
                children.push_back(element(node));
                break;
            // These do not flush, so the text on both sides of a comment becomes one child.
            default:  // comments, processing instructions
                break;
            }
        }
    }

    xmlDocPtr doc_;
    std::size_t budget_ = kEntityExpansionBudget;
    long line_ = 0;
};

/// The bytes of a regular file of at most max_file_bytes, or why not: the
/// system's error number (ENOENT, EISDIR...) or a reason of ours.
struct file_bytes {
    // Set only on success. An empty file gives an empty string here, which differs from having no
    // value.
    std::optional<std::string> bytes;
    int error_number = 0;
    std::string reason;  // set with error_number 0
};

std::string kind_of_special_file(mode_t mode) {
    if (S_ISFIFO(mode))
        return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "is a socket, not a regular file";
    return "is not a regular file";
}

file_bytes read_regular_file(const std::string& path) {
    file_bytes out;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the file is
    // refused just after.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.error_number = errno;
        return out;
    }
    struct stat info {};
    // Type and size are taken from the open descriptor, not the path, so they describe the very
    // file that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        // errno is saved at once, since close may overwrite it.
        out.error_number = errno;
    } else if (S_ISDIR(info.st_mode)) {
        out.error_number = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        out.reason = kind_of_special_file(info.st_mode);
    } else if (static_cast<std::uintmax_t>(info.st_size) > max_file_bytes) {
        out.reason = "larger than " + std::to_string(max_file_bytes) + " bytes";
    }
    if (out.error_number != 0 || !out.reason.empty()) {
        ::close(fd);
        return out;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            out.error_number = errno;
            ::close(fd);
            return out;
        }
        if (got == 0)
            break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(got) > max_file_bytes) {
            out.reason = "larger than " + std::to_string(max_file_bytes) + " bytes";
            ::close(fd);
            return out;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    out.bytes = std::move(bytes);
    return out;
}

std::string reason_of(const file_bytes& read) {
    return read.reason.empty() ? std::strerror(read.error_number) : read.reason;
}

std::string read_document_bytes(const std::string& path) {
    file_bytes read = read_regular_file(path);
    if (read.bytes)
        return std::move(*read.bytes);
    // ENOTDIR means that a part of the path is not a directory, so the file cannot exist either.
    // Other failures, such as missing permission or a file over the limit, keep their reason in a
    // Failure.
    if (read.error_number == ENOENT || read.error_number == ENOTDIR)
        throw FileNotFound(path);
    throw errors::Failure(path + ": " + reason_of(read));
}

// ---------------------------------------------------------------- external entities

/// What one read allows the external entity loader, and what the loader
/// met. A read installs its own for its duration (thread-local).
struct loading_session {
    /// The document's own DTD (its external subset) may still be read.
    bool dtd_allowed = false;
    /// Why that DTD could not be read.
    std::optional<std::string> dtd_failure;
    /// The first external entity refused.
    std::optional<std::string> refused;
};

// Null outside a read, in which case the loader refuses everything. Being per thread, it lets
// reads in parallel threads have different permissions under the one loader.
thread_local loading_session* current_session = nullptr;

std::string refusal_text(const std::string& url) { return "external entity \"" + url + "\" is not read"; }

class session_guard {
public:
    // Keeps the previous session, so an inner read gives the outer one its own back. The session
    // must outlive the guard, as only its address is held.
    explicit session_guard(loading_session& session) : previous_(current_session) { current_session = &session; }
    ~session_guard() { current_session = previous_; }
    session_guard(const session_guard&) = delete;
    session_guard& operator=(const session_guard&) = delete;

private:
    loading_session* previous_;
};

/// The local path that a loader URL names: "file://" and "file://localhost"
/// taken off; nothing for any other scheme.
std::optional<std::string> local_path_of(const std::string& url) {
    for (const char* prefix : {"file://localhost/", "file:///"}) {
        const std::string p = prefix;
        if (url.compare(0, p.size(), p) == 0)
            return "/" + url.substr(p.size());
    }
    if (url.find("://") != std::string::npos)
        return std::nullopt;
    return url;
}

file_bytes read_dtd_file(const std::string& path) {
    // The path is tried as it stands first, so a file whose real name holds a "%" is found. Only
    // when it does not exist is the unescaped form tried: "a%20b.dtd" becomes "a b.dtd".
    file_bytes read = read_regular_file(path);
    // libxml2 hands paths with blanks and other such bytes %-escaped.
    if (!read.bytes && read.error_number == ENOENT && path.find('%') != std::string::npos) {
        char* unescaped = xmlURIUnescapeString(path.c_str(), 0, nullptr);
        if (unescaped != nullptr) {
            read = read_regular_file(unescaped);
            xmlFree(unescaped);
        }
    }
    return read;
}

/// libxml2's external entity loader for the whole process. It reads one
/// thing only: the DTD that a document being read by this module names in
/// its DOCTYPE, the first load of the external subset, through
/// read_regular_file (its size bound, regular files only). Every other
/// load (external general and parameter entities, anything outside a read
/// of this module) is refused, and so nothing else is ever read from a file
/// or the network behind the document's back.
xmlParserInputPtr load_external_entity(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    loading_session* session = current_session;
    const std::string name = url != nullptr ? url : (id != nullptr ? id : "");
    if (session == nullptr)
        return nullptr;
    // inSubset is 2 while the external subset is being read; its first
    // load is the DTD itself, later ones are parameter entities inside it.
    if (ctxt == nullptr || !session->dtd_allowed || ctxt->inSubset != 2) {
        // Only the first refusal is kept. parse_document and validate_with_dtd turn it into an
        // exception once libxml2 has returned, since a C++ exception must not be thrown through
        // its C code.
        if (!session->refused)
            session->refused = name;
        return nullptr;
    }
    // Cleared before the attempt, so that even a failed read uses up the one permission.
    session->dtd_allowed = false;
    const std::optional<std::string> path = local_path_of(name);
    if (!path) {
        session->dtd_failure = name + ": not a local file";
        return nullptr;
    }
    file_bytes read = read_dtd_file(*path);
    if (!read.bytes) {
        // Kept apart from refused because an unreadable DTD matters only when validating;
        // parse_document ignores it otherwise.
        session->dtd_failure = *path + ": " + reason_of(read);
        return nullptr;
    }
    // libxml2 copies the bytes into the buffer.
    const std::string& bytes = *read.bytes;
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(bytes.data(), static_cast<int>(bytes.size()), XML_CHAR_ENCODING_NONE);
    if (buffer == nullptr)
        return nullptr;
    xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buffer);
        return nullptr;
    }
    // Errors inside the DTD name it.
    input->filename = reinterpret_cast<const char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(name.c_str())));
    return input;
}

constexpr int kSafeOptions = XML_PARSE_NONET;  // never XML_PARSE_NOENT nor XML_PARSE_HUGE

// Ignore leaves an external DTD unread, Load reads it without judging the document by it, and
// Validate does both.
enum class DtdUse { Ignore, Load, Validate };

DocHandle parse_document(std::string_view text, const char* url, DtdUse use, Collector& collector) {
    init_library();
    // xmlCtxtReadMemory takes the size as an int, so the cast below would spoil a larger one.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ParseError("line 0, column 0: document too large");
    ParserHandle parser(xmlNewParserCtxt());
    if (!parser)
        throw errors::Failure("xml: out of memory");
    loading_session session;
    session.dtd_allowed = use != DtdUse::Ignore;
    session_guard guard(session);
    collector.parser = parser.get();
    int options = kSafeOptions;
    if (use == DtdUse::Load)
        options |= XML_PARSE_DTDLOAD;
    if (use == DtdUse::Validate)
        options |= XML_PARSE_DTDVALID;
    DocHandle doc(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), url, nullptr, options));
    // The parser is freed when this function returns, while the collector lives on and may receive
    // errors from later steps.
    collector.parser = nullptr;
    // Tested before well-formedness, because a refused load can itself bring on parse errors that
    // would hide the cause.
    if (session.refused)
        throw ParseError("line 0, column 0: " + refusal_text(*session.refused));
    if (use == DtdUse::Validate && session.dtd_failure)
        throw DtdError(DtdError::Reason::Malformed, *session.dtd_failure);
    if (!doc || !parser->wellFormed)
        raise_parse_failure(collector.errors);
    // A document without a DOCTYPE has nothing to be checked against and passes, even with
    // Validate.
    if (use == DtdUse::Validate && doc->intSubset != nullptr) {
        if (declares_external_dtd(*doc) && doc->extSubset == nullptr)
            throw DtdError(DtdError::Reason::Malformed, load_failure_message(collector.errors, *doc->intSubset));
        if (!parser->valid)
            raise_validity_failure(collector.errors);
    }
    return doc;
}

Node root_of(xmlDocPtr doc) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr)
        throw ParseError("line 0, column 0: no root element");
    return Converter(doc).element(root);
}

Node read_text(std::string_view text, const char* url, bool validate) {
    Collector collector;
    // Declared after the collector, hence destroyed before it, so that libxml2 is not left holding
    // the address of a dead collector.
    ErrorCapture capture(collector);
    DocHandle doc = parse_document(text, url, validate ? DtdUse::Validate : DtdUse::Ignore, collector);
    return root_of(doc.get());
}

void escape_into(std::string& out, std::string_view text, bool in_attribute) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            if (in_attribute)
                out += "&quot;";
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
}

// No blank or newline is added between nodes and names keep their case, so equal trees give equal
// text; ExtXml::digest hashes this form.
void compact_into(std::string& out, const Node& node) {
    if (node.is_text()) {
        escape_into(out, node.text_content(), false);
        return;
    }
    out += '<';
    out += node.tag();
    for (const Attribute& attribute : node.attributes()) {
        out += ' ';
        out += attribute.name;
        out += "=\"";
        escape_into(out, attribute.value, true);
        out += '"';
    }
    if (node.children().empty()) {
        out += "/>";
        return;
    }
    out += '>';
    for (const Node& child : node.children())
        compact_into(out, child);
    out += "</";
    out += node.tag();
    out += '>';
}

}  // namespace

Node read_file(const std::string& path, bool validate) {
    std::string bytes = read_document_bytes(path);
    // The path doubles as the base against which libxml2 resolves a relative DTD name in the
    // DOCTYPE.
    return read_text(bytes, path.c_str(), validate);
}

Node read_string(std::string_view text, bool validate) { return read_text(text, nullptr, validate); }

void validate_with_dtd(const std::string& document_path, const std::string& dtd_path, const std::string& root_tag) {
    std::string document_bytes = read_document_bytes(document_path);
    // Both files are read before any parsing. An unreadable DTD counts as Malformed, whereas
    // read_document_bytes throws FileNotFound or Failure for the document.
    file_bytes dtd_read = read_regular_file(dtd_path);
    if (!dtd_read.bytes)
        throw DtdError(DtdError::Reason::Malformed, dtd_path + ": " + reason_of(dtd_read));
    const std::string& dtd_bytes = *dtd_read.bytes;

    Collector collector;
    ErrorCapture capture(collector);
    DocHandle doc = parse_document(document_bytes, document_path.c_str(), DtdUse::Load, collector);

    xmlParserInputBufferPtr input =
        xmlParserInputBufferCreateMem(dtd_bytes.data(), static_cast<int>(dtd_bytes.size()), XML_CHAR_ENCODING_NONE);
    if (input == nullptr)
        throw errors::Failure("xml: out of memory");
    // Leftovers from parsing the document would otherwise pass for errors in the DTD.
    collector.errors.clear();
    loading_session dtd_session;  // the DTD given reads nothing more
    DtdHandle dtd;
    {
        // libxml2 parses this DTD as an external subset too, so it is the false dtd_allowed of
        // this session, not inSubset, that makes the loader refuse.
        session_guard guard(dtd_session);
        dtd.reset(xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_NONE));  // takes over `input`
    }
    if (dtd_session.refused)
        throw DtdError(DtdError::Reason::Malformed, dtd_path + ": " + refusal_text(*dtd_session.refused));
    // An error from any other domain means that the DTD could not be parsed, which is Malformed.
    // Validity errors concern declarations that were parsed, and go to raise_validity_failure
    // below.
    auto first_error = std::find_if(collector.errors.begin(), collector.errors.end(), is_error);
    if (!dtd || (first_error != collector.errors.end() && first_error->domain != XML_FROM_VALID)) {
        std::string message = first_error != collector.errors.end() ? position_message(*first_error) : "cannot be read";
        throw DtdError(DtdError::Reason::Malformed, dtd_path + ": " + message);
    }
    if (first_error != collector.errors.end())
        raise_validity_failure(collector.errors);

    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    // A DTD file does not say which element is the root, so this is checked by hand. The local
    // name, without prefix, is compared, and letter case counts.
    std::string root_name = root ? reinterpret_cast<const char*>(root->name) : "";
    if (root_name != root_tag)
        throw DtdError(DtdError::Reason::NotConforming,
                       "root element is <" + root_name + ">, <" + root_tag + "> expected");

    ValidHandle valid(xmlNewValidCtxt());
    if (!valid)
        throw errors::Failure("xml: out of memory");
    // These callbacks discard the plain text form of the messages; raise_validity_failure works
    // from collector.errors, which ErrorCapture fills.
    valid->error = silent;
    valid->warning = silent;
    collector.errors.clear();
    if (!xmlValidateDtd(valid.get(), doc.get(), dtd.get()))
        raise_validity_failure(collector.errors);
}

std::string compact_string(const Node& node) {
    std::string out;
    compact_into(out, node);
    return out;
}

std::string escaped(std::string_view text, bool in_attribute) {
    std::string out;
    // Escaping never shortens the text, so its size is a lower bound for the result.
    out.reserve(text.size());
    escape_into(out, text, in_attribute);
    return out;
}

}  // namespace xml
