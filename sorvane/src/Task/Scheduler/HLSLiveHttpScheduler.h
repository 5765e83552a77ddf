#pragma once

#include "Task/Scheduler/IScheduler.h"

namespace vexp2p {

// The schedule of a live task that uses the CDN only: refreshes the playlist and fetches each new segment whole.
// Threads as in IScheduler.
class HLSLiveHttpScheduler : public IScheduler {
public:
    // `hasPeerMarker`: the stream offers peers, though this task does not use them.
    HLSLiveHttpScheduler(const TaskParams& params, CacheManager& cache, bool hasPeerMarker);
    ~HLSLiveHttpScheduler() override;

protected:
    HLSLiveHttpScheduler(const TaskParams& params, CacheManager& cache, PeerServer& tracker);

    void OnHttpFailed(const HttpResult& result) override;

    // The parts of a run that do not depend on peers.
    void BeginLiveRun();
    void UpdateM3u8IfDue(int tick);
    void LogCompletion(const HttpResult& result, double kbPerSecond) const;
    // The live cache holds MaxUseMemoryMB or more: nothing more is fetched until the release rules make room.
    bool IsCacheFull() const;

private:
    void OnStart() override;
    void OnStop() override;
    void OnSchedule(int tick) override;
    P2PFlag GetP2PFlag() const override { return P2PFlag::HttpOnlyStream; }
    void AddOwnKeys(_ReportItem& item, const CacheFigures& figures) final;
    bool IsEmergency() const override { return m_windows.IsEmergency(GetRemainTime()); }
    bool UpdateM3u8Context(const M3U8::M3u8Context& context) final;
    void OnHttpComplete(const HttpResult& result) override;
    void FastDownload() override;

    int m_nFlowInterrupt = 0;  // runs of discontinuous playlists since the last report
    bool m_bLastDiscontinuity = false;
};

}  // namespace vexp2p
