#include "localProxy/src/android/JavaCallbacks.h"

#include <atomic>
#include <cstdio>

#include "localProxy/src/android/AndroidLog.h"
#include "localProxy/src/android/JNIHelper.h"
#include "localProxy/src/android/JavaValues.h"
#include "localProxy/src/download_manager/CallerMessage.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Singleton.h"

namespace duzi {
namespace {

using download_manager::MessageArgument;

constexpr size_t kMaxPlaceLength = 127;

struct LogTarget {
    GlobalRef g_javaObj;
    std::atomic<jmethodID> s_method_printf = nullptr;
};

constinit thread_local int t_callbackDepth = 0;

LogTarget& Target() {
    return *publiclib::GetInstance<LogTarget>();
}

// Null also when other native code of the host has called the engine with an exception pending: Java must not be
// called then, and the exception is not ours to clear.
JNIEnv* CallableEnv() {
    JNIEnv* env = piAttachJVM();
    return env != nullptr && !env->ExceptionCheck() ? env : nullptr;
}

template <class Call>
void CallJava(JNIEnv* env, Call call) {
    ++t_callbackDepth;
    call();
    piClearException(env);
    --t_callbackDepth;
}

void PrintTag(const localproxy::LogLine& log) {
    JNIEnv* env = CallableEnv();
    if (env == nullptr) {
        return;
    }
    jmethodID method = Target().s_method_printf;
    const LocalRef<> facade = Target().g_javaObj.Get(env);
    if (method == nullptr || !facade) {
        AndroidLog(Priority::Info, kPlatformTag, "trevalis %s == null  %s, %s, %s, %s",
                   method == nullptr ? "s_method_printf" : "g_javaObj", log.file, log.message, log.tag, log.format);
        return;
    }

    char place[kMaxPlaceLength + 1];
    std::snprintf(place, sizeof place, "%s:%d", localproxy::LogHelper_GetBaseFileName(log.file), log.line);
    const LocalRef<jstring> fileAndLine = piCreateJavaString(env, place);
    const LocalRef<jstring> tag = piCreateJavaString(env, log.tag);
    const LocalRef<jstring> message = piCreateJavaString(env, log.message);
    if (fileAndLine && tag && message) {
        CallJava(env, [&] {
            env->CallVoidMethod(facade.Get(), method, fileAndLine.Get(), log.line, static_cast<jint>(log.level),
                                tag.Get(), message.Get());
        });
    }
}

LocalRef<> ToJava(JNIEnv* env, const MessageArgument& argument) {
    if (const int* number = std::get_if<int>(&argument)) {
        return piCreateJavaInteger(env, *number);
    }
    return piCStringToJavaByteArray(env, std::get<std::string_view>(argument));
}

void PushCallerMessage(download_manager::MessageCode code, const MessageArgument& first,
                       const MessageArgument& second) {
    JNIEnv* env = CallableEnv();
    if (env == nullptr) {
        return;
    }
    const int loggedFirst = std::holds_alternative<int>(first) ? std::get<int>(first) : 0;
    const LocalRef<jclass> facade = piFindClass(env, kFacadeClass);
    if (!facade) {
        PROXY_LOG_INFO("Java class com.velmora.dravomix.DownloadFacade not found. arg1:%d", loggedFirst);
        return;
    }
    jmethodID method = env->GetStaticMethodID(
        facade.Get(), "pushCallerMessage",
        "(ILjava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)V");
    if (piClearException(env) || method == nullptr) {
        PROXY_LOG_INFO(
            "com.velmora.dravomix.DownloadFacade.pushCallerMessage(int, Object, Object, Object, Object, Object) not "
            "found. arg1:%d",
            loggedFirst);
        return;
    }

    const LocalRef<> firstObject = ToJava(env, first);
    const LocalRef<> secondObject = ToJava(env, second);
    jobject unused = nullptr;
    CallJava(env, [&] {
        env->CallStaticVoidMethod(facade.Get(), method, static_cast<jint>(code), firstObject.Get(), secondObject.Get(),
                                  unused, unused, unused);
    });
}

}  // namespace

void InstallJavaCallbacks() {
    localproxy::SetLogSink(PrintTag);
    download_manager::dmSetMessageSink(PushCallerMessage);
}

void setMethodPrint(jmethodID method) {
    Target().s_method_printf = method;
}

void setJavaObj(JNIEnv* env, jobject facade) {
    Target().g_javaObj.Set(env, facade);
}

bool IsInsideCallback() {
    return t_callbackDepth > 0;
}

}  // namespace duzi
