/*
 * Subtracts successive byte totals and divides the difference by the time between the calls. Each
 * meter keeps its own base, so updating one leaves the interval of another alone.
 */
#include "Task/Scheduler/Meters.h"

#include <algorithm>
#include <limits>

#include "publiclib/Numbers.h"

namespace vexp2p {

int SpeedOf(int64_t bytes, int elapsedMs) {
    using publiclib::kMsPerSecond;
    constexpr int64_t kMaxBytesPerMs = std::numeric_limits<int>::max() / kMsPerSecond;
    // Clamped before the multiplication, so that the result fits an int. The division drops the
    // remainder: 5,500 bytes in 2,000 ms give 2 bytes per ms, thus 2,000 a second.
    return static_cast<int>(std::clamp(bytes / MeasuredMs(elapsedMs), int64_t{0}, kMaxBytesPerMs)) * kMsPerSecond;
}

tagTrafficStatsDelta tagTrafficStats::UpdateTraffic(const CacheCounters& totals) {
    const int elapsedMs = publiclib::Tick::ElapsedMS(m_lastTime);
    const CacheCounters bytes{.http = totals.http - m_totals.http,
                              .httpRepeated = totals.httpRepeated - m_totals.httpRepeated,
                              .p2p = totals.p2p - m_totals.p2p,
                              .p2pRepeated = totals.p2pRepeated - m_totals.p2pRepeated,
                              .upload = totals.upload - m_totals.upload,
                              .checkFailed = totals.checkFailed - m_totals.checkFailed};
    // Advanced by the measured time instead of a fresh clock reading, so no time is lost between
    // two intervals.
    m_lastTime += elapsedMs;
    m_totals = totals;
    return {elapsedMs,
            bytes,
            {SpeedOf(bytes.http, elapsedMs), SpeedOf(bytes.p2p, elapsedMs), SpeedOf(bytes.upload, elapsedMs)}};
}

void tagSpeedStats::UpdateSpeed(const CacheCounters& totals) {
    const Speeds speeds = m_traffic.UpdateTraffic(totals).speeds;
    m_http = speeds.http;
    m_p2p = speeds.p2p;
    m_upload = speeds.upload;
}

}  // namespace vexp2p
