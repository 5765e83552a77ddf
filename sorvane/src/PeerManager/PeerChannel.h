#pragma once

#include <cstdint>
#include <string>

#include "PeerManager/PeerMessage.h"
#include "PeerManager/SeedInfo.h"
#include "publiclib/Mutex.h"

namespace vexp2p {

// One conversation with one peer about one resource: what a DownloadChannel and an UploadChannel have in common.
//
// Channels are created, used and destroyed on the timer thread; a download channel also hears its replies on the UDP
// thread. The lock guards every member that changes, those of the subclasses too, and nothing is called while it is
// held.
class PeerChannel {
public:
    enum class State { New, HelloSent, RelayAccepted, Connected, RelayRefused, Gone };

    PeerChannel(const PeerChannel&) = delete;
    PeerChannel& operator=(const PeerChannel&) = delete;

    // Unique in the process, and never 0.
    int GetID() const { return m_id; }
    int64_t GetPeerID() const { return m_seed.uin; }
    int64_t GetOwnPeerID() const { return m_ownPeerId; }

    // Its outer address is where the peer was last heard from.
    tagSeedInfo GetSeed() const;
    State GetState() const;

    // A message that names this channel. One that does not decode is logged and dropped.
    void ParseProtocol(const PeerMessage& message);

protected:
    PeerChannel(int64_t ownPeerId, std::string key, tagSeedInfo seed, int remoteChannelId);

    // Says bye as a request and as a reply, which ends the peer's channel of either kind.
    virtual ~PeerChannel();

    // False for a command that this kind of channel does not take. May throw a vorl::WirkException.
    virtual bool OnMessage(const PeerMessage& message) = 0;

    // A record with its head filled in.
    template <vorl::Record T>
    T Make(int channelId) const {
        return {.head = BuildProtocolHeader(T::kCommand, channelId, m_ownPeerId, m_key)};
    }

    template <vorl::Record T>
    void Send(const T& record) const {
        SendWhole(vorl::Encode(record), GetAddress());
    }

    publiclib::Endpoint GetAddress() const;
    void SetState(State state);

    static bool IsOlderThan(uint64_t time, int seconds);

    const int m_id;
    const int64_t m_ownPeerId;
    const std::string m_key;

    // As first named; only the outer address changes, and that is kept apart.
    const tagSeedInfo m_seed;
    // Only an upload channel changes it, on the timer thread, which alone reads it without the lock.
    int m_remoteChannelId;

    mutable publiclib::Mutex m_mutex;
    publiclib::Endpoint m_outer GUARDED_BY(m_mutex);
    State m_state GUARDED_BY(m_mutex) = State::New;
};

}  // namespace vexp2p
