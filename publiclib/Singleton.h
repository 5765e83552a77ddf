#pragma once

namespace publiclib {

// The process-wide T, built at the first call. It is never destroyed: the host may exit while engine threads still
// use it.
template <class T>
T* GetInstance() {
    static T* const instance = new T();
    return instance;
}

}  // namespace publiclib
