#include "publiclib/TimerThread.h"

#include <algorithm>

#include "publiclib/Tick.h"
#include "publiclib/Timer.h"

namespace publiclib {
namespace {

constexpr uint32_t kPassIntervalMs = 100;

// A queue that other threads keep filling must not hold up the ticks, the other timers, or a Join.
constexpr int kMaxEventsPerPass = 4096;

}  // namespace

void TimerThread::RunOnce() {
    const Locker lock(m_lock);
    AdoptNewTimers();
    for (size_t slot = 0; slot < m_timers.size(); ++slot) {
        HandleEvents(slot);
    }
    HandleTimer();
}

void TimerThread::AddTimer(TimerBase* timer) {
    {
        const LeafLocker lock(m_newTimersMutex);
        m_newTimers.push_back(timer);
    }
    Wake();
}

void TimerThread::DelTimer(TimerBase* timer) {
    const Locker lock(m_lock);
    std::replace(m_timers.begin(), m_timers.end(), timer, static_cast<TimerBase*>(nullptr));
    const LeafLocker newTimersLock(m_newTimersMutex);
    std::erase(m_newTimers, timer);
}

void TimerThread::Wake() {
    if (!m_wakePending.exchange(true)) {
        m_thread.Signal();
    }
}

void TimerThread::TimerProc() {
    while (!m_thread.IsStop()) {
        m_wakePending = false;
        RunGuarded("timer pass", [this] { RunOnce(); });
        m_thread.Wait(m_hasTimers ? kPassIntervalMs : kInfinite);
    }
}

void TimerThread::AdoptNewTimers() {
    std::erase(m_timers, nullptr);
    const LeafLocker lock(m_newTimersMutex);
    m_timers.insert(m_timers.end(), m_newTimers.begin(), m_newTimers.end());
    m_newTimers.clear();
    m_hasTimers = !m_timers.empty();
}

void TimerThread::HandleEvents(size_t slot) {
    for (int handled = 0; handled < kMaxEventsPerPass; ++handled) {
        // The last handler may have destroyed its own timer.
        const auto event = m_timers[slot] != nullptr ? m_timers[slot]->m_events.pop_front() : std::nullopt;
        if (!event) {
            return;
        }
        RunGuarded("timer event", *event);
    }
    Wake();
}

void TimerThread::HandleTimer() {
    // The timers' own fields are guarded by the singleton's lock, and only the singleton has timers.
    TimerLock().AssertHeld();
    const uint64_t now = Tick::GetUpTimeMS();
    for (TimerBase* const& timer : m_timers) {
        if (timer == nullptr || !timer->IsActive() || !timer->IsTimeout(now)) {
            continue;
        }
        const uint64_t lastTick = timer->m_lastTick;
        RunGuarded("timer tick", [timer, count = timer->m_count++] { timer->m_tick(count); });
        // Unless the tick has destroyed or restarted its timer.
        if (timer != nullptr && timer->m_lastTick == lastTick) {
            timer->Rearm(now);
        }
    }
}

}  // namespace publiclib
