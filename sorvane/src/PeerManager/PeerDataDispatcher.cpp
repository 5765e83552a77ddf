#include "PeerManager/PeerDataDispatcher.h"

#include <exception>
#include <utility>

#include "Global/GlobalInfo.h"
#include "PeerManager/DownloadChannel.h"
#include "PeerManager/UploadSlots.h"

namespace vexp2p {

using PeerProtocol::Command;
using publiclib::Locker;

void PeerDataDispatcher::Start(RequestSink sink) {
    {
        const Locker lock(m_lock);
        m_sink = std::move(sink);
    }
    m_session.Create(publiclib::kCatchAllKey);
}

void PeerDataDispatcher::AddChannel(DownloadChannel& channel) {
    const Locker lock(m_lock);
    m_channels[channel.GetID()] = &channel;
}

void PeerDataDispatcher::DelChannel(const DownloadChannel& channel) {
    const Locker lock(m_lock);
    m_channels.erase(channel.GetID());
}

void PeerDataDispatcher::OnPunchRelayRsp(int channelId, int result) {
    const Locker lock(m_lock);
    if (DownloadChannel* channel = GetChannel(channelId)) {
        channel->OnPunchRelayRsp(result);
    }
}

void PeerDataDispatcher::OnData(std::string_view data, publiclib::Endpoint from) {
    if (!data.empty() && !Route(data, from)) {
        GlobalInfo::UdpRecvCallback(data.data(), static_cast<int>(data.size()), from.ip, from.port);
    }
}

bool PeerDataDispatcher::Route(std::string_view data, publiclib::Endpoint from) {
    try {
        const std::optional<PeerMessage> message = PeerMessage::Parse(data, from);
        if (message && message->Head().marker == PeerProtocol::kMarker) {
            Deliver(*message, data);
        }
        return message.has_value();
    } catch (const std::exception&) {
        return false;
    }
}

void PeerDataDispatcher::Deliver(const PeerMessage& message, std::string_view data) {
    const PeerProtocol::PacketHead& head = message.Head();
    switch (head.command) {
        case Command::HelloRsp:
        case Command::BitmapRsp:
        case Command::DataRsp:
        case Command::ByeRsp: {
            const Locker lock(m_lock);
            if (DownloadChannel* channel = GetChannel(head.channelId)) {
                channel->ParseProtocol(message);
            }
            break;
        }
        case Command::HelloReq:
            if (!publiclib::GetInstance<UploadSlots>()->Admits(head.key, head.peerId)) {
                RefuseHello(message);
                break;
            }
            [[fallthrough]];
        case Command::BitmapReq:
        case Command::DataReq:
        case Command::ByeReq:
            if (const RequestSink sink = GetSink()) {
                sink(head.key, data, message.From());
            }
            break;
    }
}

DownloadChannel* PeerDataDispatcher::GetChannel(int id) const {
    const auto entry = m_channels.find(id);
    return entry != m_channels.end() ? entry->second : nullptr;
}

// A copy, so that the sink runs without our lock.
PeerDataDispatcher::RequestSink PeerDataDispatcher::GetSink() {
    const Locker lock(m_lock);
    return m_sink;
}

}  // namespace vexp2p
