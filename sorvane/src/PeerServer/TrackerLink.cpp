#include "PeerServer/TrackerLink.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerManager/PeerMessage.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "Utils/StateFile.h"
#include "protocol/VideoPacket.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::Endpoint;
using publiclib::Locker;
using videocomm::Command;

std::string TrackerLink::GetEntryHost() const {
    return (m_kind == TrackerKind::Live ? GlobalConfig::LivePeerServerHost : GlobalConfig::PeerServerHost).Get();
}

uint16_t TrackerLink::GetEntryPort() const {
    return m_kind == TrackerKind::Live ? GlobalConfig::LivePeerServerPort : GlobalConfig::PeerServerLoginPort;
}

int64_t TrackerLink::GetUin() const {
    const publiclib::LeafLocker lock(m_mutex);
    return m_identity.uin;
}

PsInfo TrackerLink::GetIdentity() const {
    const publiclib::LeafLocker lock(m_mutex);
    return m_identity;
}

void TrackerLink::SetIdentity(PsInfo identity) {
    const publiclib::LeafLocker lock(m_mutex);
    m_identity = std::move(identity);
}

namespace {

// One saver for the one file, whichever client object asks, and the identity that it was last handed.
struct IdentitySaves {
    StateFile::SideSaver saver;
    publiclib::LeafMutex mutex;
    PsInfo newest GUARDED_BY(mutex);
};

IdentitySaves& Saves() {
    static IdentitySaves* const saves = new IdentitySaves;
    return *saves;
}

}  // namespace

// While a save is under way the file is older than the identity that is being saved, so that one is the answer.
std::optional<PsInfo> TrackerLink::ReadIdentity() const {
    if (m_kind != TrackerKind::Vod) {
        return std::nullopt;
    }
    IdentitySaves& saves = Saves();
    if (saves.saver.IsSaving()) {
        const publiclib::LeafLocker lock(saves.mutex);
        return saves.newest;
    }
    return LoadPsInfo();
}

void TrackerLink::SaveIdentity() const {
    if (m_kind == TrackerKind::Vod) {
        IdentitySaves& saves = Saves();
        PsInfo identity = GetIdentity();
        {
            // Before the save starts, so that whoever sees it under way finds this identity or a newer one.
            const publiclib::LeafLocker lock(saves.mutex);
            saves.newest = identity;
        }
        saves.saver.Save([identity = std::move(identity)] { SavePsInfo(identity); });
    }
}

void TrackerLink::SetServer(Endpoint server) {
    SetAddress(Command::TrackerLogin, server);
    SetAddress(Command::TrackerQuerySeed, {server.ip, GlobalConfig::PeerServerQuerySeedPort});
    UpdateSessions();
}

Endpoint TrackerLink::GetServer() const {
    return GetAddress(Command::TrackerLogin);
}

void TrackerLink::OnLoggedIn() {
    const uint32_t ip = GetServer().ip;
    SetAddress(Command::TrackerHeartBeat, {ip, GlobalConfig::PeerServerHeartbeatPort});
    SetAddress(Command::TrackerReport, {ip, GlobalConfig::PeerServerReportPort});
    SetAddress(Command::TrackerLogout, {ip, GlobalConfig::PeerServerLogoutPort});
    UpdateSessions();
}

void TrackerLink::SetQueryServers(std::vector<Endpoint> servers) {
    const Locker serviceLock(m_service->GetLock());
    m_queryServers = std::move(servers);
    UpdateSessions();
}

void TrackerLink::Close() {
    {
        const publiclib::LeafLocker lock(m_mutex);
        m_addresses.clear();
        m_open.Clear();
        m_openQueries.Clear();
    }
    SetQueryServers({});
}

void TrackerLink::ExpectReply(const RequestKey& request) {
    const Endpoint to = GetAddress(request.first);
    const publiclib::LeafLocker lock(m_mutex);
    if (request.first == Command::TrackerQuerySeed) {
        m_openQueries.Open(request, to);
    } else {
        m_open.Replace(request, to);
    }
}

