// The task manager's tick, and what it does when the application leaves the screen.
#include <algorithm>
#include <climits>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Reportor/Reportor.h"
#include "ServerConfig/ServerConfig.h"
#include "Task/CacheLimit.h"
#include "Task/TaskManager.h"
#include "Task/TaskSweeper.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::GetInstance;
using publiclib::Locker;
using publiclib::TimerThread;
using publiclib::TryLocker;

namespace {

bool IsInBackground() {
    return GlobalInfo::AppState == VEXP2P_APP_BACKGROUND;
}

// Leaves alone a time that the application sets at the same moment.
void CountDownAdvert() {
    if (int32_t seconds = GlobalInfo::CurrentAdvRemainTime; seconds > 0) {
        GlobalInfo::CurrentAdvRemainTime.compare_exchange_strong(seconds, seconds - 1);
    }
}

bool DropIfStoppedLoopTask(const CTask& task) {
    if (task.IsStopped()) {
        LOG_INFO("loop task is delete, TaskID:%d, P2PKey : %s", task.GetID(), task.GetP2PKey());
    }
    return task.IsStopped();
}

void TryExtendCacheSize() {
    const std::optional<Utils::MemInfo> memory = Utils::GetSystemMemInfo();
    if (!memory) {
        return;
    }
    const long long totalMB = ToMB(static_cast<int64_t>(memory->total));
    const long long availableMB = ToMB(static_cast<int64_t>(memory->available));
    int32_t limitMB = GlobalConfig::VodMaxCacheSizeMB;
    const CacheLimitStep step = NextCacheLimit(limitMB, availableMB, GlobalInfo::IsTV && IsInBackground());
    // A limit that a new configuration has set meanwhile stands.
    if (step.kind == CacheLimitStep::Kind::Keep ||
        !GlobalConfig::VodMaxCacheSizeMB.compare_exchange_strong(limitMB, step.limitMB)) {
        return;
    }
    const char* const change = step.kind == CacheLimitStep::Kind::Reduce   ? "reduce to"
                               : step.kind == CacheLimitStep::Kind::Extend ? "add to"
                                                                           : "add to MemoryEmergencySizeMB";
    LOG_INFO("system memory total size : %lldM, free size : %lldM, cache %s %dMB", totalMB, availableMB, change,
             step.limitMB);
}

void OnReportTime(ReportStep step) {
    for (const GlobalInfo::StorageDevices& device : GlobalInfo::GetStorageDevices()) {
        _ReportItem item;
        item.step = step;
        item.SetKeyValue("deviceName", device.kind);
        item.SetKeyValue("devicePath", device.path);
        item.SetKeyValue("isRemovale", device.removable);
        item.SetKeyValue("totalSize", device.totalSizeMB);
        item.SetKeyValue("availableSize", device.availableSizeMB);
        LOG_INFO("deviceName : %s, devicePath : %s, isRemovale : %d, totalSize : %dMB, availableSize : %dMB",
                 device.kind.c_str(), device.path.c_str(), device.removable, device.totalSizeMB,
                 device.availableSizeMB);
        GetInstance<Reportor>()->AddReportItem(std::move(item));
    }
}

}  // namespace

void TaskManager::Init() {
    const Locker lock(m_lock);
    m_backgroundSeconds = 0;
    m_isBackgroundWorkOn = true;
    m_timer.Start(kTickMs);
}

void TaskManager::Uninit() {
    const Locker lock(m_lock);
    DeleteAllTasks();
    m_loop.Reset();
    UpdateGlobalInfo();
    RestoreCacheLimit();  // a stopped engine is not told of the return to the foreground
    m_timer.SetActive(false);
}

