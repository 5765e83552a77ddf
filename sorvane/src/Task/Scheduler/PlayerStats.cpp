/*
 * Derives loading time and stalls from the player states that the application reports, using
 * atomics in place of a lock.
 */
#include "Task/Scheduler/PlayerStats.h"

#include <algorithm>

#include "Cache/M3U8.h"
#include "Utils/Logger.h"
#include "publiclib/Numbers.h"
#include "sorvane.h"

namespace vexp2p {

void PlayerStats::Restart() {
    m_startTime = publiclib::Tick::GetUpTimeMS();
    m_remainTime = 0;
}

int PlayerStats::SecondsSinceStart() const {
    return publiclib::Tick::ElapsedMS(m_startTime) / publiclib::kMsPerSecond;
}

bool PlayerStats::SetPlayerState(int state) {
    // The exchange swaps and reads in one step, so of two threads reporting the same stall only
    // one counts it. Buffering before the first play is no stall.
    const bool wasPlaying = m_state.exchange(state) == VEXP2P_PLAYER_PLAYING;
    if (state == VEXP2P_PLAYER_PLAYING && !wasPlaying) {
        if (m_loadingElapse == 0) {
            m_loadingElapse = publiclib::Tick::ElapsedMS(m_startTime);
        }
        LOG_INFO("Player is playing, loading elapse: %d ms", LoadingElapse());
    } else if (state == VEXP2P_PLAYER_BUFFERING && wasPlaying) {
        ++m_bufferingTimes;
        LOG_WARN("Player is buffering !!! times: %d", BufferingTimes());
        return true;
    }
    return false;
}

void PlayerStats::SetRemainTime(float seconds) {
    // A NaN fails the comparison and so becomes 0.
    m_remainTime = seconds > 0 ? std::min(seconds, kMaxSeconds) : 0;
}

}  // namespace vexp2p
