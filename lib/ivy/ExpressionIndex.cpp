/*
 * Files expressions under the word or prefix a line must hold, or in one common list when there is
 * no such key, and keeps the lists sorted so that visit() can merge them. add() finds or makes the
 * list; remove() needs the same key and rank, and forgets a keyed list once it is empty. The
 * prefix table, counts and length masks must change together, or visit() would skip a length in
 * use.
 */
#include "ivy/ExpressionIndex.h"

#include <algorithm>
#include <random>

namespace ivy {

namespace {

// Needs a prefix that is not empty. For "abc" it gives 97 * 256 + 3 = 24835.
std::uint32_t length_slot(std::string_view prefix) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(prefix.front())) * 256 +
           static_cast<std::uint32_t>(prefix.size());
}

constexpr std::size_t least_slots = 16;

}  // namespace

std::uint64_t detail::draw_hash_seed() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

// ---------------------------------------------------------------- Table

ExpressionIndex::List& ExpressionIndex::Table::at(std::string_view text) {
    // Growing comes first because slot_of() needs a free slot to end its probing. Of 16 slots 8
    // may be used; a call made then grows to 32.
    if ((used_ + 1) * 2 > slots_.size())
        grow();
    const std::uint64_t hash = detail::text_hash(text);
    Slot& slot = slots_[slot_of(text, hash)];
    if (!slot.used) {
        slot.used = true;
        slot.hash = hash;
        slot.text = text;
        ++used_;
    }
    return slot.list;
}

void ExpressionIndex::Table::erase(std::string_view text) {
    if (used_ == 0)
        return;
    std::size_t hole = slot_of(text, detail::text_hash(text));
    if (!slots_[hole].used)
        return;
    slots_[hole] = Slot{};
    --used_;
    // Linear probing without tombstones: the slots after the hole that
    // would not be found past it any more move into it.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (hole + 1) & mask; slots_[i].used; i = (i + 1) & mask) {
        const std::size_t home = slots_[i].hash & mask;
        // An entry moves when its home is at or before the hole, going round the end by the mask.
        // With homes 3 and 4 in slots 4 and 5 and the hole at 3, both move down one; an entry
        // already in its home slot stays.
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            slots_[hole] = std::move(slots_[i]);
            slots_[i] = Slot{};
            hole = i;
        }
    }
}

void ExpressionIndex::Table::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(std::max(least_slots, old.size() * 2));
    for (Slot& s : old)
        if (s.used)
            slots_[slot_of(s.text, s.hash)] = std::move(s);
}

// ---------------------------------------------------------------- index

ExpressionIndex::List& ExpressionIndex::list_of(const LineKey& key) {
    switch (key.kind) {
    case LineKey::Kind::Word:
        return words_.at(key.text);
    case LineKey::Kind::Prefix: {
        // The lookup must precede at(), which would create the list and hide that the prefix is
        // new. The first prefix of its first byte and length sets the mask bit: bit 2 for "abc".
        if (prefixes_.find(key.text) == nullptr && ++prefix_counts_[length_slot(key.text)] == 1)
            prefix_lengths_[static_cast<unsigned char>(key.text.front())] |= LengthMask{1} << (key.text.size() - 1);
        return prefixes_.at(key.text);
    }
    case LineKey::Kind::None:
        break;
    }
    return everywhere_;
}

ExpressionIndex::List* ExpressionIndex::filed_list(const LineKey& key) {
    switch (key.kind) {
    case LineKey::Kind::Word:
        return words_.find(key.text);
    case LineKey::Kind::Prefix:
        return prefixes_.find(key.text);
    case LineKey::Kind::None:
        break;
    }
    return &everywhere_;
}

void ExpressionIndex::forget_if_empty(const LineKey& key) {
    if (key.kind == LineKey::Kind::Word) {
        words_.erase(key.text);
        return;
    }
    if (key.kind != LineKey::Kind::Prefix)
        return;
    prefixes_.erase(key.text);
    auto count = prefix_counts_.find(length_slot(key.text));
    // With "abc" and "abd" filed the count is 2, so removing one leaves the bit set for the other.
    if (--count->second == 0) {
        prefix_counts_.erase(count);
        prefix_lengths_[static_cast<unsigned char>(key.text.front())] &= ~(LengthMask{1} << (key.text.size() - 1));
    }
}

void ExpressionIndex::add(const Expression& e, std::uint64_t rank, void* owner) {
    List& list = list_of(e.key);
    const Entry entry{rank, e.order, &e, owner};
    // A peer's new expression goes after its others: at the end, unless
    // peers of a higher rank are filed there too.
    list.insert(std::upper_bound(list.begin(), list.end(), entry, before), entry);
    ++size_;
}

void ExpressionIndex::remove(const Expression& e, std::uint64_t rank) {
    List* list = filed_list(e.key);
    if (list == nullptr)
        return;
    const Entry probe{rank, e.order, &e, nullptr};
    // The address picks out the exact expression among entries of equal rank and order. The probe
    // needs no owner, as before() does not compare it.
    for (auto at = std::lower_bound(list->begin(), list->end(), probe, before);
         at != list->end() && at->rank == rank && at->order == e.order; ++at)
        if (at->expression == &e) {
            list->erase(at);
            --size_;
            if (list->empty())
                forget_if_empty(e.key);
            return;
        }
}

}  // namespace ivy
