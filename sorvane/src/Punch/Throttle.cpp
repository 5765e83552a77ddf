#include "Punch/Throttle.h"

#include <algorithm>
#include <utility>

namespace vexp2p {

std::optional<int> Throttle::Pass(uint64_t now, int64_t intervalMs) {
    const auto interval = static_cast<uint64_t>(std::max(intervalMs, kMinIntervalMs));
    if (!m_intervalStart || now < *m_intervalStart || now - *m_intervalStart >= interval) {
        m_intervalStart = now;
        m_passed = 0;
    }
    if (m_passed >= kMaxPerInterval) {
        ++m_heldBack;
        return std::nullopt;
    }
    ++m_passed;
    return std::exchange(m_heldBack, 0);
}

}  // namespace vexp2p
