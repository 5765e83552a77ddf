/*
 * Works out from tick counts and uptimes when a login or heartbeat is overdue and how long to
 * pause before the next try; an empty sent time means that nothing is waiting.
 */
#include "Punch/LoginKeeper.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "publiclib/Numbers.h"

namespace vexp2p {
namespace {

int NonNegative(int64_t value) {
    return std::max(publiclib::Saturate(value), 0);
}

// A `since` later than `now` gives a negative difference and counts as age 0, not as a huge age.
int Age(uint64_t now, uint64_t since) {
    return NonNegative(static_cast<int64_t>(now - since));
}

}  // namespace

bool LoginKeeper::TakeLoginTimeout(uint64_t now, const LoginSettings& settings) {
    if (!m_loginSentAt || GetLoginElapse(now) <= settings.timeoutMs) {
        return false;
    }
    ForgetLogin();
    return true;
}

bool LoginKeeper::CountDown(const LoginSettings& settings) {
    if (m_nLoginInterval > 1) {
        --m_nLoginInterval;
        return false;
    }
    // The pause is reloaded before the attempt that is now due: with interval 5, maximum 60 and 3
    // tries it becomes 15 ticks, with 20 tries 60.
    m_nLoginInterval = std::min(NonNegative(int64_t{settings.interval} * std::max(m_tries, 1)), settings.maxInterval);
    return true;
}

LoginKeeper::HeartbeatStep LoginKeeper::CheckHeartbeat(int count, uint64_t now, const HeartbeatSettings& settings) {
    if (!m_heartbeatSentAt) {
        return IsEvery(count, settings.interval) ? HeartbeatStep::Send : HeartbeatStep::Wait;
    }
    if (Age(now, *m_heartbeatSentAt) <= settings.timeoutMs) {
        return HeartbeatStep::Wait;
    }
    // With maxMissed 3, three overdue checks ask for a resend and the fourth gives up.
    return ++m_missedHeartbeats > settings.maxMissed ? HeartbeatStep::GiveUp : HeartbeatStep::SendAgain;
}

void LoginKeeper::ForgetHeartbeats() {
    m_heartbeatSentAt.reset();
    m_missedHeartbeats = 0;
}

bool LoginKeeper::MayLoginAgain(uint64_t now, int64_t intervalMs) const {
    return !m_loginSentAt && (!m_lastLoginSentAt || Age(now, *m_lastLoginSentAt) >= intervalMs);
}

int LoginKeeper::GetLoginElapse(uint64_t now) const {
    return m_loginSentAt ? Age(now, *m_loginSentAt) : 0;
}

}  // namespace vexp2p
