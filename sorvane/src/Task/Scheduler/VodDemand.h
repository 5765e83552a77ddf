#pragma once

#include <cstdint>

#include "Global/Types.h"
#include "Task/Scheduler/TimeWindows.h"

namespace vexp2p {

// How much a task of one of the VOD types has in hand, and so which sources it should draw on. Times are seconds of
// playable media.
struct VodDemand {
    TaskType type = TaskType::Vod;
    int ownRemainTime = 0;
    int totalRemainTime = 0;  // of all playing tasks
    int advertRemainTime = 0;
    bool isCacheFull = false;  // the process has used up its memory budget

    // What the time windows are held against.
    int64_t RemainTime() const;

    // Once the CDN has had to step in it goes on up to the safe-play time; `catchingUp` carries that from call to call.
    bool NeedHttpDownload(const TimeWindows& windows, bool& catchingUp) const;
    bool CanP2PDownload(const TimeWindows& windows) const;

private:
    int64_t RemainTimeForDownload() const;
};

}  // namespace vexp2p