void TrackerLink::Withdraw(const RequestKey& request) {
    const publiclib::LeafLocker lock(m_mutex);
    (request.first == Command::TrackerQuerySeed ? m_openQueries : m_open).Withdraw(request);
}

bool TrackerLink::IsAnswer(const RequestKey& request, Endpoint from) {
    const Locker serviceLock(m_service->GetLock());
    const bool isNamedQueryServer =
        request.first == Command::TrackerQuerySeed && std::ranges::find(m_queryServers, from) != m_queryServers.end();
    const publiclib::LeafLocker lock(m_mutex);
    if (request.first != Command::TrackerQuerySeed) {
        return m_open.Answer(request, from);
    }
    return m_openQueries.Answer(request, from) || (isNamedQueryServer && m_openQueries.AnswerFromAnywhere(request));
}

void TrackerLink::SetAddress(Command command, Endpoint address) {
    const publiclib::LeafLocker lock(m_mutex);
    m_addresses[command] = address;
}

Endpoint TrackerLink::GetAddress(Command command) const {
    const publiclib::LeafLocker lock(m_mutex);
    const auto found = m_addresses.find(m_kind == TrackerKind::Live ? Command::TrackerLogin : command);
    return found != m_addresses.end() ? found->second : Endpoint{};
}

// An address that we send to becomes ours. One that we only listen to stays with whoever has it, so that the live
// client does not deafen the VOD client when both trackers share a host.
void TrackerLink::UpdateSessions() {
    const Locker serviceLock(m_service->GetLock());
    for (const Endpoint address : std::exchange(m_sessions, {})) {
        m_service->DelUdpSession(address, this);
    }
    const auto listenTo = [this](Endpoint address, bool takeOver) REQUIRES(m_service->GetLock()) {
        if (address.IsComplete() && (takeOver || !m_service->HasUdpSession(address))) {
            m_sessions.insert(address);
            m_service->AddUdpSession(address, this);
        }
    };
    publiclib::LeafLocker lock(m_mutex);
    const auto addresses = m_addresses;
    lock.unlock();
    for (const auto& [command, address] : addresses) {
        listenTo(address, address == GetAddress(command));
    }
    for (const Endpoint address : m_queryServers) {
        listenTo(address, false);
    }
}

std::optional<std::string> TrackerLink::BuildFrame(Command command, std::string body) const {
    const PsInfo identity = GetIdentity();
    CVideoPacket packet;
    packet.header.basic = {.uin = identity.uin,
                           .command = command,
                           .isTrackerRequest = true,
                           .platform = GlobalInfo::Platform,
                           .upTimeMs = static_cast<int64_t>(publiclib::Tick::GetUpTimeMS())};
    packet.header.tokens = {{.key = identity.key, .uin = identity.uin}};
    packet.setBody(std::move(body));
    std::string frame;
    if (packet.header.body.empty() || packet.encode(frame) != CVideoPacket::Result::Ok) {
        return std::nullopt;
    }
    return frame;
}

TrackerError TrackerLink::SendBody(Command command, std::string body, const std::string& name,
                                   TrackerError notSent) const {
    const std::optional<std::string> frame = BuildFrame(command, std::move(body));
    if (!frame) {
        LOG_ERROR("videoPackage.encode() failed !!!");
        return TrackerError::EncodeFailed;
    }

    const Endpoint to = GetAddress(command);
    if (!SendWhole(*frame, to)) {
        LOG_ERROR("send %s to %s:%u failed !!!", name.c_str(), Dns::HostIpToString(to.ip).c_str(), to.port);
        return notSent;
    }
    LOG_INFO("send %s to %s:%u ok", name.c_str(), Dns::HostIpToString(to.ip).c_str(), to.port);
    return TrackerError::None;
}

}  // namespace vexp2p
