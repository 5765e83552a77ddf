#pragma once

#include <atomic>
#include <vector>

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Thread.h"

namespace publiclib {

class TimerBase;

// The one thread that runs every timer's events and ticks (a GetInstance singleton). It holds the timer lock for a
// whole pass, so "timer thread only" state may also be touched by whoever holds that lock.
class TimerThread {
public:
    // None of the three takes the timer lock; see Thread. While stopped, events queue up and nothing ticks.
    bool Start() { return m_thread.Start(); }
    void Stop() { m_thread.Stop(); }
    void Join() { m_thread.Join(); }

    Mutex& GetLock() { return m_lock; }

    // One pass on the calling thread: every timer's events in registration order, then every tick that is due.
    // Handlers may create and destroy timers. A test that moves the clock calls this instead of Start.
    void RunOnce();

private:
    friend class TimerBase;

    void AddTimer(TimerBase* timer);
    void DelTimer(TimerBase* timer);
    void Wake();

    void TimerProc();
    void AdoptNewTimers() REQUIRES(m_lock);
    void HandleEvents(size_t slot) REQUIRES(m_lock);
    void HandleTimer() REQUIRES(m_lock);

    Mutex m_lock;
    std::vector<TimerBase*> m_timers GUARDED_BY(m_lock);  // a removed timer leaves a null until the next pass

    LeafMutex m_newTimersMutex;  // a leaf, so that creating a timer never waits for a pass
    std::vector<TimerBase*> m_newTimers GUARDED_BY(m_newTimersMutex);

    std::atomic<bool> m_wakePending = false;
    std::atomic<bool> m_hasTimers = false;
    ThreadT<TimerThread> m_thread{"dvx-timer", this, &TimerThread::TimerProc};
};

inline Mutex& TimerLock() {
    return GetInstance<TimerThread>()->GetLock();
}

}  // namespace publiclib
