#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "publiclib/Event.h"
#include "publiclib/Mutex.h"

namespace publiclib {

// Says on standard error that an exception was stopped in `where`. Call it inside a catch block.
void ReportException(const char* where) noexcept;

// Runs `work` and lets no exception out, so that one failed step cannot end a thread or the host.
template <class Work>
void RunGuarded(const char* where, Work&& work) noexcept {
    try {
        work();
    } catch (...) {
        ReportException(where);
    }
}

// A restartable thread. Its body loops until IsStop() and pauses with Wait(), so that Stop and Join wake it at once.
// At most one run of the body exists at any time. Every operation may be called from any thread, the body's included.
class Thread {
public:
    enum class State { Exited = -1, New = 0, Running = 1 };

    // `name` is a literal of at most 15 characters; debuggers show it.
    Thread(const char* name, std::function<void()> body);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Clears the stop flag and sees to it that the body runs: anew if it has ended or is about to. Never waits for the
    // body. False when no thread could be created, or while another thread is in Join.
    bool Start();

    // Sets the stop flag and wakes the body; does not wait.
    void Stop();

    // Stop, then waits up to `ms` for the body to end. From the body itself it is only a Stop.
    void Join(uint32_t ms = kInfinite);

    bool Wait(uint32_t ms) { return m_wake.Wait(ms); }
    void Signal() { m_wake.Signal(); }

    bool IsStop() const { return m_stop; }
    bool IsRunning() const { return m_state == State::Running; }
    State GetState() const { return m_state; }

    // Whether the caller is the body.
    bool IsCurrent() const;

private:
    void AskToStop() REQUIRES(m_mutex);
    void Run();

    const char* const m_name;
    const std::function<void()> m_body;
    Event m_wake;
    std::atomic<bool> m_stop = false;
    std::atomic<State> m_state = State::New;

    LeafMutex m_mutex;  // guards the members below and every change of the two above; it takes only m_wake's lock
    std::condition_variable_any m_ended;
    std::thread m_thread GUARDED_BY(m_mutex);
    bool m_runAgain GUARDED_BY(m_mutex) = false;
    int m_joiners GUARDED_BY(m_mutex) = 0;
};

// A thread whose body is a member function of its owner. Declare it after the members that the body uses.
template <class T>
class ThreadT : public Thread {
public:
    ThreadT(const char* name, T* owner, void (T::*body)()) : Thread(name, [owner, body] { (owner->*body)(); }) {}
};

}  // namespace publiclib
