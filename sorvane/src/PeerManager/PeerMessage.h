// What every sender of peer messages shares. Any thread.
#pragma once

#include <cstdint>

#include "publiclib/Socket.h"

namespace vexp2p {

// A hello reply that comes from no channel: the answer to a relayed punch, or a refusal. It goes out PeerHelloReqNum
// times, and once more to a peer behind our own public address. True when the last copy was sent whole.
bool SendHelloRsp(int64_t ownPeerId, int64_t bodyPeerId, int channelId, publiclib::Endpoint to, bool accept);

}  // namespace vexp2p
