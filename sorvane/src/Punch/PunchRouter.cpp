/*
 * Shares UDP sessions between the punch clients and the servers asked to relay, and sorts the
 * datagrams that arrive on them. Clients attach with their server and announce each login or
 * heartbeat; a matching reply is posted to the client and handled on the timer thread. Relay
 * requests and relay answers are dealt with at once, under the service lock. A session is given up
 * only when neither a client nor the relay list still needs its address, so every removal from
 * either list ends in ReleaseIfUnused.
 */
#include "Punch/PunchRouter.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerManager/PeerDataDispatcher.h"
#include "PeerManager/PeerMessage.h"
#include "Punch/PunchHelper.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::Endpoint;
using publiclib::Locker;
using PunchProtocol::Command;

void PunchRouter::Attach(PunchHelper& client, Endpoint server) {
    const Locker lock(m_service->GetLock());
    // Detach takes the same lock again, so it has to be re-entrant. Detaching first keeps one
    // entry for each client and frees the earlier server if nobody else uses it.
    Detach(client);
    m_clients.push_back({&client, server});
    m_service->AddUdpSession(server, this);
}

void PunchRouter::Detach(const PunchHelper& client) {
    const Locker lock(m_service->GetLock());
    const auto found = std::ranges::find(m_clients, &client, &Client::helper);
    if (found != m_clients.end()) {
        // Copied out because erasing invalidates `found`, and erased before the release because
        // ReleaseIfUnused counts the entries that remain.
        const Endpoint server = found->server;
        m_clients.erase(found);
        ReleaseIfUnused(server);
    }
}

void PunchRouter::ExpectReply(const PunchHelper& client, Command request) {
    const Locker lock(m_service->GetLock());
    const auto found = std::ranges::find(m_clients, &client, &Client::helper);
    if (found != m_clients.end()) {
        // A client has one open request; a new one replaces the last. The client then moves to the
        // back while the others keep their order: if B of A, B, C asks, the order becomes A, C, B.
        found->openRequest = request;
        std::rotate(found, found + 1, m_clients.end());
    }
}

void PunchRouter::ListenForRelayRsp(Endpoint server) {
    const Locker lock(m_service->GetLock());
    // Removing the address first keeps the list free of duplicates and makes a server that is
    // asked again the newest.
    std::erase(m_relayServers, server);
    m_relayServers.push_back(server);
    if (!m_service->HasUdpSession(server)) {
        m_service->AddUdpSession(server, this);
    }
    // A 65th server pushes out the one asked longest ago. Its session still stays if a client is
    // attached to that address.
    if (m_relayServers.size() > kMaxRelayServers) {
        const Endpoint oldest = m_relayServers.front();
        m_relayServers.pop_front();
        ReleaseIfUnused(oldest);
    }
}

void PunchRouter::ReleaseIfUnused(Endpoint server) {
    if (std::ranges::count(m_clients, server, &Client::server) + std::ranges::count(m_relayServers, server) == 0) {
        m_service->DelUdpSession(server, this);
    }
}

PunchProtocol::PacketHead PunchRouter::MakeHead(Command command) {
    return {.command = command, .version = GlobalInfo::P2PVersion};
}

bool PunchRouter::MayLog() {
    return PassEachReportInterval(m_strayLines, "lines on punch datagrams");
}

void PunchRouter::OnRecvFrom(std::string_view data, Endpoint from) {
    // MayLog is asked only after a failure, so good datagrams use up none of the allowed lines.
    if (!ParsePunchProtocol(data, from) && MayLog()) {
        LOG_ERROR("wirk decode failed !!!");
    }
}

bool PunchRouter::ParsePunchProtocol(std::string_view data, Endpoint from) {
    const auto head = PunchProtocol::PeekHead(data);
    if (!head || head->marker != PunchProtocol::kMarker) {
        // Data too short for a head counts as a decoding failure; a head with another marker is
        // ignored without a log line.
        return head.has_value();
    }
    switch (head->command) {
        case Command::LoginRsp:
        case Command::RedirectRsp:
        case Command::HeartBeatRsp:
            return OnServerReply(data, from);
        case Command::ForwardedRelayReq:
        case Command::RelayReq:
            return OnRelayReq(data, from);
        case Command::ForwardedRelayRsp:
        case Command::RelayRsp:
            return OnRelayRsp(data);
        default:
            if (MayLog()) {
                LOG_ERROR("PunchHelper::ParsePunchProtocol, recv unknown cmd !!! cmd = %d",
                          static_cast<int>(head->command));
            }
            return true;
    }
}

