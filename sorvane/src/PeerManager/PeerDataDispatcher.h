#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "publiclib/Mutex.h"
#include "publiclib/UdpSession.h"

namespace vexp2p {

class DownloadChannel;
class PeerMessage;

// The catch-all UDP session (a GetInstance singleton). It hands replies to their channel, requests to the request sink
// and whatever is not a peer message to the host's UDP callback, all on the UDP thread.
//
// The lock guards the channel map and the sink, and is held while a channel handles a reply, so nothing is inside a
// channel once DelChannel has returned.
class PeerDataDispatcher {
public:
    // Gets a request for the resource `key`, on the UDP thread with the service lock held. `data` is valid during the
    // call only.
    using RequestSink = std::function<void(const std::string& key, std::string_view data, publiclib::Endpoint from)>;

    // Registers the session, which the UDP service forgets whenever it stops.
    void Start(RequestSink sink);

    void AddChannel(DownloadChannel& channel);
    void DelChannel(const DownloadChannel& channel);

    // The punch server's answer to a channel's relay request; 0 accepts.
    void OnPunchRelayRsp(int channelId, int result);

    void OnData(std::string_view data, publiclib::Endpoint from);

private:
    // False for a datagram that is not ours.
    bool Route(std::string_view data, publiclib::Endpoint from);
    void Deliver(const PeerMessage& message, std::string_view data);
    DownloadChannel* GetChannel(int id) const REQUIRES(m_lock);
    RequestSink GetSink();

    publiclib::Mutex m_lock;
    std::map<int, DownloadChannel*> m_channels GUARDED_BY(m_lock);
    RequestSink m_sink GUARDED_BY(m_lock);
    publiclib::UdpSession<PeerDataDispatcher> m_session{this, &PeerDataDispatcher::OnData};
};

}  // namespace vexp2p
