#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "publiclib/Socket.h"

namespace vexp2p {

// Names a report whose fate its maker wants to learn. 0 names none.
using ReportTicket = uint64_t;

enum class ReportOutcome : uint8_t {
    Awaited = 0,       // no word yet, and still time for it
    Acknowledged = 1,  // the tracker holds what the report said
    Refused = 2,       // the tracker refused it, or another report that awaited its word beside it
    Lost = 3,          // no word in time, or the ticket is not known
};

// Which resource reports await the tracker's word, and what became of them. A plain value on the caller's clock; the
// tracker client guards it.
//
// A reply carries only a result: it does not say which report it answers, and the reports of several tasks and the
// parts of a large one wait side by side. So the reports that await a word together stand or fall together: they are
// acknowledged once as many replies with result 0 have come as datagrams went out, and a refusal among them, or a
// time-out of the oldest, gives them all up. A reply counts only while a datagram waits for it, only from the address
// that the datagrams went to, and only once; the caller notes each datagram as it leaves, so that no reply received
// before counts for it. Giving up a report that the tracker did take costs one more report, never an unseen viewer.
class ReportLedger {
public:
    // As long as a login waits for its reply.
    static constexpr int kReplyTimeoutMs = 3000;
    // The outcomes kept until their makers take them; a ticket beyond that is taken as lost.
    static constexpr size_t kMaxOutcomes = 64;
    // Reports that await a word together; one more gives them all up. A host may report as fast as it likes.
    static constexpr size_t kMaxWaiting = 256;

    // `parts` datagrams of one report have just gone to `to`. With `isWatched`, answers the ticket under which
    // TakeOutcome tells what became of them; else 0.
    ReportTicket OnSent(publiclib::Endpoint to, int parts, bool isWatched, uint64_t nowMs);

    // A reply from `from`. False when no datagram waited for it there, and then it counts for nothing.
    [[nodiscard]] bool OnReply(publiclib::Endpoint from, bool isOk, uint64_t nowMs);

    // Awaited until the report's fate is known; then that fate, once.
    ReportOutcome TakeOutcome(ReportTicket ticket, uint64_t nowMs);

    int CountAwaited() const { return m_parts - m_answered; }

private:
    struct Waiting {
        ReportTicket ticket;  // 0 when nobody asks
        uint64_t sentAtMs;
    };

    void ExpireAt(uint64_t nowMs);
    void Settle(ReportOutcome outcome);

    publiclib::Endpoint m_server;                      // where the awaited datagrams went
    std::vector<Waiting> m_waiting;                    // oldest first
    int m_parts = 0;                                   // datagrams that went out for them
    int m_answered = 0;                                // replies taken for them
    bool m_isRefused = false;                          // one of those was a refusal
    std::map<ReportTicket, ReportOutcome> m_outcomes;  // settled, and not yet taken; the oldest tickets first
    ReportTicket m_lastTicket = 0;
};

}  // namespace vexp2p
