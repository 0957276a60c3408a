/*
 * Keeps callbacks by id and hands the groups of an incoming payload to the one addressed. An id is
 * an index into list_, so removal empties a slot and never shifts the others. depth_ counts the
 * callbacks now running; remove and deliver share it to decide when a removed binding may be
 * freed.
 */
#include "ivy/Bindings.h"

#include "errors/Errors.h"
#include "ivy/Callback.h"
#include "ivy/Frame.h"
#include "ivy/Regex.h"

namespace ivy {

BindingId Bindings::add(std::string_view expression, MessageCallback callback) {
    std::size_t group_count = 0;
    try {
        // Compiled only to reject a bad expression and to count its groups, then discarded. For
        // a(b)(c) the count is 2.
        group_count = static_cast<std::size_t>(Regex(expression).group_count());
    } catch (const errors::InvalidArgument& e) {
        throw errors::InvalidArgument(std::string("Ivy.bind: ") + e.what());
    }
    list_.push_back(std::make_unique<Binding>(Binding{std::string(expression), std::move(callback), group_count}));
    return static_cast<BindingId>(list_.size() - 1);
}

bool Bindings::remove(BindingId id) {
    if (id < 0 || static_cast<std::size_t>(id) >= list_.size() || !list_[id])
        return false;
    if (depth_ > 0)
        retired_.push_back(std::move(list_[id]));
    list_[id].reset();
    return true;
}

std::string Bindings::deliver(const Peer& from, long id, std::string_view payload) {
    if (id < 0 || static_cast<std::size_t>(id) >= list_.size() || !list_[id])
        return {};
    // Stays alive while the callback runs, even when it unbinds itself
    // (remove keeps it in retired_ until then).
    const Binding* const binding = list_[id].get();
    if (sets_.size() <= depth_)
        sets_.resize(depth_ + 1);
    std::vector<std::string>& groups = sets_[depth_];
    groups_into(payload, groups);
    if (groups.size() != binding->group_count)
        return "sent " + std::to_string(groups.size()) + " groups for binding " + std::to_string(id) +
               ", which captures " + std::to_string(binding->group_count) + ": frame skipped";
    // call_safely lets no exception out, so the decrement is always reached. A nested delivery
    // goes from 1 to 2 and back and frees nothing.
    ++depth_;
    call_safely(binding->callback, from, groups);
    if (--depth_ == 0)
        retired_.clear();
    return {};
}

}  // namespace ivy
