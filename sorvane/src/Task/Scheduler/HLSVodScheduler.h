#pragma once

#include <set>
#include <string>

#include "Task/Cdn/TorrentFetcher.h"
#include "Task/Scheduler/IScheduler.h"
#include "Task/Scheduler/ReportRetry.h"
#include "Task/Scheduler/ReportedFileIDs.h"
#include "Task/Scheduler/VodDemand.h"

namespace vexp2p {

// The schedule of every task that is not live. The master downloader serves what the player waits for, then keeps the
// buffer inside the time windows; the slave takes a second emergency, or the holes that slow peers leave; peers fill
// the cache beyond that. Threads as in IScheduler.
class HLSVodScheduler final : public IScheduler {
public:
    HLSVodScheduler(const TaskParams& params, CacheManager& cache);
    ~HLSVodScheduler() override;

private:
    // The run and the CDN: HLSVodScheduler.cpp.
    void OnStart() override;
    void OnStop() override;
    void OnSchedule(int tick) override;
    void UpdateRemainTime(const CacheFigures& figures) override;
    void AddOwnKeys(_ReportItem& item, const CacheFigures& figures) override;
    VodDemand Demand() const;
    // Without isCacheFull, which costs a walk through the cache.
    VodDemand TimesInHand() const;
    bool HasUrl() const;

    bool UpdateM3u8Context(const M3U8::M3u8Context& context) override;
    void SetPlayRange();
    void OnHttpComplete(const HttpResult& result) override;
    void OnHttpFailed(const HttpResult& result) override;

    void OnEmergencyTs(int sequence) override;
    void OnCloseRequest(int sequence) override;
    void FastDownload() override;
    bool DownloadEmergencyTs();
    void DownloadNextRange(const SegmentInfo& segment);
    bool DownloadWithHttp(SegmentDownloader& downloader, int sequence);

    // The peers: HLSVodPeers.cpp.
    bool IsEmergency() const override;
    std::string GetDownloadingFileID() const override { return m_strDownloadingFileID; }
    void OnPeerServerLoginOK() override;
    P2PFlag GetP2PFlag() const override;
    void SchedulePeers(int tick, const CacheFigures& figures);
    void AdjustEmergencyTime(const CacheFigures& figures);
    void P2PRoutineWork(int tick, const CacheFigures& figures);
    void QuerySeedIfDue();
    void P2PSchedule();
    void FillHoleWithHttp();
    void ReportFileIDIfDue(int tick);
    void ReportFileID(bool full);
    void ReportFileID(ReportedFileIDs::Set held, bool full);

    // Segments to fetch over HTTP before any other, lowest first. While there is one, the remaining time counts as 0.
    std::set<int> EmergencySequence;
    // Segments that the player waits for. The request that is fetching one may fail, or cover only part of it, while
    // the buffer behind it is so full that nothing else would ask for the rest.
    std::set<int> m_awaited;
    bool m_bNeedHttp = false;

    TorrentFetcher m_torrents{m_task, m_cache, m_timer};
    ReportedFileIDs m_reportedFileIDs;
    ReportRetry m_reportRetry;
    bool m_isFullReportOwed = false;  // the report owed is a full one
    std::string m_strDownloadingFileID;
    std::string m_strLastQueryFileID;
};

}  // namespace vexp2p
