#include "Task/Scheduler/TimeWindows.h"

#include <algorithm>
#include <numeric>

#include "Config/GlobalConfig.h"
#include "publiclib/Numbers.h"

namespace vexp2p {
namespace {

int64_t FastSpeed(int codeRate) {
    return int64_t{codeRate} * 2;
}

int Lowered(int time, const TimeWindows::Bound& bound) {
    return std::max(publiclib::Saturate(int64_t{time} - bound.step), bound.min);
}

}  // namespace

TimeWindows::Limits TimeWindows::Limits::Vod() {
    using C = GlobalConfig;
    return {{C::VodEmergencyTimeMax, C::VodEmergencyTimeMin, C::VodEmergencyTimeMax, C::VodEmergencyTimeDelta},
            {C::VodSafePlayTimeMax, C::VodSafePlayTimeMin, C::VodSafePlayTimeMax, C::VodSafePlayTimeDelta},
            C::VodHttpSpeedSafeTimes};
}

TimeWindows::Limits TimeWindows::Limits::Live() {
    using C = GlobalConfig;
    return {{C::EmergencyTime, C::EmergencyTimeMin, C::EmergencyTimeMax, C::EmergencyTimeDelta},
            {C::SafePlayTime, C::SafePlayTimeMin, C::SafePlayTimeMax, C::SafePlayTimeDelta},
            C::HttpSpeedSafeTimes};
}

TimeWindows::TimeWindows(Limits (*limits)())
    : m_limits(limits), m_emergencyTime(limits().emergency.start), m_safePlayTime(limits().safePlay.start) {}

// Samples not yet taken count as 0, so that one good second does not pass for five.
int TimeWindows::AverageP2PSpeed() const {
    return static_cast<int>(std::accumulate(m_dqLastP2PSpeed.begin(), m_dqLastP2PSpeed.end(), int64_t{0}) /
                            kP2PSamples);
}

void TimeWindows::Widen() {
    const Limits limits = m_limits();
    m_emergencyTime = limits.emergency.max;
    m_safePlayTime = limits.safePlay.max;
}

void TimeWindows::OnHttpFailed() {
    m_nHttpSpeedSafeCount = 0;
    Widen();
}

void TimeWindows::OnHttpComplete(int64_t bytes, int speed, int codeRate) {
    if (bytes < GlobalConfig::MinCalDownloadSize) {
        return;
    }
    m_nLastHttpSpeed = speed;
    if (speed > FastSpeed(codeRate)) {
        ++m_nHttpSpeedSafeCount;
    } else if (speed < codeRate) {
        m_nHttpSpeedSafeCount = 0;
    }
}

bool TimeWindows::AdjustEmergencyTime(int p2pSpeed, int codeRate) {
    const bool httpKeepsUp = m_nLastHttpSpeed >= codeRate;
    if (!httpKeepsUp) {
        OnHttpFailed();
    } else if (m_nLastHttpSpeed >= FastSpeed(codeRate) && m_nHttpSpeedSafeCount >= m_limits().fastDownloadsPerStep) {
        Shrink();
        m_nHttpSpeedSafeCount = 0;
    }
    if (IsSafeP2PSpeed(p2pSpeed, codeRate) && httpKeepsUp) {
        Shrink();
        return true;
    }
    return false;
}

void TimeWindows::Shrink() {
    const Limits limits = m_limits();
    m_emergencyTime = Lowered(m_emergencyTime, limits.emergency);
    m_safePlayTime = Lowered(m_safePlayTime, limits.safePlay);
}

bool TimeWindows::IsSafeP2PSpeed(int p2pSpeed, int codeRate) {
    if (m_dqLastP2PSpeed.size() == kP2PSamples) {
        m_dqLastP2PSpeed.pop_front();
    }
    m_dqLastP2PSpeed.push_back(p2pSpeed);
    return codeRate < AverageP2PSpeed();
}

}  // namespace vexp2p
