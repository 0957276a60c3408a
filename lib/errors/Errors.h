#pragma once
/// The error kinds of the whole system, one small hierarchy.
///
/// Every module raises its errors through these classes; what() is always
/// the exact text of the error (the quoted messages of each module's
/// header). kind() names the kind for the one-line descriptions that a
/// program's main and the environment's handler boundary print:
/// describe(e) gives "<kind>: <text>".
///
/// Kinds of their own (ExtXml::Error, Vexo::Unknown_msg_name,
/// Serial::Not_enough) derive from Error and live in their modules' headers.

#include <exception>
#include <stdexcept>
#include <string>

namespace errors {

/// Base of every error raised by the system's own code.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
    /// The name of the error kind, for diagnostics ("Failure", ...).
    virtual const char* kind() const noexcept = 0;
};

/// The operation cannot go on; carries a text.
class Failure : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "Failure"; }
};

/// An argument outside what the operation accepts; carries a text.
class InvalidArgument : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "Invalid_argument"; }
};

/// Something looked up is not there. The text says what, for diagnostics
/// only: callers match the kind, never the text.
class NotFound : public Error {
public:
    explicit NotFound(const std::string& what_was_looked_up = "Not_found") : Error(what_was_looked_up) {}
    const char* kind() const noexcept override { return "Not_found"; }
};

/// A position outside a list (child by number).
class IndexOutOfRange : public Error {
public:
    explicit IndexOutOfRange(const std::string& text = "index out of bounds") : Error(text) {}
    const char* kind() const noexcept override { return "Invalid_argument"; }
};

/// An internal consistency check that failed on bad input (a negative
/// unsigned value, an oversized string): the operation is refused.
class AssertionFailure : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "Assert_failure"; }
};

/// "<kind>: <text>" for any exception; the kind of a foreign exception is
/// "Exception".
inline std::string describe(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e))
        return std::string(own->kind()) + ": " + own->what();
    return std::string("Exception: ") + e.what();
}

}  // namespace errors
