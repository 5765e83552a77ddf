#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "publiclib/Socket.h"

namespace vexp2p {

// Decides which relay requests this engine answers. A relay makes us send hellos to whatever address it names, so a
// requester is answered once in kRepeatMs, and all requesters together at most kMaxPerSecond times a second: a flood
// of them, forged or not, puts no more than a few hellos on anyone. A punch that is retried after PunchTimeout finds
// the repeat time over by its second retry. Plain value; `now` is uptime in ms.
class RelayLimiter {
public:
    static constexpr int64_t kRepeatMs = 3000;
    static constexpr int kMaxPerSecond = 4;

    // Whether to answer a relay request for `requester` now. One that is answered is remembered.
    bool Admit(publiclib::Endpoint requester, uint64_t now);

private:
    // Those answered in the last kRepeatMs, the oldest first; the rate keeps it short.
    std::deque<std::pair<uint64_t, publiclib::Endpoint>> m_answered;
};

}  // namespace vexp2p
