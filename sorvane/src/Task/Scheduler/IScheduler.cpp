/*
 * Carries the task's calls over to the timer thread and supplies the steps from which a schedule
 * builds its run. Starts, stops, emergencies and closed requests are queued as timer events, while
 * the getters answer at once on the caller's thread. A run opens with BeginRun and closes with
 * EndRun; in between, BeginTick takes one snapshot of the cache that the later steps of the tick
 * share. Reports and the debug picture draw on the same player, speed and swarm objects that these
 * steps keep up to date.
 */
#include "Task/Scheduler/IScheduler.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/DebugTool.h"
#include "Task/Scheduler/DebugPicture.h"
#include "Utils/Json.h"
#include "Utils/Logger.h"
#include "publiclib/Numbers.h"

namespace vexp2p {

// m_cdn is handed m_task and m_timer here, so both must stay declared before it in the class:
// members are built in the order of declaration.
IScheduler::IScheduler(const TaskParams& params, CacheManager& cache, CdnSource::Kind kind, PeerServer* tracker,
                       bool hasPeerMarker)
    : m_task(params),
      m_cache(cache),
      m_cdn(kind, params.urls, m_task, cache, m_timer, *this),
      m_tracker(tracker),
      m_swarm(tracker == nullptr
                  ? nullptr
                  : std::make_unique<PeerSwarm>(params.p2pKey, cache, *tracker, static_cast<SwarmOwner&>(*this))),
      m_windows(kind == CdnSource::Kind::Vod ? TimeWindows::Limits::Vod : TimeWindows::Limits::Live),
      m_hasPeerMarker(hasPeerMarker) {}

IScheduler::~IScheduler() = default;

// ---- For the task ----

void IScheduler::Start() {
    LOG_INFO("keyid: %s, taskID: %d, start", m_task.Key(), m_task.Id());
    // Counted before the event is queued, so that GetLastError hides an old error by the time
    // Start returns. Two starts in quick succession count 2, and the error stays hidden until both
    // have been handled.
    ++m_pendingStarts;
    m_timer.AddEvent([this] { HandleStart(); });
}

void IScheduler::HandleStart() {
    OnStart();
    // Lowered only after OnStart, or another thread could read the last run's error while the new
    // run is still being set up.
    --m_pendingStarts;
}

void IScheduler::Stop() {
    LOG_INFO("keyid: %s, taskID: %d, stop", m_task.Key(), m_task.Id());
    m_timer.AddEvent([this] { OnStop(); });
}

DownloadError IScheduler::GetLastError() const {
    return m_pendingStarts > 0 ? DownloadError{} : m_cdn.GetLastError();
}

void IScheduler::EmergencyDownloadTS(int sequence) {
    m_timer.AddEvent([this, sequence] { OnEmergencyTs(sequence); });
}

void IScheduler::CloseRequest(const std::optional<SegmentName>& name) {
    if (!name) {
        LOG_ERROR("P2PKey: %s, taskID:%d, lpszFileName is null", m_task.Key(), m_task.Id());
        return;
    }
    LOG_INFO("P2PKey: %s, taskID:%d, CloseRequest ts:%s", m_task.Key(), m_task.Id(), name->c_str());
    // The event captures the bare number, so it does not depend on the caller's name staying alive
    // until the timer thread gets to it.
    m_timer.AddEvent([this, sequence = name->Sequence()] { OnCloseRequest(sequence); });
}

void IScheduler::OnPeerReq(std::string_view datagram, publiclib::Endpoint from) {
    if (m_swarm && !m_task.IsKeyDegenerate()) {
        m_swarm->OnPeerReq(datagram, from);
    }
}

void IScheduler::SetTaskType(TaskType type) {
    const TaskType oldType = m_task.SetType(type);
    if (oldType != type) {
        // The old type travels with the event because m_task already holds the new one when the
        // report is made. Setting the same type again reports nothing.
        m_timer.AddEvent([this, oldType] { OnReportTime(ReportStep::TypeChange, oldType, m_cache.GetFigures()); });
    }
}

void IScheduler::SetPlayerState(int state) {
    if (m_player.SetPlayerState(state)) {
        m_cache.SetFirstBuffer();
    }
}

int IScheduler::GetSpeed() const {
    const Speeds speeds = m_speeds.Get();
    // Widened before the addition, since two speeds that each fit an int may not fit together:
    // 1,500,000,000 from each side makes 3,000,000,000.
    return static_cast<int>((int64_t{speeds.http} + speeds.p2p) / publiclib::kKiB);
}

bool IScheduler::GetTaskInfoEx(char* buf, int len) const {
    if (buf == nullptr || len < 1) {
        return false;
    }
    const CacheCounters bytes = m_cache.GetFigures().counters;
    const Speeds speeds = m_speeds.Get();
    // Percentage of the bytes that came from peers, rounded down: 300 from peers and 100 over HTTP
    // give 30,000 / 400 = 75.
    const int p2pScore = bytes.http > 0 ? static_cast<int>(bytes.p2p * 100 / (bytes.p2p + bytes.http)) : 0;
    const std::string text = publiclib::Format(
        R"({"taskID":%d, "taskType":%d, "keyID":"%s", "http":%)" PRId64 R"(, "p2p":%)" PRId64 R"(, "upload":%)" PRId64
        R"(, "httpSpeed":%d, "p2pSpeed":%d, "uploadSpeed":%d, "p2pScore":%d})",
        m_task.Id(), static_cast<int>(m_task.Type()), Utils::EscapeJson(m_task.Key()).c_str(), bytes.http, bytes.p2p,
        bytes.upload, speeds.http, speeds.p2p, speeds.upload, p2pScore);

    // The last byte of the buffer is never written, not even by the terminator.
    const bool fits = std::ssize(text) + 1 < len;
    // A text of 10 characters needs a len of at least 12. The copy writes no terminator but
    // answers the number of characters copied, which is just where the terminator goes; a text
    // that does not fit leaves it at index 0.
    buf[fits ? text.copy(buf, text.size()) : 0] = '\0';
    return fits;
}

// ---- For the schedules ----

// A download that the player has lost interest in goes on, unless it keeps the next emergency from having a downloader.
void IScheduler::OnCloseRequest(int sequence) {
    if (m_cdn.Master().IsBusy() && m_cdn.Slave().IsBusy()) {
        m_cdn.CloseDownloads(sequence);
    }
}

// BeginTick and FinishDownload both go through this virtual method, so a schedule that overrides
// it changes what GetRemainTime answers.
void IScheduler::UpdateRemainTime(const CacheFigures& figures) {
    m_remainTime = static_cast<int>(figures.playableTime);
}

void IScheduler::BeginRun() {
    m_nWatchTime = 0;
    m_remainTime = 0;
    m_player.Restart();
    m_windows.Reset();
    m_cdn.Reset();
    if (m_swarm) {
        m_swarm->ResetStats();
    }
    m_isRunning = true;
    m_timer.Start(kTickMs);
}

void IScheduler::EndRun() {
    m_timer.SetActive(false);
    m_cdn.Stop();
    // The exchange clears the flag and tells what it was, so a second stop, or one without a run,
    // sends no final report.
    if (std::exchange(m_isRunning, false)) {
        OnReportTime(ReportStep::Stop, m_task.Type(), m_cache.GetFigures());
    }
}

CacheFigures IScheduler::BeginTick() {
    // Counts the ticks of this run for the debug picture; the watchTime of a report is taken from
    // the player's clock instead.
    ++m_nWatchTime;
    const CacheFigures figures = m_cache.GetFigures();
    UpdateRemainTime(figures);
    m_speeds.UpdateSpeed(figures.counters);
    m_cdn.OnTick();
    return figures;
}

void IScheduler::ReportIfDue(int tick, const CacheFigures& figures) {
    if (tick > 0 && IsEvery(tick, GlobalConfig::ReportInterval)) {
        OnReportTime(ReportStep::Periodic, m_task.Type(), figures);
    }
}

void IScheduler::SendDebugInfo() const {
    DebugTool* const tool = publiclib::GetInstance<DebugTool>();
    // Checked first, so that the figures and segment states are gathered only when a tool is there
    // to receive them.
    if (tool->IsConnected()) {
        const DebugPicture picture{.task = m_task,
                                   .cache = m_cache.GetFigures(),
                                   .segments = m_cache.GetSegmentStates(),
                                   .player = m_player,
                                   .windows = m_windows,
                                   .swarm = m_swarm.get(),
                                   .tracker = m_tracker,
                                   .speeds = m_speeds.Get(),
                                   .hasPeerMarker = m_hasPeerMarker,
                                   .watchTime = m_nWatchTime,
                                   .fileId = GetDownloadingFileID()};
        tool->SendPieceInfo(picture.ToPieceInfo());
    }
}

void IScheduler::OnReportTime(ReportStep step, TaskType type, const CacheFigures& figures) {
    _ReportItem item;
    item.step = step;
    item.SetKeyValue("watchTime", m_player.SecondsSinceStart());
    item.SetKeyValue("playableTime", GetRemainTime());
    AddTaskKeys(item, m_task, type, GetP2PFlag());
    // UpdateTraffic closes the interval: it answers the bytes since the report before and makes
    // these totals the new base. Call it once per report, as a second call with the same figures
    // would show no traffic. The ticks do not disturb it, because m_speeds measures with a meter
    // of its own.
    AddTrafficKeys(item, m_traffic.UpdateTraffic(figures.counters), m_speeds.Get());
    if (m_swarm) {
        AddPeerKeys(item, *m_swarm, m_cache.TakeCheckCounts());
    }
    AddOwnKeys(item, figures);
    publiclib::GetInstance<Reportor>()->AddReportItem(std::move(item));
}

void IScheduler::FinishDownload(int sequence) {
    const CacheFigures figures = m_cache.GetFigures();
    // The number alone does not prove the end, since a request may cover only part of a segment;
    // AnnounceIfFinished asks the cache whether the last one is whole.
    if (sequence == figures.lastSequence) {
        AnnounceIfFinished(figures);
    }
    UpdateRemainTime(figures);
    SendDebugInfo();
}

void IScheduler::AnnounceIfFinished(const CacheFigures& figures) {
    if (!m_cache.IsDownloadFinish(figures.lastSequence)) {
        return;
    }
    // The flag is set here but not tested, so a caller that comes back regularly has to ask
    // HasAnnouncedFinish first or the application is notified again.
    m_hasAnnouncedFinish = true;
    LOG_INFO("P2PKey: %s, task download all Finish, taskID:%d, ts count:%d", m_task.Key(), m_task.Id(),
             figures.segmentCount);
    const TaskType type = m_task.Type();
    if (IsLoopType(type)) {
        GlobalInfo::NotifyPlayer(m_task.Id(), VEXP2P_EVENT_LOOP_DOWNLOADED, GetVid(m_task.Key()));
    } else if (type == TaskType::Advert) {
        GlobalInfo::NotifyPlayer(m_task.Id(), VEXP2P_EVENT_ADVERT_DOWNLOADED, GetVid(m_task.Key()));
    }
}

std::optional<SegmentInfo> IScheduler::FirstOf(std::vector<SegmentInfo> segments) {
    return segments.empty() ? std::nullopt : std::optional(std::move(segments.front()));
}

// Both ends are inclusive, and the last piece is cut at the end of the segment. If pieces had
// 1,000 bytes, pieces 2 to 4 of a 4,500-byte segment would give 2000 to 4499, which LengthOf
// counts as 2,500.
ByteRange IScheduler::BytesOf(const PieceSpan& span, const SegmentInfo& segment) {
    // A segment that was emptied under its requests has no size, and so gives an open end.
    const int end = std::min(span.last * kPieceSize + (kPieceSize - 1), segment.fileSize - 1);
    return {segment.fileSize > 0 ? span.first * kPieceSize : 0, end};
}

}  // namespace vexp2p
