#include "Task/Scheduler/VodDemand.h"

#include <algorithm>

#include "Config/GlobalConfig.h"

namespace vexp2p {

int64_t VodDemand::RemainTime() const {
    // The total includes our own time, but is up to a second old.
    return int64_t{IsLoopType(type) ? std::max(totalRemainTime, ownRemainTime) : ownRemainTime} + advertRemainTime;
}

// The next video is not needed before the playing ones have run out.
int64_t VodDemand::RemainTimeForDownload() const {
    return RemainTime() + (type == TaskType::PrepareNext ? totalRemainTime : 0);
}

bool VodDemand::NeedHttpDownload(const TimeWindows& windows, bool& catchingUp) const {
    const int64_t remainTime = RemainTimeForDownload();
    if (IsPrepareType(type)) {
        catchingUp = remainTime < GlobalConfig::PrepareHttpDownloadTime;
    } else {
        catchingUp = (catchingUp || remainTime < windows.EmergencyTime()) && remainTime < windows.SafePlayTime();
    }
    return catchingUp && (!isCacheFull || remainTime < GlobalConfig::VodRemainTimeMin);
}

bool VodDemand::CanP2PDownload(const TimeWindows& windows) const {
    const int64_t remainTime = RemainTimeForDownload();
    if (IsPrepareType(type)) {
        return remainTime > GlobalConfig::PrepareHttpDownloadTime &&
               ownRemainTime <= GlobalConfig::PrepareP2PDownloadTime;
    }
    return !windows.IsEmergency(remainTime) && !isCacheFull;
}

}  // namespace vexp2p
