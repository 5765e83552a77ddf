#pragma once

#include <functional>
#include <memory>

#include "Cache/CacheManager.h"
#include "PeerManager/PeerChannel.h"
#include "publiclib/Tick.h"

namespace vexp2p {

// A channel that answers one peer's requests from the cache. It holds one of the process's UploadSlots for its whole
// life. Timer thread only: requests reach it through its task, and it takes no replies.
class UploadChannel final : public PeerChannel {
public:
    // Answers the owner's seconds of playable media; with PeerBusyTime or less, data requests get the busy answer.
    using RemainTime = std::function<int()>;

    // A channel for the sender of `request`; null when no slot is free.
    static std::unique_ptr<UploadChannel> Create(int64_t ownPeerId, const std::string& key, const PeerMessage& request,
                                                 CacheManager& cache, RemainTime remainTime);
    ~UploadChannel() override;

    // The peer has said bye, or has been sent no data reply for PeerMaxSendDataInterval.
    bool IsSpent() const;

private:
    UploadChannel(int64_t ownPeerId, const std::string& key, const PeerMessage& request, CacheManager& cache,
                  RemainTime remainTime);

    bool OnMessage(const PeerMessage& message) override;
    bool Follow(const PeerMessage& request, const std::string& key);
    void OnHelloReq(const PeerMessage& message);
    void OnBitmapReq(const PeerMessage& message);
    void OnDataReq(const PeerMessage& message);
    void OnByeBye(const PeerMessage& message);

    void SendPieces(const PeerMessage& message, const PeerProtocol::DataReq& request);
    void SendFailure(const PeerMessage& request, PeerProtocol::DataResult result, int sequence = 0, int piece = 0);

    CacheManager& m_cache;
    const RemainTime m_remainTime;
    uint64_t m_lastSendTime = publiclib::Tick::GetUpTimeMS();
};

}  // namespace vexp2p
