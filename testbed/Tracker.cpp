#include "testbed/Tracker.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "Global/Types.h"
#include "Utils/DNS.h"
#include "Utils/MD5.h"
#include "protocol/VideoPacket.h"

namespace testbed {
namespace {

using namespace p2p_server;
using videocomm::Command;

std::vector<uint16_t> PortList(const Tracker::Options& options) {
    const Tracker::Ports& ports = options.ports;
    if (options.kind == Tracker::Kind::Live) {
        return {ports.login};
    }
    return {ports.login, ports.heartbeat, ports.report, ports.querySeed, ports.logout};
}

// Above 32 bits, so that code which confuses a user number with the punch protocol's half of it is found out.
int64_t UserNumber(const std::string& guid, publiclib::Endpoint outer) {
    const MD5::Digest digest = MD5::_MD5Hash(guid + '@' + vexp2p::Dns::EndpointToString(outer));
    uint32_t low = 0;
    std::memcpy(&low, digest.data(), sizeof low);
    return (int64_t{1} << 32) + low;
}

std::string LoginKey(int64_t uin) {
    return "key-" + std::to_string(uin);
}

HeartBeatResponse HeartBeat(const HeartBeatRequest& request, Tracker::Session* session) {
    if (session == nullptr) {
        return {Result::SessionInvalid};
    }
    session->seed.natType = static_cast<int8_t>(request.natType);
    session->seed.punch = request.punch;
    session->seed.inner = request.local;
    ++session->heartbeats;
    return {};
}

// A full report speaks for one task, and an engine may have several, so it too only adds and removes.
ReportResourceResponse Report(const ReportResourceRequest& request, Tracker::Session* session) {
    if (session == nullptr) {
        return {Result::SessionInvalid};
    }
    for (const std::string& fileId : request.removed) {
        session->fileIds.erase(fileId);
    }
    for (const ReportFileInfo& file : request.added) {
        session->fileIds.insert(file.fileId);
    }
    return {};
}

template <class Request>
std::optional<std::string> Handle(const videocomm::VideoCommHeader& frame, const auto& handler) {
    const auto request = vorl::Decode<Request>(frame.body);
    return request ? std::optional(vorl::Encode(handler(*request))) : std::nullopt;
}

}  // namespace

Tracker::Tracker(const Options& options)
    : m_options(options), m_server(options.ip, PortList(options), std::bind_front(&Tracker::OnDatagram, this)) {}

Tracker::Options Tracker::BoundOptions() const {
    const auto port = [this](size_t index) { return m_server.Address(m_options.kind == Kind::Vod ? index : 0).port; };
    Options options = m_options;
    options.ports = {port(0), port(1), port(2), port(3), port(4)};
    return options;
}

std::string Tracker::Settings() const {
    const Ports ports = BoundOptions().ports;
    if (m_options.kind == Kind::Live) {
        return JoinSettings(
            {HostSetting("LivePeerServerHost", m_options.ip), Setting("LivePeerServerPort", ports.login)});
    }
    return JoinSettings({
        HostSetting("PeerServerHost", m_options.ip),
        Setting("PeerServerLoginPort", ports.login),
        Setting("PeerServerHeartbeatPort", ports.heartbeat),
        Setting("PeerServerReportPort", ports.report),
        Setting("PeerServerQuerySeedPort", ports.querySeed),
        Setting("PeerServerLogoutPort", ports.logout),
    });
}

std::vector<Tracker::Session> Tracker::Sessions() const {
    const std::lock_guard lock(m_mutex);
    std::vector<Session> sessions;
    sessions.reserve(m_sessions.size());
    for (const auto& [uin, session] : m_sessions) {
        sessions.push_back(session);
    }
    return sessions;
}

int Tracker::CountHolders(const std::string& fileId) const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_sessions.begin(), m_sessions.end(),
                                          [&](const auto& entry) { return entry.second.fileIds.contains(fileId); }));
}

