#include "Task/Swarm/SeedPool.h"

#include <algorithm>

#include "Config/GlobalConfig.h"

namespace vexp2p {

SeedPool::SeedPool() : m_countdown(GlobalConfig::QuerySeedInterval) {}

int SeedPool::AddReply(std::span<const tagSeedInfo> seeds) {
    if (seeds.empty()) {
        return 0;
    }
    // Whoever answers in the tracker's name could list any number of addresses, and each seed is sent hellos.
    int dropped = 0;
    for (const tagSeedInfo& seed : seeds) {
        if (m_seeds.contains(seed.uin)) {
            continue;
        }
        if (Size() < GlobalConfig::MaxPeerPoolNum) {
            m_seeds.emplace(seed.uin, Entry{seed});
        } else {
            ++dropped;
        }
    }

    const int64_t interval = GlobalConfig::QuerySeedInterval;
    if (std::ssize(seeds) >= GlobalConfig::QuerySeedNum) {
        m_backOffFactor = 1;
        m_countdown = interval;
    } else {
        ++m_backOffFactor;
        m_countdown = std::min<int64_t>(m_backOffFactor * interval, GlobalConfig::QuerySeedMaxInterval);
    }
    return dropped;
}

bool SeedPool::CountDown() {
    if (--m_countdown > 0) {
        return false;
    }
    m_countdown = GlobalConfig::QuerySeedInterval;
    return true;
}

std::vector<tagSeedInfo> SeedPool::GetNewSeeds() const {
    std::vector<tagSeedInfo> seeds;
    for (const auto& [peerId, entry] : m_seeds) {
        if (entry.state == SeedState::New) {
            seeds.push_back(entry.seed);
        }
    }
    return seeds;
}

void SeedPool::SetState(int64_t peerId, SeedState state) {
    if (const auto found = m_seeds.find(peerId); found != m_seeds.end()) {
        found->second.state = state;
    }
}

void SeedPool::EraseUnreachable() {
    std::erase_if(m_seeds, [](const auto& item) { return item.second.state == SeedState::Unreachable; });
}

tagPeerCount SeedPool::GetPeerCount() const {
    tagPeerCount count;
    for (const auto& [peerId, entry] : m_seeds) {
        ++count.Of(entry.seed.natType);
    }
    return count;
}

}  // namespace vexp2p
