// The task manager's table of tasks: finding, creating, stopping and deleting them.
#include "Task/TaskManager.h"

#include <algorithm>
#include <climits>

#include "Utils/Logger.h"

namespace vexp2p {

using publiclib::Locker;

namespace {

template <class Predicate>
CTask* FindTask(const TaskList& tasks, Predicate matches) {
    const auto found = std::find_if(tasks.begin(), tasks.end(), [&](const auto& task) { return matches(*task); });
    return found != tasks.end() ? found->get() : nullptr;
}

CTask* FindByID(const TaskList& tasks, int id) {
    return FindTask(tasks, [id](const CTask& task) { return task.IsMe(id); });
}

bool ClearIfChargeLoopTask(const CTask& task) {
    if (task.IsCharge()) {
        LOG_INFO("clear charge loop task, TaskID:%d, P2PKey : %s", task.GetID(), task.GetP2PKey());
    }
    return task.IsCharge();
}

}  // namespace

CTask* TaskManager::GetTask(int id) const {
    CTask* const loopTask = FindByID(m_loop.GetTasks(), id);
    return loopTask != nullptr ? loopTask : FindByID(m_tasks, id);
}

CTask* TaskManager::GetTaskByP2PKey(const TaskKey& key) const {
    return FindTask(m_tasks, [&](const CTask& task) { return !task.IsDeleted() && task.GetKey().IsSameContent(key); });
}

bool TaskManager::IsLoopTask(int id) const {
    return id == VEXP2P_LOOP_ID || FindByID(m_loop.GetTasks(), id) != nullptr;
}

int TaskManager::NewTask(int id, TaskType type, const TaskKey& key, const std::string& vinfo, const std::string& urls) {
    const Locker lock(m_lock);
    if (CTask* const old = IsLoopType(type) ? nullptr : GetTaskByP2PKey(key)) {
        LOG_INFO("lpszP2PKey:%s is already exist nTaskID:%d", old->GetP2PKey(), old->GetID());
        if (old->CheckDownloadStatus(false) == VEXP2P_NOT_YET) {
            if (ClaimID(id, old)) {
                old->SetTaskID(id);
            }
            old->SetTaskType(type);
            return old->GetID();
        }
        LOG_INFO("lpszP2PKey:%s is already exist, but download error, delete old task, nTaskID:%d", old->GetP2PKey(),
                 old->GetID());
        old->SetTaskDeleted();
    }

    const int newId = ClaimID(id, nullptr) ? id : NextAutomaticID();
    auto task = std::make_unique<CTask>(m_shared, newId, type, key, vinfo, urls);
    if (IsLoopType(type)) {
        m_loop.AddTask(std::move(task));
    } else {
        m_tasks.push_back(std::move(task));
    }
    return newId;
}

// Whether `claimant` may have the caller's `id`. An id names one task, or some player would get the wrong video: a
// stopped task gives it up, any other keeps it.
bool TaskManager::ClaimID(int id, const CTask* claimant) {
    if (id < 1 || id == VEXP2P_LOOP_ID) {
        return false;
    }
    CTask* const holder = GetTask(id);
    if (holder == nullptr || holder == claimant) {
        return true;
    }
    if (!holder->IsStopped()) {
        return false;
    }
    holder->ForgetIDs();
    return true;
}

int TaskManager::NextAutomaticID() {
    do {
        m_lastAutomaticId = m_lastAutomaticId % INT_MAX + 1;
    } while (m_lastAutomaticId == VEXP2P_LOOP_ID || GetTask(m_lastAutomaticId) != nullptr);
    return m_lastAutomaticId;
}

void TaskManager::StopTask(int id) {
    const Locker lock(m_lock);
    if (IsLoopTask(id)) {
        LOG_INFO("reset loop info, nTaskID: %d.", id);
        m_loop.Reset();
    } else {
        Tell(id, &CTask::StopPlay, id);
    }
}

void TaskManager::StopAllTask() {
    m_loop.Reset();
    for (const auto& task : m_tasks) {
        LOG_INFO("stop task, nTaskID: %d.", task->GetID());
        task->Stop();
    }
}

void TaskManager::DelAllTask() {
    const Locker lock(m_lock);
    DeleteAllTasks();
}

void TaskManager::DeleteAllTasks() {
    while (!m_tasks.empty()) {
        m_tasks.pop_back();
    }
    m_loop.DeleteTasks([](const CTask& /*task*/) { return true; });
}

void TaskManager::ClearChargeVideoInfo() {
    const Locker lock(m_lock);
    m_loop.DeleteTasks(ClearIfChargeLoopTask);
    for (auto& task : m_tasks) {
        if (task->IsCharge()) {
            LOG_INFO("clear charge task, TaskID:%d, P2PKey : %s", task->GetID(), task->GetP2PKey());
            task.reset();
        }
    }
    std::erase(m_tasks, nullptr);
}

int TaskManager::GetM3U8(int id, std::span<char> buffer) {
    const Locker lock(m_lock);
    return IsLoopTask(id) ? m_loop.GetLoopM3u8(buffer) : Ask<int>(id, VEXP2P_ERR_NO_TASK, &CTask::GetM3U8, buffer);
}

int TaskManager::GetTsSize(int id, const SegmentName& name) {
    const Locker lock(m_lock);
    if (IsLoopTask(id)) {
        return m_loop.GetLoopTsSize(id, name);
    }
    CTask* const task = GetTask(id);
    return task != nullptr ? task->GetTsSize(name) : int{VEXP2P_ERR_NO_TASK};
}

int TaskManager::ReadTsData(int id, const SegmentName& name, int offset, std::span<char> buffer) {
    const Locker lock(m_lock);
    if (IsLoopTask(id)) {
        return m_loop.ReadLoopTsData(name, offset, buffer);
    }
    CTask* const task = GetTask(id);
    return task != nullptr ? task->ReadTsData(name, offset, buffer).result : int{VEXP2P_ERR_NO_TASK};
}

void TaskManager::SetPlayStartTime(int id, int seconds) {
    const Locker lock(m_lock);
    if (CTask* const task = GetTask(id)) {
        task->SetPlayStartTime(seconds);
        if (task->GetType() == TaskType::LoopVideo) {
            m_loop.SetStartTime(seconds);
        }
    }
}

int TaskManager::GetTaskSpeed(int id) {
    const publiclib::TryLocker lock(m_lock);
    if (!lock) {
        LOG_INFO("try lock failed nTaskID: %d.", id);
        return 0;
    }
    return Ask(id, 0, &CTask::GetSpeed);
}

std::string TaskManager::GetCurrentPlayCDNURL(int id) {
    const publiclib::TryLocker lock(m_lock);
    if (!lock) {
        LOG_INFO("try lock failed.");
        return {};
    }
    return Ask(id, std::string(), &CTask::GetCurrentPlayCDNUrl);
}

}  // namespace vexp2p
