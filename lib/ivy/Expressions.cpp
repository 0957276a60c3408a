/*
 * Keeps one peer's expressions in a list of slots in arrival order, a map from id to slot and,
 * once joined, an outside index. add() and remove() change all three together with the byte total.
 * A removed expression leaves a null slot until compact() closes the gaps and renumbers the map.
 * The index points to the expressions, so each one is unfiled before its key changes or it is
 * destroyed.
 */
#include "ivy/Expressions.h"

#include <algorithm>
#include <utility>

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

Expressions::~Expressions() { leave(); }

Expressions::Expressions(Expressions&& other) noexcept { *this = std::move(other); }

Expressions& Expressions::operator=(Expressions&& other) noexcept {
    if (this == &other)
        return *this;
    leave();
    // The expressions of other are filed under its own rank and owner, which do not move with
    // them, so they leave before they change hands.
    other.leave();
    entries_ = std::move(other.entries_);
    by_id_ = std::move(other.by_id_);
    dead_ = std::exchange(other.dead_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
    next_order_ = std::exchange(other.next_order_, 0);
    error_ = std::move(other.error_);
    other.entries_.clear();
    other.by_id_.clear();
    return *this;
}

Expressions::Added Expressions::add(long id, std::string_view pattern) {
    auto same = by_id_.find(id);
    // Only a new id counts: a peer at the limit may still replace what it holds.
    if (same == by_id_.end() && by_id_.size() >= expression_limit)
        return Added::Refused;
    const std::size_t replaced = same == by_id_.end() ? 0 : entries_[same->second]->regex.pattern().size();
    if (bytes_ - replaced + pattern.size() > expression_bytes_limit)
        return Added::TooLarge;
    try {
        // Compiled and keyed before anything changes, so a throw leaves the old expression, the
        // total and the index as they were.
        Regex regex(pattern);
        LineKey key = line_key_of(regex);
        // A shorter replacement wraps this unsigned difference, and the sum wraps back: with 100
        // bytes held, 10 in place of 30 gives 80.
        bytes_ += pattern.size() - replaced;
        if (same != by_id_.end()) {
            Expression& e = *entries_[same->second];
            unfile(e);
            e.regex = std::move(regex);
            e.key = std::move(key);
            file(e);
            return Added::Replaced;
        }
        entries_.push_back(
            std::make_unique<Expression>(Expression{id, std::move(regex), std::move(key), next_order_++}));
        by_id_.emplace(id, entries_.size() - 1);
        file(*entries_.back());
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
    unfile(*entries_[slot]);
    bytes_ -= entries_[slot]->regex.pattern().size();
    entries_[slot].reset();
    // Dead slots are dropped once they are half of them: amortised constant.
    if (++dead_ > 16 && dead_ * 2 > entries_.size())
        compact();
}

const std::string* Expressions::pattern_of(long id) const {
    auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : &entries_[found->second]->regex.pattern();
}

std::vector<std::string> Expressions::patterns() const {
    std::vector<std::string> list;
    list.reserve(by_id_.size());
    for (const auto& e : entries_)
        if (e)
            list.push_back(e->regex.pattern());
    return list;
}

void Expressions::join(ExpressionIndex& index, std::uint64_t rank, void* owner) {
    leave();
    index_ = &index;
    rank_ = rank;
    owner_ = owner;
    for (const auto& e : entries_)
        if (e)
            file(*e);
}

void Expressions::leave() {
    if (index_ == nullptr)
        return;
    for (const auto& e : entries_)
        if (e)
            unfile(*e);
    // Cleared after the loop, since unfile() reads index_ and rank_.
    index_ = nullptr;
    rank_ = 0;
    owner_ = nullptr;
}

void Expressions::compact() {
    // The expressions stay where they are (the index points to them): only
    // the list of them shrinks.
    std::erase(entries_, nullptr);
    dead_ = 0;
    // Slots after a gap have shifted down, so every stored number is remade.
    by_id_.clear();
    for (std::size_t slot = 0; slot < entries_.size(); ++slot)
        by_id_.emplace(entries_[slot]->id, slot);
}

}  // namespace ivy
