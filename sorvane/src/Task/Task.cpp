#include "Task/Task.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Task/Scheduler/SchedulerFactory.h"
#include "Task/SegmentName.h"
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
    m_pCache = CreateCacheManager(params);
    if (!m_pCache) {
        return;
    }
    m_pScheduler = CreateScheduler(params, *m_pCache);
    if (!IsLoopType(type) && !m_key.isDegenerate) {
        m_shared.router.Add(m_key.p2pKey, *m_pScheduler);
    }
}

CTask::~CTask() {
    if (m_pScheduler) {
        m_shared.router.Remove(*m_pScheduler);
        const publiclib::Locker lock(publiclib::TimerLock());
        m_pScheduler.reset();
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
    if (!m_pScheduler) {
        return false;
    }
    m_state = State::Started;
    GlobalInfo::IsPlaying = true;
    m_pScheduler->Start();
    return true;
}

void CTask::Stop() {
    if (m_pScheduler && !IsDeleted()) {
        m_pScheduler->Stop();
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
    if (m_pScheduler) {
        m_shared.router.Remove(*m_pScheduler);
    }
    if (IsStarted()) {
        m_pScheduler->Stop();
    }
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
    if (!m_pScheduler) {
        LOG_INFO("m_pScheduler is null ");
        return answer(VEXP2P_ERR_NO_TASK, VEXP2P_EVENT_CANNOT_SERVE, VEXP2P_ERR_NO_TASK);
    }
    if (!IsStarted()) {
        LOG_INFO("task is not running ");
        return answer(VEXP2P_ERR_NOT_RUNNING, VEXP2P_EVENT_CANNOT_SERVE, VEXP2P_ERR_NOT_RUNNING);
    }
    const DownloadError error = m_pScheduler->GetLastError();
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
    return m_pCache ? OrDownloadStatus(m_pCache->GetM3U8(buffer)) : VEXP2P_ERR_NO_TASK;
}

int CTask::GetM3U8PartTs(int submitTSNum, int curLoopSid, std::span<char> buffer) const {
    return m_pCache ? OrDownloadStatus(m_pCache->GetM3U8PartTs(submitTSNum, curLoopSid, buffer)) : VEXP2P_ERR_NO_TASK;
}

int CTask::GetM3U8PartHeadTs(int startNum, int count, std::span<char> buffer) const {
    return m_pCache ? OrDownloadStatus(m_pCache->GetM3U8PartHeadTs(startNum, count, buffer)) : VEXP2P_ERR_NO_TASK;
}

int CTask::OrDownloadStatus(int playlistResult) const {
    if (playlistResult > 0 || playlistResult == VEXP2P_ERR_TOO_SMALL) {
        return playlistResult;
    }
    const int status = CheckDownloadStatus(true);
    return status < 0 ? status : playlistResult;
}

int CTask::GetTsSize(const char* name) {
    if (IsStopped()) {
        return VEXP2P_ERR_NOT_RUNNING;
    }
    if (!m_pCache) {
        return VEXP2P_ERR_NO_TASK;
    }
    const int sequence = publiclib::ToInt(name);
    if (GlobalInfo::IsNeedCheckDownloadMode) {
        CheckDownloadMode(sequence);
    }
    const int size = m_pCache->GetTsSizeByName(name);
    if (size < 0) {
        return size;
    }
    if (m_type != TaskType::Live) {
        m_pCache->UpdateLastReadTime(name);
        if (!m_pCache->IsDownloadFinish(sequence)) {
            FetchFirst(name);
        }
    }
    if (size == VEXP2P_NOT_YET) {
        return CheckDownloadStatus(true);
    }
    m_lastProgressTime = Tick::GetUpTimeMS();
    return size;
}

int CTask::ReadTsData(const char* name, int offset, std::span<char> buffer) {
    if (!m_pCache) {
        return VEXP2P_NOT_YET;
    }
    const int result = m_pCache->ReadTsData(name, offset, buffer);
    if (result > 0) {
        m_lastProgressTime = Tick::GetUpTimeMS();
    }
    if (m_type == TaskType::Vod && GlobalConfig::IsNeedCheckPreDownload && m_pCache->IsRead(name)) {
        m_shared.preDownloadCheck.CheckPreDownloadType(name);
    }
    return result == VEXP2P_NOT_YET ? OnNothingToRead(name) : result;
}

// A player that has begun a segment asks for its size no more, so its reads must learn that the task has ended, and
// must get the segment back when it was released under them.
int CTask::OnNothingToRead(const char* name) {
    if (IsStopped()) {
        return VEXP2P_ERR_NOT_RUNNING;
    }
    if (m_type != TaskType::Live && Tick::ElapsedMS(m_lastEmergencyTime) >= kTickMs) {
        FetchFirst(name);
    }
    return Tick::ElapsedMS(m_lastProgressTime) < kStallMs ? VEXP2P_NOT_YET : CheckDownloadStatus(true);
}

void CTask::FetchFirst(const char* name) {
    m_lastEmergencyTime = Tick::GetUpTimeMS();
    m_pScheduler->EmergencyDownloadTS(name);
}

void CTask::CheckDownloadMode(int sequence) {
    const auto isRead = [this](int previous) { return IsRead(SegmentName(previous).c_str()); };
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

int CTask::GetTotalTime() const {
    // The durations are the CDN's word, so their sum may be anything.
    const double seconds = m_pCache ? m_pCache->GetTotalDuration() : 0;
    return seconds > 0 ? static_cast<int>(std::min<double>(seconds, INT_MAX)) : 0;
}

void CTask::ReleaseMemory(bool force) {
    publiclib::TimerLock().AssertHeld();
    if (m_pCache) {
        m_pCache->ReleaseMemory(force);
    }
}

void CTask::ReleaseMemoryBack(bool force) {
    publiclib::TimerLock().AssertHeld();
    if (m_pCache) {
        m_pCache->ReleaseMemoryBack(force);
    }
}

}  // namespace vexp2p
