#pragma once

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "Punch/RelayLimiter.h"
#include "Punch/Throttle.h"
#include "protocol/PunchProtocol.h"
#include "publiclib/UdpService.h"

namespace vexp2p {

class PunchHelper;

// The UDP session of every punch server that the engine talks to (a GetInstance singleton). There is one for all
// because an address has one session, while the VOD and the live client are usually logged in to the same server.
//
// Any thread; the UDP service lock guards it. Relay requests and their answers are handled on the UDP thread, and the
// other replies are posted to the client that asked: a reply that no request waits for counts for nobody. A relay
// request counts only from the server that its target logs in to, and only within RelayLimiter's rate; the servers
// that we ask to relay are heard only for their answers.
class PunchRouter final : private publiclib::IUdpSession {
public:
    // Seeds name their punch servers, so only this many are listened to: those last asked.
    static constexpr size_t kMaxRelayServers = 64;

    // `client` hears from `server`, and no longer from its earlier one.
    void Attach(PunchHelper& client, publiclib::Endpoint server);

    // Nothing is posted to `client` once this has returned.
    void Detach(const PunchHelper& client);

    // `client` is about to send its server a login or a heartbeat request.
    void ExpectReply(const PunchHelper& client, PunchProtocol::Command request);

    // Lets the answer to a relay request come through. An address that has a session already keeps that one.
    void ListenForRelayRsp(publiclib::Endpoint server);

    static PunchProtocol::PacketHead MakeHead(PunchProtocol::Command command);

private:
    struct Client {
        PunchHelper* helper;
        publiclib::Endpoint server;
        std::optional<PunchProtocol::Command> openRequest{};
    };

    void OnRecvFrom(std::string_view data, publiclib::Endpoint from) override REQUIRES(m_service->GetLock());
    void OnError(int /*err*/) override {}

    // Each answers false for a datagram that does not decode.
    bool ParsePunchProtocol(std::string_view data, publiclib::Endpoint from) REQUIRES(m_service->GetLock());
    bool OnServerReply(std::string_view data, publiclib::Endpoint from) REQUIRES(m_service->GetLock());
    bool OnRelayReq(std::string_view data, publiclib::Endpoint from) REQUIRES(m_service->GetLock());
    static bool OnRelayRsp(std::string_view data);

    void ReleaseIfUnused(publiclib::Endpoint server) REQUIRES(m_service->GetLock());

    // Whether a line about a datagram that we cannot use may be logged now; says how many were held back.
    bool MayLog() REQUIRES(m_service->GetLock());

    publiclib::UdpService* const m_service = publiclib::GetInstance<publiclib::UdpService>();
    std::vector<Client> m_clients GUARDED_BY(m_service->GetLock());  // in the order of their last requests
    std::deque<publiclib::Endpoint> m_relayServers GUARDED_BY(m_service->GetLock());  // the last asked at the back
    RelayLimiter m_relays GUARDED_BY(m_service->GetLock());
    Throttle m_strayLines GUARDED_BY(m_service->GetLock());  // about datagrams that we cannot use
};

}  // namespace vexp2p
