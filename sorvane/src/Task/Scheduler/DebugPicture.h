#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Cache/CacheManager.h"
#include "Task/Cdn/TaskProfile.h"
#include "Task/Scheduler/Meters.h"
#include "Task/Scheduler/PlayerStats.h"
#include "Task/Scheduler/TimeWindows.h"
#include "protocol/DebugInfo.h"

namespace vexp2p {

class PeerServer;
class PeerSwarm;

// One task as the debug tool shows it. Timer thread.
struct DebugPicture {
    const TaskProfile& task;
    CacheFigures cache;  // taken at once, so that the lines agree
    std::vector<SegmentStates> segments;
    const PlayerStats& player;
    const TimeWindows& windows;
    const PeerSwarm* swarm = nullptr;  // both null for a task without peers
    const PeerServer* tracker = nullptr;
    Speeds speeds{};
    bool hasPeerMarker = false;
    int watchTime = 0;
    std::string fileId{};

    DebugInfo::PieceInfo ToPieceInfo() const;

private:
    std::string TaskLines() const;
    std::string NetworkLines() const;
    std::string TrafficLines() const;
    std::string CacheLines() const;
    std::string PeerLines() const;
};

// "1023", "1.00 KB", "1.50 MB", "2.00 GB".
std::string FormatBytes(int64_t bytes);

}  // namespace vexp2p