int Tracker::CountRequests(Command command) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_requests.find(command);
    return found != m_requests.end() ? found->second : 0;
}

std::vector<DatagramServer::Outgoing> Tracker::OnDatagram(std::string_view datagram, publiclib::Endpoint from) {
    const auto request = videocomm::ParseFrame(datagram);
    if (!request) {
        return {};
    }
    std::this_thread::sleep_for(m_options.replyDelay);
    const std::lock_guard lock(m_mutex);
    ++m_requests[request->basic.command];
    if (request->basic.command == Command::TrackerReport && m_lostReports < m_options.reportsToLose) {
        ++m_lostReports;
        return {};
    }
    auto body = Answer(*request, from);
    if (!body) {
        return {};
    }
    CVideoPacket reply;
    reply.header.basic = {.uin = request->basic.uin, .command = request->basic.command};
    reply.setBody(std::move(*body));
    std::string frame;
    reply.encode(frame);
    return {{frame, from}};
}

std::optional<std::string> Tracker::Answer(const videocomm::VideoCommHeader& request, publiclib::Endpoint from) {
    Session* const session = FindSession(request);
    if (session != nullptr) {
        session->lastHeard = ++m_heard;
    }
    switch (request.basic.command) {
        case Command::TrackerLogin:
            return Handle<LoginRequest>(request, [&](const auto& login) { return Login(login, from); });
        case Command::TrackerHeartBeat:
            return Handle<HeartBeatRequest>(request, [&](const auto& beat) { return HeartBeat(beat, session); });
        case Command::TrackerReport:
            return Handle<ReportResourceRequest>(request, [&](const auto& report) { return Report(report, session); });
        case Command::TrackerQuerySeed:
            return Handle<QrySeedRequest>(request, [&](const auto& query) { return Query(query, session); });
        case Command::TrackerLogout:
            if (session != nullptr) {
                m_sessions.erase(request.tokens.front().uin);
            }
            return "";
        default:
            return std::nullopt;
    }
}

Tracker::Session* Tracker::FindSession(const videocomm::VideoCommHeader& request) {
    if (request.tokens.empty()) {
        return nullptr;
    }
    const videocomm::HLoginToken& token = request.tokens.front();
    const auto found = m_sessions.find(token.uin);
    return found != m_sessions.end() && token.key == LoginKey(token.uin) ? &found->second : nullptr;
}

// Logging in again keeps what the session has reported: not every task of an engine reports again after a login.
LoginResponse Tracker::Login(const LoginRequest& request, publiclib::Endpoint from) {
    const int64_t uin = UserNumber(request.guid, from);
    const SeedInfo seed{.natType = static_cast<int8_t>(vexp2p::eNatType::Unknown), .outer = from, .uin = uin};
    Session& session = m_sessions.try_emplace(uin, Session{.seed = seed, .guid = request.guid}).first->second;
    session.seed.inner = request.local;
    session.lastHeard = ++m_heard;
    return {.uin = uin, .key = LoginKey(uin), .settings = m_options.settings, .outer = from};
}

// Sessions do not expire. The most recently heard come first, so engines that died unannounced give way to live ones.
QrySeedResponse Tracker::Query(const QrySeedRequest& request, const Session* asker) const {
    if (asker == nullptr) {
        return {.result = Result::SessionInvalid, .fileId = request.fileId};
    }
    std::map<uint64_t, SeedInfo, std::greater<>> holders;
    for (const auto& [uin, session] : m_sessions) {
        if (&session != asker && session.fileIds.contains(request.fileId)) {
            holders.emplace(session.lastHeard, session.seed);
        }
    }
    QrySeedResponse response{.fileId = request.fileId};
    for (const auto& [heard, seed] : holders) {
        if (std::ssize(response.list.seeds) < request.count) {
            response.list.seeds.push_back(seed);
        }
    }
    return response;
}

}  // namespace testbed
