#include "Task/Scheduler/DebugPicture.h"

#include <cinttypes>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Task/Swarm/PeerSwarm.h"
#include "Utils/DNS.h"
#include "Utils/Utils.h"
#include "publiclib/Numbers.h"
#include "publiclib/Text.h"

namespace vexp2p {
namespace {

using publiclib::Format;
using publiclib::kGiB;
using publiclib::kKiB;
using publiclib::kMiB;

constexpr size_t kMaxTaskTextLength = 4095;

std::string Line(const char* name, const std::string& value) {
    return std::string(name) + ": " + value + "\n";
}

std::string NumberLine(const char* name, int64_t value) {
    return Line(name, std::to_string(value));
}

std::string FlagLine(const char* name, bool value) {
    return Line(name, value ? "true" : "false");
}

std::string BytesLine(const char* name, int64_t bytes) {
    return Line(name, FormatBytes(bytes));
}

std::string SpeedLine(const char* name, int speed) {
    return Line(name, Format("%.2fKB/S", ToDecimalKB(speed)));
}

std::string ServerLine(const char* name, publiclib::Endpoint server) {
    return Line(name, Dns::EndpointToString(server));
}

double P2PScore(const CacheCounters& bytes) {
    const int64_t all = bytes.http + bytes.httpRepeated + bytes.p2p + bytes.p2pRepeated;
    return all > 0 ? static_cast<double>(bytes.p2p - bytes.checkFailed) / static_cast<double>(all) * 100 : 0;
}

DebugInfo::BitmapInfo ToBitmapInfo(const SegmentStates& segment) {
    DebugInfo::BitmapInfo info{.name = std::to_string(segment.sequence),
                               .fileSize = segment.fileSize,
                               .duration = segment.duration,
                               .isRead = segment.isRead};
    // The tool expects every state but the last.
    for (size_t piece = 0; piece + 1 < segment.pieces.size(); ++piece) {
        info.pieceStates.push_back(static_cast<vorl::ByteArray::value_type>(segment.pieces[piece]));
    }
    return info;
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
    const auto amount = static_cast<double>(bytes);
    if (bytes < kKiB) {
        return std::to_string(bytes);
    }
    if (bytes < kMiB) {
        return Format("%.2lf KB", amount / kKiB);
    }
    return bytes < kGiB ? Format("%.2lf MB", amount / kMiB) : Format("%.2lf GB", amount / kGiB);
}

DebugInfo::PieceInfo DebugPicture::ToPieceInfo() const {
    DebugInfo::PieceInfo info;
    info.text =
        (TaskLines() + NetworkLines() + TrafficLines() + CacheLines()).substr(0, kMaxTaskTextLength) + PeerLines();
    for (const SegmentStates& segment : segments) {
        info.segments.push_back(ToBitmapInfo(segment));
    }
    return info;
}

std::string DebugPicture::TaskLines() const {
    std::string text = Line("app version", GlobalInfo::AppVersion.Get());
    text += Line("p2p version", GlobalInfo::P2PVersion);
    text += Line("keyid", task.Key());
    text += NumberLine("task type", static_cast<int>(task.Type()));
    text += FlagLine("p2p stream", hasPeerMarker);
    text += FlagLine("is p2p enable", task.IsP2PEnable());
    text += FlagLine("is charge", task.IsCharge());
    text += Format("running time: %d sec\n", watchTime);
    text += Format("player remain time: %.3f sec\n", player.RemainTime());
    text += Format("playable time: %.3f sec\n", cache.playableTime);
    text += Format("loading elapse: %d ms\n", player.LoadingElapse());
    text += NumberLine("freezing times", player.BufferingTimes());
    return text;
}

std::string DebugPicture::NetworkLines() const {
    std::string text = NumberLine("nat type", static_cast<int>(GlobalInfo::NatType.load()));
    text += NumberLine("uin", tracker != nullptr ? tracker->GetUin() : 0);
    text += ServerLine("ps", tracker != nullptr ? tracker->GetServer() : publiclib::Endpoint{});
    text += ServerLine("punch", tracker != nullptr ? tracker->GetPunchServer() : publiclib::Endpoint{});
    text += Line("local ip", Dns::HostIpToString(GlobalInfo::UdpLocalIP));
    text += NumberLine("local port", GlobalInfo::UdpLocalPort);
    text += Line("out ip", Dns::HostIpToString(GlobalInfo::UdpRealIP));
    text += NumberLine("out port", GlobalInfo::UdpRealPort);
    return text;
}

std::string DebugPicture::TrafficLines() const {
    const CacheCounters& bytes = cache.counters;
    std::string text = BytesLine("http", bytes.http);
    text += BytesLine("http repeated", bytes.httpRepeated);
    text += SpeedLine("http speed", speeds.http);
    text += NumberLine("peer pool count", swarm != nullptr ? swarm->GetPeerPoolSize() : 0);
    text += NumberLine("peer connected", swarm != nullptr ? swarm->GetConnectedPeerNum() : 0);
    text += BytesLine("p2p", bytes.p2p);
    text += BytesLine("p2p repeated", bytes.p2pRepeated);
    text += BytesLine("p2p check failed", bytes.checkFailed);
    text += SpeedLine("p2p speed", speeds.p2p);
    text += NumberLine("upload peer count", swarm != nullptr ? swarm->GetUploadPeerNum() : 0);
    text += BytesLine("uploaded", bytes.upload);
    text += SpeedLine("upload speed", speeds.upload);
    text += Format("p2p score: %.2lf\n", P2PScore(bytes));
    return text;
}

std::string DebugPicture::CacheLines() const {
    const Utils::MemInfo memory = Utils::GetSystemMemInfo().value_or(Utils::MemInfo{});
    std::string text = Line("fileID", fileId);
    text += Format("ts count: %d \ntotal ts count: %d \n", cache.filledCount, cache.segmentCount);
    text += BytesLine("cache size", cache.dataSize);
    text += BytesLine("max cache size", GlobalConfig::VodMaxCacheSizeMB * int64_t{kMiB});
    text += BytesLine("system totalfree size", memory.available);
    text += BytesLine("system free size", memory.free);
    text += BytesLine("system buffer size", memory.buffers);
    text += BytesLine("system cached size", memory.cached);
    text += BytesLine("system total size", memory.total);
    text += NumberLine("emergency time", windows.EmergencyTime());
    text += NumberLine("safe play time", windows.SafePlayTime());
    text += NumberLine("flow interrupt times", cache.discontinuityCount);
    text += Line("flow status", cache.isDiscontinuity ? "interrupted" : "normal");
    text += FlagLine("end list", cache.isEndList);
    return text;
}

std::string DebugPicture::PeerLines() const {
    std::string text = "\nPeer info:\n";
    if (swarm != nullptr) {
        for (const PeerSummary& peer : swarm->GetConnectedPeers()) {
            text += Format("uin: %" PRId64 ", ver: %s, platform: %d, nat: %d, qos: %d, rtt: %d, win: %d\n", peer.uin,
                           peer.version.c_str(), peer.platform, peer.natType, peer.qos, peer.rtt, peer.windowSize);
        }
    }
    return text;
}

}  // namespace vexp2p
