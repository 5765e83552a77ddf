// What the tests of the peer channels and of the swarm share: a clip, and peers that the test plays by hand.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

#include "PeerManager/PeerDataDispatcher.h"
#include "PeerManager/PeerMessage.h"
#include "PeerManager/SeedInfo.h"
#include "publiclib/Tick.h"
#include "tests/PeerManager/Clip.h"
#include "tests/support/Support.h"

namespace peerbed {

using PeerProtocol::Command;

// A data request as a peer sees it.
struct Asked {
    int sequence;
    int first;
    int count;

    bool operator==(const Asked&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Asked& asked) {
        return out << asked.sequence << ":" << asked.first << "+" << asked.count;
    }
};

inline publiclib::UdpService& Udp() {
    return *publiclib::GetInstance<publiclib::UdpService>();
}

// The engine's socket, for as long as the object lives.
struct EngineSocket {
    EngineSocket() { EXPECT_TRUE(Udp().CreateSocket(support::kLoopback, 0)); }
    ~EngineSocket() { Udp().Stop(); }
};

// A peer with a real socket. What it says is routed on the calling thread, so that the test knows it has been handled.
class RemotePeer {
public:
    explicit RemotePeer(int64_t id) : uin(id) {}

    publiclib::Endpoint Address() const { return m_socket.Address(); }

    vexp2p::tagSeedInfo Seed() const {
        vexp2p::tagSeedInfo seed;
        seed.outer = Address();
        seed.uin = uin;
        return seed;
    }

    // Fills in the head, and the key unless the record has one.
    template <class T>
    void Say(T record = {}) const {
        record.head = vexp2p::BuildProtocolHeader(T::kCommand, channelId, uin, kKey);
        if constexpr (requires { record.key; }) {
            record.key = record.key.empty() ? kKey : record.key;
        }
        Udp().OnRecvFrom(vorl::Encode(record), Address());
    }

    void SayPieces(const Clip& clip, Asked pieces) const {
        for (int i = 0; i < pieces.count; ++i) {
            Say(clip.Reply(pieces.sequence, pieces.first + i));
        }
    }

    // All that the engine has sent here since the last look. A mark from the engine's socket shows where that ends.
    std::vector<std::string> Drain() const {
        Udp().SendTo("mark", Address());
        std::vector<std::string> datagrams;
        for (auto next = m_socket.Receive(); next.value().bytes != "mark"; next = m_socket.Receive()) {
            datagrams.push_back(next->bytes);
        }
        return datagrams;
    }

    std::vector<Command> HeardCommands() const {
        std::vector<Command> commands;
        for (const std::string& datagram : Drain()) {
            commands.push_back(PeerProtocol::PeekHead(datagram).value().command);
        }
        return commands;
    }

    // Drains, and keeps the records of one kind.
    template <class T>
    std::vector<T> Heard() const {
        std::vector<T> records;
        for (const std::string& datagram : Drain()) {
            if (PeerProtocol::PeekHead(datagram).value().command == T::kCommand) {
                records.push_back(vorl::Decode<T>(datagram).value());
            }
        }
        return records;
    }

    std::vector<Asked> HeardRequests() const {
        std::vector<Asked> asked;
        for (const auto& request : Heard<PeerProtocol::DataReq>()) {
            asked.push_back({request.sequence, request.firstPiece, request.count});
        }
        return asked;
    }

    int64_t uin;
    int channelId = 77;  // what its heads carry

private:
    support::UdpPeer m_socket;
};

// One letter for each of a segment's first pieces: '.' missing, '?' asked of a peer, '#' stored.
inline std::string States(const vexp2p::CacheManager& cache, int sequence, int count) {
    using vexp2p::PieceState;
    const std::vector<PieceState> states = cache.GetSegmentStates().at(sequence).pieces;
    std::string text;
    for (int piece = 0; piece < count; ++piece) {
        const PieceState state = states.at(piece);
        const bool isStored = state == PieceState::FromPeer || state == PieceState::FromHttp;
        text += isStored ? '#' : (state == PieceState::PeerRequested ? '?' : '.');
    }
    return text;
}

}  // namespace peerbed
