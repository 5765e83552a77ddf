#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "publiclib/Mutex.h"

namespace publiclib {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Waits up to `ms` (or kInfinite) for `done` and answers it. `done` runs with the lock of `lock` held, so it may be
// marked REQUIRES that lock; the analysis cannot follow it through the condition variable.
template <class Predicate>
bool WaitFor(std::condition_variable_any& changed, LeafLocker& lock, uint32_t ms,
             Predicate done) NO_THREAD_SAFETY_ANALYSIS {
    if (ms == kInfinite) {
        changed.wait(lock, done);
        return true;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// A counting event: n signals let n waits through, and a signal that nobody waits for is kept. Its lock is a leaf.
class Event {
public:
    void Signal();

    // Takes one signal; false when none came within `ms`.
    bool Wait(uint32_t ms);

private:
    LeafMutex m_mutex;
    std::condition_variable_any m_signalled;
    uint64_t m_count GUARDED_BY(m_mutex) = 0;
};

}  // namespace publiclib
