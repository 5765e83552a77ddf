#include "publiclib/Timer.h"

#include "publiclib/Tick.h"

namespace publiclib {

TimerBase::TimerBase(std::function<void(int)> tick) : m_tick(std::move(tick)), m_lastTick(Tick::GetUpTimeMS()) {
    GetInstance<TimerThread>()->AddTimer(this);
}

TimerBase::~TimerBase() {
    GetInstance<TimerThread>()->DelTimer(this);
}

void TimerBase::Start(int intervalMs, int maxCount) {
    const Locker lock(TimerLock());
    m_intervalMs = intervalMs;
    m_maxCount = maxCount;
    m_count = 0;
    m_lastTick = Tick::GetUpTimeMS();
    m_active = true;
}

void TimerBase::SetActive(bool active) {
    const Locker lock(TimerLock());
    m_active = active;
}

void TimerBase::AddEvent(EventMsg event) {
    if (event) {
        m_events.push_back(std::move(event));
        GetInstance<TimerThread>()->Wake();
    }
}

// From when the tick was due, so that neither the wait between passes nor the tick's own run stretches the period.
// A timer that has fallen a whole period behind, as while the thread was stopped, starts afresh: what it missed is
// not made up for in a burst.
void TimerBase::Rearm(uint64_t now) {
    m_lastTick += m_intervalMs;
    if (static_cast<int64_t>(now - m_lastTick) >= m_intervalMs) {
        m_lastTick = now;
    }
}

bool TimerBase::IsTimeout(uint64_t now) const {
    const bool exhausted = m_maxCount != 0 && m_count >= m_maxCount;
    return m_intervalMs != 0 && !exhausted && static_cast<int64_t>(now - m_lastTick) >= m_intervalMs;
}

}  // namespace publiclib
