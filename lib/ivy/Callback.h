#pragma once
/// Calling the application back from inside the main loop.

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "errors/Errors.h"

namespace ivy {

/// Calls callback (if set) with args; an exception it throws is reported on
/// standard error ("Ivy: a callback failed: <kind>: <text>") and goes no
/// further: it must not cross the main loop's C frames.
template <class F, class... Args>
void call_safely(const F& callback, Args&&... args) {
    if (!callback)
        return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Ivy: a callback failed: %s\n", errors::describe(e).c_str());
    } catch (...) {
        std::fprintf(stderr, "Ivy: a callback failed\n");
    }
}

}  // namespace ivy
