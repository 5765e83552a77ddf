#pragma once

#include <mutex>

namespace vexp2p {

// A function of the application with its opaque parameter; the two always change together. Any thread.
template <class Func>
class HostCallback {
public:
    // A null function switches the callback off.
    void Set(Func func, void* param) {
        const std::lock_guard lock(m_mutex);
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
    struct Target {
        Func func = nullptr;
        void* param = nullptr;
    };

    Target Load() const {
        const std::lock_guard lock(m_mutex);
        return m_target;
    }

    mutable std::mutex m_mutex;
    Target m_target;
};

}  // namespace vexp2p
