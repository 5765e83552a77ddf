#pragma once

#include <algorithm>

namespace vexp2p {

// Bounds the requests that follow a failure at once. A dead network fails within microseconds, so without a bound the
// timer thread would do nothing else.
class RetryBudget {
public:
    static constexpr int kRetriesPerUrl = 3;

    // Whether one more retry may be made before the next tick.
    bool HasLeft(int urlCount) const { return m_taken / kRetriesPerUrl < std::max(urlCount, 1); }

    // The same, and counts that retry.
    bool Take(int urlCount) {
        if (!HasLeft(urlCount)) {
            return false;
        }
        ++m_taken;
        return true;
    }

    void Refill() { m_taken = 0; }

private:
    int m_taken = 0;
};

}  // namespace vexp2p
