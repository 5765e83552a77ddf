#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Task/Swarm/BlockPicker.h"
#include "Task/Swarm/DownloadPeers.h"
#include "publiclib/Mutex.h"

namespace vexp2p {

// Asks one task's connected peers for the pieces in its block list, and takes requests away from them again. Timer
// thread, except NoteArrival. The lock, a leaf, guards the arrivals.
class PieceRequester {
public:
    PieceRequester(CacheManager& cache, DownloadPeers& peers) : m_cache(cache), m_peers(peers) {}

    // See PeerSwarm for these.
    void ExchangeBitmap(const CacheFigures& figures);
    void CheckP2PTimeoutRequest();
    void UpdateBlockInfo();
    void SortBlocksByPeerNum();
    void ChooseBlocksWithPeers();
    std::optional<PieceSpan> RobP2PPieces(int sequence);
    std::optional<PieceSpan> RobP2PFrontPieces(int sequence);

    BlockPicker& Blocks() { return m_blocks; }

    // Remembers that a piece has come, if there is anything to follow it with. True for the first since the last
    // OnPeerPingpong: one call of that serves all that arrive until then. UDP thread.
    bool NoteArrival(int channelId, int sequence, int piece);

    // Forgets the arrivals, after asking their senders for more if `mayRequest`.
    void OnPeerPingpong(bool mayRequest);

private:
    struct Arrival {
        int channelId = 0;
        _TSBlockInfo block;

        bool operator==(const Arrival&) const = default;
    };

    void PingpongRequest(const Arrival& arrival);
    void ChooseBlockWithPeer(DownloadChannel& channel);
    void ChooseBlockWithPeer(DownloadChannel& channel, size_t position);

    CacheManager& m_cache;
    DownloadPeers& m_peers;
    BlockPicker m_blocks;

    publiclib::LeafMutex m_mutex;
    std::vector<Arrival> m_arrivals GUARDED_BY(m_mutex);
};

}  // namespace vexp2p
