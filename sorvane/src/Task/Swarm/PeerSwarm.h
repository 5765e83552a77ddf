#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeerManager/ChannelCounters.h"
#include "Task/Swarm/SwarmStats.h"
#include "publiclib/Socket.h"
#include "publiclib/Timer.h"

namespace vexp2p {

class CacheManager;
class PeerServer;

// Pieces `first` to `last` of one segment, both included.
struct PieceSpan {
    int sequence = 0;
    int first = 0;
    int last = 0;
};

// What a swarm needs from its scheduler. Timer thread, except where noted.
class SwarmOwner {
public:
    virtual bool IsRunning() const = 0;

    // In an emergency, pieces are requested by the tick only.
    virtual bool IsEmergency() const = 0;

    // Seconds of playable media; with too few, peers get the busy answer.
    virtual int GetRemainTime() const = 0;

    virtual void OnPeerServerLoginOK() = 0;

protected:
    ~SwarmOwner() = default;
};

// The peers of one task.
class PeerSwarm {
public:
    // How a block that came from peers is checked. With torrents, a segment stays away from peers until it has one.
    enum class Digests { FromTorrent, FromPlaylist };

    // The arguments outlive the swarm; the timer's queued events do not run once the swarm is gone.
    PeerSwarm(std::string key, Digests digests, CacheManager& cache, PeerServer& tracker, publiclib::TimerBase& timer,
              SwarmOwner& owner);

    // Stops, and says bye to the peers that we serve.
    ~PeerSwarm();

    // Zeroes the punch and seed-query statistics.
    void ResetStats();

    // Ends the seed query and every download channel, takes their requests back and forgets the seeds and the block
    // list. Serving goes on.
    void Stop();

    // A peer's hello, bitmap, data or bye request. Any thread; it only posts.
    void OnPeerReq(std::string_view data, publiclib::Endpoint from);

    // Seeds and connections.
    void QuerySeed(const std::string& fileId);
    // Counts one tick; true when the next seed query is due, which also starts the countdown again.
    bool CountDownSeedQuery();
    void ConnectPeer();
    void CheckPunchingPeer();
    void DeleteUselessPeer();
    void DeleteNoUploadPeer();
    void DeleteUnpunchedPeer();
    void DeleteByeByePeer();

    // Piece requests.
    void ExchangeBitmap();
    void CheckP2PTimeoutRequest();
    void UpdateBlockInfo();
    // Counts the holders of each listed block and puts the rarest first.
    void SortBlocksByPeerNum();
    // Sorts the connected peers by quality, then fills the window of each from the block list.
    void ChooseBlocksWithPeers();
    // Takes the leading run of missing pieces out of a random listed block that SortBlocksByPeerNum found no peer for
    // and offers it to `download`, which answers whether the CDN was asked for it.
    void DownloadNoPeerBlock(const std::function<bool(const PieceSpan&)>& download);

    // Takes every outstanding request of a segment out of the windows; the span runs from the lowest to the highest
    // piece. The pieces keep their state.
    std::optional<PieceSpan> RobP2PPieces(int sequence);
    // The same for each peer's leading run only; the span runs from the start of the first peer's run to the end of the
    // last peer's, so it may be reversed.
    std::optional<PieceSpan> RobP2PFrontPieces(int sequence);

    // Figures. The three that are not const start again from 0.
    int GetPeerPoolSize() const;
    int GetConnectedPeerNum() const;
    int GetUploadPeerNum() const;
    tagPeerCount GetPeerCount() const;
    std::vector<PeerSummary> GetConnectedPeers() const;
    tagPunchStat GetPunchStats();
    tagQrySeedStat GetQrySeedStat();
    ChannelCounters GetChannelCounters();
};

}  // namespace vexp2p
