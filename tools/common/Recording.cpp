/*
 * Turns bus entries into tab-separated text lines and back. Writing goes from writer::write
 * through text_of, which escapes sender and line so that the field tabs and the final newline are
 * the only raw ones. Reading goes from read_file through entry_of, which splits at the first two
 * tabs and hands both text fields to unescape. Errors in the text are raised without a place, and
 * read_file adds path and line number.
 */
#include "common/Recording.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "errors/Errors.h"
#include "log/Escape.h"

namespace Recording {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string system_error() { return std::strerror(errno); }

std::string hex_byte(unsigned char c) { return {hex_digits[c >> 4], hex_digits[c & 0xf]}; }

}  // namespace

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_control(c))
            throw errors::InvalidArgument("raw control byte 0x" + hex_byte(c));
        if (c != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end gives '\0' here, which matches no escape and ends in the
        // throw below.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
            out += next == '\\' ? '\\' : next == 't' ? '\t' : next == 'n' ? '\n' : '\r';
            ++i;
            continue;
        }
        // Both digits must lie inside the text: for "\x41" at i = 0 the test is 3 < 4, and the
        // digits give 4 * 16 + 1 = 65, "A".
        if (next == 'x' && i + 3 < text.size() && Escape::hex_digit(text[i + 2]) >= 0 &&
            Escape::hex_digit(text[i + 3]) >= 0) {
            out += static_cast<char>(Escape::hex_digit(text[i + 2]) * 16 + Escape::hex_digit(text[i + 3]));
            i += 3;
            continue;
        }
        throw errors::InvalidArgument("bad escape '" + Escape::shown(text.substr(i, 4)) + "'");
    }
    return out;
}

std::string text_of(const entry& e) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.6f", e.seconds);
    return std::string(seconds) + '\t' + Escape::escaped(e.sender) + '\t' + Escape::escaped(e.line) + '\n';
}

entry entry_of(std::string_view text_line) {
    const std::size_t first = text_line.find('\t');
    // Without a first tab npos is carried over, so one test covers both. A third tab stays in the
    // line field, where unescape refuses it as raw control byte 0x09.
    const std::size_t second = first == std::string_view::npos ? first : text_line.find('\t', first + 1);
    if (second == std::string_view::npos)
        throw errors::InvalidArgument("want SECONDS<tab>SENDER<tab>LINE");
    const std::string time(text_line.substr(0, first));
    // Decimal digits with at most one point: no sign, exponent, hexadecimal
    // form, infinity or blank that strtod would take.
    const bool decimal = !time.empty() && time.find_first_not_of("0123456789.") == std::string::npos &&
                         time.find('.') == time.rfind('.') && time != ".";
    char* end = nullptr;
    // strtod reports a value out of range through errno, which must be cleared first. "5." and
    // ".5" pass; "1.2.3", "-1" and "1e3" are refused without calling strtod.
    errno = 0;
    const double seconds = decimal ? std::strtod(time.c_str(), &end) : 0.0;
    if (!decimal || end != time.c_str() + time.size() || errno != 0 || !std::isfinite(seconds))
        throw errors::InvalidArgument("bad time '" + Escape::shown(time) + "'");
    return {seconds, unescape(text_line.substr(first + 1, second - first - 1)), unescape(text_line.substr(second + 1))};
}

std::vector<entry> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw errors::Failure("cannot read " + path + ": " + system_error());
    std::vector<entry> entries;
    std::string text;
    for (long number = 1; std::getline(file, text); ++number) {
        if (text.empty() || text[0] == '#')
            continue;
        try {
            entries.push_back(entry_of(text));
        } catch (const errors::InvalidArgument& e) {
            throw errors::InvalidArgument(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    if (file.bad())
        throw errors::Failure("cannot read " + path + ": " + system_error());
    return entries;
}

writer::writer(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    // Throwing here means the destructor does not run, so fclose never gets a null file.
    if (file_ == nullptr)
        throw errors::Failure("cannot write " + path + ": " + system_error());
}

writer::~writer() { std::fclose(file_); }

void writer::write(const entry& e) {
    const std::string text = text_of(e);
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        throw errors::Failure("cannot write " + path_ + ": " + system_error());
}

}  // namespace Recording
