#pragma once

#include <algorithm>
#include <cstdint>

namespace vexp2p {

// How long a task waits before it asks the CDN again, after a segment's buffer could not be had. The memory is the
// device's, and no request brings it back sooner, so the wait doubles with each such failure in a row, up to a limit
// that keeps the player from waiting long once memory is back. A segment that is held ends it. No I/O; the times are
// uptime milliseconds.
class MemoryBackOff {
public:
    static constexpr int kFirstWaitMs = 1000;
    static constexpr int kLongestWaitMs = 4000;

    void OnUnheld(uint64_t nowMs) {
        m_waitMs = m_waitMs == 0 ? kFirstWaitMs : std::min(2 * m_waitMs, kLongestWaitMs);
        m_untilMs = nowMs + m_waitMs;
    }
    void OnHeld() { *this = {}; }

    bool IsWaiting(uint64_t nowMs) const { return nowMs < m_untilMs; }
    int WaitMs() const { return m_waitMs; }

private:
    int m_waitMs = 0;  // of the last failure; 0 after a success
    uint64_t m_untilMs = 0;
};

}  // namespace vexp2p
