#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace publiclib {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Waits up to `ms` (or kInfinite) for `done` and answers it.
template <class Predicate>
bool WaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t ms, Predicate done) {
    if (ms == kInfinite) {
        changed.wait(lock, done);
        return true;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

// A counting event: n signals let n waits through, and a signal that nobody waits for is kept.
class Event {
public:
    void Signal();

    // Takes one signal; false when none came within `ms`.
    bool Wait(uint32_t ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_signalled;
    uint64_t m_count = 0;
};

}  // namespace publiclib
