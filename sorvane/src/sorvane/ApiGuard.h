// The door of every export: takes the API lock, tests that the engine runs, and lets no exception out.
#pragma once

#include "Task/TaskManager.h"
#include "publiclib/Thread.h"
#include "sorvane/Engine.h"

namespace vexp2p {

// What an export must have before it does its work.
enum class Needs { Nothing, Lock, Engine, LockAndEngine };

inline Engine& TheEngine() {
    return *publiclib::GetInstance<Engine>();
}

inline TaskManager& Tasks() {
    return *publiclib::GetInstance<TaskManager>();
}

template <class Work>
void Guarded(Needs needs, Work&& work) noexcept {
    publiclib::RunGuarded("an exported function", [&] {
        publiclib::UniqueLocker lock(TheEngine().GetLock(), std::defer_lock);
        if (needs == Needs::Lock || needs == Needs::LockAndEngine) {
            lock.lock();
        }
        if (needs == Needs::Nothing || needs == Needs::Lock || TheEngine().IsInitialised()) {
            work();
        }
    });
}

// Answers `otherwise` when `work` did not run, or threw.
template <class Result, class Work>
Result Guarded(Needs needs, Result otherwise, Work&& work) noexcept {
    Guarded(needs, [&] { otherwise = static_cast<Result>(work()); });
    return otherwise;
}

// The usual case.
template <class Work>
void WithEngine(Work&& work) noexcept {
    Guarded(Needs::LockAndEngine, work);
}
template <class Work>
int WithEngine(int otherwise, Work&& work) noexcept {
    return Guarded(Needs::LockAndEngine, otherwise, work);
}

}  // namespace vexp2p
