#include "Task/Scheduler/HLSLiveScheduler.h"

#include "Config/GlobalConfig.h"
#include "PeerServer/PeerServer.h"
#include "Utils/Logger.h"
#include "publiclib/Tick.h"

namespace vexp2p {

HLSLiveScheduler::HLSLiveScheduler(const TaskParams& params, CacheManager& cache)
    : HLSLiveHttpScheduler(params, cache, *publiclib::GetInstance<PeerServerForLive>()) {}

HLSLiveScheduler::~HLSLiveScheduler() {
    HLSLiveScheduler::OnStop();
}

// ---- The run ----

void HLSLiveScheduler::OnStart() {
    LOG_INFO("programID: %s, taskID: %d, start", m_task.Key(), m_task.Id());
    BeginLiveRun();
    m_tracker->Start();
    m_announceRetry.Forget();
    ReportFileID(true);
    LOG_INFO("programID: %s, taskID: %d, start ok", m_task.Key(), m_task.Id());
}

void HLSLiveScheduler::OnStop() {
    LOG_INFO("programID: %s, taskID: %d, stop", m_task.Key(), m_task.Id());
    // Once only: by the time that this task is destroyed, a newer one may be playing the same stream. An announce
    // that has not been acknowledged may have been taken all the same.
    if (m_isAnnounced || m_announceRetry.IsOwed()) {
        ReportFileID(false);
    }
    EndRun();
    m_swarm->Stop();
    LOG_INFO("programID: %s, taskID: %d, stop ok", m_task.Key(), m_task.Id());
}

void HLSLiveScheduler::OnSchedule(int tick) {
    const CacheFigures figures = BeginTick();
    LOG_INFO(
        "programID: %s, m_nWatchTime: %d, m_nPlayRemainTime: %d, EmergencyTime: %d, SafePlayTime: %d, "
        "m_nLastHttpSpeed: %.2f KB/S, HttpSpeed: %.2f KB/S, P2PSpeed: %.2f KB/S",
        m_task.Key(), m_nWatchTime, GetRemainTime(), m_windows.EmergencyTime(), m_windows.SafePlayTime(),
        ToKB(m_windows.LastHttpSpeed()), ToKB(m_speeds.Get().http), ToKB(m_speeds.Get().p2p));
    m_cache.ReleaseMemory(false);

    m_swarm->CheckPunchingPeer();
    m_swarm->DeleteUselessPeer();
    m_swarm->DeleteNoUploadPeer();
    m_swarm->DeleteByeByePeer();

    ReportIfDue(tick, figures);
    UpdateM3u8IfDue(tick);
    FastDownload();
    if (m_task.IsP2PEnable()) {
        P2PRoutineWork(tick, figures);
        AdjustEmergencyTime(figures);
        P2PSchedule();
    }
    SendDebugInfo();
}

P2PFlag HLSLiveScheduler::GetP2PFlag() const {
    if (!m_tracker->IsLoggedIn()) {
        return P2PFlag::NotLoggedIn;
    }
    return m_swarm->GetConnectedPeerNum() == 0 ? P2PFlag::NoPeers : P2PFlag::None;
}

// ---- The CDN ----

bool HLSLiveScheduler::IsEmergency() const {
    return m_swarm->GetConnectedPeerNum() == 0 ? GetRemainTime() <= GlobalConfig::EmergencyTimeMax
                                               : m_windows.IsEmergency(GetRemainTime());
}

void HLSLiveScheduler::OnHttpComplete(const HttpResult& result) {
    const int speed = SpeedOf(result.downloaded, result.elapsedMs);
    LogCompletion(result, ToDecimalKB(speed));
    m_windows.OnHttpComplete(result.downloaded, speed, m_cache.GetFigures().codeRate);
    FinishDownload(static_cast<int>(result.ctx));
}

void HLSLiveScheduler::OnHttpFailed(const HttpResult& result) {
    m_windows.OnHttpFailed();
    HLSLiveHttpScheduler::OnHttpFailed(result);
}

void HLSLiveScheduler::FastDownload() {
    SegmentDownloader& master = m_cdn.Master();
    if (master.IsBusy() || !m_cdn.MayDownload()) {
        return;
    }
    const std::optional<SegmentInfo> segment = ChooseUrgentSegment();
    if (!segment) {
        return;
    }
    if (const std::optional<PieceSpan> robbed = m_swarm->RobP2PPieces(segment->sequence)) {
        const ByteRange range = BytesOf(*robbed, *segment);
        if (m_cdn.DownloadWithHttp(master, *segment, range, SegmentRequest::Marks::Robbed)) {
            LOG_INFO("programID: %s, http[%d] rob p2p pieces, download ts(%d), range: %d-%d, length: %d", m_task.Key(),
                     master.GetId(), segment->sequence, range.begin, range.end, LengthOf(range));
        }
    } else if (const std::optional<ByteRange> range = m_cache.GetFirstHttpRange(segment->sequence)) {
        DownloadRange(master, *segment, *range);
    }
}

// A segment that has waited too long for peers is urgent only within the widest safe-play time: in a long list, all
// the far ones grow old long before the player comes near them.
std::optional<SegmentInfo> HLSLiveScheduler::ChooseUrgentSegment() const {
    if (std::optional<SegmentInfo> expired =
            FirstOf(m_cache.GetExpiredCache(1, static_cast<float>(GlobalConfig::SafePlayTimeMax)))) {
        return expired;
    }
    std::optional<SegmentInfo> next = FirstOf(m_cache.GetUnfinishedCache(1));
    // The remaining time counts from behind the first segment, which a viewer who has just joined is waiting for.
    const bool isFirst = next && next->index == 0;
    return isFirst || IsEmergency() ? next : std::nullopt;
}

bool HLSLiveScheduler::DownloadPieces(const PieceSpan& span) {
    const std::optional<SegmentInfo> segment = m_cache.GetTsCache(span.sequence);
    return segment && DownloadRange(m_cdn.Slave(), *segment, BytesOf(span, *segment));
}

bool HLSLiveScheduler::DownloadRange(SegmentDownloader& downloader, const SegmentInfo& segment, ByteRange range) {
    if (!m_cdn.DownloadWithHttp(downloader, segment, range, SegmentRequest::Marks::None)) {
        return false;
    }
    LOG_INFO("programID: %s, http[%d] download ts(%d), range: %d-%d, length: %d", m_task.Key(), downloader.GetId(),
             segment.sequence, range.begin, range.end, LengthOf(range));
    return true;
}

// ---- The peers ----

void HLSLiveScheduler::OnPeerServerLoginOK() {
    m_announceRetry.Forget();
    ReportFileID(true);
}

// The stream counts as announced only once the tracker has acknowledged it.
void HLSLiveScheduler::ReportFileID(bool add) {
    const std::vector<std::string> key{m_task.Key()};
    m_isAnnounced = false;
    if (!add) {
        m_tracker->ReportFileID({}, key, true);
        m_announceRetry.Forget();
        return;
    }
    ReportTicket ticket = 0;
    // Not logged in, nothing went: the next tick asks again, as a login can pass unnoticed.
    if (m_tracker->ReportFileID(key, {}, true, &ticket) != TrackerError::NotLoggedIn) {
        m_announceRetry.OnMade(ticket, publiclib::Tick::GetUpTimeMS(), GlobalConfig::ReportFileIDInterval);
    }
}

void HLSLiveScheduler::P2PRoutineWork(int tick, const CacheFigures& figures) {
    if (m_announceRetry.Ticket() != 0 &&
        m_announceRetry.OnOutcome(m_tracker->TakeReportOutcome(m_announceRetry.Ticket()))) {
        m_isAnnounced = true;
    }
    // We hear of a login only after our first seed query, so the first one can pass unnoticed.
    if (!m_isAnnounced && (!m_announceRetry.IsOwed() || m_announceRetry.IsDue(publiclib::Tick::GetUpTimeMS()))) {
        ReportFileID(true);
    }
    if (IsEvery(tick, GlobalConfig::ExchangeBitmapInterval)) {
        m_swarm->ExchangeBitmap(figures);
    }
    m_swarm->CheckP2PTimeoutRequest();
    if (IsEvery(tick, GlobalConfig::QuerySeedInterval) && m_swarm->GetPeerPoolSize() < GlobalConfig::MaxPeerPoolNum) {
        m_swarm->QuerySeed(m_task.Key());
    }
    if (m_swarm->GetConnectedPeerNum() < GlobalConfig::MaxConnectedPeerNum) {
        m_swarm->ConnectPeer();
    }
}

void HLSLiveScheduler::AdjustEmergencyTime(const CacheFigures& figures) {
    if (m_windows.AdjustEmergencyTime(m_speeds.Get().p2p, figures.codeRate)) {
        LOG_INFO("programID: %s, EmergencyTime: %d, SafePlayTime: %d,m_nLastHttpSpeed:%d , m_iLastFiveP2PAvgSpeed:%d",
                 m_task.Key(), m_windows.EmergencyTime(), m_windows.SafePlayTime(), m_windows.LastHttpSpeed(),
                 m_windows.AverageP2PSpeed());
    }
}

void HLSLiveScheduler::P2PSchedule() {
    if (m_swarm->GetConnectedPeerNum() == 0) {
        return;
    }
    m_swarm->UpdateBlockInfo();
    m_swarm->SortBlocksByPeerNum();
    if (m_windows.IsMixTime(GetRemainTime()) && !m_cdn.Slave().IsBusy() && m_cdn.MayDownload()) {
        m_swarm->DownloadNoPeerBlock([this](const PieceSpan& span) { return DownloadPieces(span); });
    }
    m_swarm->ChooseBlocksWithPeers();
}

}  // namespace vexp2p
