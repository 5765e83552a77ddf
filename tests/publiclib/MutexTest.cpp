#include <gtest/gtest.h>

#include <mutex>
#include <thread>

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

}  // namespace
}  // namespace publiclib
