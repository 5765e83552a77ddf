#pragma once

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"

namespace vexp2p {

// A function of the application with its opaque parameter; the two always change together. Any thread.
template <class Func>
class HostCallback {
public:
    // A null function switches the callback off.
    void Set(Func func, void* param) {
        const publiclib::LeafLocker lock(TargetLock());
        m_target = {func, param};
    }

    bool IsSet() const { return Load().func != nullptr; }

    // Calls func(param, arguments...) when one is set, without holding the lock.
    template <class... Arguments>
    void operator()(Arguments... arguments) const {
        if (const Target target = Load(); target.func != nullptr) {
            target.func(target.param, arguments...);
        }
    }

private:
    // A leaf. Not a member, which would give the static callbacks a destructor on Android.
    struct TargetMutex : publiclib::LeafMutex {};
    static publiclib::LeafMutex& TargetLock() { return *publiclib::GetInstance<TargetMutex>(); }

    struct Target {
        Func func = nullptr;
        void* param = nullptr;
    };

    Target Load() const {
        const publiclib::LeafLocker lock(TargetLock());
        return m_target;
    }

    Target m_target GUARDED_BY(TargetLock());
};

}  // namespace vexp2p
