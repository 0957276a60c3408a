#include "ivy/Expressions.h"

#include <algorithm>

#include "errors/Errors.h"

namespace ivy {

std::string refusal_error(Expressions::Added added) {
    if (added == Expressions::Added::Refused)
        return "too many expressions: " + std::to_string(expression_limit) + " at most, this one is refused";
    return "expressions too large: " + std::to_string(expression_bytes_limit) +
           " bytes at most in all, this one is refused";
}

std::string refusal_report(Expressions::Added added) {
    if (added == Expressions::Added::Refused)
        return "more than " + std::to_string(expression_limit) + " expressions: its further AddRegexp are refused";
    return "more than " + std::to_string(expression_bytes_limit) +
           " bytes of expressions: its AddRegexp past them are refused";
}

Expressions::Added Expressions::add(long id, std::string_view pattern) {
    auto same = by_id_.find(id);
    if (same == by_id_.end() && by_id_.size() >= expression_limit)
        return Added::Refused;
    const std::size_t replaced = same == by_id_.end() ? 0 : entries_[same->second].regex.pattern().size();
    if (bytes_ - replaced + pattern.size() > expression_bytes_limit)
        return Added::TooLarge;
    try {
        Regex regex(pattern);
        bytes_ += pattern.size() - replaced;
        if (same != by_id_.end()) {
            drop_from_index(same->second);
            entries_[same->second].regex = std::move(regex);
            index(same->second);
            return Added::Replaced;
        }
        entries_.push_back(Entry{id, true, std::move(regex)});
        by_id_.emplace(id, entries_.size() - 1);
        index(entries_.size() - 1);
        return Added::New;
    } catch (const errors::InvalidArgument& e) {
        error_ = e.what();
        return Added::Invalid;
    }
}

void Expressions::remove(long id) {
    auto found = by_id_.find(id);
    if (found == by_id_.end())
        return;
    const std::size_t slot = found->second;
    by_id_.erase(found);
    drop_from_index(slot);
    bytes_ -= entries_[slot].regex.pattern().size();
    entries_[slot].live = false;
    // Dead slots are dropped once they are half of them: amortised constant.
    if (++dead_ > 16 && dead_ * 2 > entries_.size())
        compact();
}

const std::string* Expressions::pattern_of(long id) const {
    auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : &entries_[found->second].regex.pattern();
}

std::vector<std::string> Expressions::patterns() const {
    std::vector<std::string> list;
    list.reserve(by_id_.size());
    for (const Entry& e : entries_)
        if (e.live)
            list.push_back(e.regex.pattern());
    return list;
}

void Expressions::index(std::size_t slot) {
    const int first = entries_[slot].regex.first_byte();
    std::vector<std::size_t>& list = first < 0 ? unanchored_ : by_first_[static_cast<unsigned char>(first)];
    // Slots grow: a new one goes at the end; a replaced one in its place.
    list.insert(std::upper_bound(list.begin(), list.end(), slot), slot);
}

void Expressions::drop_from_index(std::size_t slot) {
    const int first = entries_[slot].regex.first_byte();
    std::vector<std::size_t>& list = first < 0 ? unanchored_ : by_first_[static_cast<unsigned char>(first)];
    auto at = std::lower_bound(list.begin(), list.end(), slot);
    if (at != list.end() && *at == slot)
        list.erase(at);
}

void Expressions::compact() {
    std::vector<Entry> kept;
    kept.reserve(entries_.size() - dead_);
    for (Entry& e : entries_)
        if (e.live)
            kept.push_back(std::move(e));
    entries_ = std::move(kept);
    dead_ = 0;
    by_id_.clear();
    unanchored_.clear();
    for (auto& list : by_first_)
        list.clear();
    for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
        by_id_.emplace(entries_[slot].id, slot);
        index(slot);
    }
}

}  // namespace ivy
