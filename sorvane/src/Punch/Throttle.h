#pragma once

#include <cstdint>
#include <optional>

namespace vexp2p {

// Lets a few events of one kind out in each interval and counts the others, so that no sender can make us log or
// report at its own pace: a line or a quality report that a server's datagram causes goes through one of these.
// Plain value; `now` is uptime in ms.
class Throttle {
public:
    static constexpr int kMaxPerInterval = 5;
    // An interval shorter than this (a setting of 0, say) counts as this long.
    static constexpr int64_t kMinIntervalMs = 1000;

    // Nothing when the event is to be held back. Otherwise how many were held back since the last one that went out,
    // for the caller to say with this one.
    std::optional<int> Pass(uint64_t now, int64_t intervalMs);

    // Those held back since the last one that went out.
    int GetHeldBack() const { return m_heldBack; }

private:
    std::optional<uint64_t> m_intervalStart;
    int m_passed = 0;    // in the interval that began at m_intervalStart
    int m_heldBack = 0;  // since the last that passed
};

// One event through `throttle` now, with ReportInterval as its interval: what `Pass` answers.
std::optional<int> PassThisReportInterval(Throttle& throttle);

// Logs "N more <what> suppressed" when `heldBack` says that some were held back before this one. Whether the event may
// go. Apart from the pass, so that a caller can let go of the lock around its throttle before it logs.
bool TellHeldBack(std::optional<int> heldBack, const char* what);

// Both of the above, for a caller whose throttle needs no lock of its own.
inline bool PassEachReportInterval(Throttle& throttle, const char* what) {
    return TellHeldBack(PassThisReportInterval(throttle), what);
}

}  // namespace vexp2p
