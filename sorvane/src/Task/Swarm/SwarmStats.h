// The figures that a swarm keeps for the statistics reports and the debug text.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "Global/Types.h"

namespace vexp2p {

// One figure for each NAT type; the last also stands for every type that we do not know.
struct NatFigures : std::array<int, static_cast<size_t>(eNatType::Unknown) + 1> {
    NatFigures() : array{} {}
    int& Of(eNatType type) { return (*this)[static_cast<size_t>(std::min(type, eNatType::Unknown))]; }
};

using tagPeerCount = NatFigures;

struct tagQrySeedStat {
    int qrySeedTimes = 0;    // queries sent
    int qrySeedOkTimes = 0;  // replies that parsed
    int hasSeedTimes = 0;    // replies with a seed
};

// Elapsed times are sums of milliseconds.
struct tagPunchStat {
    int directPunchCount = 0;
    NatFigures natPunchCount;
    int directPunchOkCount = 0;
    NatFigures natPunchOkCount;
    int directPunchElapse = 0;
    NatFigures natPunchElapse;
    int punchCount = 0;
    int punchRelayCount = 0;
    int punchOkCount = 0;  // the reports carry it; nothing counts it
    int punchRejectedCount = 0;
};

// One connected download peer.
struct PeerSummary {
    int64_t uin = 0;
    std::string version;
    int platform = 0;
    int natType = 0;
    int qos = 0;
    int rtt = 0;
    int windowSize = 0;
};

}  // namespace vexp2p
