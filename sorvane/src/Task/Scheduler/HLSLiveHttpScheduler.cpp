#include "Task/Scheduler/HLSLiveHttpScheduler.h"

#include <utility>

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"
#include "publiclib/Numbers.h"

namespace vexp2p {

HLSLiveHttpScheduler::HLSLiveHttpScheduler(const TaskParams& params, CacheManager& cache, bool hasPeerMarker)
    : IScheduler(params, cache, CdnSource::Kind::Live, nullptr, hasPeerMarker) {}

HLSLiveHttpScheduler::HLSLiveHttpScheduler(const TaskParams& params, CacheManager& cache, PeerServer& tracker)
    : IScheduler(params, cache, CdnSource::Kind::LiveWithPeers, &tracker, true) {}

HLSLiveHttpScheduler::~HLSLiveHttpScheduler() {
    HLSLiveHttpScheduler::OnStop();
    m_cache.Clear();
}

void HLSLiveHttpScheduler::OnStart() {
    LOG_INFO("programID: %s, taskID: %d, start", m_task.Key(), m_task.Id());
    BeginLiveRun();
    LOG_INFO("programID: %s, taskID: %d, start ok", m_task.Key(), m_task.Id());
}

void HLSLiveHttpScheduler::OnStop() {
    LOG_INFO("programID: %s, taskID: %d, stop", m_task.Key(), m_task.Id());
    EndRun();
    LOG_INFO("programID: %s, taskID: %d, stop ok", m_task.Key(), m_task.Id());
}

void HLSLiveHttpScheduler::BeginLiveRun() {
    const bool wasRunning = IsRunning();
    BeginRun();
    m_nFlowInterrupt = 0;
    m_bLastDiscontinuity = false;
    if (!wasRunning) {
        m_cdn.FetchPlaylist();
    }
}

void HLSLiveHttpScheduler::OnSchedule(int tick) {
    const CacheFigures figures = BeginTick();
    LOG_INFO("programID: %s, m_nWatchTime: %d, m_nTotalRemainTime: %d", m_task.Key(), m_nWatchTime, GetRemainTime());
    m_cache.ReleaseMemory(false);
    ReportIfDue(tick, figures);
    UpdateM3u8IfDue(tick);
    FastDownload();
    SendDebugInfo();
}

void HLSLiveHttpScheduler::UpdateM3u8IfDue(int tick) {
    if (tick > 0 && IsEvery(tick, GlobalConfig::M3u8UpdateInterval)) {
        m_cdn.RefreshPlaylist();
    }
}

void HLSLiveHttpScheduler::AddOwnKeys(_ReportItem& item, const CacheFigures& /*figures*/) {
    item.SetKeyValue("flowInterrupt", std::exchange(m_nFlowInterrupt, 0));
}

bool HLSLiveHttpScheduler::UpdateM3u8Context(const M3U8::M3u8Context& context) {
    if (context.endList) {
        LOG_INFO("programID: %s, m3u8 end list !!!", m_task.Key());
        m_cdn.SetEndList();
    }
    if (context.discontinuity && !m_bLastDiscontinuity) {
        ++m_nFlowInterrupt;
    }
    m_bLastDiscontinuity = context.discontinuity;
    m_cache.UpdateTsList(context);
    return true;
}

void HLSLiveHttpScheduler::OnHttpComplete(const HttpResult& result) {
    LogCompletion(result, static_cast<double>(result.downloaded) / MeasuredMs(result.elapsedMs));
    FinishDownload(static_cast<int>(result.ctx));
}

void HLSLiveHttpScheduler::LogCompletion(const HttpResult& result, double kbPerSecond) const {
    LOG_INFO(
        "programID: %s, http link(%d) download ts(%d) complete, nDonwloaded: %d, nElapse: %d ms, avg speed: %.2f KB/S",
        m_task.Key(), result.id, static_cast<int>(result.ctx), static_cast<int>(result.downloaded), result.elapsedMs,
        kbPerSecond);
}

void HLSLiveHttpScheduler::OnHttpFailed(const HttpResult& result) {
    if (IsRefusal(result.error) && GlobalConfig::Skip404Ts) {
        m_cache.RemoveTsCache(static_cast<int>(result.ctx));
    }
}

// A fresh look, not the tick's figures: those were taken before the tick's release pass, and the downloads that end
// between ticks ask too.
bool HLSLiveHttpScheduler::IsCacheFull() const {
    return m_cache.GetFigures().dataSize >= int64_t{GlobalConfig::MaxUseMemoryMB} * publiclib::kMiB;
}

// The next segment from the play position, as long as it lies within the safe-play time: a list's length bounds
// nothing but the playlist text.
void HLSLiveHttpScheduler::FastDownload() {
    SegmentDownloader& master = m_cdn.Master();
    if (master.IsBusy() || !m_cdn.MayDownload() || IsCacheFull()) {
        return;
    }
    const std::optional<SegmentInfo> segment =
        FirstOf(m_cache.GetUnfinishedCache(1, static_cast<float>(m_windows.SafePlayTime())));
    if (!segment) {
        return;
    }
    constexpr ByteRange kWhole;
    if (m_cdn.DownloadWithHttp(master, *segment, kWhole, SegmentRequest::Marks::None)) {
        LOG_INFO("programID: %s, http[%d] download ts(%d), range: %d-%d", m_task.Key(), master.GetId(),
                 segment->sequence, kWhole.begin, kWhole.end);
    } else {
        LOG_ERROR("programID: %s, taskID: %d, http download ts(%d) failed !!!", m_task.Key(), m_task.Id(),
                  segment->sequence);
    }
}

}  // namespace vexp2p
