#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PeerManager/DownloadChannel.h"
#include "Task/Swarm/SeedPool.h"
#include "Task/Swarm/SwarmStats.h"

namespace vexp2p {

class PeerServer;

// Turns one task's seeds into download channels, and weeds those out again. A channel that is deleted takes its seed
// out of the pool and gives its outstanding pieces back. Timer thread only.
class DownloadPeers {
public:
    using Channels = std::vector<std::unique_ptr<DownloadChannel>>;

    DownloadPeers(std::string key, SeedPool& pool, CacheManager& cache, PeerServer& tracker, PeerListener& listener);

    // Opens a channel to seeds that have not been tried, by a direct hello or a punch, in peer-id order, until
    // MaxConnectedPeerNum channels are connecting or connected.
    void ConnectPeer();
    // A channel that the peer refused counts as connected too, until DeleteByeByePeer.
    void OnPeerConnected(int channelId, bool ok);
    // Punches again where no hello reply has come in time, up to PunchMaxPunchTimes.
    void CheckPunchingPeer();

    void DeleteByeByePeer();
    // At most one: a silent peer or, to make room in a full list, the least useful.
    void DeleteUselessPeer();
    // All of them, and every seed.
    void DeleteDownloadPeer();

    void SortByPeerQuality();

    const Channels& GetConnected() const { return m_connected; }
    // Null once the channel has been deleted.
    DownloadChannel* FindConnected(int channelId) const;

    tagPunchStat& Stats() { return m_stats; }

private:
    void Punch(DownloadChannel& channel);
    Channels::iterator Delete(Channels& channels, Channels::iterator channel);

    const std::string m_key;
    SeedPool& m_pool;
    CacheManager& m_cache;
    PeerServer& m_tracker;
    PeerListener& m_listener;

    Channels m_connecting;
    Channels m_connected;
    tagPunchStat m_stats;
};

}  // namespace vexp2p
