#include "Punch/RelayLimiter.h"

#include <algorithm>

#include "publiclib/Numbers.h"

namespace vexp2p {

bool RelayLimiter::Admit(publiclib::Endpoint requester, uint64_t now) {
    const auto isOlderThan = [now](uint64_t at, int64_t ms) {
        return now < at || now - at >= static_cast<uint64_t>(ms);
    };
    while (!m_answered.empty() && isOlderThan(m_answered.front().first, kRepeatMs)) {
        m_answered.pop_front();
    }
    if (std::ranges::find(m_answered, requester, &std::pair<uint64_t, publiclib::Endpoint>::second) !=
        m_answered.end()) {
        return false;
    }
    const auto inLastSecond = std::ranges::count_if(
        m_answered, [&](const auto& answered) { return !isOlderThan(answered.first, publiclib::kMsPerSecond); });
    if (inLastSecond >= kMaxPerSecond) {
        return false;
    }
    m_answered.emplace_back(now, requester);
    return true;
}

}  // namespace vexp2p
