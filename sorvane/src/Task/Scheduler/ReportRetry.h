#pragma once

#include <cstdint>

#include "PeerServer/ReportLedger.h"

namespace vexp2p {

// Whether a report to the tracker is owed and when it is made again. A report is owed from the moment that it is made
// until the tracker acknowledges it; it is made again 15 s after the first try and twice as long after each further
// one, so that a tracker that is down is not flooded when it comes back, but never sooner than the report interval. A
// plain value on the caller's clock.
class ReportRetry {
public:
    static constexpr int kFirstDelayS = 15;
    static constexpr int kMaxDoublings = 8;  // 3,840 s

    // A report has been made. Its ticket is 0 when it did not go out whole, so that no word of it can come.
    void OnMade(ReportTicket ticket, uint64_t nowMs, int intervalS);

    // What became of the report with Ticket(). True when the tracker has acknowledged it, and nothing is owed now.
    bool OnOutcome(ReportOutcome outcome);

    // A login or a new run starts afresh.
    void Forget() { *this = {}; }

    bool IsOwed() const { return m_tries > 0; }
    // The report is owed and its time to be made again has come.
    bool IsDue(uint64_t nowMs) const { return IsOwed() && nowMs >= m_dueAtMs; }
    // 0 while no word is awaited.
    ReportTicket Ticket() const { return m_ticket; }
    // The seconds from a try to the next, when it is the `tries`-th.
    static int DelayAfter(int tries, int intervalS);

private:
    ReportTicket m_ticket = 0;
    int m_tries = 0;
    uint64_t m_dueAtMs = 0;
};

}  // namespace vexp2p
