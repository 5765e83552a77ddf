#include "testbed/PunchServer.h"

#include <thread>

#include "Utils/DNS.h"

namespace testbed {

using namespace vexp2p::PunchProtocol;
using publiclib::Endpoint;

PunchServer::PunchServer(Endpoint local, std::chrono::milliseconds replyDelay)
    : m_replyDelay(replyDelay), m_server(local.ip, {local.port}, std::bind_front(&PunchServer::OnDatagram, this)) {}

std::string PunchServer::Settings() const {
    return JoinSettings({HostSetting("PunchServerHost", Address().ip), Setting("PunchServerPort", Address().port)});
}

std::map<uint32_t, Endpoint> PunchServer::Clients() const {
    const std::lock_guard lock(m_mutex);
    return m_clients;
}

int PunchServer::CountReceived(Command command) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_received.find(command);
    return found != m_received.end() ? found->second : 0;
}

template <class Record>
PunchServer::Replies PunchServer::Handle(Replies (PunchServer::*handler)(const Record&, Endpoint),
                                         std::string_view datagram, Endpoint from) {
    const auto record = vorl::Decode<Record>(datagram);
    return record ? (this->*handler)(*record, from) : Replies();
}

PunchServer::Replies PunchServer::OnDatagram(std::string_view datagram, Endpoint from) {
    const auto head = PeekHead(datagram);
    if (!head || head->marker != kMarker) {
        return {};
    }
    std::this_thread::sleep_for(m_replyDelay);
    const std::lock_guard lock(m_mutex);
    ++m_received[head->command];
    switch (head->command) {
        case Command::LoginReq:
            return Handle(&PunchServer::Login, datagram, from);
        case Command::LogoutReq:
            return Handle(&PunchServer::Logout, datagram, from);
        case Command::HeartBeatReq:
            return Handle(&PunchServer::HeartBeat, datagram, from);
        case Command::RelayReq:
            return Handle(&PunchServer::Relay, datagram, from);
        case Command::ForwardedRelayRsp:
            return Handle(&PunchServer::RelayAnswer, datagram, from);
        default:
            return {};
    }
}

PunchServer::Replies PunchServer::Login(const LoginReq& request, Endpoint from) {
    m_clients[request.uin] = from;
    const LoginRsp reply{
        .head = {.command = Command::LoginRsp}, .host = vexp2p::Dns::HostIpToString(from.ip), .port = from.port};
    return {{vorl::Encode(reply), from}};
}

PunchServer::Replies PunchServer::Logout(const LogoutReq& request, Endpoint /*from*/) {
    m_clients.erase(request.uin);
    return {};
}

// An engine whose NAT has given it another port must log in again, like one that is not known at all.
PunchServer::Replies PunchServer::HeartBeat(const HeartBeatReq& request, Endpoint from) {
    const auto client = m_clients.find(request.uin);
    const bool isKnown = client != m_clients.end() && client->second == from;
    const HeartBeatRsp reply{.head = {.command = Command::HeartBeatRsp},
                             .result = isKnown ? Result::Ok : Result::LoginAgain};
    return {{vorl::Encode(reply), from}};
}

PunchServer::Replies PunchServer::Relay(const RelayDataReq& request, Endpoint from) {
    const auto target = m_clients.find(request.targetUin);
    if (target == m_clients.end()) {
        return {};
    }
    m_requesters[{target->second, request.requestId}].insert(from);
    RelayDataReq forwarded = request;
    forwarded.head.command = Command::ForwardedRelayReq;
    return {{vorl::Encode(forwarded), target->second}};
}

PunchServer::Replies PunchServer::RelayAnswer(const RelayDataRsp& answer, Endpoint from) {
    RelayDataRsp forwarded = answer;
    forwarded.head.command = Command::RelayRsp;
    Replies replies;
    if (const auto waiting = m_requesters.extract({from, answer.requestId})) {
        for (const Endpoint requester : waiting.mapped()) {
            replies.push_back({vorl::Encode(forwarded), requester});
        }
    }
    return replies;
}

}  // namespace testbed
