#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/CacheManager.h"
#include "Task/PeerRequestRouter.h"
#include "Task/PlayerPatterns.h"
#include "Task/Scheduler/IScheduler.h"
#include "Task/TaskKey.h"
#include "publiclib/TimerThread.h"

namespace vexp2p {

// The id of a task that no caller can name any more.
inline constexpr int kNoTaskID = -1;

// One video, stream, advert or pre-download: owns its cache and its scheduler, and turns the player's requests into
// calls on them. A task of a type that TaskType does not name has neither, and cannot start.
//
// It has no lock: every call, construction and destruction included, is made under the task manager's.
class CTask {
public:
    // What all tasks share; it outlives them.
    struct Shared {
        PeerRequestRouter router;
        PreDownloadCheck preDownloadCheck;
    };

    CTask(Shared& shared, int id, TaskType type, TaskKey key, std::string vinfo, std::string urls);
    // Takes the timer lock.
    ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // ---- Identity. A VOD task answers to every play id that has asked for it and not yet stopped it. ----

    int GetID() const { return m_id; }
    TaskType GetType() const { return m_type; }
    const TaskKey& GetKey() const { return m_key; }
    const char* GetP2PKey() const { return m_key.p2pKey.c_str(); }

    bool IsMe(int id) const { return id != kNoTaskID && (id == m_id || m_playIds.contains(id)); }
    void SetTaskID(int id);
    void SetTaskType(TaskType type);
    // From now on the task answers to no id. It keeps its cache, and goes on serving peers.
    void ForgetIDs();

    // ---- Life ----

    bool Start();
    void Stop();
    // Stops the task unless another play id still uses it.
    void StopPlay(int id);
    // Ends all its work for good; the next deletion pass frees it.
    void SetTaskDeleted();

    bool IsStarted() const { return m_state == State::Started; }
    bool IsStopped() const { return m_state == State::Stopped; }
    bool IsDeleted() const { return m_state == State::Deleted; }

    // VEXP2P_NOT_YET while the task runs without an error, else the reason; `notify` also raises its event.
    int CheckDownloadStatus(bool notify) const;

    // ---- The player's data: a length or a VEXP2P_Result. "Not yet" only while the data can still come. ----

    int GetM3U8(std::span<char> buffer) const;
    int GetM3U8PartTs(int submitTSNum, int curLoopSid, std::span<char> buffer) const;
    int GetM3U8PartHeadTs(int startNum, int count, std::span<char> buffer) const;
    int GetTsSize(const SegmentName& name);
    // The flags are the cache's, after the read.
    PlayerAnswer ReadTsData(const SegmentName& name, int offset, std::span<char> buffer);
    int ReadData(std::span<char> buffer) {
        return Ask(0, [&](const Parts& parts) { return parts.cache->ReadData(buffer); });
    }
    int GetTaskVinfo(char* buf, int len) const;

    // ---- The scheduler's side ----

    // Without a name the scheduler only logs the mistake.
    void CloseRequest(const std::optional<SegmentName>& name) {
        Tell([&](const Parts& parts) { parts.scheduler->CloseRequest(name); });
    }
    void SetPlayerState(int state) { Tell(&IScheduler::SetPlayerState, state); }
    void SetPlayerRemainTime(float seconds) { Tell(&IScheduler::SetPlayerRemainTime, seconds); }
    void SetPlayStartTime(int seconds) { Tell(&IScheduler::SetPlayStartTime, seconds); }
    void SetIsCharge(bool isCharge) { Tell(&IScheduler::SetIsCharge, isCharge); }
    void SetGUID(std::string_view guid) { Tell(&IScheduler::SetPlayID, guid); }

    bool IsCharge() const {
        return Ask(false, [](const Parts& parts) { return parts.scheduler->IsCharge(); });
    }
    bool GetTaskInfoEx(char* buf, int len) const {
        return Ask(false, [&](const Parts& parts) { return parts.scheduler->GetTaskInfoEx(buf, len); });
    }
    int GetSpeed() const {
        return Ask(0, [](const Parts& parts) { return parts.scheduler->GetSpeed(); });
    }
    int GetCurRemainTime() const {
        return Ask(0, [](const Parts& parts) { return parts.scheduler->GetRemainTime(); });
    }
    int GetLastErrorCode() const {
        return Ask(-1, [](const Parts& parts) { return parts.scheduler->GetLastError().code; });
    }
    std::string GetCurrentPlayCDNUrl() const {
        return Ask(std::string(), [](const Parts& parts) { return parts.scheduler->GetCurrentUrl(); });
    }

    // ---- The cache's side ----

    // Without a cache, those of an empty one that has nothing left to release. A caller takes them once and reads
    // what it needs, so that the figures it reads agree.
    CacheFigures GetFigures() const;

    int GetSequenceIDByTime(float time) const {
        return Ask(int{kNoSequence}, [&](const Parts& parts) { return parts.cache->GetSequenceIDByTime(time); });
    }
    bool IsRead(int sequence) const {
        return Ask(false, [&](const Parts& parts) { return parts.cache->IsRead(SegmentName(sequence)); });
    }
    // Timer thread only.
    void ReleaseMemory(bool force) {
        publiclib::TimerLock().AssertHeld();
        Tell([&](const Parts& parts) { parts.cache->ReleaseMemory(force); });
    }
    void ReleaseMemoryBack(bool force) {
        publiclib::TimerLock().AssertHeld();
        Tell([&](const Parts& parts) { parts.cache->ReleaseMemoryBack(force); });
    }

    // A number kept for the application.
    int GetGlobalErrorCode() const { return m_globalErrorCode; }
    void SetGlobalErrorCode(int code) { m_globalErrorCode = code; }

private:
    enum class State { New, Started, Stopped, Deleted };

    // Made together by task type, the scheduler to fill the cache; neither for a type that TaskType does not name.
    // The scheduler goes first.
    struct Parts {
        std::unique_ptr<CacheManager> cache;
        std::unique_ptr<IScheduler> scheduler;
    };

    // The one place that decides what a task without parts does: Ask answers `without`, the answer that sorvane.h
    // gives for it, and Tell does nothing.
    template <class Answer, class Use>
    Answer Ask(Answer without, Use use) const {
        return m_parts ? static_cast<Answer>(use(*m_parts)) : without;
    }
    template <class Use>
    void Tell(Use use) {
        if (m_parts) {
            use(*m_parts);
        }
    }
    template <class Value>
    void Tell(void (IScheduler::*operation)(Value), Value value) {
        Tell([&](const Parts& parts) { (*parts.scheduler.*operation)(value); });
    }

    void AddPlayID();
    int OrDownloadStatus(int playlistResult) const;
    void CheckDownloadMode(int sequence);
    void FetchFirst(const Parts& parts, int sequence);
    int OnNothingToRead(const Parts& parts, int sequence);

    Shared& m_shared;
    int m_id;
    TaskType m_type;
    const TaskKey m_key;
    const std::string m_vinfo;
    std::set<int> m_playIds;
    State m_state = State::New;
    int m_globalErrorCode = 0;

    DownloadModeCheck m_downloadModeCheck;
    uint64_t m_lastEmergencyTime = 0;
    uint64_t m_lastProgressTime = 0;  // when the player last got a size or some bytes

    std::optional<Parts> m_parts;
};

using TaskList = std::vector<std::unique_ptr<CTask>>;

}  // namespace vexp2p
