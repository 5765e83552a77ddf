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

}  // namespace vexp2p
