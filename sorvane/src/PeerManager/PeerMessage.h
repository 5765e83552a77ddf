// What all senders and receivers of peer messages share. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/PeerProtocol.h"
#include "publiclib/Socket.h"

namespace vexp2p {

// A received datagram whose head has been decoded. It points into the datagram's bytes.
class PeerMessage {
public:
    // Nothing when the datagram has no well-formed head.
    static std::optional<PeerMessage> Parse(std::string_view datagram, publiclib::Endpoint from);

    const PeerProtocol::PacketHead& Head() const { return m_head; }
    publiclib::Endpoint From() const { return m_from; }

    // The fields behind the head; the record's own head stays empty. Throws a vorl::WirkDecodeException when they are
    // malformed.
    template <vorl::Record T>
    T Body() const {
        T record;
        BodyReader reader{m_rest};
        T::Fields(record, reader);
        return record;
    }

private:
    struct BodyReader : vorl::WirkInputStream {
        using WirkInputStream::required;
        void required(uint8_t /*tag*/, PeerProtocol::PacketHead& /*head*/) {}
    };

    PeerMessage(std::string_view datagram, publiclib::Endpoint from);

    PeerProtocol::PacketHead m_head;
    vorl::WirkInputStream m_rest;
    publiclib::Endpoint m_from;
};

PeerProtocol::PacketHead BuildProtocolHeader(PeerProtocol::Command command, int channelId, int64_t ownPeerId,
                                             const std::string& key);

// Sends through the engine's socket. True when all of the datagram went out.
bool SendWhole(std::string_view datagram, publiclib::Endpoint to);

// Sends PeerHelloReqNum copies to `outer`, and one more to `nearby` when the peer is behind our own public address.
// True when the last copy was sent whole.
bool SendHelloCopies(std::string_view datagram, publiclib::Endpoint outer, publiclib::Endpoint nearby);

// The copies of a hello reply that comes from no channel: the answer to a relayed punch, or a refusal.
bool SendHelloRsp(int64_t ownPeerId, int64_t bodyPeerId, int channelId, publiclib::Endpoint to, bool accept);

// Tells the sender of a hello, in one datagram, that we serve as many peers as we may.
void RefuseHello(const PeerMessage& hello);

// The most pieces that one data request is answered with, and so the most that one asks for: PeerMaxWindowSize, the
// largest window a requester holds, and at least 1.
int MaxPiecesPerDataRequest();

}  // namespace vexp2p
