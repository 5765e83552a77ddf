#include "Task/Scheduler/TaskReport.h"

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Task/Swarm/PeerSwarm.h"
#include "Utils/Utils.h"

namespace vexp2p {
namespace {

void SetCheckKeys(_ReportItem& item, int failed, int passed) {
    item.SetKeyValue("checkFailTimes", failed);
    item.SetKeyValue("checkSuccTimes", passed);
}

// "nat0<suffix>" to "nat5<suffix>".
void AddNatKeys(_ReportItem& item, const char* suffix, const NatFigures& figures) {
    for (size_t type = 0; type < figures.size(); ++type) {
        item.SetKeyValue("nat" + std::to_string(type) + suffix, figures[type]);
    }
}

void AddPunchKeys(_ReportItem& item, const tagPunchStat& punch) {
    item.SetKeyValue("directPunchCount", punch.directPunchCount);
    item.SetKeyValue("directPunchOkCount", punch.directPunchOkCount);
    item.SetKeyValue("directPunchElapse", punch.directPunchElapse);
    AddNatKeys(item, "PunchCount", punch.natPunchCount);
    AddNatKeys(item, "PunchOkCount", punch.natPunchOkCount);
    AddNatKeys(item, "PunchElapse", punch.natPunchElapse);
    item.SetKeyValue("punchCount", punch.punchCount);
    item.SetKeyValue("punchRelayCount", punch.punchRelayCount);
    item.SetKeyValue("punchOkCount", punch.punchOkCount);
    item.SetKeyValue("punchRejectedCount", punch.punchRejectedCount);
}

}  // namespace

void AddTaskKeys(_ReportItem& item, const TaskProfile& task, TaskType type, P2PFlag flag) {
    item.SetKeyValue("playID", task.PlayID());
    item.SetKeyValue("keyID", task.Key());
    item.SetKeyValue("taskType", static_cast<int>(type));
    item.SetKeyValue("p2pFlag", static_cast<int>(flag));
    item.SetKeyValue("nat", static_cast<int>(GlobalInfo::NatType.load()));
    item.SetKeyValue("uploadTestSpeed", GlobalInfo::UploadTestMaxSpeed);
}

void AddTrafficKeys(_ReportItem& item, const tagTrafficStatsDelta& traffic, const Speeds& current) {
    item.SetKeyValue("elapse", traffic.elapsedMs);
    item.SetKeyValue("http", traffic.bytes.http);
    item.SetKeyValue("p2p", traffic.bytes.p2p);
    item.SetKeyValue("upload", traffic.bytes.upload);
    item.SetKeyValue("httpRepeated", traffic.bytes.httpRepeated);
    item.SetKeyValue("p2pRepeated", traffic.bytes.p2pRepeated);
    item.SetKeyValue("checkFailed", traffic.bytes.checkFailed);
    item.SetKeyValue("httpSpeed", current.http);
    item.SetKeyValue("p2pSpeed", current.p2p);
    item.SetKeyValue("uploadSpeed", current.upload);
    item.SetKeyValue("httpSpeedAvg", traffic.speeds.http);
    item.SetKeyValue("p2pSpeedAvg", traffic.speeds.p2p);
    item.SetKeyValue("uploadSpeedAvg", traffic.speeds.upload);
    SetCheckKeys(item, 0, 0);
}

void AddPeerKeys(_ReportItem& item, PeerSwarm& swarm, const CheckCounts& checks) {
    SetCheckKeys(item, checks.failed, checks.passed);
    AddNatKeys(item, "PeerNum", swarm.GetPeerCount());
    AddPunchKeys(item, swarm.GetPunchStats());

    const ChannelCounters channels = swarm.GetChannelCounters();
    item.SetKeyValue("bitmapReqCount", channels.bitmapReqCount);
    item.SetKeyValue("bitmapRspCount", channels.bitmapRspCount);
    item.SetKeyValue("dataReqCount", channels.dataReqCount);
    item.SetKeyValue("dataRspCount", channels.dataRspCount);
    item.SetKeyValue("dataRspElapse", channels.dataRspElapse);

    const tagQrySeedStat queries = swarm.GetQrySeedStat();
    item.SetKeyValue("qrySeedTimes", queries.qrySeedTimes);
    item.SetKeyValue("qrySeedOkTimes", queries.qrySeedOkTimes);
    item.SetKeyValue("hasSeedTimes", queries.hasSeedTimes);

    item.SetKeyValue("peerPoolSize", swarm.GetPeerPoolSize());
    item.SetKeyValue("connectedPeerNum", swarm.GetConnectedPeerNum());
    item.SetKeyValue("uploadPeerNum", swarm.GetUploadPeerNum());
}

void AddOutcomeKeys(_ReportItem& item, const CdnFailover& cdn, const CacheFigures& figures) {
    item.SetKeyValue("playTaskDownloadMode", GlobalInfo::PlayTaskDownloadMode);
    item.SetKeyValue("lastErrorCode", cdn.Error().code);
    item.SetKeyValue("httpFailedTimes", cdn.SegmentFailures());
    item.SetKeyValue("httpReturnCode", cdn.LastHttpStatus());
    item.SetKeyValue("unreadBytes", figures.counters.releasedUnread);
    item.SetKeyValue("preDownloadHeadTsCount", GlobalConfig::PreDownloadHeadTsCount);
}

void AddMemoryKeys(_ReportItem& item) {
    item.SetKeyValue("totalCacheSize", ToMB(GlobalInfo::TotalCacheSize));
    item.SetKeyValue("vodMaxCacheSize", GlobalConfig::VodMaxCacheSizeMB);
    item.SetKeyValue("availableMemory", ToMB(static_cast<int64_t>(Utils::GetSystemMemFreeSize())));
    item.SetKeyValue("totalMemory", ToMB(static_cast<int64_t>(Utils::GetSystemMemTotalSize())));
}

}  // namespace vexp2p
