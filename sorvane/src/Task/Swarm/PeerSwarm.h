#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeerServer/PeerServerListener.h"
#include "Task/Swarm/DownloadPeers.h"
#include "Task/Swarm/PieceRequester.h"
#include "Task/Swarm/SeedPool.h"
#include "Task/Swarm/SwarmStats.h"
#include "Task/Swarm/UploadPeers.h"
#include "publiclib/Timer.h"

namespace vexp2p {

// What a swarm needs from its scheduler. Timer thread.
class SwarmOwner {
public:
    virtual bool IsRunning() const = 0;

    // In an emergency, pieces are requested by the tick only.
    virtual bool IsEmergency() const = 0;

    // Seconds of playable media; with too few, peers get the busy answer.
    virtual int GetRemainTime() const = 0;

    // The tracker has forgotten what was reported to it. Called with its listener lock held.
    virtual void OnPeerServerLoginOK() = 0;

protected:
    ~SwarmOwner() = default;
};

// The peers of one task: those that it may fetch from, those that it does, and those that it serves. The scheduler's
// tick decides when each step runs.
//
// Timer thread, except where noted; what the UDP thread learns comes over as events. Create it anywhere, and destroy it
// with the timer lock held.
class PeerSwarm final : private PeerListener, private PeerServerListener {
public:
    // The arguments outlive the swarm.
    PeerSwarm(const std::string& key, CacheManager& cache, PeerServer& tracker, SwarmOwner& owner);

    // Stops, and says bye to the peers that we serve.
    ~PeerSwarm();

    // Ends the seed query and every download channel, takes their requests back and forgets the seeds and the block
    // list. Serving goes on.
    void Stop();

    // A peer's hello, bitmap, data or bye request. Any thread; it only posts.
    void OnPeerReq(std::string_view data, publiclib::Endpoint from) { m_uploads.PostRequest(data, from); }

    // ---- Seeds and connections; see SeedPool, DownloadPeers and UploadPeers. ----

    void QuerySeed(const std::string& fileId);
    bool CountDownSeedQuery() { return m_pool.CountDown(); }
    void ConnectPeer() { m_downloads.ConnectPeer(); }
    void CheckPunchingPeer() { m_downloads.CheckPunchingPeer(); }
    void DeleteUselessPeer() { m_downloads.DeleteUselessPeer(); }
    void DeleteByeByePeer() { m_downloads.DeleteByeByePeer(); }
    void DeleteUnpunchedPeer() { m_pool.EraseUnreachable(); }
    void DeleteNoUploadPeer() { m_uploads.DeleteNoUploadPeer(); }

    // ---- Piece requests ----

    // Asks each connected peer what it holds, from our last finished segment in `figures` on.
    void ExchangeBitmap(const CacheFigures& figures) { m_requests.ExchangeBitmap(figures); }
    // The pieces whose time has run out become missing again.
    void CheckP2PTimeoutRequest() { m_requests.CheckP2PTimeoutRequest(); }
    // Rebuilds the block list from the cache, in playing order.
    void UpdateBlockInfo() { m_requests.UpdateBlockInfo(); }
    // Counts the holders of each listed block and puts the rarest first.
    void SortBlocksByPeerNum() { m_requests.SortBlocksByPeerNum(); }
    // Sorts the connected peers by quality, then fills the window of each from the block list.
    void ChooseBlocksWithPeers() { m_requests.ChooseBlocksWithPeers(); }

    // Takes the leading run of missing pieces out of a random listed block that SortBlocksByPeerNum found no peer for
    // and offers it to `download`, which answers whether the CDN was asked for it.
    void DownloadNoPeerBlock(const std::function<bool(const PieceSpan&)>& download) {
        m_requests.Blocks().DownloadNoPeerBlock(download);
    }

    // Takes every outstanding request of a segment out of the windows; the span runs from the lowest to the highest
    // piece. The pieces keep their state, and are still stored if they come.
    std::optional<PieceSpan> RobP2PPieces(int sequence) { return m_requests.RobP2PPieces(sequence); }
    // The same for each peer's leading run only; the span runs from the start of the first peer's run to the end of the
    // last peer's, so it may be reversed.
    std::optional<PieceSpan> RobP2PFrontPieces(int sequence) { return m_requests.RobP2PFrontPieces(sequence); }

    // ---- Figures ----

    int GetPeerPoolSize() const { return m_pool.Size(); }
    int GetConnectedPeerNum() const { return static_cast<int>(m_downloads.GetConnected().size()); }
    int GetUploadPeerNum() const { return m_uploads.Size(); }
    tagPeerCount GetPeerCount() const { return m_pool.GetPeerCount(); }
    std::vector<PeerSummary> GetConnectedPeers() const;

    // Each answers the counts since its last call.
    tagPunchStat GetPunchStats();
    tagQrySeedStat GetQrySeedStat();
    ChannelCounters GetChannelCounters();
    // Zeroes the first two.
    void ResetStats();

private:
    void OnPeerServerLoginOK() override { m_owner.OnPeerServerLoginOK(); }

    // UDP thread.
    void OnQuerySeedRsp(int ret, std::string_view body) override;
    void OnPunchRelayRsp(bool accepted) override;
    void OnPeerConnected(int channelId, bool ok) override;
    void OnPeerDataRecv(int channelId, int sequence, int piece) override;

    void PostIfRunning(publiclib::TimerBase::EventMsg event);
    void OnQuerySeedReturn(std::string_view body);

    const std::string m_key;
    PeerServer& m_tracker;
    SwarmOwner& m_owner;

    SeedPool m_pool;
    tagQrySeedStat m_queryStats;
    DownloadPeers m_downloads;
    PieceRequester m_requests;
    UploadPeers m_uploads;
    publiclib::TimerBase m_events{nullptr};  // never started
};

}  // namespace vexp2p
