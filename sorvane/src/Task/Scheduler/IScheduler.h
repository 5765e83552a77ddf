#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/SegmentName.h"
#include "Task/Cdn/CdnSource.h"
#include "Task/Cdn/TaskParams.h"
#include "Task/Cdn/TaskProfile.h"
#include "Task/Scheduler/Meters.h"
#include "Task/Scheduler/PlayerStats.h"
#include "Task/Scheduler/TaskReport.h"
#include "Task/Scheduler/TimeWindows.h"
#include "Task/Swarm/PeerSwarm.h"
#include "publiclib/Socket.h"
#include "publiclib/Timer.h"

namespace vexp2p {

// Decides what one task fetches, and from where. This base owns what every kind of task needs: the timer, the CDN side,
// the peers (if any) and the figures; a subclass supplies the schedule.
//
// The public operations are for the task: any thread, and none waits for the timer lock. All else runs on the timer
// thread. The network threads reach the cache and the event queue only, never a scheduler's own members. Destroy a
// scheduler with the timer lock held.
class IScheduler : protected CdnOwner, protected SwarmOwner {
public:
    virtual ~IScheduler();
    IScheduler(const IScheduler&) = delete;
    IScheduler& operator=(const IScheduler&) = delete;

    void Start();
    void Stop();

    // Never an error of an earlier run, once Start has returned.
    DownloadError GetLastError() const;

    // The player waits for the segment. Live tasks ignore it.
    void EmergencyDownloadTS(int sequence);
    // The player no longer waits for it. Without a name, only the mistake is logged.
    void CloseRequest(const std::optional<SegmentName>& name);

    // A hello, bitmap, data or bye request of a peer. Takes leaf locks only, and drops what exceeds the backlog.
    void OnPeerReq(std::string_view datagram, publiclib::Endpoint from);

    void SetTaskID(int id) { m_task.SetId(id); }
    // A change closes the statistics of the old type with a report.
    void SetTaskType(TaskType type);
    void SetPlayID(std::string_view playId) { m_task.SetPlayID(playId); }
    void SetIsCharge(bool isCharge) { m_task.SetIsCharge(isCharge); }
    bool IsCharge() const { return m_task.IsCharge(); }

    void SetPlayerState(int state);
    // A negative time counts as 0.
    void SetPlayerRemainTime(float seconds) { m_player.SetRemainTime(seconds); }
    // Where the play begins; takes effect with the next playlist.
    void SetPlayStartTime(int seconds) { m_nPlayStartTime = seconds; }

    std::string GetCurrentUrl() const { return m_cdn.GetCurrentUrl(); }
    // Seconds of playable media ahead of the player.
    int GetRemainTime() const final { return m_remainTime; }
    // KiB/s from the CDN and peers together.
    int GetSpeed() const;
    // The task's figures as a terminated JSON text; false, with an empty text, when that does not fit.
    bool GetTaskInfoEx(char* buf, int len) const;

protected:
    // Without a `tracker` the scheduler has no peers.
    IScheduler(const TaskParams& params, CacheManager& cache, CdnSource::Kind kind, PeerServer* tracker,
               bool hasPeerMarker);

    // ---- The schedule. A start may come while running, and a stop while not. ----

    virtual void OnStart() = 0;
    virtual void OnStop() = 0;
    // Once a second while running; `tick` counts from 0.
    virtual void OnSchedule(int tick) = 0;
    virtual void OnEmergencyTs(int /*sequence*/) {}
    virtual void OnCloseRequest(int sequence);
    virtual void UpdateRemainTime(const CacheFigures& figures);
    virtual P2PFlag GetP2PFlag() const = 0;
    // Adds the keys that only this kind of task reports.
    virtual void AddOwnKeys(_ReportItem& item, const CacheFigures& figures) = 0;
    virtual std::string GetDownloadingFileID() const { return {}; }
    void OnPeerServerLoginOK() override {}

    // ---- Steps that the schedules share ----

    bool IsRunning() const final { return m_isRunning; }
    // Zeroes the figures of the last run and starts the ticks.
    void BeginRun();
    // Stops the ticks and drops every request to the CDN. Sends the final report if a run was going on.
    void EndRun();

    // Answers the cache's figures, taken once for the steps of the tick that follow.
    CacheFigures BeginTick();
    void ReportIfDue(int tick, const CacheFigures& figures);
    void SendDebugInfo() const;

    // Ends the handling of a completed request.
    void FinishDownload(int sequence);
    // Logs, and tells the application where it waits for that, when the last segment of the list is complete.
    void AnnounceIfFinished(const CacheFigures& figures);
    bool HasAnnouncedFinish() const { return m_hasAnnouncedFinish; }

    static std::optional<SegmentInfo> FirstOf(std::vector<SegmentInfo> segments);
    static ByteRange BytesOf(const PieceSpan& span, const SegmentInfo& segment);
    static int LengthOf(ByteRange range) { return range.end - range.begin + 1; }

    TaskProfile m_task;
    CacheManager& m_cache;
    publiclib::TimerT<IScheduler> m_timer{this, &IScheduler::OnSchedule};
    CdnSource m_cdn;
    PeerServer* const m_tracker;
    const std::unique_ptr<PeerSwarm> m_swarm;  // null without a tracker
    TimeWindows m_windows;
    tagSpeedStats m_speeds;
    PlayerStats m_player;
    int m_nWatchTime = 0;
    std::atomic<int> m_remainTime = 0;
    std::atomic<int> m_nPlayStartTime = 0;

private:
    void HandleStart();
    // `type` is the one that the figures were gathered under.
    void OnReportTime(ReportStep step, TaskType type, const CacheFigures& figures);

    const bool m_hasPeerMarker;
    tagTrafficStats m_traffic;
    bool m_isRunning = false;
    bool m_hasAnnouncedFinish = false;
    std::atomic<int> m_pendingStarts = 0;
};

}  // namespace vexp2p
