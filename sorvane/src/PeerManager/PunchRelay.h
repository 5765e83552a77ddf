#pragma once

#include <cstdint>

#include "publiclib/Socket.h"

namespace vexp2p {

// How a channel reaches a peer that its hellos cannot.
class PunchRelay {
public:
    // Asks the peer's punch server to make the peer send hello replies to the channel. The server's answer comes
    // through PeerDataDispatcher::OnPunchRelayRsp.
    virtual int RelayPunchReq(int channelId, int64_t peerUin, publiclib::Endpoint punchServer) = 0;

protected:
    ~PunchRelay() = default;
};

}  // namespace vexp2p
