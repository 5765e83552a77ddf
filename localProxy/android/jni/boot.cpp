// The library's load hooks and the native methods of DownloadFacade. They run on the calling Java thread.
#include <type_traits>

#include "localProxy/src/android/AndroidLog.h"
#include "localProxy/src/android/JNIHelper.h"
#include "localProxy/src/android/JavaCallbacks.h"
#include "localProxy/src/android/JavaValues.h"
#include "localProxy/src/download_manager/DownloadManager.h"
#include "publiclib/Thread.h"

using namespace download_manager;
using namespace duzi;

namespace {

constexpr jint kFailed = -1;

// A Java string as the C text that the download manager takes.
class Utf8 {
public:
    Utf8(JNIEnv* env, jstring text) : m_text(piJavaStringToString(env, text)) {}
    operator const char*() const { return m_text.c_str(); }

private:
    const std::string m_text;
};

Utf8 FromJava(JNIEnv* env, jstring text) {
    return {env, text};
}

bool FromJava(JNIEnv* /*env*/, jboolean flag) {
    return flag != JNI_FALSE;
}

int FromJava(JNIEnv* /*env*/, jint number) {
    return number;
}

int FromJava(JNIEnv* /*env*/, jlong number) {
    return static_cast<int>(number);  // the low 32 bits
}

// Runs one operation with its arguments and its result converted. After an exception a number is -1 and a text null.
template <class Result, class... Parameters, class... Arguments>
auto Call(JNIEnv* env, Result (*operation)(Parameters...), Arguments... arguments) noexcept {
    const auto run = [&] { return operation(FromJava(env, arguments)...); };
    if constexpr (std::is_void_v<Result>) {
        publiclib::RunGuarded("native method", run);
    } else if constexpr (std::is_same_v<Result, std::string>) {
        jbyteArray text = nullptr;
        publiclib::RunGuarded("native method", [&] { text = piCreateJavaByteArray(env, run()).Release(); });
        return text;
    } else {
        jint number = kFailed;
        publiclib::RunGuarded("native method", [&] { number = run(); });
        return number;
    }
}

jint Load(JavaVM* jvm) {
    piAssert(piInitJNI(jvm), kFailed);
    JNIEnv* env = nullptr;
    if (jvm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) {
        AndroidLog(Priority::Error, kPlatformTag, "JNI GetEnv error!.");
        return kFailed;
    }
    if (env == nullptr) {
        AndroidLog(Priority::Error, kPlatformTag, "JNI-----getEnv fail.");
        return kFailed;
    }
    const LocalRef<jclass> facade = piFindClass(env, kFacadeClass);
    if (!facade) {
        AndroidLog(Priority::Error, kPlatformTag, "Native registration unable to find class '%s'", kFacadeClass);
        return kFailed;
    }
    jmethodID printTag =
        piFindMethod(env, facade, "printTag", "(Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;)V");
    if (printTag == nullptr) {
        AndroidLog(Priority::Error, kPlatformTag, "GetMethodId printTag fail!.");
        return kFailed;
    }
    setMethodPrint(printTag);
    InstallJavaCallbacks();
    return kJniVersion;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* jvm, void* /*reserved*/) {
    jint result = kFailed;
    publiclib::RunGuarded("JNI_OnLoad", [&] { result = Load(jvm); });
    return result;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*jvm*/, void* /*reserved*/) {
    publiclib::RunGuarded("JNI_OnUnload", piDeinitJNI);
}

#define NATIVE(Result, name) extern "C" JNIEXPORT Result JNICALL Java_com_velmora_dravomix_DownloadFacade_##name

// Starting and stopping wait for the very threads that run the callbacks, so a callback can do neither.
NATIVE(jint, initNative)(JNIEnv* env, jobject facade, jstring cacheDir, jstring dataDir, jstring config) {
    piAssert(!IsInsideCallback(), kFailed);
    publiclib::RunGuarded("initNative", [&] { setJavaObj(env, facade); });
    return Call(env, dmInit, cacheDir, dataDir, config);
}

NATIVE(void, deinit)(JNIEnv* env, jobject) {
    piAssert(!IsInsideCallback(), void());
    Call(env, dmDeinit);
}

NATIVE(jbyteArray, getVersion)(JNIEnv* env, jobject) {
    return Call(env, dmGetVersion);
}

NATIVE(jbyteArray, getVersionEx)(JNIEnv* env, jobject) {
    return Call(env, dmGetVersion);
}

// ---- Tasks ----

NATIVE(jint, StartPlayByUrl)
(JNIEnv* env, jobject, jint playId, jint dlType, jint taskType, jstring vid, jstring format, jint duration,
 jstring url) {
    return Call(env, dmStartPlayByUrl, playId, dlType, taskType, vid, format, duration, url);
}

NATIVE(jint, startPlayTV)
(JNIEnv* env, jobject, jint dlType, jstring vid, jstring format, jboolean isCharge, jstring vinfoXml, jlong playId,
 jlong startTime, jlong endTime, jlong taskType) {
    return Call(env, dmStartPlayByVinfo, dlType, vid, format, isCharge, vinfoXml, playId, startTime, endTime, taskType);
}

NATIVE(jint, startLivePlay)
(JNIEnv* env, jobject, jstring programId, jstring playId, jstring url, jint type, jstring vinfoJson) {
    return Call(env, dmStartLivePlay, programId, playId, url, type, vinfoJson);
}

NATIVE(jbyteArray, buildPlayURLHLS)(JNIEnv* env, jobject, jint taskId) {
    return Call(env, dmBuildURL, taskId);
}

NATIVE(jbyteArray, buildPlayURLMP4)(JNIEnv* env, jobject, jint taskId) {
    return Call(env, dmBuildURL, taskId);
}

NATIVE(void, prepareHLS)(JNIEnv* env, jobject, jint taskId) {
    Call(env, dmPrepareHLS, taskId);
}

NATIVE(void, prepareMP4)(JNIEnv* env, jobject, jint taskId) {
    Call(env, dmPrepareHLS, taskId);
}

NATIVE(void, stopPlay)(JNIEnv* env, jobject, jint taskId) {
    Call(env, dmStopPlay, taskId);
}

NATIVE(void, stopLivePlay)(JNIEnv* env, jobject, jint taskId) {
    Call(env, dmStopLivePlay, taskId);
}

NATIVE(void, clearChargeVideoInfo)(JNIEnv* env, jobject) {
    Call(env, dmClearChargeVideoInfo);
}

// ---- The state of a task ----

NATIVE(void, SetIsCharge)(JNIEnv* env, jobject, jint taskId, jboolean isCharge) {
    Call(env, dmSetIsCharge, taskId, isCharge);
}

NATIVE(void, SetGuid)(JNIEnv* env, jobject, jint taskId, jstring guid) {
    Call(env, dmSetGuid, taskId, guid);
}

NATIVE(void, SetPlayTime)(JNIEnv* env, jobject, jint taskId, jint startTime, jint endTime) {
    Call(env, dmSetPlayTime, taskId, startTime, endTime);
}

NATIVE(void, setRemainTime)(JNIEnv* env, jobject, jint taskId, jint seconds) {
    Call(env, dmSetRemainTime, taskId, seconds);
}

NATIVE(void, setPlayDataError)(JNIEnv* env, jobject, jint taskId, jint code) {
    Call(env, dmSetGlobalErrorCode, taskId, code);
}

NATIVE(jint, getErrorCode)(JNIEnv* env, jobject, jint taskId) {
    return Call(env, dmGetGlobalErrorCode, taskId);
}

NATIVE(jint, getTotalOffset)(JNIEnv* env, jobject, jint taskId) {
    return Call(env, dmGetTotalOffset, taskId);
}

NATIVE(jint, getCurrentOffset)(JNIEnv* env, jobject, jint taskId) {
    return Call(env, dmGetCurrentOffset, taskId);
}

NATIVE(jint, GetDownloadSpeed)(JNIEnv* env, jobject, jint taskId, jint /*ignored*/) {
    return Call(env, dmGetDownloadSpeed, taskId);
}

NATIVE(jbyteArray, GetVinfoXML)(JNIEnv* env, jobject, jint taskId) {
    return Call(env, dmGetVinfoXml, taskId);
}

NATIVE(jbyteArray, getCurrentPlayCDNURL)(JNIEnv* env, jobject) {
    return Call(env, dmGetCurrentPlayCDNURL);
}

// ---- The state of the application ----

NATIVE(void, setUserDataString)(JNIEnv* env, jobject, jstring key, jstring value) {
    Call(env, dmSetUserData, key, value);
}

NATIVE(void, setUserDataInt)(JNIEnv* env, jobject, jstring key, jint value) {
    Call(env, dmSetUserDataInt, key, value);
}

NATIVE(void, pushEvent)(JNIEnv* env, jobject, jint event) {
    Call(env, dmPushEvent, event);
}

NATIVE(void, setIsTV)(JNIEnv* env, jobject, jboolean isTV) {
    Call(env, dmSetIsTV, isTV);
}

NATIVE(void, setAdvRemainTime)(JNIEnv* env, jobject, jint seconds) {
    Call(env, dmSetAdvRemainTime, seconds);
}

NATIVE(void, setStorageDevicesInfo)(JNIEnv* env, jobject, jstring json) {
    Call(env, dmSetStorageDevicesInfo, json);
}

// ---- Kept for applications that call them; they change nothing ----

NATIVE(void, clearUserData)(JNIEnv* env, jobject) {
    Call(env, dmClearUserData);
}

NATIVE(void, setCookie)(JNIEnv* env, jobject, jstring cookie) {
    Call(env, dmSetCookie, cookie);
}

NATIVE(void, setLiveLibraryPath)(JNIEnv* env, jobject, jstring path) {
    Call(env, dmSetLiveLibraryPath, path);
}

NATIVE(jbyteArray, HlsM3u8UrlBack)(JNIEnv* env, jobject, jint taskId) {
    return Call(env, dmGetM3u8UrlBack, taskId);
}

NATIVE(jint, initLogServer)(JNIEnv*, jobject) {
    return 0;
}

NATIVE(jint, initLogClient)(JNIEnv*, jobject) {
    return 0;
}

NATIVE(jint, getTimecostReport)(JNIEnv*, jobject) {
    return 0;
}

NATIVE(jint, isLocalVideo)(JNIEnv*, jobject) {
    return 0;
}
