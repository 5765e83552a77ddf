#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Task/Scheduler/TaskParams.h"
#include "publiclib/Socket.h"

namespace vexp2p {

class CacheManager;

// Why a task has given up; `code` is 0 while it has not. A later good playlist or segment takes it back.
struct DownloadError {
    int code = 0;
    int httpStatus = 0;

    // Whether the CDN answered, with `httpStatus`, rather than could not be reached or understood.
    bool IsHttpStatus() const;
};

// Decides what one task fetches, and from where.
//
// The public operations are for the task: any thread, and none waits for the timer lock. Destroy a scheduler with the
// timer lock held.
class IScheduler {
public:
    virtual ~IScheduler();

    void Start();
    void Stop();

    // True from Start to Stop, without waiting for their events.
    bool IsStarted() const;

    // Never an error of an earlier run, once Start has returned.
    DownloadError GetLastError() const;

    // The player waits for the segment `name` ("12.ts"). Live tasks ignore it.
    void EmergencyDownloadTS(const char* name);
    // The player no longer waits for it.
    void CloseRequest(const char* name);

    // A hello, bitmap, data or bye request of a peer. Takes leaf locks only, and drops what exceeds the backlog.
    void OnPeerReq(std::string_view datagram, publiclib::Endpoint from);

    void SetTaskID(int id);
    // A change closes the statistics of the old type with a report.
    void SetTaskType(TaskType type);
    void SetPlayID(std::string_view playId);
    void SetIsCharge(bool isCharge);
    bool IsCharge() const;

    void SetPlayerState(int state);
    // A negative time counts as 0.
    void SetPlayerRemainTime(float seconds);
    // Where the play begins; takes effect with the next playlist.
    void SetPlayStartTime(int seconds);

    std::string GetCurrentUrl() const;
    // Seconds of playable media ahead of the player.
    int GetRemainTime() const;
    int GetUploadChannelCount() const;
    // KiB/s from the CDN and peers together.
    int GetSpeed() const;
    // The task's figures as a terminated JSON text; false, with an empty text, when that does not fit.
    bool GetTaskInfoEx(char* buf, int len) const;
};

// The video id in a resource key: what stands before its first ".".
std::string GetVid(std::string_view p2pKey);

}  // namespace vexp2p
