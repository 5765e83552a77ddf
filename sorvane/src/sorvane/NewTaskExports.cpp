// The exports that create tasks.
#include <optional>

#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Utils/FunctionChecker.h"
#include "Utils/Logger.h"
#include "VideoInfo/VideoInfo.h"
#include "sorvane.h"
#include "sorvane/ApiGuard.h"
#include "sorvane/TaskKeys.h"

using namespace vexp2p;
using publiclib::OrEmpty;

namespace {

// What the collector is told about a video-information document.
enum class VinfoOutcome {
    Ok = 0,
    NoDocument = 0x10900,
    Unreadable = 0x10901,
    ReportsFailure = 0x10902,
    NoUrl = 0x10903,
    KeyFromKeyId = 0x10904,  // no failure; Ok follows
};

// The caller's arguments; no text is null.
struct PlayRequest {
    int playId;
    int mediaType;
    TaskType type;
    const char* vid;
    const char* format;

    void Report(VinfoOutcome outcome) const {
        publiclib::GetInstance<Reportor>()->ReportVinfoError(vid, format, static_cast<int>(outcome));
    }
};

void LogRefusedName(const char* vid, const char* format) {
    LOG_ERROR("vid: %s, format: %s, a \".\" in either, or a key cut short, could make the key of another video", vid,
              format);
}

int NewTaskByUrl(const PlayRequest& request, const std::string& urls) {
    const std::optional<TaskKey> key = request.type == TaskType::Live
                                           ? LiveKeyFromUrls(urls, request.vid, LetterCase::Ignored)
                                           : VideoKeyFromUrls(request.vid, request.format, urls);
    if (!key) {
        LogRefusedName(request.vid, request.format);
        return VEXP2P_ERR_NO_TASK;
    }
    const int id = Tasks().NewTask(request.playId, request.type, CutKey(*key), "", urls);
    LOG_INFO("taskID: %d, mediaType: %d, taskType: %d, vid: %s, formatID: %s, urls: %s", id, request.mediaType,
             static_cast<int>(request.type), request.vid, request.format, urls.c_str());
    if (id < 1) {
        LOG_ERROR("New task failed !!!");
    }
    return id;
}

int NewLiveTask(const char* programId, const char* taskGuid, const char* url, int type) {
    const int id =
        Tasks().NewTask(kNoTaskID, TaskType::Live, LiveKeyFromUrls(url, programId, LetterCase::Matters), "", url);
    if (*taskGuid != '\0') {
        Tasks().Tell(id, &CTask::SetGUID, taskGuid);
    }
    LOG_INFO("ProgramID: %s, taskGUID: %s, URL: %s, nType: %d, nTaskID: %d", programId, taskGuid, url, type, id);
    return id;
}

int NewTaskByVinfo(const PlayRequest& request, const CVideoInfo& info, const char* document) {
    const std::string urls = GenerateUrl(info);
    if (urls.empty()) {
        request.Report(VinfoOutcome::NoUrl);
        LOG_ERROR("GenerateUrl error, vinfo: %s", document);
        return VEXP2P_ERR_NO_TASK;
    }
    const bool hasKeyId = !info.GetHLSKeyID().empty();
    const std::optional<TaskKey> key =
        hasKeyId ? KeyIdKey(info.GetHLSKeyID()) : VideoKey(info.GetVid(), info.GetSelectedFormatID());
    if (!key) {
        // No outcome fits, and Ok would say that a task was made.
        LogRefusedName(info.GetVid().c_str(), info.GetSelectedFormatID().c_str());
        return VEXP2P_ERR_NO_TASK;
    }
    if (hasKeyId) {
        request.Report(VinfoOutcome::KeyFromKeyId);
    }
    request.Report(VinfoOutcome::Ok);
    const int id = Tasks().NewTask(request.playId, request.type, *key, document, urls);
    if (id < 1) {
        LOG_ERROR("New task failed !!!");
        return id;
    }
    LOG_INFO("taskID: %d, mediaType: %d, taskType: %d, vid: %s, format: %s, urls: %s", id, request.mediaType,
             static_cast<int>(request.type), info.GetVid().c_str(), info.GetSelectedFormatID().c_str(), urls.c_str());
    return id;
}

// A bad document is reported, and raises its event, whether or not the engine runs.
int ReadVinfo(const PlayRequest& request, const char* document) {
    if (*document == '\0') {
        request.Report(VinfoOutcome::NoDocument);
        return VEXP2P_ERR_NO_TASK;
    }
    CVideoInfo info;
    if (!info.Parse(document)) {
        request.Report(VinfoOutcome::Unreadable);
        GlobalInfo::NotifyPlayer(request.playId, VEXP2P_EVENT_VINFO_UNREADABLE, 0);
        return VEXP2P_ERR_BAD_DOCUMENT;
    }
    if (!info.IsSuccess()) {
        request.Report(VinfoOutcome::ReportsFailure);
        GlobalInfo::NotifyPlayer(request.playId, VEXP2P_EVENT_VINFO_FAILURE, info.GetErrorValue());
        return VEXP2P_ERR_NO_TASK;
    }
    return WithEngine(VEXP2P_ERR_NO_TASK, [&] { return NewTaskByVinfo(request, info, document); });
}

}  // namespace

int VEXP2P_NewTaskByUrl(int playId, int mediaType, int taskType, const char* vid, const char* format,
                        const char* urls) {
    const FunctionChecker trace(__func__);
    if (*OrEmpty(urls) == '\0') {
        return VEXP2P_ERR_NO_TASK;
    }
    const PlayRequest request{playId, mediaType, static_cast<TaskType>(taskType), OrEmpty(vid), OrEmpty(format)};
    // Without a running engine the answer alone says it.
    return WithEngine(VEXP2P_ERR_NO_TASK, [&] { return NewTaskByUrl(request, urls); });
}

int VEXP2P_NewTask(const char* programId, const char* taskGuid, const char* url, int type) {
    const FunctionChecker trace(__func__);
    if (*OrEmpty(url) == '\0') {
        return VEXP2P_ERR_NO_TASK;
    }
    return WithEngine(VEXP2P_ERR_NO_TASK,
                      [&] { return NewLiveTask(OrEmpty(programId), OrEmpty(taskGuid), url, type); });
}

int VEXP2P_NewTaskByVinfo(int playId, int mediaType, int taskType, const char* vid, const char* format,
                          const char* vinfoXml) {
    const FunctionChecker trace(__func__);
    const PlayRequest request{playId, mediaType, static_cast<TaskType>(taskType), OrEmpty(vid), OrEmpty(format)};
    return Guarded<int>(Needs::Nothing, VEXP2P_ERR_NO_TASK, [&] { return ReadVinfo(request, OrEmpty(vinfoXml)); });
}
