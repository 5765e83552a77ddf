#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Task/LoopInfo.h"
#include "Task/Task.h"

namespace vexp2p {

// Plays the loop videos and adverts, in the order of their creation, as one endless stream. The current task is the
// first that is not stopped; it is stopped once the player is through with it.
//
// Every call is made under the task manager's lock. The player's calls answer a length or a VEXP2P_Result.
class LoopPlayback {
public:
    const TaskList& GetTasks() const { return m_tasks; }
    void AddTask(std::unique_ptr<CTask> task) { m_tasks.push_back(std::move(task)); }
    void DeleteTasks(const std::function<bool(const CTask&)>& isDoomed);

    void SetStartTime(int seconds) { m_info.curStartTime = seconds; }

    // Stops every task; the numbering begins again.
    void Reset();

    int GetLoopM3u8(std::span<char> buffer);
    // `id` is the one that the player used, and `name` is the loop number's.
    int GetLoopTsSize(int id, const SegmentName& name);
    int ReadLoopTsData(const SegmentName& name, int offset, std::span<char> buffer);

private:
    // The cache figures of the tasks that one call asks about, each taken once, so that the call sees one state of
    // each task.
    class Figures {
    public:
        CacheFigures Of(const CTask& task);

    private:
        std::vector<std::pair<const CTask*, CacheFigures>> m_taken;
    };

    struct Segment {
        CTask& task;
        int index;
        int firstSequence;  // the task's, in the figures by which the segment was found

        // The task's own number for it.
        int Sequence() const;
    };

    TaskList::const_iterator FindCurrent() const;
    std::optional<Segment> Locate(int loopNumber, Figures& figures) const;
    int NotFound() const;
    void SetStartPosition(const CTask& video, const CacheFigures& figures);
    void CommitPlayedTasks(Figures& figures);
    static void AnnounceStart(const CTask& task);
    static void StopLoopTask(CTask& task);

    LoopInfo m_info;
    TaskList m_tasks;
};

}  // namespace vexp2p
