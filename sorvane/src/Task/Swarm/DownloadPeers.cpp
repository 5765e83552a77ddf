#include "Task/Swarm/DownloadPeers.h"

#include <algorithm>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Punch/PunchHelper.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"

namespace vexp2p {
namespace {

PunchType GetPunchType(const tagSeedInfo& seed) {
    return seed.outer.ip == GlobalInfo::UdpRealIP ? PunchType::Direct
                                                  : PunchHelper::TestPunchType(GlobalInfo::NatType, seed.natType);
}

auto FindByID(auto& channels, int id) {
    return std::ranges::find(channels, id, &DownloadChannel::GetID);
}

}  // namespace

DownloadPeers::DownloadPeers(std::string key, SeedPool& pool, CacheManager& cache, PeerServer& tracker,
                             PeerListener& listener)
    : m_key(std::move(key)), m_pool(pool), m_cache(cache), m_tracker(tracker), m_listener(listener) {}

// Channels that are still connecting count as well: a seed that never answers is sent hellos for seconds.
void DownloadPeers::ConnectPeer() {
    for (const tagSeedInfo& seed : m_pool.GetNewSeeds()) {
        if (std::ssize(m_connecting) + std::ssize(m_connected) >= GlobalConfig::MaxConnectedPeerNum) {
            return;
        }
        const PunchType type = GetPunchType(seed);
        if (type != PunchType::Direct && type != PunchType::Punch && !GlobalConfig::PunchUnpunchedPeer) {
            m_pool.SetState(seed.uin, SeedState::Unreachable);
            continue;
        }
        m_connecting.push_back(std::make_unique<DownloadChannel>(m_tracker.GetUin(), m_key, seed, m_cache, m_listener));
        m_pool.SetState(seed.uin, SeedState::Connecting);
        if (type == PunchType::Direct) {
            ++m_stats.directPunchCount;
            m_connecting.back()->SendHelloReq();
        } else {
            ++m_stats.natPunchCount.Of(seed.natType);
            Punch(*m_connecting.back());
        }
    }
}

void DownloadPeers::OnPeerConnected(int channelId, bool ok) {
    const auto found = FindByID(m_connecting, channelId);
    if (found == m_connecting.end()) {
        return;
    }
    const DownloadChannel& channel = *m_connected.emplace_back(std::move(*found));
    m_connecting.erase(found);

    const tagSeedInfo seed = channel.GetSeed();
    if (GetPunchType(seed) == PunchType::Direct) {
        ++m_stats.directPunchOkCount;
        m_stats.directPunchElapse += channel.GetConnectTime();
    } else {
        ++m_stats.natPunchOkCount.Of(seed.natType);
        m_stats.natPunchElapse.Of(seed.natType) += channel.GetConnectTime();
    }
    if (!ok) {
        ++m_stats.punchRejectedCount;
    }
    m_pool.SetState(seed.uin, ok ? SeedState::Connected : SeedState::Refused);
}

void DownloadPeers::CheckPunchingPeer() {
    for (auto it = m_connecting.begin(); it != m_connecting.end();) {
        DownloadChannel& channel = **it;
        if (!channel.IsPunchTimeout()) {
            ++it;
        } else if (channel.GetPunchTimes() >= GlobalConfig::PunchMaxPunchTimes) {
            it = Delete(m_connecting, it);
        } else {
            Punch(channel);
            ++it;
        }
    }
}

void DownloadPeers::DeleteByeByePeer() {
    for (auto it = m_connected.begin(); it != m_connected.end();) {
        it = (*it)->GetState() == PeerChannel::State::Gone ? Delete(m_connected, it) : it + 1;
    }
}

void DownloadPeers::DeleteUselessPeer() {
    auto chosen = std::ranges::find_if(m_connected, &DownloadChannel::IsDisconnected);
    if (chosen == m_connected.end()) {
        if (m_connected.empty() || std::ssize(m_connected) < GlobalConfig::MaxConnectedPeerNum) {
            return;
        }
        // The search ends on the last one when no other is useless.
        chosen = std::ranges::find_if(m_connected.begin(), m_connected.end() - 1, &DownloadChannel::IsUseless);
    }
    const tagSeedInfo seed = (*chosen)->GetSeed();
    LOG_INFO("keyid: %s, delete peer, uin: %lld, ip: %s, port: %u", m_key.c_str(), static_cast<long long>(seed.uin),
             Dns::HostIpToString(seed.outer.ip).c_str(), seed.outer.port);
    Delete(m_connected, chosen);
}

void DownloadPeers::DeleteDownloadPeer() {
    m_connecting.clear();
    m_connected.clear();
    m_pool.Clear();
}

void DownloadPeers::SortByPeerQuality() {
    // The UDP thread changes the figures, and a sort needs keys that stand still.
    using Ranked = std::pair<PeerSlidingWindow::Quality, std::unique_ptr<DownloadChannel>>;
    std::vector<Ranked> ranking;
    ranking.reserve(m_connected.size());
    for (auto& channel : m_connected) {
        const PeerSlidingWindow::Quality quality = channel->GetWindow().GetQuality();
        ranking.emplace_back(quality, std::move(channel));
    }
    std::ranges::stable_sort(ranking, &PeerSlidingWindow::Quality::IsBetterThan, &Ranked::first);
    std::ranges::transform(ranking, m_connected.begin(), [](Ranked& ranked) { return std::move(ranked.second); });
}

DownloadChannel* DownloadPeers::FindConnected(int channelId) const {
    const auto found = FindByID(m_connected, channelId);
    return found != m_connected.end() ? found->get() : nullptr;
}

void DownloadPeers::Punch(DownloadChannel& channel) {
    channel.Punch(m_tracker);
    ++m_stats.punchCount;
}

DownloadPeers::Channels::iterator DownloadPeers::Delete(Channels& channels, Channels::iterator channel) {
    m_pool.Erase((*channel)->GetPeerID());
    return channels.erase(channel);
}

}  // namespace vexp2p
