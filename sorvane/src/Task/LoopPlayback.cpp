#include "Task/LoopPlayback.h"

#include <algorithm>
#include <climits>

#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"
#include "publiclib/Numbers.h"

namespace vexp2p {

CacheFigures LoopPlayback::Figures::Of(const CTask& task) {
    const auto taken =
        std::find_if(m_taken.begin(), m_taken.end(), [&](const auto& entry) { return entry.first == &task; });
    if (taken != m_taken.end()) {
        return taken->second;
    }
    return m_taken.emplace_back(&task, task.GetFigures()).second;
}

// A source playlist need not number its segments from 0.
int LoopPlayback::Segment::Sequence() const {
    const int64_t sequence = int64_t{std::max(firstSequence, 0)} + index;
    return publiclib::Saturate(sequence);
}

void LoopPlayback::DeleteTasks(const std::function<bool(const CTask&)>& isDoomed) {
    for (auto task = m_tasks.begin(); task != m_tasks.end();) {
        if (!isDoomed(**task)) {
            ++task;
            continue;
        }
        // A task that goes in mid-play uses up its numbers: a request for one must not get the next task's bytes.
        if (task == FindCurrent() && m_info.curLoopSID >= 0) {
            m_info.Commit((*task)->GetFigures().segmentCount);
        }
        task = m_tasks.erase(task);
    }
}

void LoopPlayback::Reset() {
    m_info = {};
    for (const auto& task : m_tasks) {
        if (!task->IsStopped()) {
            task->Stop();
        }
    }
}

int LoopPlayback::GetLoopM3u8(std::span<char> buffer) {
    const auto position = FindCurrent();
    if (position == m_tasks.end()) {
        return VEXP2P_ERR_NO_LOOP_TASK;
    }
    const CTask& current = **position;
    const CTask* next = position + 1 != m_tasks.end() && !position[1]->IsStopped() ? position[1].get() : nullptr;

    const CacheFigures figures = current.GetFigures();
    const int tsCount = figures.segmentCount;
    if (tsCount < 1) {
        LOG_INFO("M3u8 is not ready, dataID : %d.", current.GetID());
        return current.IsStarted() ? current.CheckDownloadStatus(true) : VEXP2P_NOT_YET;
    }
    LOG_INFO(" get m3u8 dataID : %d, Type : %d, curStartTime : %d, isFirstCommitM3u8 : %s.", current.GetID(),
             static_cast<int>(current.GetType()), m_info.curStartTime, m_info.isFirstCommitM3u8 ? "true" : "false");
    if (current.GetType() == TaskType::LoopVideo && m_info.isFirstCommitM3u8) {
        SetStartPosition(current, figures);
    }

    const int room = next != nullptr ? m_info.RoomForNextTask(tsCount) : 0;
    if (room == 0) {
        LOG_INFO("no need clip, nTaskID : %d, curActualSID : %d, curLoopSID : %d, submitTSNum : %d, TsCount : %d",
                 current.GetID(), m_info.curActualSID, m_info.curLoopSID, m_info.submitTSNum, tsCount);
        return current.GetM3U8PartTs(m_info.submitTSNum, m_info.WindowStart(), buffer);
    }
    LOG_INFO(
        "need clip, curTaskID : %d, nextTaskID : %d, curActualSID : %d, curLoopSID : %d, submitTSNum : %d, "
        "TsCount : %d",
        current.GetID(), next->GetID(), m_info.curActualSID, m_info.curLoopSID, m_info.submitTSNum, tsCount);
    const int tail = current.GetM3U8PartTs(m_info.submitTSNum, m_info.WindowStart(), buffer);
    if (tail < 1) {
        return tail;
    }
    const int head = next->GetM3U8PartHeadTs(m_info.submitTSNum + tsCount, room, buffer.subspan(tail));
    return head < 1 ? head : tail + head;
}

void LoopPlayback::SetStartPosition(const CTask& video, const CacheFigures& figures) {
    const int sequence = video.GetSequenceIDByTime(static_cast<float>(m_info.curStartTime));
    m_info.StartAt(sequence < 0 ? 0 : sequence - figures.firstSequence);
    LOG_INFO("first time get m3u8 dataID : %d, curStartTime : %d, sequestID : %d.", video.GetID(), m_info.curStartTime,
             m_info.curLoopSID);
}

int LoopPlayback::GetLoopTsSize(int id, const SegmentName& name) {
    const int loopNumber = name.Sequence();
    Figures figures;
    const std::optional<Segment> segment = Locate(loopNumber, figures);
    if (!segment) {
        return NotFound();
    }
    const bool isGivenUp = !m_info.OnSizeRequest(loopNumber);
    CommitPlayedTasks(figures);
    if (isGivenUp) {
        LOG_INFO("播放器反复请求同一个TS,跳过该TS dataID : %d, requestSid : %d.", id, loopNumber);
        GlobalInfo::NotifyPlayer(id, VEXP2P_EVENT_DOWNLOAD_ERROR, segment->task.GetLastErrorCode());
        return VEXP2P_ERR_SKIPPED;
    }
    const SegmentName localName(segment->Sequence());
    LOG_INFO("GetLoopTsSize nTaskID : %d, requestSid : %s, submitM3U8TSNum : %d, requestTimes : %d, FileName : %s", id,
             name.c_str(), m_info.submitTSNum, m_info.requestTimes, localName.c_str());
    return segment->task.GetTsSize(localName);
}

int LoopPlayback::ReadLoopTsData(const SegmentName& name, int offset, std::span<char> buffer) {
    const int loopNumber = name.Sequence();
    Figures figures;
    const std::optional<Segment> segment = Locate(loopNumber, figures);
    if (!segment) {
        return NotFound();
    }
    m_info.OnRead(loopNumber);
    const PlayerAnswer answer = segment->task.ReadTsData(SegmentName(segment->Sequence()), offset, buffer);
    if (answer.result > 0 && segment->index == 0 && answer.isRead) {
        AnnounceStart(segment->task);
    }
    CommitPlayedTasks(figures);
    return answer.result;
}

TaskList::const_iterator LoopPlayback::FindCurrent() const {
    return std::find_if(m_tasks.begin(), m_tasks.end(), [](const auto& task) { return !task->IsStopped(); });
}

// The playlist runs on into the next task, so a number may lie beyond the current one.
std::optional<LoopPlayback::Segment> LoopPlayback::Locate(int loopNumber, Figures& figures) const {
    if (loopNumber < m_info.submitTSNum || loopNumber == INT_MAX) {
        return std::nullopt;
    }
    int index = loopNumber - m_info.submitTSNum;
    for (const auto& task : m_tasks) {
        if (task->IsStopped()) {
            continue;
        }
        const CacheFigures taken = figures.Of(*task);
        const int tsCount = taken.segmentCount;
        if (index < tsCount || tsCount == 0) {
            return Segment{*task, index, taken.firstSequence};
        }
        index -= tsCount;
    }
    return std::nullopt;
}

int LoopPlayback::NotFound() const {
    return FindCurrent() == m_tasks.end() ? VEXP2P_ERR_NO_LOOP_TASK : VEXP2P_ERR_NOT_LISTED;
}

// A task is played out when its last segment was read, or the player has gone on without that.
void LoopPlayback::CommitPlayedTasks(Figures& figures) {
    for (auto current = FindCurrent(); current != m_tasks.end(); current = FindCurrent()) {
        CTask& task = **current;
        const CacheFigures taken = figures.Of(task);
        const int tsCount = taken.segmentCount;
        const Segment last{task, tsCount - 1, taken.firstSequence};
        if (tsCount == 0 || !(m_info.HasLeftBehind(tsCount) || task.IsRead(last.Sequence()))) {
            return;
        }
        LOG_INFO("loop commit last ts, dataID : %d mSegID : %d .", task.GetID(), last.index);
        m_info.Commit(tsCount);
        StopLoopTask(task);
    }
}

void LoopPlayback::AnnounceStart(const CTask& task) {
    const std::string vid = GetVid(task.GetKey().p2pKey);
    if (task.GetType() == TaskType::LoopVideo) {
        LOG_INFO("loop start play a new video, dataID : %d.", task.GetID());
        GlobalInfo::NotifyPlayer(task.GetID(), VEXP2P_EVENT_LOOP_VIDEO_STARTS, vid);
    } else {
        LOG_INFO("loop start play a new adv video dataID : %d.", task.GetID());
        GlobalInfo::NotifyPlayer(task.GetID(), VEXP2P_EVENT_LOOP_ADVERT_STARTS, vid);
    }
}

void LoopPlayback::StopLoopTask(CTask& task) {
    LOG_INFO("stop loop task, nTaskID: %d.", task.GetID());
    task.Stop();
}

}  // namespace vexp2p
