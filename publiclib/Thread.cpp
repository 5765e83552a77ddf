/*
 * Runs a body on a std::thread that can be started again after it ends. Start, Stop, Join and the
 * end of Run settle their order through m_mutex, which is released while the body itself runs.
 * Stopping is a request: the flag is set first, then the wake-up is sent, so a woken body sees it.
 */
#include "publiclib/Thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace publiclib {
namespace {

thread_local const Thread* t_current = nullptr;

}  // namespace

void ReportException(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dravomix: exception in %s: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "dravomix: exception in %s\n", where);
    }
}

Thread::Thread(const char* name, std::function<void()> body) : m_name(name), m_body(std::move(body)) {}

Thread::~Thread() {
    Join();
}

bool Thread::Start() {
    const LeafLocker lock(m_mutex);
    // Clearing the stop flag now could leave the joiner waiting for a body that goes on.
    if (m_joiners > 0) {
        return false;
    }
    if (m_state == State::Running) {
        // A stopped body may have left its loop already; Run then enters it again.
        m_runAgain = m_stop.exchange(false) || m_runAgain;
        return true;
    }
    // Assigning to a std::thread that is still joinable would end the process.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    while (m_wake.Wait(0)) {
        // A wake-up meant for the last run must not cut the new one's first wait short.
    }
    m_stop = false;
    try {
        m_thread = std::thread(&Thread::Run, this);
    } catch (const std::exception&) {
        return false;
    }
    m_state = State::Running;
    return true;
}

void Thread::Stop() {
    const LeafLocker lock(m_mutex);
    AskToStop();
}

void Thread::Join(uint32_t ms) {
    LeafLocker lock(m_mutex);
    AskToStop();
    if (IsCurrent()) {
        return;
    }
    ++m_joiners;
    // After a time-out the thread stays joinable for a later Join or Start. Of several joiners,
    // the first to get the lock joins it.
    if (WaitFor(m_ended, lock, ms, [this] { return m_state != State::Running; }) && m_thread.joinable()) {
        m_thread.join();
    }
    --m_joiners;
}

bool Thread::IsCurrent() const {
    return t_current == this;
}

void Thread::AskToStop() {
    m_runAgain = false;
    m_stop = true;
    m_wake.Signal();
}

void Thread::Run() {
    t_current = this;
    pthread_setname_np(pthread_self(), m_name);
    LeafLocker lock(m_mutex);
    do {
        m_runAgain = false;
        lock.unlock();
        RunGuarded(m_name, m_body);
        lock.lock();
    } while (m_runAgain);
    // Set under the same lock hold as the last look at m_runAgain, so a Start comes either before
    // it and gets another round, or after it and makes a new thread.
    m_state = State::Exited;
    m_ended.notify_all();
}

}  // namespace publiclib
