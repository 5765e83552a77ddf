/*
 * Keeps the try count and due time of one owed report.
 */
#include "Task/Scheduler/ReportRetry.h"

#include <algorithm>

#include "publiclib/Numbers.h"

namespace vexp2p {

void ReportRetry::OnMade(ReportTicket ticket, uint64_t nowMs, int intervalS) {
    m_ticket = ticket;
    ++m_tries;
    m_dueAtMs = nowMs + static_cast<uint64_t>(DelayAfter(m_tries, intervalS)) * publiclib::kMsPerSecond;
}

bool ReportRetry::OnOutcome(ReportOutcome outcome) {
    if (outcome == ReportOutcome::Awaited) {
        return false;
    }
    if (outcome == ReportOutcome::Acknowledged) {
        Forget();
        return true;
    }
    // Only the ticket goes; the tries and due time stay, so the report is still owed.
    m_ticket = 0;
    return false;
}

int ReportRetry::DelayAfter(int tries, int intervalS) {
    // The 4th try waits 15 << 3 = 120 s, or 200 s if that is the interval.
    const int doublings = std::clamp(tries - 1, 0, kMaxDoublings);
    return std::max(kFirstDelayS << doublings, intervalS);
}

}  // namespace vexp2p
