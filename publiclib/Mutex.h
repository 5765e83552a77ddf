#pragma once

#include <mutex>

namespace publiclib {

// The thread that holds a Mutex may take it again.
using Mutex = std::recursive_mutex;
using Locker = std::lock_guard<Mutex>;

// Takes the mutex only if that needs no waiting; test the object to learn whether it did.
class TryLocker : public std::unique_lock<Mutex> {
public:
    explicit TryLocker(Mutex& mutex) : unique_lock(mutex, std::try_to_lock) {}
};

}  // namespace publiclib
