// The groups of keys that a scheduler's statistics report is made of.
#pragma once

#include "Reportor/Reportor.h"
#include "Task/Cdn/CdnFailover.h"
#include "Task/Cdn/TaskProfile.h"
#include "Task/Scheduler/Meters.h"

namespace vexp2p {

class PeerSwarm;

// Why a task gets nothing from peers.
enum class P2PFlag {
    None = 0,
    Disabled = 1,
    HttpOnlyStream = 2,
    NotLoggedIn = 3,
    NoTorrent = 5,
    NoPeers = 6,
    WrongNetwork = 7,
};

void AddTaskKeys(_ReportItem& item, const TaskProfile& task, TaskType type, P2PFlag flag);

// The block checks are 0 until AddPeerKeys has set them.
void AddTrafficKeys(_ReportItem& item, const tagTrafficStatsDelta& traffic, const Speeds& current);

// The counters that it reads start again from 0.
void AddPeerKeys(_ReportItem& item, PeerSwarm& swarm, const CheckCounts& checks);

// How a VOD play has ended.
void AddOutcomeKeys(_ReportItem& item, const CdnFailover& cdn, const CacheFigures& figures);

void AddMemoryKeys(_ReportItem& item);

}  // namespace vexp2p
