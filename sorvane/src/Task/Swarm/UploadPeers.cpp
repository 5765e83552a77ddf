#include "Task/Swarm/UploadPeers.h"

#include <utility>

#include "Config/GlobalConfig.h"
#include "PeerManager/UploadSlots.h"
#include "PeerServer/PeerServer.h"

namespace vexp2p {

using PeerProtocol::Command;

UploadPeers::UploadPeers(std::string key, CacheManager& cache, const PeerServer& tracker,
                         UploadChannel::RemainTime remainTime)
    : m_key(std::move(key)), m_cache(cache), m_tracker(tracker), m_remainTime(std::move(remainTime)) {}

void UploadPeers::PostRequest(std::string_view data, publiclib::Endpoint from) {
    if (m_timer.GetEventCount() >= kMaxBacklog) {
        return;
    }
    m_timer.AddEvent([this, datagram = std::string(data), from] {
        if (const auto request = PeerMessage::Parse(datagram, from)) {
            OnPeerReq(*request);
        }
    });
}

void UploadPeers::DeleteNoUploadPeer() {
    if (Size() > GlobalConfig::MinTaskUploadChannelNum) {
        DeleteSpent();
    }
}

void UploadPeers::OnPeerReq(const PeerMessage& request) {
    UploadChannel* channel = Find(request.Head().peerId);
    if (channel == nullptr) {
        channel = Open(request);
    }
    if (channel != nullptr) {
        channel->ParseProtocol(request);
    }
}

// A login may change our user number. Peers then know us by the new one and would ignore an older channel's answers for
// as long as it is kept, so that channel ends here.
UploadChannel* UploadPeers::Find(int64_t peerId) {
    const auto found = m_channels.find(peerId);
    if (found == m_channels.end()) {
        return nullptr;
    }
    if (found->second->GetOwnPeerID() != m_tracker.GetUin()) {
        m_channels.erase(found);
        return nullptr;
    }
    return found->second.get();
}

// Any request but a bye opens a channel: after a punch, the first one that gets through need not be a hello.
UploadChannel* UploadPeers::Open(const PeerMessage& request) {
    const PeerProtocol::PacketHead& head = request.Head();
    const int64_t ownPeerId = m_tracker.GetUin();
    if (head.command == Command::ByeReq || head.peerId == ownPeerId) {
        return nullptr;
    }

    auto channel = UploadChannel::Create(ownPeerId, m_key, request, m_cache, m_remainTime);
    if (!channel) {
        if (head.command == Command::HelloReq) {
            RefuseHello(request);
        }
        return nullptr;
    }
    if (!m_timer.IsActive()) {
        m_timer.Start(kTickMs);
    }
    return m_channels.emplace(head.peerId, std::move(channel)).first->second.get();
}

// A task may keep a few spent channels, but not while other peers are turned away.
void UploadPeers::OnTimer(int /*tick*/) {
    if (UploadSlots::IsFull()) {
        DeleteSpent();
    }
}

void UploadPeers::DeleteSpent() {
    std::erase_if(m_channels, [](const auto& item) { return item.second->IsSpent(); });
}

}  // namespace vexp2p
