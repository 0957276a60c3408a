#include "ivy/Bindings.h"

#include "errors/Errors.h"
#include "ivy/Callback.h"
#include "ivy/Frame.h"
#include "ivy/Regex.h"

namespace ivy {

BindingId Bindings::add(std::string_view expression, MessageCallback callback) {
    std::size_t group_count = 0;
    try {
        group_count = static_cast<std::size_t>(Regex(expression).group_count());
    } catch (const errors::InvalidArgument& e) {
        throw errors::InvalidArgument(std::string("Ivy.bind: ") + e.what());
    }
    list_.push_back(std::make_shared<Binding>(Binding{std::string(expression), std::move(callback), group_count}));
    return static_cast<BindingId>(list_.size() - 1);
}

bool Bindings::remove(BindingId id) {
    if (id < 0 || static_cast<std::size_t>(id) >= list_.size() || !list_[id])
        return false;
    list_[id].reset();
    return true;
}

std::string Bindings::deliver(const Peer& from, long id, std::string_view payload) {
    if (id < 0 || static_cast<std::size_t>(id) >= list_.size() || !list_[id])
        return {};
    // A copy: the callback may unbind this binding or stop the agent.
    const std::shared_ptr<Binding> binding = list_[id];
    if (sets_.size() <= depth_)
        sets_.resize(depth_ + 1);
    std::vector<std::string>& groups = sets_[depth_];
    groups_into(payload, groups);
    if (groups.size() != binding->group_count)
        return "sent " + std::to_string(groups.size()) + " groups for binding " + std::to_string(id) +
               ", which captures " + std::to_string(binding->group_count) + ": frame skipped";
    ++depth_;
    call_safely(binding->callback, from, groups);
    --depth_;
    return {};
}

}  // namespace ivy
