#include "ivy/ExpressionIndex.h"

#include <algorithm>

namespace ivy {

namespace {

std::uint32_t length_slot(std::string_view prefix) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(prefix.front())) * 256 +
           static_cast<std::uint32_t>(prefix.size());
}

}  // namespace

ExpressionIndex::List& ExpressionIndex::list_of(const LineKey& key) {
    switch (key.kind) {
    case LineKey::Kind::Word:
        return words_[key.text];
    case LineKey::Kind::Prefix: {
        auto [at, fresh] = prefixes_.try_emplace(key.text);
        if (fresh && ++prefix_counts_[length_slot(key.text)] == 1)
            prefix_lengths_[static_cast<unsigned char>(key.text.front())] |= LengthMask{1} << (key.text.size() - 1);
        return at->second;
    }
    case LineKey::Kind::None:
        break;
    }
    return everywhere_;
}

void ExpressionIndex::forget_if_empty(const LineKey& key) {
    if (key.kind == LineKey::Kind::Word) {
        if (auto found = words_.find(key.text); found != words_.end() && found->second.empty())
            words_.erase(found);
        return;
    }
    if (key.kind != LineKey::Kind::Prefix)
        return;
    auto found = prefixes_.find(key.text);
    if (found == prefixes_.end() || !found->second.empty())
        return;
    prefixes_.erase(found);
    auto count = prefix_counts_.find(length_slot(key.text));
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
    List* list = &everywhere_;
    if (e.key.kind == LineKey::Kind::Word) {
        auto found = words_.find(e.key.text);
        if (found == words_.end())
            return;
        list = &found->second;
    } else if (e.key.kind == LineKey::Kind::Prefix) {
        auto found = prefixes_.find(e.key.text);
        if (found == prefixes_.end())
            return;
        list = &found->second;
    }
    const Entry probe{rank, e.order, &e, nullptr};
    for (auto at = std::lower_bound(list->begin(), list->end(), probe, before);
         at != list->end() && at->rank == rank && at->order == e.order; ++at)
        if (at->expression == &e) {
            list->erase(at);
            --size_;
            forget_if_empty(e.key);
            return;
        }
}

}  // namespace ivy
