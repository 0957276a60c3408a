#pragma once
/// An agent's own bindings: binding id (0, 1, 2, ... in order of creation,
/// never reused) to an expression and its callback, and what a Msg frame
/// for one of them hands to its callback.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ivy/Bus.h"

namespace ivy {

class Bindings {
public:
    /// Raises errors::InvalidArgument "Ivy.bind: <the compiler's text>" for
    /// an expression that does not compile.
    BindingId add(std::string_view expression, MessageCallback callback);
    /// False when id is not bound.
    bool remove(BindingId id);

    /// Calls f(id, expression) for every binding, in the order of the ids.
    template <class F>
    void each(F&& f) const {
        for (std::size_t id = 0; id < list_.size(); ++id)
            if (list_[id])
                f(static_cast<long>(id), list_[id]->expression);
    }

    /// A Msg frame from a peer for binding id: its callback gets the groups
    /// of payload. Returns an empty text, or why the frame is skipped (a
    /// peer that matched our expression sends each of its groups: any other
    /// count is a malformed frame, and callbacks may rely on the count). An
    /// id that is not bound (any more) is no fault.
    std::string deliver(const Peer& from, long id, std::string_view payload);

private:
    struct Binding {
        std::string expression;
        MessageCallback callback;
        std::size_t group_count = 0;
    };
    std::vector<std::unique_ptr<Binding>> list_;  // index: binding id
    // Bindings removed while a callback runs: the callback may be one of
    // them (a binding may unbind itself), so they are freed only once no
    // callback runs. Every line is delivered without counting references.
    std::vector<std::unique_ptr<Binding>> retired_;
    // The groups' strings, kept from one message to the next (one set per
    // nesting level: a callback may run the loop): no allocation per
    // message once they have grown. A deque: a level added while an outer
    // callback holds its set leaves that set where it is.
    std::deque<std::vector<std::string>> sets_;
    std::size_t depth_ = 0;
};

}  // namespace ivy