// A step that finds the lock busy is left to its next turn.
void TaskManager::OnTimer(int tick) {
    CountDownAdvert();
    if (const TryLocker lock(m_lock); lock) {
        UpdateGlobalInfo();
        if (IsEvery(tick, GlobalConfig::MemoryAjustInterval)) {
            TryDeleteTask();
            TryExtendCacheSize();
        }
    }
    if (tick == GlobalConfig::ReportInterval && GlobalConfig::ReportStorageDevices) {
        OnReportTime(ReportStep::StorageDevice);
    }
    if (IsEvery(tick, GlobalConfig::QueryConfigInterval)) {
        ServerConfig::Update();
    }
    if (!GlobalInfo::IsTV && IsInBackground()) {
        CountBackgroundSecond();
    }
}

void TaskManager::UpdateGlobalInfo() const {
    int64_t remainTime = 0;
    int64_t cacheSize = 0;
    for (const TaskList* tasks : {&m_loop.GetTasks(), &m_tasks}) {
        for (const auto& task : *tasks) {
            if (task->IsStarted() && !IsPrepareType(task->GetType())) {
                remainTime += task->GetCurRemainTime();
            }
            cacheSize += task->GetFigures().dataSize;
        }
    }
    GlobalInfo::TotalRemainTime = publiclib::Saturate(remainTime);
    GlobalInfo::TotalCacheSize = cacheSize;
}

void TaskManager::TryDeleteTask() {
    m_loop.DeleteTasks(DropIfStoppedLoopTask);
    TaskSweeper<CTask>(m_tasks).TryDeleteTask();
}

void TaskManager::CountBackgroundSecond() {
    ++m_backgroundSeconds;
    // The state is read again under the lock, because the application may just have come back.
    const TryLocker lock(m_lock);
    if (lock && m_isBackgroundWorkOn && m_backgroundSeconds >= GlobalConfig::AppToBackTime && IsInBackground()) {
        OnAppInBack();
    }
}

// Runs inside a tick, so the timer thread is only told to stop: it ends after this pass.
void TaskManager::OnAppInBack() {
    LOG_INFO("App in back over 300 sec, stop all p2p thread now");
    GetInstance<PeerServer>()->Stop();
    GetInstance<PeerServerForLive>()->Stop();
    const uint64_t start = publiclib::Tick::GetUpTimeMS();
    GetInstance<TimerThread>()->Stop();
    LOG_INFO("timer thread stop ok, elapse: %d ms", publiclib::Tick::ElapsedMS(start));
    m_isBackgroundWorkOn = false;
}

void TaskManager::AppFrontToBack() {
    const Locker lock(m_lock);
    LOG_INFO("App Front To Back");
    if (!GlobalInfo::IsTV) {
        return;
    }
    StopAllTask();
    if (!std::exchange(m_isCacheLimitDivided, true)) {
        GlobalConfig::VodMaxCacheSizeMB = BackgroundCacheLimit(GlobalConfig::VodMaxCacheSizeMB);
    }
    LOG_INFO("TV Front To Back, VodMaxCacheSizeMB : %d", GlobalConfig::VodMaxCacheSizeMB.load());
}

// Undoes what was really done: the engine may have been started in the background, or told only there that it is a TV.
void TaskManager::AppBackToFront() {
    const Locker lock(m_lock);
    LOG_INFO("App Back To Front");
    if (RestoreCacheLimit()) {
        LOG_INFO("TV Back To Front, VodMaxCacheSizeMB : %d", GlobalConfig::VodMaxCacheSizeMB.load());
    }
    if (!GlobalInfo::IsTV || !m_isBackgroundWorkOn) {
        GetInstance<TimerThread>()->Start();
        GetInstance<PeerServer>()->Start();
    }
    m_isBackgroundWorkOn = true;
    m_backgroundSeconds = 0;
}

bool TaskManager::RestoreCacheLimit() {
    if (!std::exchange(m_isCacheLimitDivided, false)) {
        return false;
    }
    GlobalConfig::VodMaxCacheSizeMB = ForegroundCacheLimit(GlobalConfig::VodMaxCacheSizeMB);
    return true;
}

}  // namespace vexp2p
