#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/PunchProtocol.h"
#include "testbed/DatagramServer.h"

namespace testbed {

// The punch server: keeps the address of each logged-in engine, passes relay requests on to their targets and the
// answers back. A request for an engine that is not logged in is dropped. Any thread may call it.
class PunchServer {
public:
    using Command = vexp2p::PunchProtocol::Command;

    // It waits `replyDelay` before each reply, as a server far away would.
    explicit PunchServer(publiclib::Endpoint local = {kLoopback, 0}, std::chrono::milliseconds replyDelay = {});

    std::string Settings() const;
    publiclib::Endpoint Address() const { return m_server.Address(); }

    // By the low 32 bits of their user numbers.
    std::map<uint32_t, publiclib::Endpoint> Clients() const;

    // Datagrams that came with a sound head. Each relay that got through counts one ForwardedRelayRsp.
    int CountReceived(Command command) const;

private:
    using Replies = std::vector<DatagramServer::Outgoing>;

    Replies OnDatagram(std::string_view datagram, publiclib::Endpoint from);
    Replies Login(const vexp2p::PunchProtocol::LoginReq& request, publiclib::Endpoint from);
    Replies Logout(const vexp2p::PunchProtocol::LogoutReq& request, publiclib::Endpoint from);
    Replies HeartBeat(const vexp2p::PunchProtocol::HeartBeatReq& request, publiclib::Endpoint from);
    Replies Relay(const vexp2p::PunchProtocol::RelayDataReq& request, publiclib::Endpoint from);
    Replies RelayAnswer(const vexp2p::PunchProtocol::RelayDataRsp& answer, publiclib::Endpoint from);

    template <class Record>
    Replies Handle(Replies (PunchServer::*handler)(const Record&, publiclib::Endpoint), std::string_view datagram,
                   publiclib::Endpoint from);

    const std::chrono::milliseconds m_replyDelay;
    mutable std::mutex m_mutex;  // guards the three members below
    std::map<uint32_t, publiclib::Endpoint> m_clients;
    // Who waits for an answer, by target and request id. An answer names only the id, which requesters choose alike.
    std::map<std::pair<publiclib::Endpoint, int32_t>, std::set<publiclib::Endpoint>> m_requesters;
    std::map<Command, int> m_received;

    DatagramServer m_server;
};

}  // namespace testbed
