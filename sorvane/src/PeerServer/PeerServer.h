#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeerManager/PunchRelay.h"
#include "PeerManager/SeedInfo.h"
#include "PeerServer/PeerServerListener.h"
#include "PeerServer/TrackerError.h"
#include "Punch/PunchHelper.h"
#include "publiclib/Singleton.h"
#include "publiclib/Socket.h"

namespace vexp2p {

// The client of the VOD tracker (a GetInstance singleton): stays logged in, asks who holds a resource and says which
// ones we hold. Every operation may be called from any thread and takes leaf locks only, unless it says otherwise.
class PeerServer : public PunchRelay {
public:
    // Both take the timer lock, and work whether or not the timer thread runs. The first login follows a tick after
    // Start; a client that is logged in stays so. After Stop, only Start can make it log in again.
    void Start();
    void Stop();

    // Our NAT type has become known, and the tracker is to hear of it.
    void OnStunOK();

    // Our user number, which is also our peer id; 0 until the first login ever.
    int64_t GetUin() const;
    bool IsLoggedIn() const;
    publiclib::Endpoint GetServer() const;
    publiclib::Endpoint GetPunchServer() const;

    // See PunchHelper::SendRelayMsg; takes the UDP service lock. Answers 0 or a PunchError.
    int RelayPunchReq(int channelId, int64_t peerUin, publiclib::Endpoint punchServer) override;

    // The reply goes to the last listener that asked for `fileId`, or to the host's callback when there is none.
    // With a listener it takes the listener lock.
    TrackerError QuerySeed(const std::string& fileId, int count, PeerServerListener* listener);

    // Takes the listener lock: no call to `listener` runs or follows once this has returned.
    void StopQuerySeed(const PeerServerListener* listener);

    // The seeds of a reply that a listener was given, without our own entry. Nothing when the query was refused.
    static std::optional<std::vector<tagSeedInfo>> ParseQuerySeedRsp(int64_t ownUin, std::string_view body);

    // None when the report went out, or when both lists are empty.
    TrackerError ReportFileID(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                              bool full);
};

// The client of the live tracker, which takes every command at one address. It keeps no identity between runs.
class PeerServerForLive : public PeerServer {};

}  // namespace vexp2p
