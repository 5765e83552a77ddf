#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>

#include "Task/LoopPlayback.h"
#include "Task/Task.h"
#include "publiclib/Mutex.h"
#include "publiclib/Timer.h"

namespace vexp2p {

// The owner of every task (a GetInstance singleton), and the engine's once-a-second housekeeping. Any thread.
//
// The lock guards all members and the tasks; events are raised with it held. Destroying a task takes the timer lock
// under it, so the timer thread only ever tries it, and the UDP thread never takes it.
class TaskManager {
public:
    // Both take the timer lock. Uninit deletes every task.
    void Init();
    void Uninit();

    // Answers the id of a new task, or of a healthy one for the same content. That is `id`, unless `id` is below 1 or
    // names another task that is still in use.
    int NewTask(int id, TaskType type, const TaskKey& key, const std::string& vinfo, const std::string& urls);
    void StopTask(int id);
    void DelAllTask();
    void ClearChargeVideoInfo();

    // The player's data, from the task or from the loop channel: a length or a VEXP2P_Result.
    int GetM3U8(int id, std::span<char> buffer);
    int GetTsSize(int id, const SegmentName& name);
    int ReadTsData(int id, const SegmentName& name, int offset, std::span<char> buffer);

    void SetPlayStartTime(int id, int seconds);

    // Calls an operation of the task `id` under the lock. Without that task Ask answers `missing`.
    template <class Result, class Operation, class... Arguments>
    Result Ask(int id, Result missing, Operation operation, Arguments... arguments) {
        const publiclib::Locker lock(m_lock);
        CTask* const task = GetTask(id);
        return task != nullptr ? static_cast<Result>((task->*operation)(arguments...)) : missing;
    }
    template <class Operation, class... Arguments>
    void Tell(int id, Operation operation, Arguments... arguments) {
        const publiclib::Locker lock(m_lock);
        if (CTask* const task = GetTask(id)) {
            (task->*operation)(arguments...);
        }
    }

    // Neither waits for the lock: 0 and the empty text while it is busy.
    int GetTaskSpeed(int id);
    std::string GetCurrentPlayCDNURL(int id);

    // UDP thread.
    void OnPeerReq(const std::string& key, std::string_view datagram, publiclib::Endpoint from) {
        m_shared.router.OnPeerReq(key, datagram, from);
    }

    // After GlobalInfo::AppState has changed, and only between Init and Uninit.
    void AppFrontToBack();
    void AppBackToFront();

private:
    // TaskManager.cpp
    CTask* GetTask(int id) const REQUIRES(m_lock);
    CTask* GetTaskByP2PKey(const TaskKey& key) const REQUIRES(m_lock);
    bool IsLoopTask(int id) const REQUIRES(m_lock);
    bool ClaimID(int id, const CTask* claimant) REQUIRES(m_lock);
    int NextAutomaticID() REQUIRES(m_lock);
    void StopAllTask() REQUIRES(m_lock);
    void DeleteAllTasks() REQUIRES(m_lock);

    // Housekeeping.cpp
    void OnTimer(int tick);
    void UpdateGlobalInfo() const REQUIRES(m_lock);
    void TryDeleteTask() REQUIRES(m_lock);
    void CountBackgroundSecond();
    void OnAppInBack() REQUIRES(m_lock);
    bool RestoreCacheLimit() REQUIRES(m_lock);  // false when it was not divided

    publiclib::Mutex m_lock;
    CTask::Shared m_shared;
    TaskList m_tasks GUARDED_BY(m_lock);  // all but the loop tasks, oldest first
    LoopPlayback m_loop GUARDED_BY(m_lock);
    int m_lastAutomaticId GUARDED_BY(m_lock) = 0;

    std::atomic<int64_t> m_backgroundSeconds = 0;           // counted even while the lock is busy
    bool m_isBackgroundWorkOn GUARDED_BY(m_lock) = true;    // the timer thread and the tracker clients are meant to run
    bool m_isCacheLimitDivided GUARDED_BY(m_lock) = false;  // by a TV's move to the background

    publiclib::TimerT<TaskManager> m_timer{this, &TaskManager::OnTimer};
};

}  // namespace vexp2p
