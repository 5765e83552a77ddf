#include "Task/Task.h"

#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Task/Scheduler/SchedulerFactory.h"
#include "Utils/Logger.h"
#include "publiclib/Tick.h"
#include "publiclib/TimerThread.h"

namespace vexp2p {

using publiclib::Tick;

namespace {

// A task's error may concern its playlist or another segment, so a read fails only after this long without a byte.
constexpr int kStallMs = 3000;

}  // namespace

CTask::CTask(Shared& shared, int id, TaskType type, TaskKey key, std::string vinfo, std::string urls)
    : m_shared(shared), m_id(id), m_type(type), m_key(std::move(key)), m_vinfo(std::move(vinfo)) {
    const TaskParams params{
        .id = id, .type = type, .p2pKey = m_key.p2pKey, .urls = std::move(urls), .isKeyDegenerate = m_key.isDegenerate};
    AddPlayID();
    std::unique_ptr<CacheManager> cache = CreateCacheManager(params);
    if (!cache) {
        return;
    }
    std::unique_ptr<IScheduler> scheduler = CreateScheduler(params, *cache);
    m_parts.emplace(Parts{std::move(cache), std::move(scheduler)});
    if (!IsLoopType(type) && !m_key.isDegenerate) {
        m_shared.router.Add(m_key.p2pKey, *m_parts->scheduler);
    }
}

// The cache goes after the scheduler, with the rest of the members.
CTask::~CTask() {
    if (m_parts) {
        m_shared.router.Remove(*m_parts->scheduler);
        const publiclib::Locker lock(publiclib::TimerLock());
        m_parts->scheduler.reset();
    }
}

void CTask::SetTaskID(int id) {
    m_id = id;
    AddPlayID();
    Tell(&IScheduler::SetTaskID, id);
}

void CTask::SetTaskType(TaskType type) {
    m_type = type;
    // The new play goes by the task's id, which a pre-download never had in the set, and a stopped play has taken out.
    AddPlayID();
    Tell(&IScheduler::SetTaskType, type);
}

void CTask::AddPlayID() {
    if (m_type == TaskType::Vod && m_playIds.insert(m_id).second) {
        LOG_INFO("insert nTaskID: %d", m_id);
    }
}

void CTask::ForgetIDs() {
    m_id = kNoTaskID;
    m_playIds.clear();
}

bool CTask::Start() {
    if (IsStarted()) {
        LOG_INFO("task already start, taskID: %d", m_id);
        return true;
    }
    if (!m_parts) {
        return false;
    }
    m_state = State::Started;
    GlobalInfo::IsPlaying = true;
    m_parts->scheduler->Start();
    return true;
}

void CTask::Stop() {
    if (m_parts && !IsDeleted()) {
        m_parts->scheduler->Stop();
        GlobalInfo::IsPlaying = false;
        m_state = State::Stopped;
    }
}

void CTask::StopPlay(int id) {
    m_playIds.erase(id);
    if (m_playIds.empty()) {
        Stop();
    }
}

void CTask::SetTaskDeleted() {
    Tell([this](const Parts& parts) {
        m_shared.router.Remove(*parts.scheduler);
        if (IsStarted()) {
            parts.scheduler->Stop();
        }
    });
    ForgetIDs();
    m_state = State::Deleted;
}

int CTask::CheckDownloadStatus(bool notify) const {
    const auto answer = [&](VEXP2P_Result result, VEXP2P_Event event, int wParam) {
        if (notify) {
            GlobalInfo::NotifyPlayer(m_id, event, wParam);
        }
        return result;
    };
    if (!m_parts) {
        LOG_INFO("m_pScheduler is null ");
        return answer(VEXP2P_ERR_NO_TASK, VEXP2P_EVENT_CANNOT_SERVE, VEXP2P_ERR_NO_TASK);
    }
    if (!IsStarted()) {
        LOG_INFO("task is not running ");
        return answer(VEXP2P_ERR_NOT_RUNNING, VEXP2P_EVENT_CANNOT_SERVE, VEXP2P_ERR_NOT_RUNNING);
    }
    const DownloadError error = m_parts->scheduler->GetLastError();
    if (error.IsHttpStatus()) {
        LOG_INFO("http return error code: %d ", error.httpStatus);
        return answer(VEXP2P_ERR_HTTP_STATUS, VEXP2P_EVENT_DOWNLOAD_ERROR, error.httpStatus);
    }
    if (error.code > 0) {
        LOG_INFO("Get Last Error Code: %d ", error.code);
        return answer(VEXP2P_ERR_DOWNLOAD, VEXP2P_EVENT_DOWNLOAD_ERROR, error.code);
    }
    return VEXP2P_NOT_YET;
}

int CTask::GetM3U8(std::span<char> buffer) const {
    return Ask(int{VEXP2P_ERR_NO_TASK},
               [&](const Parts& parts) { return OrDownloadStatus(parts.cache->GetM3U8(buffer)); });
}

int CTask::GetM3U8PartTs(int submitTSNum, int curLoopSid, std::span<char> buffer) const {
    return Ask(int{VEXP2P_ERR_NO_TASK}, [&](const Parts& parts) {
        return OrDownloadStatus(parts.cache->GetM3U8PartTs(submitTSNum, curLoopSid, buffer));
    });
}

int CTask::GetM3U8PartHeadTs(int startNum, int count, std::span<char> buffer) const {
    return Ask(int{VEXP2P_ERR_NO_TASK}, [&](const Parts& parts) {
        return OrDownloadStatus(parts.cache->GetM3U8PartHeadTs(startNum, count, buffer));
    });
}

int CTask::OrDownloadStatus(int playlistResult) const {
    if (playlistResult > 0 || playlistResult == VEXP2P_ERR_TOO_SMALL) {
        return playlistResult;
    }
    const int status = CheckDownloadStatus(true);
    return status < 0 ? status : playlistResult;
}

int CTask::GetTsSize(const SegmentName& name) {
    if (IsStopped()) {
        return VEXP2P_ERR_NOT_RUNNING;
    }
    return Ask(int{VEXP2P_ERR_NO_TASK}, [&](const Parts& parts) {
        if (GlobalInfo::IsNeedCheckDownloadMode) {
            CheckDownloadMode(name.Sequence());
        }
        const bool isVod = m_type != TaskType::Live;
        const PlayerAnswer answer = parts.cache->GetTsSizeByName(name, isVod ? KeepFresh::Yes : KeepFresh::No);
        if (answer.result < 0) {
            return answer.result;
        }
        if (isVod && !answer.isComplete) {
            FetchFirst(parts, name.Sequence());
        }
        if (answer.result == VEXP2P_NOT_YET) {
            return CheckDownloadStatus(true);
        }
        m_lastProgressTime = Tick::GetUpTimeMS();
        return answer.result;
    });
}

PlayerAnswer CTask::ReadTsData(const SegmentName& name, int offset, std::span<char> buffer) {
    return Ask(PlayerAnswer{.result = VEXP2P_NOT_YET}, [&](const Parts& parts) {
        PlayerAnswer answer = parts.cache->ReadTsData(name, offset, buffer);
        if (answer.result > 0) {
            m_lastProgressTime = Tick::GetUpTimeMS();
        }
        if (m_type == TaskType::Vod && GlobalConfig::IsNeedCheckPreDownload && answer.isRead) {
            m_shared.preDownloadCheck.CheckPreDownloadType(name);
        }
        if (answer.result == VEXP2P_NOT_YET) {
            answer.result = OnNothingToRead(parts, name.Sequence());
        }
        return answer;
    });
}

// A player that has begun a segment asks for its size no more, so its reads must learn that the task has ended, and
// must get the segment back when it was released under them.
int CTask::OnNothingToRead(const Parts& parts, int sequence) {
    if (IsStopped()) {
        return VEXP2P_ERR_NOT_RUNNING;
    }
    if (m_type != TaskType::Live && Tick::ElapsedMS(m_lastEmergencyTime) >= kTickMs) {
        FetchFirst(parts, sequence);
    }
    return Tick::ElapsedMS(m_lastProgressTime) < kStallMs ? VEXP2P_NOT_YET : CheckDownloadStatus(true);
}

void CTask::FetchFirst(const Parts& parts, int sequence) {
    m_lastEmergencyTime = Tick::GetUpTimeMS();
    parts.scheduler->EmergencyDownloadTS(sequence);
}

void CTask::CheckDownloadMode(int sequence) {
    const auto isRead = [this](int previous) { return IsRead(previous); };
    if (const std::optional<DownloadMode> mode = m_downloadModeCheck.OnSizeRequest(sequence, isRead)) {
        GlobalInfo::PlayTaskDownloadMode = static_cast<int>(*mode);
        GlobalInfo::IsNeedCheckDownloadMode = false;
        LOG_INFO("download mode: %d", static_cast<int>(*mode));
    }
}

int CTask::GetTaskVinfo(char* buf, int len) const {
    if (buf == nullptr || len < 1) {
        return VEXP2P_ERR_BAD_BUFFER;
    }
    if (std::cmp_greater_equal(m_vinfo.size(), len)) {
        return VEXP2P_ERR_TOO_SMALL;
    }
    return static_cast<int>(m_vinfo.copy(buf, m_vinfo.size()));
}

CacheFigures CTask::GetFigures() const {
    return Ask(CacheFigures{.isEmptied = true, .counters = {}},
               [](const Parts& parts) { return parts.cache->GetFigures(); });
}

}  // namespace vexp2p
