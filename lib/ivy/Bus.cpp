/*
 * Delivers lines between objects of one process by direct calls. Each bus enters the hub's member
 * list when built and leaves it when destroyed; send walks that list and runs the matching
 * callbacks on its own stack. As callbacks can re-enter, it walks copies and checks them against
 * the live lists.
 */
#include "ivy/Bus.h"

#include <algorithm>

#include "errors/Errors.h"
#include "ivy/Frame.h"
#include "ivy/Regex.h"

namespace ivy {

struct LocalBus::Binding {
    Regex regex;
    MessageCallback callback;
};

LocalBus::LocalBus(LocalHub& hub, std::string name) : hub_(hub) {
    self_.id = hub_.next_peer_id_++;
    self_.name = std::move(name);
    hub_.members_.push_back(this);
}

LocalBus::~LocalBus() { std::erase(hub_.members_, this); }

BindingId LocalBus::bind(std::string_view expression, MessageCallback callback) {
    try {
        bindings_.push_back(std::make_shared<Binding>(Binding{Regex(expression), std::move(callback)}));
    } catch (const errors::InvalidArgument& e) {
        throw errors::InvalidArgument(std::string("Ivy.bind: ") + e.what());
    }
    return static_cast<BindingId>(bindings_.size() - 1);
}

void LocalBus::unbind(BindingId id) {
    // The slot is emptied, not erased: later ids stay valid and send can compare slots by index.
    if (id >= 0 && static_cast<std::size_t>(id) < bindings_.size())
        bindings_[id].reset();
}

int LocalBus::send(std::string_view line) {
    if (!framable(line))
        throw errors::InvalidArgument(unframable_line_text);
    // Copies: a callback may bind, unbind or send while we walk.
    const std::string text(line);
    const std::vector<LocalBus*> members = hub_.members_;
    int reached = 0;
    std::vector<std::string> groups;
    for (LocalBus* member : members) {
        if (member == this || std::find(hub_.members_.begin(), hub_.members_.end(), member) == hub_.members_.end())
            continue;
        // The copied pointers keep a callback alive while it unbinds itself; bindings added
        // meanwhile are not tried for this line.
        const std::vector<std::shared_ptr<Binding>> bindings = member->bindings_;
        bool matched = false;
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            const std::shared_ptr<Binding>& binding = bindings[i];
            if (!binding || !binding->regex.search(text, groups))
                continue;
            // Set before the check below: an agent with two matching bindings adds 1 to the
            // result, and one whose match was just unbound still counts.
            matched = true;
            // Unbound by an earlier callback of this same line: skip it.
            if (member->bindings_[i] != binding)
                continue;
            const std::vector<std::string> delivered = groups;
            binding->callback(self_, delivered);
        }
        if (matched)
            ++reached;
    }
    return reached;
}

}  // namespace ivy
