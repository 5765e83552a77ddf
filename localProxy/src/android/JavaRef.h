#pragma once

#include <jni.h>

#include <utility>

#include "publiclib/Mutex.h"

namespace duzi {

// A local reference that is deleted at the end of its scope. Our own threads never return to Java, so nothing else
// would ever free it.
template <class T = jobject>
class LocalRef {
public:
    LocalRef() = default;
    LocalRef(JNIEnv* env, jobject object) : m_env(env), m_object(static_cast<T>(object)) {}
    template <class Derived>
    LocalRef(LocalRef<Derived>&& other) noexcept : m_env(other.Env()), m_object(other.Release()) {}
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    ~LocalRef() {
        if (m_object != nullptr) {
            m_env->DeleteLocalRef(m_object);
        }
    }

    JNIEnv* Env() const { return m_env; }
    T Get() const { return m_object; }
    T Release() { return std::exchange(m_object, nullptr); }
    explicit operator bool() const { return m_object != nullptr; }

private:
    JNIEnv* m_env = nullptr;
    T m_object = nullptr;
};

// A global reference that one thread may replace while others use it: each user works on a local reference of its own,
// so the lock, which guards the global one, is never held while Java code runs.
class GlobalRef {
public:
    void Set(JNIEnv* env, jobject object) {
        const publiclib::LeafLocker locker(m_mutex);
        if (m_object != nullptr) {
            env->DeleteGlobalRef(m_object);
        }
        m_object = object != nullptr ? env->NewGlobalRef(object) : nullptr;
    }

    LocalRef<> Get(JNIEnv* env) {
        const publiclib::LeafLocker locker(m_mutex);
        return {env, m_object != nullptr ? env->NewLocalRef(m_object) : nullptr};
    }

private:
    publiclib::LeafMutex m_mutex;
    jobject m_object GUARDED_BY(m_mutex) = nullptr;
};

}  // namespace duzi
