#include "PeerServer/ReportLedger.h"

namespace vexp2p {

ReportTicket ReportLedger::OnSent(publiclib::Endpoint to, int parts, bool isWatched, uint64_t nowMs) {
    ExpireAt(nowMs);
    if (!m_waiting.empty() && (to != m_server || m_waiting.size() == kMaxWaiting)) {
        // The login has moved, and the old server's replies are no longer awaited; or too many wait.
        Settle(ReportOutcome::Lost);
    }
    if (parts < 1) {
        return 0;
    }
    m_server = to;
    m_parts += parts;
    const ReportTicket ticket = isWatched ? ++m_lastTicket : 0;
    m_waiting.push_back({ticket, nowMs});
    return ticket;
}

bool ReportLedger::OnReply(publiclib::Endpoint from, bool isOk, uint64_t nowMs) {
    ExpireAt(nowMs);
    if (m_waiting.empty() || from != m_server) {
        return false;
    }
    ++m_answered;
    m_isRefused = m_isRefused || !isOk;
    if (m_answered == m_parts) {
        Settle(m_isRefused ? ReportOutcome::Refused : ReportOutcome::Acknowledged);
    }
    return true;
}

ReportOutcome ReportLedger::TakeOutcome(ReportTicket ticket, uint64_t nowMs) {
    ExpireAt(nowMs);
    if (const auto found = m_outcomes.find(ticket); found != m_outcomes.end()) {
        const ReportOutcome outcome = found->second;
        m_outcomes.erase(found);
        return outcome;
    }
    for (const Waiting& waiting : m_waiting) {
        if (waiting.ticket == ticket && ticket != 0) {
            return ReportOutcome::Awaited;
        }
    }
    return ReportOutcome::Lost;
}

void ReportLedger::ExpireAt(uint64_t nowMs) {
    if (!m_waiting.empty() && nowMs - m_waiting.front().sentAtMs > kReplyTimeoutMs) {
        Settle(ReportOutcome::Lost);
    }
}

void ReportLedger::Settle(ReportOutcome outcome) {
    for (const Waiting& waiting : m_waiting) {
        if (waiting.ticket != 0) {
            m_outcomes[waiting.ticket] = outcome;
        }
    }
    while (m_outcomes.size() > kMaxOutcomes) {
        m_outcomes.erase(m_outcomes.begin());
    }
    m_waiting.clear();
    m_parts = 0;
    m_answered = 0;
    m_isRefused = false;
}

}  // namespace vexp2p
