#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "publiclib/Event.h"
#include "publiclib/Mutex.h"

namespace publiclib {
namespace {

// Whether another thread could take the lock right now.
bool FreeForOthers(Mutex& mutex) {
    bool free = false;
    std::thread([&] {
        if (const TryLocker lock(mutex); lock) {
            free = true;
        }
    }).join();
    return free;
}

TEST(TryLocker, TakesOnlyAFreeLockAndGivesItBack) {
    Mutex mutex;
    {
        const TryLocker lock(mutex);
        ASSERT_TRUE(lock);
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));

    {
        const Locker held(mutex);
        bool taken = true;
        std::thread([&] {
            const TryLocker lock(mutex);
            taken = static_cast<bool>(lock);
        }).join();
        EXPECT_FALSE(taken);
    }
    // A failed attempt leaves nothing to give back.
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(UniqueLocker, HoldsWhileItSaysSoAndGivesBackOnlyWhatItHolds) {
    Mutex mutex;
    {
        UniqueLocker lock(mutex);
        EXPECT_FALSE(FreeForOthers(mutex));
        lock.unlock();
        EXPECT_TRUE(FreeForOthers(mutex));
        lock.lock();
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
    {
        UniqueLocker lock(mutex, std::defer_lock);
        EXPECT_TRUE(FreeForOthers(mutex));
        lock.lock();
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));

    // Ended inside an outer hold, a locker that gave back what it no longer held would let others in. The outer hold
    // goes through std::lock_guard, since clang would take a second hold for a mistake.
    {
        const std::lock_guard outer(mutex);
        { const UniqueLocker deferred(mutex, std::defer_lock); }
        {
            UniqueLocker paused(mutex);
            paused.unlock();
        }
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(Mutex, AssertHeldPassesAtEveryDepthAndStopsOnceTheLockIsGone) {
#ifdef NDEBUG
    GTEST_SKIP() << "AssertHeld checks nothing with NDEBUG";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mutex mutex;
    {
        const Locker outer(mutex);
        {
            // Through std::lock_guard, since clang would take a second Locker for a mistake.
            const std::lock_guard inner(mutex);
            mutex.AssertHeld();
        }
        mutex.AssertHeld();
    }
    EXPECT_DEATH(mutex.AssertHeld(), "lock not held");

    // Held, but by someone else.
    const Locker held(mutex);
    EXPECT_DEATH(std::thread([&] { mutex.AssertHeld(); }).join(), "lock not held");
#endif
}

// Whether another thread could take the leaf lock right now.
bool FreeForOthers(LeafMutex& mutex) {
    bool free = false;
    std::thread([&] {
        if (mutex.try_lock()) {
            free = true;
            mutex.unlock();
        }
    }).join();
    return free;
}

TEST(LeafLocker, LetsOthersInWhilePausedOrWaitingAndGivesTheLockBackOnce) {
    LeafMutex mutex;
    {
        LeafLocker lock(mutex);
        EXPECT_FALSE(FreeForOthers(mutex));
        lock.unlock();
        ASSERT_TRUE(FreeForOthers(mutex));  // else the wait below would never end
        lock.lock();
        EXPECT_FALSE(FreeForOthers(mutex));

        std::condition_variable_any changed;
        bool done = false;
        std::thread other([&] {
            const LeafLocker otherLock(mutex);
            done = true;
            changed.notify_one();
        });
        constexpr uint32_t kPatienceMs = 10000;
        EXPECT_TRUE(WaitFor(changed, lock, kPatienceMs, [&] { return done; }));
        EXPECT_FALSE(FreeForOthers(mutex));
        other.join();
    }
    EXPECT_TRUE(FreeForOthers(mutex));

    {
        LeafLocker paused(mutex);
        paused.unlock();
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(LeafMutex, StopsWhenTakenTwiceOrAssertedWithoutIt) {
#ifdef NDEBUG
    GTEST_SKIP() << "the checks are off with NDEBUG";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LeafMutex mutex;
    {
        LeafLocker lock(mutex);
        mutex.AssertHeld();
        // lock() makes the same check; a try shows its absence as a plain failure and not as a hang. Through
        // std::unique_lock, since clang would take a second try for a mistake.
        EXPECT_DEATH(const std::unique_lock again(mutex, std::try_to_lock), "leaf lock taken twice");
        EXPECT_DEATH(std::thread([&] { mutex.AssertHeld(); }).join(), "lock not held");
        lock.unlock();
        EXPECT_DEATH(mutex.AssertHeld(), "lock not held");
        lock.lock();
    }
    EXPECT_DEATH(mutex.AssertHeld(), "lock not held");
#endif
}

}  // namespace
}  // namespace publiclib
