#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "PeerManager/UploadChannel.h"
#include "publiclib/Timer.h"

namespace vexp2p {

class PeerServer;

// The peers that download from one task, each with its upload channel. Timer thread only, except where noted. It has a
// timer of its own, because it serves, and must give up unused slots, also while its task is stopped.
class UploadPeers {
public:
    // Requests beyond this many are dropped: anybody can send them, and the timer thread may be stopped.
    static constexpr size_t kMaxBacklog = 2048;

    UploadPeers(std::string key, CacheManager& cache, const PeerServer& tracker, UploadChannel::RemainTime remainTime);

    // Any thread; it only posts.
    void PostRequest(std::string_view data, publiclib::Endpoint from);

    // Deletes the spent channels, when there are more than MinTaskUploadChannelNum in all.
    void DeleteNoUploadPeer();

    int Size() const { return static_cast<int>(m_channels.size()); }

private:
    void OnPeerReq(const PeerMessage& request);
    UploadChannel* Find(int64_t peerId);
    UploadChannel* Open(const PeerMessage& request);
    void OnTimer(int tick);
    void DeleteSpent();

    const std::string m_key;
    CacheManager& m_cache;
    const PeerServer& m_tracker;
    const UploadChannel::RemainTime m_remainTime;

    std::map<int64_t, std::unique_ptr<UploadChannel>> m_channels;  // by peer id
    publiclib::TimerT<UploadPeers> m_timer{this, &UploadPeers::OnTimer};
};

}  // namespace vexp2p
