// The exports that control a task and read or set its state.
#include <algorithm>
#include <climits>

#include "Utils/FunctionChecker.h"
#include "Utils/Logger.h"
#include "sorvane.h"
#include "sorvane/ApiGuard.h"

using namespace vexp2p;

namespace {

// Of the task's cache; those of an empty one without the task.
CacheFigures FiguresOf(int taskId) {
    return Tasks().Ask(taskId, CacheFigures{}, &CTask::GetFigures);
}

}  // namespace

int VEXP2P_StartTask(int taskId) {
    const FunctionChecker trace(__func__);
    LOG_INFO("nTaskID: %d", taskId);
    return taskId < 1 ? 0 : WithEngine(0, [&] { return Tasks().Ask(taskId, 0, &CTask::Start); });
}

void VEXP2P_StopTask(int taskId) {
    const FunctionChecker trace(__func__);
    LOG_INFO("nTaskID: %d", taskId);
    if (taskId > 0) {
        WithEngine([&] { Tasks().StopTask(taskId); });
    }
}

void VEXP2P_DelAllTask() {
    const FunctionChecker trace(__func__);
    LOG_INFO("delete all task");
    WithEngine([] { Tasks().DelAllTask(); });
}

void VEXP2P_ClearChargeVideoInfo() {
    const FunctionChecker trace(__func__);
    WithEngine([] { Tasks().ClearChargeVideoInfo(); });
}

int VEXP2P_GetTaskVinfo(int taskId, char* buf, int len) {
    const FunctionChecker trace(__func__);
    LOG_INFO("nTaskID: %d", taskId);
    if (taskId < 1) {
        return VEXP2P_ERR_NO_TASK;
    }
    return WithEngine(VEXP2P_ERR_NO_TASK,
                      [&] { return Tasks().Ask<int>(taskId, VEXP2P_ERR_NO_TASK, &CTask::GetTaskVinfo, buf, len); });
}

int VEXP2P_GetTaskInfoEx(int taskId, int /*kind*/, char* buf, int len) {
    const FunctionChecker trace(__func__);
    if (taskId < 1 || buf == nullptr || len < 1) {
        return 0;
    }
    return WithEngine(0, [&] { return Tasks().Ask(taskId, 0, &CTask::GetTaskInfoEx, buf, len); });
}

int VEXP2P_GetTaskType(int taskId) {
    const FunctionChecker trace(__func__);
    return WithEngine(VEXP2P_ERR_NO_TASK,
                      [&] { return Tasks().Ask<int>(taskId, VEXP2P_ERR_NO_TASK, &CTask::GetType); });
}

int VEXP2P_SetPlayTime(int taskId, int start, int /*end*/) {
    const FunctionChecker trace(__func__);
    return WithEngine(VEXP2P_ERR_NO_TASK, [&] {
        Tasks().SetPlayStartTime(taskId, start);
        return 0;
    });
}

void VEXP2P_SetRemainTime(int taskId, float seconds) {
    const FunctionChecker trace(__func__);
    WithEngine([&] { Tasks().Tell(taskId, &CTask::SetPlayerRemainTime, seconds); });
}

void VEXP2P_SetIsCharge(int taskId, int isCharge) {
    const FunctionChecker trace(__func__);
    WithEngine([&] { Tasks().Tell(taskId, &CTask::SetIsCharge, isCharge != 0); });
}

void VEXP2P_SetTaskGUID(int taskId, const char* guid) {
    const FunctionChecker trace(__func__);
    if (guid != nullptr) {
        WithEngine([&] { Tasks().Tell(taskId, &CTask::SetGUID, guid); });
    }
}

int VEXP2P_GetDownloadSpeed(int taskId) {
    const FunctionChecker trace(__func__);
    const publiclib::TryLocker lock(TheEngine().GetLock());
    if (!lock) {
        LOG_INFO("try lock failed nTaskID: %d.", taskId);
        return 0;
    }
    return Guarded(Needs::Engine, 0, [&] { return Tasks().GetTaskSpeed(taskId); });
}

int VEXP2P_GetTotalTime(int taskId) {
    const FunctionChecker trace(__func__);
    return Guarded(Needs::Engine, 0, [&] {
        // The durations are the CDN's word, so their sum may be anything.
        const double seconds = FiguresOf(taskId).totalDuration;
        return seconds > 0 ? static_cast<int>(std::min<double>(seconds, INT_MAX)) : 0;
    });
}

int VEXP2P_GetCurrentBufferTime(int taskId) {
    const FunctionChecker trace(__func__);
    return Guarded(Needs::Engine, 0, [&] { return FiguresOf(taskId).bufferTime; });
}

int VEXP2P_GetGlobalErrorCode(int taskId) {
    const FunctionChecker trace(__func__);
    return Guarded(Needs::Engine, 0, [&] { return Tasks().Ask(taskId, 0, &CTask::GetGlobalErrorCode); });
}

void VEXP2P_SetGlobalErrorCode(int taskId, int code) {
    const FunctionChecker trace(__func__);
    Guarded(Needs::Engine, [&] { Tasks().Tell(taskId, &CTask::SetGlobalErrorCode, code); });
}

int VEXP2P_GetLoopID(int /*taskId*/) {
    const FunctionChecker trace(__func__);
    return VEXP2P_LOOP_ID;
}

int VEXP2P_GetTaskInfo(int /*taskId*/, void* /*info*/) {
    const FunctionChecker trace(__func__);
    return 0;
}

void VEXP2P_DelTask(int /*taskId*/) {}

const char* VEXP2P_GetBackPlayCDNUrl(int /*taskId*/) {
    return "";
}
