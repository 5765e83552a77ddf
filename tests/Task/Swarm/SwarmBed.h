/*
 * Provides the bench on which a swarm runs without its task, tracker server or network threads. A
 * Viewer owns the swarm with its cache and tracker client, plays the task the swarm calls back,
 * and feeds it tracker replies. SwarmTest adds a socket, a sample clip and three remote peers, and
 * routes incoming peer requests to its Viewer.
 */
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Task/Swarm/PeerSwarm.h"
#include "Utils/Logger.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/VideoPacket.h"
#include "tests/PeerManager/PeerBed.h"

namespace peerbed {

// A swarm with all that its task would give it. The test is its scheduler, and its tracker's server.
struct Viewer final : vexp2p::SwarmOwner {
    // Writes process-wide settings, so a second Viewer points them at its own directory and
    // server. Host and ports have to be set before the tracker starts.
    explicit Viewer(int64_t uin) {
        using vexp2p::GlobalConfig;
        vexp2p::GlobalInfo::CacheDir = stateDir.Path();
        vexp2p::SavePsInfo({uin, "login key"});
        GlobalConfig::PeerServerHost = "127.0.0.1";
        GlobalConfig::PeerServerLoginPort = GlobalConfig::PeerServerQuerySeedPort = server.Address().port;
        tracker.Start();
        support::RunTicks();
    }

    // Queries, and answers with these seeds.
    void Offer(const std::vector<vexp2p::tagSeedInfo>& seeds) {
        swarm->QuerySeed("1");
        Answer(seeds);
    }

    void Answer(const std::vector<vexp2p::tagSeedInfo>& seeds) const {
        p2p_server::QrySeedResponse reply{.fileId = "1"};
        for (const vexp2p::tagSeedInfo& seed : seeds) {
            reply.list.seeds.push_back({0, static_cast<int8_t>(seed.natType), {}, seed.outer, seed.punch, seed.uin});
        }
        const auto frame = videocomm::BuildFrame({.command = videocomm::Command::TrackerQuerySeed}, reply);
        // Hands the frame straight to the receive handler under the server's address, so no UDP
        // thread is needed.
        Udp().OnRecvFrom(frame.value(), server.Address());
        support::RunEvents();
    }

    void TakeRequests() const {
        // Replaces the previous handler: the Viewer that called last gets the requests. Its swarm
        // must exist for as long as they can arrive.
        publiclib::GetInstance<vexp2p::PeerDataDispatcher>()->Start(
            [this](const std::string&, std::string_view data, publiclib::Endpoint from) {
                swarm->OnPeerReq(data, from);
            });
    }

    bool IsRunning() const override { return isRunning; }
    bool IsEmergency() const override { return isEmergency; }
    int GetRemainTime() const override { return remainTime; }
    void OnPeerServerLoginOK() override {}

    bool isRunning = true;
    bool isEmergency = false;
    int remainTime = 100;

    support::TempDir stateDir;
    support::UdpPeer server;
    vexp2p::PeerServer tracker;
    vexp2p::VodCacheManager cache{kKey};
    // Declared last, because it keeps using the cache, the tracker and this owner.
    std::unique_ptr<vexp2p::PeerSwarm> swarm = std::make_unique<vexp2p::PeerSwarm>(kKey, cache, tracker, *this);

    // A swarm is destroyed with the timer lock held.
    void DropSwarm() {
        const publiclib::Locker lock(publiclib::TimerLock());
        swarm.reset();
    }
    // Runs before the members are destroyed, so the swarm goes under the lock. After an earlier
    // DropSwarm it does nothing more.
    ~Viewer() { DropSwarm(); }
};

// Three segments; the first has two blocks of 8 pieces and one of 5, whose last piece is short.
class SwarmTest : public testing::Test {
protected:
    // Must differ from the ids of the remote peers, as a swarm does not answer its own id.
    static constexpr int64_t kOwnId = 1000;

    SwarmTest() {
        vexp2p::Logger::SetLogFunc(support::CaptureLog);
        vexp2p::GlobalInfo::NatType = vexp2p::eNatType::Open;
        us.TakeRequests();
    }

    // Comes first, so that it is there before the Viewer and the peers and outlives them.
    EngineSocket socket;
    Clip clip{{support::RandomBytes(20 * vexp2p::kPieceSize + 100, 1), support::RandomBytes(16 * vexp2p::kPieceSize, 2),
               support::RandomBytes(16 * vexp2p::kPieceSize, 3)}};
    Viewer us{kOwnId};
    // Bound once; it would dangle after us.DropSwarm().
    vexp2p::PeerSwarm& swarm = *us.swarm;
    RemotePeer alice{2001};
    RemotePeer bob{2002};
    RemotePeer carol{2003};
};

}  // namespace peerbed
