#pragma once

#include <atomic>

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"

namespace vexp2p {

// Starts and stops the engine's threads and services (a GetInstance singleton). The API lock, the first in the lock
// order, keeps the exports from running into that and into each other.
class Engine {
public:
    publiclib::Mutex& GetLock() { return m_apiLock; }

    // Without the API lock the answer may be out of date at once. The task manager outlives an Uninit and has a lock of
    // its own, so it may be asked all the same.
    bool IsInitialised() const { return m_isInitialised; }

    // Both need the API lock, and do nothing when the engine is in that state already.
    void Init(const char* userJson);
    void Uninit();

    // Any thread, without the API lock.
    void SetAppState(int state);

private:
    void SetInitialised(bool isInitialised);

    publiclib::Mutex m_apiLock;
    std::atomic<bool> m_isInitialised = false;

    // Held while the flag or the application state changes, so that a return to the foreground cannot start a thread
    // that Uninit has just ended. Taken after the API lock and before the task manager's, so it is no leaf.
    publiclib::Mutex m_stateMutex;
};

}  // namespace vexp2p
