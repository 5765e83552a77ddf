#include "PeerManager/PeerMessage.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "publiclib/UdpService.h"

namespace vexp2p {

using publiclib::Endpoint;

namespace {

// Far more than any loss rate calls for; it keeps a wild setting from occupying the thread.
constexpr int kMaxHelloCopies = 100;

std::string EncodeHelloRsp(int64_t ownPeerId, int64_t bodyPeerId, int channelId, bool accept) {
    using PeerProtocol::HelloResult;
    const PeerProtocol::HelloRsp reply{
        .head = BuildProtocolHeader(PeerProtocol::HelloRsp::kCommand, channelId, ownPeerId, ""),
        .requesterId = bodyPeerId,
        .result = accept ? HelloResult::Accepted : HelloResult::Refused};
    return vorl::Encode(reply);
}

}  // namespace

PeerMessage::PeerMessage(std::string_view datagram, Endpoint from) : m_rest(datagram), m_from(from) {
    m_rest.required(PeerProtocol::kHeadTag, m_head);
}

std::optional<PeerMessage> PeerMessage::Parse(std::string_view datagram, Endpoint from) {
    try {
        return PeerMessage(datagram, from);
    } catch (const vorl::WirkException&) {
        return std::nullopt;
    }
}

PeerProtocol::PacketHead BuildProtocolHeader(PeerProtocol::Command command, int channelId, int64_t ownPeerId,
                                             const std::string& key) {
    return {.command = command,
            .version = GlobalInfo::P2PVersion,
            .platform = GlobalInfo::Platform,
            .channelId = channelId,
            .peerId = ownPeerId,
            .key = key};
}

bool SendWhole(std::string_view datagram, Endpoint to) {
    return publiclib::GetInstance<publiclib::UdpService>()->SendTo(datagram, to) == std::ssize(datagram);
}

bool SendHelloCopies(std::string_view datagram, Endpoint outer, Endpoint nearby) {
    bool isSent = false;
    for (int left = std::min(GlobalConfig::PeerHelloReqNum.load(), kMaxHelloCopies); left > 0; --left) {
        isSent = SendWhole(datagram, outer);
    }
    if (outer.ip == GlobalInfo::UdpRealIP) {
        isSent = SendWhole(datagram, nearby);
    }
    return isSent;
}

bool SendHelloRsp(int64_t ownPeerId, int64_t bodyPeerId, int channelId, Endpoint to, bool accept) {
    return SendHelloCopies(EncodeHelloRsp(ownPeerId, bodyPeerId, channelId, accept), to, to);
}

// A hello comes in several copies, each of which is refused; and its source address may be forged.
void RefuseHello(const PeerMessage& hello) {
    SendWhole(EncodeHelloRsp(0, hello.Head().peerId, hello.Head().channelId, false), hello.From());
}

int MaxPiecesPerDataRequest() {
    return std::max(GlobalConfig::PeerMaxWindowSize.load(), 1);
}

}  // namespace vexp2p
