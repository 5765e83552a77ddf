#pragma once

#include <cstdint>
#include <optional>

#include "protocol/DebugInfo.h"
#include "publiclib/SimpleSocket.h"
#include "publiclib/Singleton.h"

namespace vexp2p {

// The link to a debugging tool on the local network, which a broadcast finds (a GetInstance singleton). It looks and
// connects only when asked. Timer thread only.
class DebugTool {
public:
    static constexpr uint16_t kDiscoveryPort = 60000;
    static constexpr uint16_t kLinkPort = 50000;

    // Whether a tool has answered; its address never changes afterwards. Never waits.
    bool IsDebugToolOpen();

    // Connects, for a few milliseconds at most, when a tool has answered and the link is down.
    bool IsConnected();

    // Nothing happens without a link.
    void SendPieceInfo(const DebugInfo::PieceInfo& info);

private:
    void SendHello();

    publiclib::SimpleSocket m_discovery;
    publiclib::SimpleSocket m_link;
    std::optional<uint64_t> m_lastHelloTime;
    uint32_t m_toolIp = 0;
};

}  // namespace vexp2p
