#pragma once

#include <string_view>

namespace vexp2p {

// Hears from a tracker client between its first QuerySeed and its StopQuerySeed. Both operations run with that
// client's listener lock held, so they must not block, nor take the timer lock or the UDP service lock.
class PeerServerListener {
public:
    // Timer thread. The tracker has forgotten whatever was reported before this login.
    virtual void OnPeerServerLoginOK() = 0;

    // UDP thread. `body` is for PeerServer::ParseQuerySeedRsp, and valid during the call only.
    virtual void OnQuerySeedRsp(int ret, std::string_view body) = 0;

protected:
    ~PeerServerListener() = default;
};

}  // namespace vexp2p
