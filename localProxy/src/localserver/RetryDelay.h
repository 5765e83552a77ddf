#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

namespace localproxy {

// How long a request waits before it asks the engine again: 1, 2, 4 ... 50 ms, and 50 ms from then on. Loop playback
// tells time by counting size requests, so only progress may start the series again.
class RetryDelay {
public:
    static constexpr std::chrono::milliseconds kShortest{1};
    static constexpr std::chrono::milliseconds kLongest{50};

    std::chrono::milliseconds Next() { return std::exchange(m_next, std::min(m_next * 2, kLongest)); }
    void Reset() { m_next = kShortest; }

private:
    std::chrono::milliseconds m_next = kShortest;
};

}  // namespace localproxy
