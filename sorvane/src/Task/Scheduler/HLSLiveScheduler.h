#pragma once

#include "Task/Scheduler/HLSLiveHttpScheduler.h"
#include "Task/Scheduler/ReportRetry.h"

namespace vexp2p {

// The schedule of a live task with peers. They are asked for the rarest blocks first; the master downloader steps in
// when the player runs short or a segment grows old, and the slave brings into the swarm what no peer holds yet.
// Threads as in IScheduler.
class HLSLiveScheduler final : public HLSLiveHttpScheduler {
public:
    HLSLiveScheduler(const TaskParams& params, CacheManager& cache);
    ~HLSLiveScheduler() override;

private:
    void OnStart() override;
    void OnStop() override;
    void OnSchedule(int tick) override;
    P2PFlag GetP2PFlag() const override;

    bool IsEmergency() const override;
    void OnHttpComplete(const HttpResult& result) override;
    void OnHttpFailed(const HttpResult& result) override;
    void FastDownload() override;
    std::optional<SegmentInfo> ChooseUrgentSegment() const;
    bool DownloadPieces(const PieceSpan& span);
    bool DownloadRange(SegmentDownloader& downloader, const SegmentInfo& segment, ByteRange range);

    void OnPeerServerLoginOK() override;
    void ReportFileID(bool add);
    void P2PRoutineWork(int tick, const CacheFigures& figures);
    void AdjustEmergencyTime(const CacheFigures& figures);
    void P2PSchedule();

    bool m_isAnnounced = false;  // the tracker has acknowledged that we hold the stream
    ReportRetry m_announceRetry;
};

}  // namespace vexp2p
