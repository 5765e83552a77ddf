#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "PeerManager/SeedInfo.h"
#include "Task/Swarm/SwarmStats.h"

namespace vexp2p {

enum class SeedState { New, Connecting, Connected, Refused, Unreachable };

// The peers that the tracker has named for one task, and when to ask it for more. Timer thread only.
class SeedPool {
public:
    SeedPool();

    // Takes the seeds of a reply while fewer than MaxPeerPoolNum are held; one that is already here keeps its record
    // and state. Answers how many new ones found no room. The fewer the tracker knows, the longer the next query waits.
    int AddReply(std::span<const tagSeedInfo> seeds);

    // Counts one tick; true when a query is due, which also starts the countdown again.
    bool CountDown();

    // In peer-id order.
    std::vector<tagSeedInfo> GetNewSeeds() const;
    void SetState(int64_t peerId, SeedState state);

    // A seed that has left may come back with a later reply.
    void Erase(int64_t peerId) { m_seeds.erase(peerId); }
    void EraseUnreachable();
    void Clear() { m_seeds.clear(); }

    int Size() const { return static_cast<int>(m_seeds.size()); }
    tagPeerCount GetPeerCount() const;

private:
    struct Entry {
        tagSeedInfo seed;
        SeedState state = SeedState::New;
    };

    std::map<int64_t, Entry> m_seeds;
    int64_t m_countdown;  // ticks
    int m_backOffFactor = 1;
};

}  // namespace vexp2p
