#include "localProxy/src/android/JNIHelper.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "localProxy/src/android/AndroidLog.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Singleton.h"

namespace duzi {
namespace {

using localproxy::kLogTag;

#ifdef __ANDROID__
using AttachResult = JNIEnv**;
#else
using AttachResult = void**;
#endif

constinit std::atomic<JavaVM*> g_pJVM = nullptr;

// The loader of the application's classes.
class cJavaClassLoader {
public:
    bool Init(JNIEnv* env) {
        jmethodID getClassLoader = piFindMethod(env, piFindClassForSystemClass(env, "java/lang/Class"),
                                                "getClassLoader", "()Ljava/lang/ClassLoader;");
        // While the library is being loaded, the plain lookup sees the application's classes too.
        const LocalRef<jclass> applicationClass = piFindClassForSystemClass(env, "pi/IRefObject");
        if (getClassLoader == nullptr || !applicationClass) {
            return false;
        }
        const LocalRef<> loader(env, env->CallObjectMethod(applicationClass.Get(), getClassLoader));
        if (piClearException(env) || !loader) {
            return false;
        }
        m_loader.Set(env, loader.Get());
        return true;
    }

    void Release(JNIEnv* env) { m_loader.Set(env, nullptr); }

    LocalRef<jclass> FindClass(JNIEnv* env, std::string name) {
        const LocalRef<> loader = m_loader.Get(env);
        piAssert(loader, {});
        jmethodID loadClass = piFindMethod(env, piFindClassForSystemClass(env, "java/lang/ClassLoader"), "loadClass",
                                           "(Ljava/lang/String;)Ljava/lang/Class;");
        std::replace(name.begin(), name.end(), '/', '.');
        const LocalRef<jstring> javaName(env, env->NewStringUTF(name.c_str()));
        if (piClearException(env) || loadClass == nullptr) {
            return {};
        }
        jobject type = env->CallObjectMethod(loader.Get(), loadClass, javaName.Get());
        return {env, piClearException(env) ? nullptr : type};
    }

private:
    GlobalRef m_loader;
};

void _detachCurrentThread(void* /*env*/) {
    if (JavaVM* vm = g_pJVM) {
        AndroidLog(Priority::Info, kLogTag, "_detachCurrentThread");
        vm->DetachCurrentThread();
    }
}

// Holds a value for exactly those threads that we attached.
std::optional<pthread_key_t> AttachedKey() {
    static const std::optional<pthread_key_t> key = [] {
        pthread_key_t created{};
        return pthread_key_create(&created, _detachCurrentThread) == 0 ? std::optional(created) : std::nullopt;
    }();
    return key;
}

JNIEnv* Attach(JavaVM* vm) {
    const auto key = AttachedKey();
    JNIEnv* env = nullptr;
    // As a daemon, or an application that ends without deinit would wait for our threads for ever.
    if (!key || vm->AttachCurrentThreadAsDaemon(reinterpret_cast<AttachResult>(&env), nullptr) != JNI_OK) {
        AndroidLog(Priority::Error, kLogTag, "Failed to get the environment using AttachCurrentThread()");
        return nullptr;
    }
    pthread_setspecific(*key, env);
    return env;
}

}  // namespace

bool piInitJNI(JavaVM* vm) {
    g_pJVM = vm;
    JNIEnv* pEnv = piAttachJVM();
    if (pEnv == nullptr) {
        LogFailedAssertion("pEnv != NULL", __FILE__, __LINE__);
        return true;  // JNI_OnLoad says why, and refuses the library
    }
    return publiclib::GetInstance<cJavaClassLoader>()->Init(pEnv);
}

void piDeinitJNI() {
    if (JNIEnv* env = piAttachJVM()) {
        publiclib::GetInstance<cJavaClassLoader>()->Release(env);
    }
    g_pJVM = nullptr;
}

JNIEnv* piAttachJVM() {
    JavaVM* vm = g_pJVM;
    if (vm == nullptr) {
        LogFailedAssertion("g_pJVM != NULL", __FILE__, __LINE__);
        return nullptr;
    }

    // Asked every time: whoever attached a thread that is not ours may also have detached it.
    JNIEnv* env = nullptr;
    const jint result = vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
    if (result == JNI_OK) {
        return env;
    }
    if (result == JNI_EDETACHED) {
        return Attach(vm);
    }
    if (result == JNI_EVERSION) {
        AndroidLog(Priority::Error, kLogTag, "JNI interface version 1.4 not supported");
    }
    AndroidLog(Priority::Error, kLogTag, "Failed to get the environment using GetEnv()");
    return nullptr;
}

bool piClearException(JNIEnv* env) {
    if (!env->ExceptionCheck()) {
        return false;
    }
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

LocalRef<jclass> piFindClass(JNIEnv* env, const char* name) {
    piAssert(env != nullptr && name != nullptr, {});
    return publiclib::GetInstance<cJavaClassLoader>()->FindClass(env, name);
}

LocalRef<jclass> piFindClassForSystemClass(JNIEnv* env, const char* name) {
    piAssert(env != nullptr && name != nullptr, {});
    jclass type = env->FindClass(name);
    piClearException(env);
    return {env, type};
}

jmethodID piFindMethod(JNIEnv* env, const LocalRef<jclass>& type, const char* name, const char* signature) {
    if (!type) {
        return nullptr;
    }
    jmethodID method = env->GetMethodID(type.Get(), name, signature);
    piClearException(env);
    return method;
}

}  // namespace duzi
