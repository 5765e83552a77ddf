#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <optional>

namespace localproxy {

// Requests a second: the mean over the last five windows. Every division rounds up.
class RequestRate {
public:
    void Count() { ++m_requests; }

    // Ends the current window if it is at least a second old. `now` is in seconds.
    void Update(int64_t now) {
        if (!m_windowStart || now < *m_windowStart) {
            m_windowStart = now;
        }
        if (now > *m_windowStart) {
            m_rates[m_windows++ % m_rates.size()] = DivideUp(m_requests, now - *m_windowStart);
            m_requests = 0;
            m_windowStart = now;
        }
    }

    int Mean() const {
        const int64_t sum = std::accumulate(m_rates.begin(), m_rates.end(), int64_t{0});
        return static_cast<int>(DivideUp(sum, static_cast<int64_t>(std::clamp<size_t>(m_windows, 1, m_rates.size()))));
    }

private:
    static int64_t DivideUp(int64_t count, int64_t by) { return (count + by - 1) / by; }

    std::optional<int64_t> m_windowStart;
    int64_t m_requests = 0;
    std::array<int64_t, 5> m_rates{};
    size_t m_windows = 0;
};

}  // namespace localproxy
