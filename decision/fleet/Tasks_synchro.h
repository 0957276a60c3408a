#pragma once
/// The lock and the flags that the planning thread shares with the rest of
/// the decision program.

#include <atomic>
#include <mutex>

namespace Tasks_synchro {

struct Synchro {
    /// Guards the `plan` field of every aircraft state record and the two
    /// request flags below.
    std::mutex planning_lock;
    /// Asks the planning thread to stop at its next callback. Read and
    /// written only with planning_lock held.
    bool end_request = false;
    /// Asks the planning thread to start over with fresh aircraft and goals
    /// at its next callback; wins over end_request. Read and written only
    /// with planning_lock held.
    bool restart_request = false;
    /// True while a planning run is solving; set and cleared by the
    /// planning thread without the lock.
    std::atomic<bool> planning_active{false};
};

/// The program's one instance.
Synchro& shared();

}  // namespace Tasks_synchro
