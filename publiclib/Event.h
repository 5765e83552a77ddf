#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace publiclib {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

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
