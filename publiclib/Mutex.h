#pragma once

#include <mutex>

#ifndef NDEBUG
#include <atomic>
#include <cassert>
#include <thread>
#endif

#include "publiclib/ThreadAnnotations.h"

namespace publiclib {

// A recursive mutex that the compiler knows as a lock: the thread that holds it may take it again. Lockable, so that
// std::unique_lock takes it too, though only Locker, UniqueLocker and TryLocker tell the compiler that it is held.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() {
        m_mutex.lock();
        NoteLocked();
    }

    void unlock() RELEASE() {
        NoteUnlocking();
        m_mutex.unlock();
    }

    bool try_lock() TRY_ACQUIRE(true) {
        if (!m_mutex.try_lock()) {
            return false;
        }
        NoteLocked();
        return true;
    }

    // Stops the process when the calling thread does not hold the lock, in builds without NDEBUG. For the rules that
    // no annotation can state; the compiler takes the lock as held after it.
#ifdef NDEBUG
    void AssertHeld() const ASSERT_CAPABILITY(this) {}
#else
    void AssertHeld() const ASSERT_CAPABILITY(this) {
        assert(m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id() && "lock not held by this thread");
    }
#endif

private:
#ifdef NDEBUG
    void NoteLocked() {}
    void NoteUnlocking() {}
#else
    // Only the holder writes either, and a thread that compares the owner with itself sees its own last write.
    void NoteLocked() {
        if (m_depth++ == 0) {
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
    }
    void NoteUnlocking() {
        if (--m_depth == 0) {
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
        }
    }

    std::atomic<std::thread::id> m_owner;
    int m_depth = 0;
#endif

    std::recursive_mutex m_mutex;
};

// A plain mutex that the compiler knows as a lock, for a lock that its holder never takes again: taking it twice from
// one thread stops the process in builds without NDEBUG, where it would otherwise hang. Its holder takes none of the
// engine's ordered locks, at most another leaf that says so, so leaves come last in the lock order. A
// std::condition_variable_any waits on it through a LeafLocker.
class CAPABILITY("mutex") LeafMutex {
public:
    LeafMutex() = default;
    LeafMutex(const LeafMutex&) = delete;
    LeafMutex& operator=(const LeafMutex&) = delete;

    void lock() ACQUIRE() {
        AssertNotHeld();
        m_mutex.lock();
        NoteLocked();
    }

    void unlock() RELEASE() {
        NoteUnlocking();
        m_mutex.unlock();
    }

    bool try_lock() TRY_ACQUIRE(true) {
        AssertNotHeld();
        if (!m_mutex.try_lock()) {
            return false;
        }
        NoteLocked();
        return true;
    }

    // As Mutex::AssertHeld.
#ifdef NDEBUG
    void AssertHeld() const ASSERT_CAPABILITY(this) {}
#else
    void AssertHeld() const ASSERT_CAPABILITY(this) {
        assert(m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id() && "lock not held by this thread");
    }
#endif

private:
#ifdef NDEBUG
    void AssertNotHeld() const {}
    void NoteLocked() {}
    void NoteUnlocking() {}
#else
    // A thread that compares the owner with itself sees its own last write.
    void AssertNotHeld() const {
        assert(m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id() && "leaf lock taken twice");
    }
    void NoteLocked() {
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void NoteUnlocking() {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
    }

    std::atomic<std::thread::id> m_owner;
#endif

    std::mutex m_mutex;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY Locker {
public:
    explicit Locker(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Locker() RELEASE() { m_mutex.unlock(); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    Mutex& m_mutex;
};

// Takes the mutex only if that needs no waiting. Test the object once, right after making it: the compiler learns
// from that test whether the lock is held.
class SCOPED_CAPABILITY TryLocker {
public:
    // Declared as not taking the lock: clang cannot tie the outcome of a constructor to a later test.
    explicit TryLocker(Mutex& mutex) EXCLUDES(mutex) : m_mutex(mutex), m_held(mutex.try_lock()) {}
    ~TryLocker() RELEASE() {
        if (m_held) {
            m_mutex.unlock();
        }
    }
    TryLocker(const TryLocker&) = delete;
    TryLocker& operator=(const TryLocker&) = delete;

    explicit operator bool() const TRY_ACQUIRE(true) { return m_held; }

private:
    Mutex& m_mutex;
    const bool m_held;
};

// Holds a lock for its scope, and may let go of it for a while: unlock() and lock() release and take it again, which
// is also how a std::condition_variable_any waits on a LeafMutex. Made with std::defer_lock it starts without the
// lock. What std::unique_lock does, said so that the compiler follows it.
template <class Lock>
class SCOPED_CAPABILITY BasicUniqueLocker {
public:
    explicit BasicUniqueLocker(Lock& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    BasicUniqueLocker(Lock& mutex, std::defer_lock_t) EXCLUDES(mutex) : m_mutex(mutex), m_held(false) {}
    ~BasicUniqueLocker() RELEASE() {
        if (m_held) {
            m_mutex.unlock();
        }
    }
    BasicUniqueLocker(const BasicUniqueLocker&) = delete;
    BasicUniqueLocker& operator=(const BasicUniqueLocker&) = delete;

    void lock() ACQUIRE() {
        m_mutex.lock();
        m_held = true;
    }

    void unlock() RELEASE() {
        m_held = false;
        m_mutex.unlock();
    }

private:
    Lock& m_mutex;
    bool m_held = true;
};

using UniqueLocker = BasicUniqueLocker<Mutex>;
using LeafLocker = BasicUniqueLocker<LeafMutex>;

}  // namespace publiclib
