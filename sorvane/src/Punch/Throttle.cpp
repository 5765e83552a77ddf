#include "Punch/Throttle.h"

#include <algorithm>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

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

std::optional<int> PassThisReportInterval(Throttle& throttle) {
    return throttle.Pass(publiclib::Tick::GetUpTimeMS(),
                         int64_t{GlobalConfig::ReportInterval} * publiclib::kMsPerSecond);
}

bool TellHeldBack(std::optional<int> heldBack, const char* what) {
    if (heldBack && *heldBack > 0) {
        LOG_WARN("%d more %s suppressed", *heldBack, what);
    }
    return heldBack.has_value();
}

}  // namespace vexp2p
