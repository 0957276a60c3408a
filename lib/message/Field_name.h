#pragma once
/// The name of a field, as a values list and a dictionary record hold it.
///
/// Every line read into values copies the name of each of its fields into
/// the list, and a list kept from line to line compares them: a name is
/// made to be copied and compared in a few moves. A name of up to
/// `near_capacity` bytes (every field name of the shipped dictionary) is
/// kept inside the object's first two words, the bytes after it zero and
/// its length in the last byte, so that a copy is three word moves and the
/// two words alone tell the name (a kept list checks its names by them),
/// with no call and no allocation; a longer one is kept on the heap, owned,
/// and copied with it.
///
/// A name reads as a std::string_view (implicitly), compares with names and
/// texts by its bytes, and gives a std::string only when asked (str()).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Vexo {

namespace detail {
/// Copies `n` bytes, 16 at most, by two overlapping moves of a fixed size,
/// in line: for the short texts read on every line (names, ids), a call to
/// memcpy with the length costs more than the rest of the copy.
inline void copy_short_text(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
}  // namespace detail

class field_name {
public:
    /// The longest name kept inside the object.
    static constexpr std::size_t near_capacity = 15;

    /// The empty name.
    field_name() noexcept = default;
    // Implicit, as a std::string is made from a text: {"ac_id", value}
    // builds a pair of a values list.
    field_name(std::string_view text) { assign(text); }
    field_name(const std::string& text) : field_name(std::string_view(text)) {}
    field_name(const char* text) : field_name(std::string_view(text)) {}

    field_name(const field_name& other) {
        if (other.is_near())
            copy_near(other);
        else
            assign(other.view());
    }
    field_name(field_name&& other) noexcept {
        copy_near(other);
        other.forget();
    }
    field_name& operator=(const field_name& other) {
        if (this == &other)
            return *this;
        if (other.is_near()) {
            release();
            copy_near(other);
        } else {
            field_name copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    field_name& operator=(field_name&& other) noexcept {
        if (this != &other) {
            release();
            copy_near(other);
            other.forget();
        }
        return *this;
    }
    ~field_name() { release(); }

    const char* data() const noexcept { return is_near() ? store_ : far(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return std::string_view(data(), size_); }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const field_name& a, const field_name& b) noexcept {
        if (a.size_ != b.size_)
            return false;
        if (a.is_near())
            return ((a.word(0) ^ b.word(0)) | (a.word(1) ^ b.word(1))) == 0;
        return std::memcmp(a.far(), b.far(), a.size_) == 0;
    }
    /// Zero when the two objects hold the same name of up to near_capacity
    /// bytes; nonzero when their names differ, and for any two distinct
    /// objects holding a longer name (compare those with ==). Two words of
    /// each, without a branch: a list of names is checked at once with one
    /// test at the end.
    friend std::uint64_t image_difference(const field_name& a, const field_name& b) noexcept {
        return (a.word(0) ^ b.word(0)) | (a.word(1) ^ b.word(1));
    }
    /// The bytes image_difference compares: `image_size` of them.
    static constexpr std::size_t image_size = near_capacity + 1;
    const char* image() const noexcept { return store_; }
    friend bool operator==(const field_name& a, std::string_view b) noexcept {
        return a.size_ == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
    }
    friend bool operator==(const field_name& a, const std::string& b) noexcept { return a == std::string_view(b); }
    friend bool operator==(const field_name& a, const char* b) noexcept { return a == std::string_view(b); }
    friend auto operator<=>(const field_name& a, const field_name& b) noexcept { return a.view() <=> b.view(); }

    // Texts are built around names ("field " + name + ": ...") as around a
    // std::string.
    friend std::string operator+(std::string text, const field_name& name) { return text.append(name.view()); }
    friend std::string operator+(const char* text, const field_name& name) {
        return std::string(text).append(name.view());
    }
    friend std::string operator+(const field_name& name, std::string_view text) { return name.str().append(text); }
    friend std::string operator+(const field_name& name, const char* text) { return name.str().append(text); }

private:
    bool is_near() const noexcept { return size_ <= near_capacity; }

    std::uint64_t word(std::size_t k) const noexcept {
        std::uint64_t w = 0;
        std::memcpy(&w, store_ + 8 * k, 8);
        return w;
    }
    const char* far() const noexcept {
        const char* p = nullptr;
        std::memcpy(&p, store_, sizeof p);
        return p;
    }

    /// The bytes of another object as they stand: for a near name, the
    /// whole name, with nothing to allocate.
    void copy_near(const field_name& other) noexcept {
        std::memcpy(store_, other.store_, sizeof store_);
        size_ = other.size_;
    }
    /// Made empty without freeing: what it held belongs to another now.
    void forget() noexcept {
        std::memset(store_, 0, sizeof store_);
        size_ = 0;
    }
    void release() noexcept {
        if (!is_near())
            delete[] far();
    }
    /// Fills an object that holds nothing to free.
    void assign(std::string_view text) {
        const std::size_t n = text.size();
        std::memset(store_, 0, sizeof store_);
        size_ = n;
        if (n > near_capacity) {
            char* copy = new char[n];
            std::memcpy(copy, text.data(), n);
            std::memcpy(store_, &copy, sizeof copy);
            store_[length_byte] = far_mark;
            return;
        }
        detail::copy_short_text(store_, text.data(), n);
        store_[length_byte] = static_cast<char>(n);
    }

    static constexpr std::size_t length_byte = near_capacity;
    /// The last byte of a far name: no near name has that length.
    static constexpr char far_mark = static_cast<char>(0xff);

    /// The bytes of a near name, zero after them, its length in the last
    /// byte; the heap pointer of a far one, and far_mark in the last byte.
    /// All zero: the empty name.
    alignas(std::uint64_t) char store_[near_capacity + 1] = {};
    std::size_t size_ = 0;
};

/// The name's bytes, as a std::string_view is written.
std::ostream& operator<<(std::ostream& out, const field_name& name);

}  // namespace Vexo
