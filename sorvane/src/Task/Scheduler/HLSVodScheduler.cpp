#include "Task/Scheduler/HLSVodScheduler.h"

#include <algorithm>
#include <cinttypes>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"

namespace vexp2p {

using Marks = SegmentRequest::Marks;

HLSVodScheduler::HLSVodScheduler(const TaskParams& params, CacheManager& cache)
    : IScheduler(params, cache, CdnSource::Kind::Vod, publiclib::GetInstance<PeerServer>(), false) {}

HLSVodScheduler::~HLSVodScheduler() {
    HLSVodScheduler::OnStop();
    ReportFileID({}, false);
    m_cache.Clear();
}

// ---- The run ----

void HLSVodScheduler::OnStart() {
    LOG_INFO("keyid: %s, taskID: %d, start", m_task.Key(), m_task.Id());
    BeginRun();
    m_bNeedHttp = false;
    m_torrents.Reset();
    m_tracker->Start();
    if (m_cache.GetFigures().segmentCount == 0) {
        m_cdn.FetchPlaylist();
    }
    LOG_INFO("keyid: %s, taskID: %d, start ok", m_task.Key(), m_task.Id());
}

void HLSVodScheduler::OnStop() {
    LOG_INFO("keyid: %s, taskID: %d, stop", m_task.Key(), m_task.Id());
    EndRun();
    m_awaited.clear();
    m_torrents.Close();
    m_swarm->Stop();
    m_cache.ClearReadFlag();
    LOG_INFO("keyid: %s, taskID: %d, stop ok", m_task.Key(), m_task.Id());
}

// The tick's steps read the figures that it began with. Only the memory budget and the debug picture ask again, as
// they must count what this tick's release has freed.
void HLSVodScheduler::OnSchedule(int tick) {
    const CacheFigures figures = BeginTick();
    LOG_INFO(
        "P2PKey: %s, taskID:%d, WatchTime: %d, RemainTime: %d, EmergencyTime: %d, SafePlayTime: %d, "
        "LastHttpSpeed: %.2f KB/S, HttpSpeed: %.2f KB/S, P2PSpeed: %.2f KB/S, totalRemainTime: %d, "
        "cacheSize: %" PRId64 "MB, SystemMemfree: %" PRId64 "MB",
        m_task.Key(), m_task.Id(), m_nWatchTime, GetRemainTime(), m_windows.EmergencyTime(), m_windows.SafePlayTime(),
        ToKB(m_windows.LastHttpSpeed()), ToKB(m_speeds.Get().http), ToKB(m_speeds.Get().p2p),
        GlobalInfo::TotalRemainTime.load(), ToMB(GlobalInfo::TotalCacheSize),
        ToMB(static_cast<int64_t>(Utils::GetSystemMemFreeSize())));

    if (IsLoopType(m_task.Type())) {
        m_cache.FastReleaseMemory();
    } else {
        m_cache.ReleaseMemory(false);
    }

    m_swarm->CheckPunchingPeer();
    m_swarm->DeleteUselessPeer();
    m_swarm->DeleteNoUploadPeer();
    m_swarm->DeleteUnpunchedPeer();
    m_swarm->DeleteByeByePeer();

    // When peers bring the last segment, no download completes to announce it.
    if (!HasAnnouncedFinish() && !m_cdn.IsDownloading(figures.lastSequence)) {
        AnnounceIfFinished(figures);
    }
    ReportIfDue(tick, figures);
    if (HasUrl()) {
        FastDownload();
        SchedulePeers(tick, figures);
        SendDebugInfo();
    }
}

void HLSVodScheduler::UpdateRemainTime(const CacheFigures& figures) {
    const auto isFinished = [this](int sequence) { return m_cache.IsDownloadFinish(sequence); };
    std::erase_if(EmergencySequence, isFinished);
    std::erase_if(m_awaited, isFinished);
    if (EmergencySequence.empty()) {
        IScheduler::UpdateRemainTime(figures);
    } else {
        m_remainTime = 0;
    }
}

void HLSVodScheduler::AddOwnKeys(_ReportItem& item, const CacheFigures& figures) {
    item.SetKeyValue("isCharge", m_task.IsCharge() ? 1 : 0);
    item.SetKeyValue("totalDuration", static_cast<int>(figures.totalDuration));
    item.SetKeyValue("playerType", GlobalInfo::PlayerType);
    item.SetKeyValue("playerRemainTime", static_cast<int>(m_player.RemainTime()));
    if (item.step == ReportStep::Stop) {
        AddOutcomeKeys(item, m_cdn.Failover(), figures);
    } else if (item.step == ReportStep::Periodic) {
        AddMemoryKeys(item);
    }
}

VodDemand HLSVodScheduler::Demand() const {
    // The total is up to a second old, and a fast CDN delivers several times the budget in a second.
    const int64_t cacheSize = std::max<int64_t>(GlobalInfo::TotalCacheSize, m_cache.GetFigures().dataSize);
    VodDemand demand = TimesInHand();
    demand.isCacheFull = ToMB(cacheSize) >= GlobalConfig::VodMaxCacheSizeMB;
    return demand;
}

VodDemand HLSVodScheduler::TimesInHand() const {
    return {m_task.Type(), GetRemainTime(), GlobalInfo::TotalRemainTime, GlobalInfo::CurrentAdvRemainTime};
}

bool HLSVodScheduler::HasUrl() const {
    if (m_cdn.Failover().Urls().IsEmpty()) {
        LOG_ERROR("P2PKey: %s, taskID: %d, url list is empty, stop schedule !!!", m_task.Key(), m_task.Id());
        return false;
    }
    return true;
}

// ---- Results from the CDN ----

bool HLSVodScheduler::UpdateM3u8Context(const M3U8::M3u8Context& context) {
    const bool isTaken = m_cache.UpdateTsList(context) > 0;
    SetPlayRange();
    return isTaken;
}

// A player that starts in the middle still probes the first segments before it seeks.
void HLSVodScheduler::SetPlayRange() {
    const int startTime = m_nPlayStartTime.exchange(0);
    const int sequence = startTime > 0 ? m_cache.GetSequenceIDByTime(static_cast<float>(startTime)) : kNoSequence;
    if (sequence == kNoSequence) {
        return;
    }
    const int headCount = GlobalConfig::PreDownloadHeadTsCount;
    const CacheFigures figures = m_cache.GetFigures();
    const int totalCount = figures.segmentCount;
    LOG_INFO("P2PKey: %s, taskID:%d,s m_nPlayStartTime:%d, sequenceID:%d, PreDownloadHeadTsCount:%d, TotalTsCount:%d",
             m_task.Key(), m_task.Id(), startTime, sequence, headCount, totalCount);
    for (int i = 0; i < std::min(headCount, totalCount); ++i) {
        const int head = figures.firstSequence + i;
        LOG_INFO("P2PKey: %s, taskID:%d, first_pre_count:%d, ts:%d, seekto ts:%d", m_task.Key(), m_task.Id(), headCount,
                 head, sequence);
        EmergencySequence.insert(head);
    }
    m_cache.SetDownloadSequenceID(sequence, true);
}

void HLSVodScheduler::OnHttpComplete(const HttpResult& result) {
    const auto sequence = static_cast<int>(result.ctx);
    const int speed = SpeedOf(result.downloaded, result.elapsedMs);
    const CacheFigures figures = m_cache.GetFigures();
    LOG_INFO(
        "P2PKey: %s, http[%d] download ts(%d) complete, nDownloaded: %d, nElapse: %d ms, avg speed: %.2f KB/S, "
        "ts count: %d ",
        m_task.Key(), result.id, sequence, static_cast<int>(result.downloaded), result.elapsedMs, ToDecimalKB(speed),
        figures.segmentCount);
    m_windows.OnHttpComplete(result.downloaded, speed, figures.codeRate);
    FinishDownload(sequence);
}

void HLSVodScheduler::OnHttpFailed(const HttpResult& /*result*/) {
    m_windows.OnHttpFailed();
}

// ---- What the downloaders fetch ----

void HLSVodScheduler::OnEmergencyTs(int sequence) {
    if (!IsRunning() || !m_cache.GetTsCache(sequence) || m_cache.IsDownloadFinish(sequence) || !HasUrl()) {
        return;
    }
    m_cache.SetDownloadSequenceID(sequence, false);
    m_remainTime = 0;
    m_player.SetRemainTime(0);
    m_windows.Widen();
    m_awaited.insert(sequence);
    if (m_cdn.IsDownloading(sequence)) {
        return;
    }

    if (!m_cdn.Master().IsBusy() && m_cdn.MayDownload()) {
        LOG_INFO("P2PKey: %s, taskID: %d, master http download %d.ts", m_task.Key(), m_task.Id(), sequence);
        if (DownloadWithHttp(m_cdn.Master(), sequence)) {
            LOG_INFO("P2PKey: %s, taskID: %d, master http download %d.ts ok", m_task.Key(), m_task.Id(), sequence);
            return;
        }
    } else if (!m_cdn.Slave().IsBusy() && m_cdn.MayDownload()) {
        LOG_INFO("P2PKey: %s, taskID:%d, slave http download %d.ts", m_task.Key(), m_task.Id(), sequence);
        if (DownloadWithHttp(m_cdn.Slave(), sequence)) {
            LOG_INFO("P2PKey: %s, taskID: %d, slave http download %d.ts ok", m_task.Key(), m_task.Id(), sequence);
            return;
        }
    }
    LOG_INFO("P2PKey: %s, taskID:%d, put %d.ts into emergency sequence list", m_task.Key(), m_task.Id(), sequence);
    EmergencySequence.insert(sequence);
}

void HLSVodScheduler::OnCloseRequest(int sequence) {
    m_awaited.erase(sequence);
    IScheduler::OnCloseRequest(sequence);
}

void HLSVodScheduler::FastDownload() {
    if (m_cdn.Master().IsBusy()) {
        LOG_INFO("P2PKey: %s, taskID: %d, http[%d] is busy, return false", m_task.Key(), m_task.Id(),
                 m_cdn.Master().GetId());
        return;
    }
    if (!m_cdn.MayDownload() || DownloadEmergencyTs() || !Demand().NeedHttpDownload(m_windows, m_bNeedHttp)) {
        return;
    }
    const std::optional<SegmentInfo> segment = FirstOf(m_cache.GetUnfinishedCache(1));
    if (!segment) {
        return;
    }
    if (m_cdn.Slave().IsBusyWith(segment->sequence)) {
        LOG_INFO("P2PKey: %s, taskID: %d, slave http is downloading %d.ts, return", m_task.Key(), m_task.Id(),
                 segment->sequence);
        return;
    }
    DownloadNextRange(*segment);
}

// True when it has put the master downloader to work.
bool HLSVodScheduler::DownloadEmergencyTs() {
    for (const std::set<int>* sequences : {&EmergencySequence, &m_awaited}) {
        for (const int sequence : *sequences) {
            if (!m_cache.IsDownloadFinish(sequence) && !m_cdn.Slave().IsBusyWith(sequence)) {
                LOG_INFO("P2PKey: %s, taskID: %d, http[%d] download ts(%d) from EmergencySequence", m_task.Key(),
                         m_task.Id(), m_cdn.Master().GetId(), sequence);
                DownloadWithHttp(m_cdn.Master(), sequence);
                return m_cdn.Master().IsBusy();
            }
        }
    }
    return false;
}

// What peers still owe of the segment comes first, since the player needs it before they may deliver.
void HLSVodScheduler::DownloadNextRange(const SegmentInfo& segment) {
    const int sequence = segment.sequence;
    if (const std::optional<PieceSpan> robbed = m_swarm->RobP2PPieces(sequence)) {
        const ByteRange range = BytesOf(*robbed, segment);
        if (m_cdn.DownloadWithHttp(m_cdn.Master(), segment, range, Marks::Robbed)) {
            LOG_INFO("P2PKey: %s, taskID: %d, http rob p2p pieces, download ts(%d), range: %d-%d, length: %d",
                     m_task.Key(), m_task.Id(), sequence, range.begin, range.end, LengthOf(range));
        }
        return;
    }

    const std::optional<ByteRange> range = m_cache.GetFirstHttpRange(sequence);
    if (!range) {
        LOG_ERROR("P2PKey: %s, taskID: %d, download ts(%d) failed !!! range start = %d", m_task.Key(), m_task.Id(),
                  sequence, -1);
    } else if (m_cdn.DownloadWithHttp(m_cdn.Master(), segment, *range, Marks::None)) {
        LOG_INFO("P2PKey: %s, taskID: %d, http download ts(%d) ok, range: %d-%d, length: %d", m_task.Key(), m_task.Id(),
                 sequence, range->begin, range->end, LengthOf(*range));
    } else {
        LOG_ERROR("P2PKey: %s, taskID: %d, http download ts(%d) failed !!! range: %d-%d, length: %d", m_task.Key(),
                  m_task.Id(), sequence, range->begin, range->end, LengthOf(*range));
    }
}

// Fetches the segment's first gap, whatever peers owe of it, and keeps them from being asked for more of it.
bool HLSVodScheduler::DownloadWithHttp(SegmentDownloader& downloader, int sequence) {
    const int id = downloader.GetId();
    const std::optional<SegmentInfo> segment = m_cache.GetTsCache(sequence);
    if (!segment) {
        LOG_ERROR("keyid: %s, http[%d] download ts failed cause ts cache is null !!!", m_task.Key(), id);
        return false;
    }
    const std::optional<ByteRange> range = m_cache.GetFirstHttpRange(sequence);
    if (!range) {
        LOG_ERROR("keyid: %s, http[%d] download ts(%d) failed cause range start < 0 !!!", m_task.Key(), id, sequence);
        return false;
    }
    if (!m_cdn.DownloadWithHttp(downloader, *segment, *range, Marks::Own)) {
        LOG_ERROR("keyid: %s, http[%d] download ts(%d), range: %d-%d, failed !!!", m_task.Key(), id, sequence,
                  range->begin, range->end);
        return false;
    }
    LOG_INFO("keyid: %s, http[%d] download ts(%d), range: %d-%d ok", m_task.Key(), id, sequence, range->begin,
             range->end);
    return true;
}

}  // namespace vexp2p
