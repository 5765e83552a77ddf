#pragma once

#include <atomic>
#include <cstdint>

#include "publiclib/Tick.h"

namespace vexp2p {

// What the application has told us about its player, and the figures that follow from it. Any thread.
class PlayerStats {
public:
    // A run of the task begins.
    void Restart();
    int SecondsSinceStart() const;

    // True when a playing player has run dry.
    bool SetPlayerState(int state);
    // Milliseconds from the start to the first picture; 0 until then.
    int LoadingElapse() const { return m_loadingElapse; }
    int BufferingTimes() const { return m_bufferingTimes; }

    // Seconds in the player's own buffer. What is negative, or no number, counts as 0.
    void SetRemainTime(float seconds);
    float RemainTime() const { return m_remainTime; }

private:
    std::atomic<uint64_t> m_startTime = publiclib::Tick::GetUpTimeMS();
    std::atomic<int> m_state = 0;
    std::atomic<int> m_loadingElapse = 0;
    std::atomic<int> m_bufferingTimes = 0;
    std::atomic<float> m_remainTime = 0;
};

}  // namespace vexp2p
