#include "localProxy/src/download_manager/DownloadManager.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <utility>

#include "localProxy/src/api/LocalProxy.h"
#include "localProxy/src/download_manager/CallerMessage.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Mutex.h"
#include "publiclib/Numbers.h"
#include "publiclib/Singleton.h"
#include "sorvane.h"

namespace download_manager {
namespace {

using publiclib::OrEmpty;

constexpr int kFailed = -1;
constexpr int kVinfoBufferSize = 64 * publiclib::kKiB;

struct Lifecycle {
    publiclib::Mutex lock;  // held for a whole start or stop; no other operation takes it
    bool initialised GUARDED_BY(lock) = false;
};

constinit std::atomic<int> GlobalLastErrorCode = 0;

bool IsEmpty(const char* text) {
    return *OrEmpty(text) == '\0';
}

// Matched the way the engine matches its keys.
bool IsSecretKey(const char* key) {
    return publiclib::StartsWithNoCase(OrEmpty(key), "app_private_key");
}

int dmLogFunc(const char* line) {
    PROXY_LOG_INFO("%s", line);
    return 0;
}

void StartOrStop(int taskId) {
    if (VEXP2P_StartTask(taskId) == 0) {
        VEXP2P_StopTask(taskId);
        PROXY_LOG_INFO("Start Task failed, Stop Task, dDataID: %d", taskId);
    }
}

std::string LocalUrl(const char* family, int id) {
    return publiclib::Format("http://127.0.0.1:%d/%s/%d/m3u8?id=%d", localproxy::lpGetPort(), family, id, id);
}

std::string PlayUrl(int taskId) {
    switch (VEXP2P_GetTaskType(taskId)) {
        case VEXP2P_TASK_VOD:
        case VEXP2P_TASK_ADVERT:
            return LocalUrl("vodhls", taskId);
        case VEXP2P_TASK_LOOP_VIDEO:
        case VEXP2P_TASK_LOOP_ADVERT:
            return LocalUrl("vodhls", VEXP2P_GetLoopID(taskId));
        case VEXP2P_TASK_LIVE:
            return LocalUrl("livehls", taskId);
        default:
            return {};
    }
}

int TaskErrorCode(int engineError) {
    return publiclib::Saturate(std::abs(int64_t{engineError}) + kTaskErrorBase);
}

}  // namespace

int dmInit(const char* cacheDir, const char* dataDir, const char* config) {
    PROXY_LOG_INFO("init download manager. cacheDir:%s, dataDir:%s, pConfig:%s", OrEmpty(cacheDir), OrEmpty(dataDir),
                   OrEmpty(config));
    Lifecycle& lifecycle = *publiclib::GetInstance<Lifecycle>();
    const publiclib::Locker locker(lifecycle.lock);
    if (lifecycle.initialised) {
        return 0;
    }

    if (localproxy::lpInit() == 0) {
        VEXP2P_SetLogFunc(dmLogFunc);
        VEXP2P_SetUserData("cache_dir", cacheDir);
        VEXP2P_SetUserData("data_dir", dataDir);
        lifecycle.initialised = VEXP2P_Init(config) != 0;
    }
    if (!lifecycle.initialised) {
        PROXY_LOG_ERROR("init  failed!");
        localproxy::lpDeInit();
        return kFailed;
    }
    VEXP2P_SetCallbackFunc(dmUserDefineHlsCallBack, nullptr);
    return 0;
}

void dmDeinit() {
    Lifecycle& lifecycle = *publiclib::GetInstance<Lifecycle>();
    const publiclib::Locker locker(lifecycle.lock);
    if (std::exchange(lifecycle.initialised, false)) {
        localproxy::lpDeInit();
    }
    VEXP2P_Uninit();
}

int dmStartPlayByVinfo(int dlType, const char* vid, const char* format, bool isCharge, const char* vinfo, int playId,
                       int startTime, int endTime, int taskType) {
    if (vid == nullptr || format == nullptr || IsEmpty(vinfo)) {
        PROXY_LOG_ERROR("dmStartPlayByVinfo, 参数错误");
        return kFailed;
    }
    PROXY_LOG_INFO(
        "dmStartPlayByVinfo, download type:%d, VID:%s, format:%s, isCharge:%d, startTime:%d, endTime:%d, playId:%d, "
        "taskType:%d",
        dlType, vid, format, isCharge, startTime, endTime, playId, taskType);
    const int taskId = VEXP2P_NewTaskByVinfo(playId, dlType, taskType, vid, format, vinfo);
    if (taskId > 0) {
        VEXP2P_SetIsCharge(taskId, isCharge);
        VEXP2P_SetPlayTime(taskId, startTime, endTime);
        dmPushCallerMessage(MessageCode::TaskCreated, taskId, vinfo);
    }
    return taskId;
}

int dmStartPlayByUrl(int playId, int dlType, int taskType, const char* vid, const char* format, int duration,
                     const char* url) {
    if (IsEmpty(url)) {
        PROXY_LOG_INFO("adv url is empty playID:%d", playId);
        dmPushCallerMessage(MessageCode::EmptyAdvertUrl, kFailed, "");
        return kFailed;
    }
    PROXY_LOG_INFO(" dmStartPlayByUrl playID:%d, dlType:%d, taskType:%d, vid:%s, format:%s, duration:%d, url:%s",
                   playId, dlType, taskType, OrEmpty(vid), OrEmpty(format), duration, url);
    const int taskId = VEXP2P_NewTaskByUrl(playId, dlType, taskType, vid, format, url);
    if (taskId > 0) {
        dmPushCallerMessage(MessageCode::TaskCreated, taskId, url);
    } else {
        dmPushCallerMessage(MessageCode::NoTask, taskId, kRefused);
    }
    return taskId;
}

int dmStartLivePlay(const char* programId, const char* playId, const char* url, int type, const char* vinfoJson) {
    PROXY_LOG_INFO("dmStartLivePlay programId: %s, szPlayId: %s, type:%d, url: %s, vinfoJson: %s", OrEmpty(programId),
                   OrEmpty(playId), type, OrEmpty(url), OrEmpty(vinfoJson));
    const int taskId = VEXP2P_NewTask(programId, playId, url, type);
    if (taskId == kFailed) {
        PROXY_LOG_ERROR("dmStartLivePlay New Task failed, task_id: %d", taskId);
        return kFailed;
    }
    if (VEXP2P_StartTask(taskId) == 0) {
        PROXY_LOG_ERROR("dmStartLivePlay Start Task failed, task_id: %d", taskId);
        VEXP2P_StopTask(taskId);
        return kFailed;
    }
    PROXY_LOG_INFO("dmStartLivePlay task_id:%d", taskId);
    return taskId;
}

std::string dmBuildURL(int taskId) {
    StartOrStop(taskId);
    std::string url = PlayUrl(taskId);
    PROXY_LOG_INFO("dmBuildURL, dDataID:%d, url:%s", taskId, url.c_str());
    return url;
}

void dmPrepareHLS(int taskId) {
    if (taskId > 0) {
        PROXY_LOG_INFO("dmPrepareHLS dDataID: %d", taskId);
        StartOrStop(taskId);
    }
}

void dmStopPlay(int taskId) {
    PROXY_LOG_INFO("dmStopPlay, data id:%d", taskId);
    if (taskId > 0) {
        VEXP2P_StopTask(taskId);
    }
}

void dmStopLivePlay(int taskId) {
    PROXY_LOG_INFO("dmStopLivePlay task_id: %d", taskId);
    VEXP2P_StopTask(taskId);
}

void dmClearChargeVideoInfo() {
    PROXY_LOG_INFO("Clear Charge Video Info");
    VEXP2P_ClearChargeVideoInfo();
}

std::string dmGetVersion() {
    return VEXP2P_GetVersion();
}

// The engine holds documents of any size and says only that one does not fit, so the buffer doubles until it does.
std::string dmGetVinfoXml(int taskId) {
    std::string vinfo(kVinfoBufferSize, '\0');
    int answer = VEXP2P_GetTaskVinfo(taskId, vinfo.data(), kVinfoBufferSize);
    while (answer == VEXP2P_ERR_TOO_SMALL && std::ssize(vinfo) < std::numeric_limits<int>::max()) {
        vinfo.resize(publiclib::Saturate(std::ssize(vinfo) * 2));
        answer = VEXP2P_GetTaskVinfo(taskId, vinfo.data(), static_cast<int>(vinfo.size()));
    }
    vinfo.resize(std::max(answer, 0));
    PROXY_LOG_INFO("dmGetVinfoXml vinfo:%s", vinfo.c_str());
    return vinfo;
}

std::string dmGetCurrentPlayCDNURL() {
    return VEXP2P_GetCurrentPlayCDNURL();
}

std::string dmGetM3u8UrlBack(int taskId) {
    return taskId >= 0 ? VEXP2P_GetBackPlayCDNUrl(taskId) : "";
}

int dmGetDownloadSpeed(int taskId) {
    return VEXP2P_GetDownloadSpeed(taskId);
}

int dmGetTotalOffset(int taskId) {
    return VEXP2P_GetTotalTime(taskId);
}

int dmGetCurrentOffset(int taskId) {
    return VEXP2P_GetCurrentBufferTime(taskId);
}

int dmGetGlobalErrorCode(int taskId) {
    const int code = VEXP2P_GetGlobalErrorCode(taskId);
    const int last = GlobalLastErrorCode;
    PROXY_LOG_INFO("dmGetGlobalErrorCode dDataID: %d, ErrorCode: %d, GlobalLastErrorCode: %d", taskId, code, last);
    return code > 0 ? code : last;
}

void dmSetGlobalErrorCode(int taskId, int code) {
    PROXY_LOG_INFO("dmSetGlobalErrorCode dDataID: %d, ErrorCode: %d, GlobalLastErrorCode: %d", taskId, code,
                   GlobalLastErrorCode.load());
    VEXP2P_SetGlobalErrorCode(taskId, code);
    GlobalLastErrorCode = code;
}

void dmSetIsCharge(int taskId, bool isCharge) {
    VEXP2P_SetIsCharge(taskId, isCharge);
}

void dmSetGuid(int taskId, const char* guid) {
    VEXP2P_SetTaskGUID(taskId, guid);
}

void dmSetPlayTime(int taskId, int start, int end) {
    VEXP2P_SetPlayTime(taskId, start, end);
}

void dmSetRemainTime(int taskId, int seconds) {
    PROXY_LOG_INFO("set remain time: %d, taskId: %d", seconds, taskId);
    VEXP2P_SetRemainTime(taskId, static_cast<float>(seconds));
}

void dmSetUserData(const char* key, const char* value) {
    PROXY_LOG_INFO("dmSetUserData name:%s, value:%s", OrEmpty(key), IsSecretKey(key) ? "" : OrEmpty(value));
    VEXP2P_SetUserData(key, value);
}

void dmSetUserDataInt(const char* key, int value) {
    dmSetUserData(key, std::to_string(value).c_str());
}

void dmClearUserData() {
    PROXY_LOG_INFO("dmClearUserData");
    VEXP2P_ClearUserData();
}

void dmSetStorageDevicesInfo(const char* json) {
    if (!IsEmpty(json)) {
        PROXY_LOG_INFO("storage devices json info: %s", json);
        VEXP2P_SetStorageDevicesInfo(json);
    }
}

void dmSetAdvRemainTime(int seconds) {
    PROXY_LOG_INFO("adv remainTime: %d", seconds);
    VEXP2P_SetAdvRemainTime(seconds);
}

void dmSetIsTV(bool isTV) {
    PROXY_LOG_INFO("set is tv: %d", isTV);
    VEXP2P_SetIsTV(isTV);
}

void dmPushEvent(int event) {
    PROXY_LOG_INFO("dmPushEvent event : %d", event);
    if (event == VEXP2P_APP_BACKGROUND || event == VEXP2P_APP_FOREGROUND) {
        VEXP2P_SetAppState(event);
    }
}

void dmSetCookie(const char* /*cookie*/) {
    PROXY_LOG_INFO("dmSetCookie cookie:");
}

void dmSetLiveLibraryPath(const char* path) {
    PROXY_LOG_INFO("dmSetLiveLibraryPath path: %s", OrEmpty(path));
}

int dmUserDefineHlsCallBack(void* /*param*/, int taskId, int msg, void* wParam, void* /*lParam*/) {
    const int number = static_cast<int>(reinterpret_cast<intptr_t>(wParam));
    switch (msg) {
        case VEXP2P_EVENT_VINFO_UNREADABLE:
            dmSetGlobalErrorCode(taskId, number);
            dmPushCallerMessage(MessageCode::NoTask, taskId, kUnreadableDocument);
            break;
        case VEXP2P_EVENT_VINFO_FAILURE:
            dmSetGlobalErrorCode(taskId, number);
            dmPushCallerMessage(MessageCode::NoTask, taskId, number != 0 ? kRefused : kFailureWithoutCode);
            break;
        case VEXP2P_EVENT_CANNOT_SERVE:
        case VEXP2P_EVENT_DOWNLOAD_ERROR:
            dmSetGlobalErrorCode(taskId, TaskErrorCode(number));
            dmPushCallerMessage(MessageCode::TaskFailed, taskId, TaskErrorCode(number));
            break;
        case VEXP2P_EVENT_LOOP_DOWNLOADED:
        case VEXP2P_EVENT_LOOP_VIDEO_STARTS:
        case VEXP2P_EVENT_LOOP_ADVERT_STARTS:
        case static_cast<int>(MessageCode::EmptyAdvertUrl):
        case VEXP2P_EVENT_ADVERT_DOWNLOADED:
            // The application knows these by the engine's numbers.
            dmPushCallerMessage(static_cast<MessageCode>(msg), taskId, OrEmpty(static_cast<const char*>(wParam)));
            break;
        default:
            break;
    }
    return -1;
}

}  // namespace download_manager
