#pragma once

#include <optional>
#include <span>
#include <vector>

#include "Cache/CacheManager.h"
#include "PeerManager/ChannelCounters.h"
#include "PeerManager/PeerChannel.h"
#include "PeerManager/PeerSlidingWindow.h"
#include "PeerManager/PunchRelay.h"
#include "publiclib/Tick.h"

namespace vexp2p {

// What a download channel tells its owner: on the UDP thread, with the service's and the dispatcher's locks held.
class PeerListener {
public:
    // The punch server has answered the channel's relay request.
    virtual void OnPunchRelayRsp(bool accepted) = 0;

    // The first hello reply has come; `ok` when it accepts.
    virtual void OnPeerConnected(int channelId, bool ok) = 0;

    // A piece is in the cache and out of the window.
    virtual void OnPeerDataRecv(int channelId, int sequence, int piece) = 0;

protected:
    ~PeerListener() = default;
};

// A channel that we opened to fetch pieces from a seed. It is registered with the dispatcher for its whole life, and
// writes what arrives straight into the cache. Threads and lock as in PeerChannel.
class DownloadChannel final : public PeerChannel {
public:
    DownloadChannel(int64_t ownPeerId, std::string key, tagSeedInfo seed, CacheManager& cache, PeerListener& listener);

    // The pieces that the peer still owes become missing again.
    ~DownloadChannel() override;

    // Connecting.
    void SendHelloReq();
    // A hello, and a request to the peer's punch server to make it answer from its side. Takes the UDP service lock.
    void Punch(PunchRelay& relay);
    void OnPunchRelayRsp(int result);
    bool IsPunchTimeout() const;
    int GetPunchTimes() const;
    // Milliseconds from the latest hello to the first reply.
    int GetConnectTime() const;

    // Nothing has come for PeerMaxRecvInterval.
    bool IsDisconnected() const;
    // No piece has come for PeerMaxRecvDataInterval.
    bool IsUseless() const;

    // What the peer holds, as of its last reply.
    void SendBitmapReq(int firstSequence, int count);
    _BlockBitmapInfo GetBitmaps() const;

    // How many pieces may be requested now: 0 while the peer is busy or the window has fewer than PeerMinWindowSize
    // free slots.
    int GetRequestBudget() const;
    bool CanDownload() const { return GetRequestBudget() > 0; }

    // Marks the pieces as requested, in the cache and in the window, and asks for them.
    void SendDataReq(int sequence, int firstPiece, int count);
    // The pieces whose time has run out leave the window and become missing again.
    void DeleteTimeoutRequest();

    PeerSlidingWindow& GetWindow() { return m_window; }
    const PeerSlidingWindow& GetWindow() const { return m_window; }

    // The counts since the last call.
    ChannelCounters TakeCounters();

private:
    bool OnMessage(const PeerMessage& message) override;
    bool IsRefusalForUs(const PeerMessage& message) const;
    void OnHelloRsp(bool ok);
    void OnBitmapRsp(const PeerMessage& message);
    void OnDataRsp(const PeerProtocol::DataRsp& reply);
    bool OnPeerDataRecv(const PeerProtocol::DataRsp& reply);
    void SetMissing(std::span<const tagDownloadPieceInfo> requests);

    CacheManager& m_cache;
    PeerListener& m_listener;
    PeerSlidingWindow m_window;

    _BlockBitmapInfo m_bitmaps GUARDED_BY(m_mutex);
    ChannelCounters m_counters GUARDED_BY(m_mutex);
    uint64_t m_helloTime GUARDED_BY(m_mutex) = publiclib::Tick::GetUpTimeMS();
    uint64_t m_lastRecvTime GUARDED_BY(m_mutex) = m_helloTime;
    uint64_t m_lastDataTime GUARDED_BY(m_mutex) = m_helloTime;
    std::optional<uint64_t> m_busyTime GUARDED_BY(m_mutex);
    std::optional<int> m_connectTime GUARDED_BY(m_mutex);
    int m_punchTimes GUARDED_BY(m_mutex) = 0;
};

}  // namespace vexp2p
