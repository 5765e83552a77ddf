#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "publiclib/TimerThread.h"
#include "publiclib/squeue.h"

namespace publiclib {

// A periodic tick and a queue of posted calls, both run by the timer thread with the timer lock held. A timer is
// registered for its whole life; it ticks only while active, and runs its events whether active or not.
//
// The destructor waits for a running pass and drops the queued events. An owner that may be destroyed while the timer
// thread runs must hold the timer lock for all of its destruction.
class TimerBase {
public:
    using EventMsg = std::function<void()>;

    // `tick` gets the number of earlier ticks since Start. Never waits for the timer lock.
    explicit TimerBase(std::function<void(int count)> tick);
    ~TimerBase();
    TimerBase(const TimerBase&) = delete;
    TimerBase& operator=(const TimerBase&) = delete;

    // Makes the timer active with its count at 0; the first tick is due `intervalMs` from now, each later one that
    // long after the last was due. An interval of 0 is never due; a `maxCount` of 0 is no limit.
    // Takes the timer lock.
    void Start(int intervalMs, int maxCount = 0);

    // Takes the timer lock, so no tick runs or starts once SetActive(false) has returned.
    void SetActive(bool active);
    bool IsActive() const { return m_active; }

    // Queues a call and wakes the timer thread; calls run in posting order. Any thread; takes leaf locks only.
    // The call must own its data.
    void AddEvent(EventMsg event);
    void ClearEvent() { m_events.clear(); }

    // For callers that post on behalf of strangers and must bound the backlog.
    size_t GetEventCount() const { return m_events.size(); }

private:
    friend class TimerThread;

    bool IsTimeout(uint64_t now) const REQUIRES(TimerLock());
    // After a tick of the pass that began at `now`.
    void Rearm(uint64_t now) REQUIRES(TimerLock());

    const std::function<void(int)> m_tick;
    squeue<EventMsg> m_events;
    std::atomic<bool> m_active = false;

    int m_intervalMs GUARDED_BY(TimerLock()) = 0;
    int m_maxCount GUARDED_BY(TimerLock()) = 0;
    int m_count GUARDED_BY(TimerLock()) = 0;
    uint64_t m_lastTick GUARDED_BY(TimerLock());  // when the last tick was due
};

// A timer whose tick is a member function of its owner.
template <class T>
class TimerT : public TimerBase {
public:
    TimerT(T* owner, void (T::*tick)(int count)) : TimerBase([owner, tick](int count) { (owner->*tick)(count); }) {}
};

}  // namespace publiclib
