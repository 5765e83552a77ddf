#include "Task/Swarm/PeerSwarm.h"

#include <utility>

#include "Config/GlobalConfig.h"
#include "PeerServer/PeerServer.h"
#include "Utils/Logger.h"
#include "publiclib/TimerThread.h"

namespace vexp2p {
namespace {

// The timer thread may be stopped while seed replies keep coming.
constexpr size_t kMaxBacklog = 256;

}  // namespace

PeerSwarm::PeerSwarm(const std::string& key, CacheManager& cache, PeerServer& tracker, SwarmOwner& owner)
    : m_key(key),
      m_tracker(tracker),
      m_owner(owner),
      m_downloads(key, m_pool, cache, tracker, *this),
      m_requests(cache, m_downloads),
      m_uploads(key, cache, tracker, [&owner] { return owner.GetRemainTime(); }) {}

// After Stop, the UDP thread has no way into any member.
PeerSwarm::~PeerSwarm() {
    publiclib::TimerLock().AssertHeld();
    Stop();
}

void PeerSwarm::Stop() {
    m_tracker.StopQuerySeed(this);
    m_downloads.DeleteDownloadPeer();
    m_requests.Blocks().Assign({});
}

void PeerSwarm::QuerySeed(const std::string& fileId) {
    if (fileId.empty()) {
        return;
    }
    const int count = GlobalConfig::QuerySeedNum;
    if (m_tracker.QuerySeed(fileId, count, this) == TrackerError::None) {
        LOG_INFO("keyid: %s, QuerySeed(%s, %d) ok", m_key.c_str(), fileId.c_str(), count);
        ++m_queryStats.qrySeedTimes;
    } else {
        LOG_ERROR("keyid: %s, QuerySeed(%s, %d) failed", m_key.c_str(), fileId.c_str(), count);
    }
}

std::vector<PeerSummary> PeerSwarm::GetConnectedPeers() const {
    std::vector<PeerSummary> peers;
    for (const auto& channel : m_downloads.GetConnected()) {
        const tagSeedInfo seed = channel->GetSeed();
        const PeerSlidingWindow::Quality quality = channel->GetWindow().GetQuality();
        peers.push_back({seed.uin, seed.version, seed.platform, static_cast<int>(seed.natType), quality.qos,
                         quality.rtt, channel->GetWindow().GetSize()});
    }
    return peers;
}

tagPunchStat PeerSwarm::GetPunchStats() {
    return std::exchange(m_downloads.Stats(), {});
}

tagQrySeedStat PeerSwarm::GetQrySeedStat() {
    return std::exchange(m_queryStats, {});
}

ChannelCounters PeerSwarm::GetChannelCounters() {
    ChannelCounters sum;
    for (const auto& channel : m_downloads.GetConnected()) {
        sum.Add(channel->TakeCounters());
    }
    return sum;
}

void PeerSwarm::ResetStats() {
    m_downloads.Stats() = {};
    m_queryStats = {};
}

void PeerSwarm::OnQuerySeedRsp(int /*ret*/, std::string_view body) {
    if (!body.empty() && m_events.GetEventCount() < kMaxBacklog) {
        PostIfRunning([this, reply = std::string(body)] { OnQuerySeedReturn(reply); });
    }
}

void PeerSwarm::OnPunchRelayRsp(bool accepted) {
    if (accepted) {
        PostIfRunning([this] { ++m_downloads.Stats().punchRelayCount; });
    }
}

void PeerSwarm::OnPeerConnected(int channelId, bool ok) {
    PostIfRunning([this, channelId, ok] { m_downloads.OnPeerConnected(channelId, ok); });
}

void PeerSwarm::OnPeerDataRecv(int channelId, int sequence, int piece) {
    if (m_requests.NoteArrival(channelId, sequence, piece)) {
        m_events.AddEvent([this] { m_requests.OnPeerPingpong(m_owner.IsRunning() && !m_owner.IsEmergency()); });
    }
}

// What counts is whether the task runs when the event does.
void PeerSwarm::PostIfRunning(publiclib::TimerBase::EventMsg event) {
    m_events.AddEvent([this, event = std::move(event)] {
        if (m_owner.IsRunning()) {
            event();
        }
    });
}

void PeerSwarm::OnQuerySeedReturn(std::string_view body) {
    const auto seeds = PeerServer::ParseQuerySeedRsp(m_tracker.GetUin(), body);
    if (!seeds) {
        return;
    }
    ++m_queryStats.qrySeedOkTimes;
    if (!seeds->empty()) {
        ++m_queryStats.hasSeedTimes;
    }
    if (const int dropped = m_pool.AddReply(*seeds); dropped > 0) {
        LOG_WARN("keyid: %s, seed pool full (%d), %d seeds of the reply dropped", m_key.c_str(), m_pool.Size(),
                 dropped);
    }
}

}  // namespace vexp2p