// These replies name no user, so each goes to the client that has waited longest for one of its kind. After a loss
// that may be the wrong one; the other asks again, and the next heartbeat shows who is really logged in. A reply that
// nobody waits for, from that server, is anybody's: it is dropped.
bool PunchRouter::OnServerReply(std::string_view data, Endpoint from) {
    const auto reply = vorl::Decode<PunchProtocol::AddressRsp>(data);
    if (!reply) {
        return false;
    }
    // A redirect answers a login request just as a login reply does, so both look for LoginReq.
    const Command request = reply->head.command == Command::HeartBeatRsp ? Command::HeartBeatReq : Command::LoginReq;
    const auto asker = std::ranges::find_if(
        m_clients, [&](const Client& client) { return client.server == from && client.openRequest == request; });
    if (asker != m_clients.end()) {
        // Closed before posting, so a repeated reply finds no open request and is dropped.
        asker->openRequest.reset();
        asker->helper->PostReply(*reply, from);
    } else if (MayLog()) {
        LOG_WARN("punch rsp ignored, no request is waiting for it from %s:%u, cmd = %d",
                 Dns::HostIpToString(from.ip).c_str(), from.port, static_cast<int>(reply->head.command));
    }
    return true;
}

// The hellos go to whatever address the request names, so a request is taken only from the server that its target
// logs in to; anyone else could aim this engine at a third party.
bool PunchRouter::OnRelayReq(std::string_view data, Endpoint from) {
    const auto request = vorl::Decode<PunchProtocol::RelayDataReq>(data);
    if (!request) {
        return false;
    }
    if (std::ranges::find(m_clients, from, &Client::server) == m_clients.end()) {
        if (MayLog()) {
            LOG_INFO("relay req from %s:%u ignored, not our punch server", Dns::HostIpToString(from.ip).c_str(),
                     from.port);
        }
        return true;
    }
    // Two clients may share the server, so the user number picks between them, compared in the 32
    // bits that the packet carries.
    const auto target = std::ranges::find_if(m_clients, [&](const Client& client) {
        return client.server == from && static_cast<uint32_t>(client.helper->GetUin()) == request->targetUin;
    });
    const auto requesterIp = Dns::StringIPToUINT(request->requesterIp);
    if (target == m_clients.end() || !requesterIp) {
        return true;
    }
    const int64_t uin = target->helper->GetUin();
    const Endpoint requester{*requesterIp, static_cast<uint16_t>(request->requesterPort)};
    // Asked after the other checks, so that requests dropped above do not count against the
    // limiter.
    if (!m_relays.Admit(requester, publiclib::Tick::GetUpTimeMS())) {
        if (MayLog()) {
            LOG_INFO("relay req for %s:%u ignored, answered lately or too many", request->requesterIp.c_str(),
                     requester.port);
        }
        return true;
    }

    // The server gets its answer first, with the requestId that lets the requester match it, and
    // then the hello goes straight to the requester.
    SendWhole(vorl::Encode(PunchProtocol::RelayDataRsp{.head = MakeHead(RelayAnswerTo(request->head.command)),
                                                       .requestId = request->requestId}),
              target->server);
    GlobalInfo::RelayReqCallback(request->targetUin, request->requestId, requester.ip, requester.port);
    SendHelloRsp(uin, 0, request->requestId, requester, true);
    return true;
}

bool PunchRouter::OnRelayRsp(std::string_view data) {
    const auto reply = vorl::Decode<PunchProtocol::RelayDataRsp>(data);
    if (!reply) {
        return false;
    }
    // The requestId is the channelId that SendRelayMsg put in the request, so the host callback
    // and the dispatcher can both tell which channel the result is for.
    const int result = static_cast<int>(reply->result);
    GlobalInfo::RelayRspCallback(reply->requestId, result);
    publiclib::GetInstance<PeerDataDispatcher>()->OnPunchRelayRsp(reply->requestId, result);
    return true;
}

}  // namespace vexp2p
