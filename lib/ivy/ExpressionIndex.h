#pragma once
/// The expressions of every peer of an agent, filed by what a line must
/// hold to match them (ivy/LineKey.h), so that sending a line costs a few
/// lookups and a search per expression it may match, however many peers
/// hold expressions it cannot match. Pure: the agent's outbox keeps one,
/// each peer's list of expressions (ivy/Expressions.h) files its own in it
/// and keeps it in step with its AddRegexp and DelRegexp frames.
///
/// What visit() guarantees, for a line:
/// - it hands every expression filed whose key may match the line
///   (may_match), each once, and no other: Word ones under the line's
///   second word (one lookup), Prefix ones under each prefix of the line
///   that some key has (one lookup per length of such keys, at most
///   prefix_limit, for the line's first byte), None ones all;
/// - in the order of their peers' ranks, and of each peer's own order
///   within a peer (the order it sent them, a replacement in its place):
///   one peer's expressions come together.
/// Whether an expression matches is its regular expression's business:
/// the index only leaves out the ones that cannot.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ivy/LineKey.h"
#include "ivy/Regex.h"

namespace ivy {

/// One expression a peer registered.
struct Expression {
    long id;  // the peer's binding id
    Regex regex;
    LineKey key;
    /// Its place among the peer's expressions: grows with each new one; a
    /// replacement keeps it.
    std::uint64_t order;
};

class ExpressionIndex {
public:
    struct Entry {
        std::uint64_t rank;  // its peer's: peers are visited by rank
        std::uint64_t order;
        const Expression* expression;
        void* owner;  // its peer's, as given to add()
    };

    /// Files e (which stays where it is until remove()) for its peer, of
    /// rank, known to whoever visits as owner. A peer has one rank.
    void add(const Expression& e, std::uint64_t rank, void* owner);
    /// Takes e out (filed under e.key, rank); nothing when it is not filed.
    void remove(const Expression& e, std::uint64_t rank);
    /// Expressions filed.
    std::size_t size() const { return size_; }

    /// Calls visit(const Entry&) for every expression that may match line,
    /// in the order above. visit may not change the index.
    template <class Visit>
    void visit(std::string_view line, Visit&& visit) const;

private:
    using List = std::vector<Entry>;  // by rank, then order

    /// Lists by their key's text: open addressing on a power of two of
    /// slots, at most half of them used, so that a lookup costs a hash of
    /// the text and a probe or two (a line's lookups are its sending cost).
    class Table {
    public:
        const List* find(std::string_view text) const;
        List* find(std::string_view text) { return const_cast<List*>(static_cast<const Table&>(*this).find(text)); }
        /// The list of text, made empty when there is none.
        List& at(std::string_view text);
        /// Forgets the list of text.
        void erase(std::string_view text);
        bool empty() const { return used_ == 0; }

    private:
        struct Slot {
            bool used = false;
            std::uint64_t hash = 0;
            std::string text;
            List list;
        };
        std::size_t slot_of(std::string_view text, std::uint64_t hash) const;
        void grow();
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };
    /// Length-of-prefix keys of one first byte, as a mask: bit n-1 for n
    /// bytes.
    using LengthMask = std::uint32_t;
    static_assert(prefix_limit <= 32, "a prefix length is a bit of LengthMask");

    List& list_of(const LineKey& key);
    List* filed_list(const LineKey& key);
    void forget_if_empty(const LineKey& key);
    static bool before(const Entry& a, const Entry& b) {
        return a.rank < b.rank || (a.rank == b.rank && a.order < b.order);
    }

    Table words_;
    Table prefixes_;
    std::array<LengthMask, 256> prefix_lengths_{};
    // Prefixes of each (first byte, length), for the mask: first byte * 256 + length.
    std::unordered_map<std::uint32_t, std::size_t> prefix_counts_;
    List everywhere_;  // None keys
    std::size_t size_ = 0;
};

// In the header: a line's lookups are most of what sending it costs.

namespace detail {

inline std::uint64_t load8(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return word;
}

inline std::uint64_t load4(const char* p) {
    std::uint32_t word = 0;
    std::memcpy(&word, p, 4);
    return word;
}

/// Drawn once per process, to start every hash from: the keys are a
/// peer's choice, and keys that all fall on a few slots of every agent's
/// table would make each line's lookup walk them.
std::uint64_t draw_hash_seed();
inline const std::uint64_t hash_seed = draw_hash_seed();

/// A hash of every byte of text (keys are words and prefixes: a few bytes,
/// read eight at a time, the last ones overlapping the others).
inline std::uint64_t text_hash(std::string_view text) {
    constexpr std::uint64_t mix = 0x9e3779b97f4a7c15ULL;
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = (n ^ hash_seed) * mix;
    auto take = [&h](std::uint64_t word) {
        h = (h ^ word) * mix;
        h ^= h >> 32;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            take(load8(p + i));
        take(load8(p + n - 8));
    } else if (n >= 4) {
        take(load4(p) | (load4(p + n - 4) << 32));
    } else if (n > 0) {
        take(static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
             (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16));
    }
    return h;
}

}  // namespace detail

inline std::size_t ExpressionIndex::Table::slot_of(std::string_view text, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].used && (slots_[i].hash != hash || slots_[i].text != text))
        i = (i + 1) & mask;
    return i;
}

inline const ExpressionIndex::List* ExpressionIndex::Table::find(std::string_view text) const {
    if (used_ == 0)
        return nullptr;
    const Slot& slot = slots_[slot_of(text, detail::text_hash(text))];
    return slot.used ? &slot.list : nullptr;
}

template <class Visit>
void ExpressionIndex::visit(std::string_view line, Visit&& visit) const {
    // The lists that may hold matches: the line's word, each prefix of it
    // that is a key, the expressions with no key.
    struct Span {
        const Entry* next;
        const Entry* end;
    };
    std::array<Span, prefix_limit + 2> spans;
    std::size_t count = 0;
    auto take = [&spans, &count](const List& list) {
        if (!list.empty())
            spans[count++] = Span{list.data(), list.data() + list.size()};
    };
    if (!words_.empty())
        if (const std::string_view word = second_word_of(line); !word.empty())
            if (const List* found = words_.find(word))
                take(*found);
    if (!line.empty())
        for (LengthMask lengths = prefix_lengths_[static_cast<unsigned char>(line.front())]; lengths != 0;
             lengths &= lengths - 1) {
            const auto length = static_cast<std::size_t>(__builtin_ctz(lengths)) + 1;
            if (length > line.size())
                break;
            if (const List* found = prefixes_.find(line.substr(0, length)))
                take(*found);
        }
    take(everywhere_);
    if (count == 1) {
        for (const Entry* e = spans[0].next; e != spans[0].end; ++e)
            visit(*e);
        return;
    }
    // A merge of the few lists, each in order already.
    while (count > 0) {
        std::size_t least = 0;
        for (std::size_t s = 1; s < count; ++s)
            if (before(*spans[s].next, *spans[least].next))
                least = s;
        visit(*spans[least].next);
        if (++spans[least].next == spans[least].end)
            spans[least] = spans[--count];
    }
}

}  // namespace ivy
