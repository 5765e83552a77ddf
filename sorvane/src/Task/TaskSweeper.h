#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"

namespace vexp2p {

// One deletion pass over a list of tasks: which go, and in what order. `Task` is CTask, or a stand-in in tests.
// The caller holds the task manager's lock.
template <class Task>
class TaskSweeper {
public:
    using List = std::vector<std::unique_ptr<Task>>;

    explicit TaskSweeper(List& tasks) : m_tasks(tasks) {}

    // Stopped VOD tasks stay as long as there is room, because they still serve peers.
    void TryDeleteTask() {
        Sweep(Always, DropStoppedAdvertOrLive);
        Sweep(HasTooManyTasks, DropStopped);
        Sweep(HasTooManyTasks, DropPrepare);
        if (IsCacheFull()) {
            Sweep(Always, ReleaseStoppedPrepare);
        }
        Sweep([](const List& /*tasks*/) { return IsCacheFull(); }, ReleaseStoppedVod);
        Sweep(Always, FreeDeletedTask);
    }

private:
    // Walks the list from the front while `isNeeded`, and deletes each task for which `visit` answers true.
    void Sweep(bool (*isNeeded)(const List&), bool (*visit)(Task&)) {
        for (auto task = m_tasks.begin(); task != m_tasks.end() && isNeeded(m_tasks);) {
            task = visit(**task) ? m_tasks.erase(task) : task + 1;
        }
    }

    static bool Always(const List& /*tasks*/) { return true; }
    static bool HasTooManyTasks(const List& tasks) {
        return std::cmp_greater_equal(tasks.size(), GlobalConfig::MaxTaskNum.load());
    }
    static bool IsCacheFull() { return ToMB(GlobalInfo::TotalCacheSize) >= GlobalConfig::VodMaxCacheSizeMB; }

    static bool DropStoppedAdvertOrLive(Task& task) {
        if (!task.IsStopped() || (task.GetType() != TaskType::Advert && task.GetType() != TaskType::Live)) {
            return false;
        }
        LOG_INFO("adv task is delete, TaskID : %d, P2PKey : %s", task.GetID(), task.GetP2PKey());
        return true;
    }

    static bool DropStopped(Task& task) {
        if (!task.IsStopped()) {
            return false;
        }
        LOG_INFO("task is too many, Stoped task is delete, TaskID:%d, P2PKey : %s", task.GetID(), task.GetP2PKey());
        return true;
    }

    static bool DropPrepare(Task& task) {
        if (!IsPrepareType(task.GetType())) {
            return false;
        }
        LOG_INFO("task is too many, Stoped Prepare task is delete, TaskID : %d, P2PKey : %s", task.GetID(),
                 task.GetP2PKey());
        return true;
    }

    static bool ReleaseStoppedPrepare(Task& task) {
        if (!task.IsStopped() || !IsPrepareType(task.GetType())) {
            return false;
        }
        constexpr const char* kLine = "Prepare task release Back memory, TaskID : %d, P2PKey : %s";
        LOG_INFO(kLine, task.GetID(), task.GetP2PKey());
        task.ReleaseMemoryBack(true);
        if (!task.GetFigures().isEmptied) {
            return false;
        }
        LOG_INFO(kLine, task.GetID(), task.GetP2PKey());
        return true;
    }

    static bool ReleaseStoppedVod(Task& task) {
        if (!task.IsStopped() || task.GetType() != TaskType::Vod) {
            return false;
        }
        LOG_INFO("release Stoped memory, TaskID : %d, P2PKey : %s", task.GetID(), task.GetP2PKey());
        task.ReleaseMemory(true);
        if (!IsCacheFull() || !task.GetFigures().isEmptied) {
            return false;
        }
        LOG_INFO("vod task is delete, TaskID : %d, P2PKey : %s", task.GetID(), task.GetP2PKey());
        return true;
    }

    static bool FreeDeletedTask(Task& task) {
        if (!task.IsDeleted()) {
            return false;
        }
        LOG_INFO("%s task is deleted, now delete it", task.GetP2PKey());
        return true;
    }

    List& m_tasks;
};

}  // namespace vexp2p
