#include "PeerServer/PeerServer.h"

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/ReportParts.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/VideoPacket.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using p2p_server::Result;
using publiclib::Endpoint;
using publiclib::Locker;
using videocomm::Command;

// The uptime that each frame carries may take a few bytes more by the time that it goes than when it was measured.
constexpr size_t kMaxReportFrame = kMaxWholeDatagram - 4;

void LogSeedCount(const p2p_server::QrySeedResponse& reply) {
    LOG_INFO("qurey %s seed rsp, seed num = %d", reply.fileId.c_str(), static_cast<int>(reply.list.seeds.size()));
}

}  // namespace

PeerServer::PeerServer(TrackerKind kind)
    : m_link(kind, [this](std::string_view datagram, Endpoint from) { OnRecvFrom(datagram, from); }),
      m_login(m_link, m_seeds) {}

PeerServer::~PeerServer() {
    Stop();
    m_link.Close();
}

int PeerServer::RelayPunchReq(int channelId, int64_t peerUin, publiclib::Endpoint punchServer) {
    return static_cast<int>(PunchHelper::SendRelayMsg(channelId, peerUin, punchServer));
}

TrackerError PeerServer::QuerySeed(const std::string& fileId, int count, PeerServerListener* listener) {
    if (listener != nullptr) {
        m_seeds.AddListener(fileId, listener);
    }
    const p2p_server::QrySeedRequest request{.version = {GlobalInfo::P2PVersion}, .fileId = fileId, .count = count};
    const TrackerLink::RequestKey expected{Command::TrackerQuerySeed, fileId};
    m_link.ExpectReply(expected);
    const TrackerError error = m_link.Send(request, "query seed(" + fileId + ") req", TrackerError::QueryNotSent);
    if (error != TrackerError::None) {
        m_link.Withdraw(expected);
    }
    return error;
}

std::optional<std::vector<tagSeedInfo>> PeerServer::ParseQuerySeedRsp(int64_t ownUin, std::string_view body) {
    const auto reply = vorl::Decode<p2p_server::QrySeedResponse>(body);
    if (!reply || reply->result != Result::Ok) {
        return std::nullopt;
    }
    LogSeedCount(*reply);
    std::vector<tagSeedInfo> seeds;
    for (const p2p_server::SeedInfo& seed : reply->list.seeds) {
        if (seed.uin != ownUin) {
            seeds.push_back({.platform = seed.number,
                             .natType = static_cast<eNatType>(seed.natType),
                             .inner = seed.inner,
                             .outer = seed.outer,
                             .punch = seed.punch,
                             .uin = seed.uin,
                             .version = {}});
        }
    }
    return seeds;
}

TrackerError PeerServer::ReportFileID(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                                      bool full, ReportTicket* ticket) {
    if (ticket != nullptr) {
        *ticket = 0;
    }
    if (added.empty() && removed.empty()) {
        return TrackerError::None;
    }
    if (!IsLoggedIn()) {
        return TrackerError::NotLoggedIn;
    }
    p2p_server::ReportResourceRequest request{.version = {GlobalInfo::P2PVersion}, .removed = removed, .isFull = full};
    for (const std::string& fileId : added) {
        request.added.push_back({fileId});
    }
    const std::vector<p2p_server::ReportResourceRequest> parts =
        SplitReport(request, kMaxReportFrame, [this](const auto& part) { return m_link.MeasureFrame(part); });

    const Locker lock(m_reportLock);
    TrackerError error = TrackerError::None;
    int sent = 0;
    for (const p2p_server::ReportResourceRequest& part : parts) {
        const TrackerError partError = m_link.Send(part, "report req", TrackerError::ReportNotSent);
        sent += partError == TrackerError::None ? 1 : 0;
        error = error == TrackerError::None ? partError : error;
    }
    const ReportTicket given =
        m_reports.OnSent(m_link.GetAddress(p2p_server::ReportResourceRequest::kCommand), sent,
                         ticket != nullptr && error == TrackerError::None, publiclib::Tick::GetUpTimeMS());
    if (ticket != nullptr) {
        *ticket = given;
    }
    return error;
}

ReportOutcome PeerServer::TakeReportOutcome(ReportTicket ticket) {
    const Locker lock(m_reportLock);
    return m_reports.TakeOutcome(ticket, publiclib::Tick::GetUpTimeMS());
}

bool PeerServer::MayLog() {
    publiclib::LeafLocker lock(m_strayLinesMutex);
    const std::optional<int> heldBack = PassThisReportInterval(m_strayLines);
    lock.unlock();
    return TellHeldBack(heldBack, "lines on tracker datagrams");
}

void PeerServer::LogUnasked(const char* reply, const char* request, Endpoint from, int result) {
    if (MayLog()) {
        LOG_WARN("%s rsp ignored, no %s is waiting for it from %s:%u, ret = %d", reply, request,
                 Dns::HostIpToString(from.ip).c_str(), from.port, result);
    }
}

void PeerServer::OnRecvFrom(std::string_view datagram, Endpoint from) {
    if (!ParseProtocol(datagram, from)) {
        if (MayLog()) {
            LOG_ERROR("wirk decode failed !!!");
        }
        m_login.CountUndecodable();
    }
}

bool PeerServer::ParseProtocol(std::string_view datagram, Endpoint from) {
    const auto frame = videocomm::ParseFrame(datagram);
    if (!frame) {
        return false;
    }
    switch (frame->basic.command) {
        case Command::TrackerLogin: {
            const auto reply = vorl::Decode<p2p_server::LoginResponse>(frame->body);
            if (reply && m_link.IsAnswer({Command::TrackerLogin, {}}, from)) {
                m_login.PostLoginRsp(*reply);
            } else if (reply) {
                LogUnasked("login ps", "login", from, static_cast<int>(reply->result));
            }
            return reply.has_value();
        }
        case Command::TrackerHeartBeat: {
            const auto reply = vorl::Decode<p2p_server::HeartBeatResponse>(frame->body);
            if (reply && m_link.IsAnswer({Command::TrackerHeartBeat, {}}, from)) {
                m_login.PostHeartBeatRsp(reply->result);
            } else if (reply) {
                LogUnasked("ps heartbeat", "heartbeat", from, static_cast<int>(reply->result));
            }
            return reply.has_value();
        }
        case Command::TrackerReport:
            return OnReportRsp(frame->body, from);
        case Command::TrackerQuerySeed:
            return OnQuerySeedRsp(frame->body, from);
        case Command::TrackerLogout:
            return true;
        default:
            if (MayLog()) {
                LOG_ERROR("unknown cmd !!!");
            }
            return true;
    }
}

// Anybody can send a reply in the tracker's name: one that no report awaits is garbage.
bool PeerServer::OnReportRsp(std::string_view body, publiclib::Endpoint from) {
    const auto reply = vorl::Decode<p2p_server::ReportResourceResponse>(body);
    if (!reply) {
        return false;
    }
    {
        const Locker lock(m_reportLock);
        if (!m_reports.OnReply(from, reply->result == Result::Ok, publiclib::Tick::GetUpTimeMS())) {
            m_login.CountUndecodable();
            return true;
        }
    }
    if (reply->result == Result::Ok) {
        LOG_INFO("report rsp ok");
    } else {
        LOG_ERROR("report rsp failed !!! ret = %d", static_cast<int>(reply->result));
        m_login.PostFailure(TrackerError::ReportRefused, reply->result);
    }
    return true;
}

bool PeerServer::OnQuerySeedRsp(std::string_view body, Endpoint from) {
    const auto reply = vorl::Decode<p2p_server::QrySeedResponse>(body);
    if (!reply) {
        return false;
    }
    if (!m_link.IsAnswer({Command::TrackerQuerySeed, reply->fileId}, from)) {
        LogUnasked("qurey seed", "query", from, static_cast<int>(reply->result));
        return true;
    }
    if (reply->result == Result::Ok) {
        LogSeedCount(*reply);
    } else {
        LOG_ERROR("qurey seed rsp failed !!! ret = %d", static_cast<int>(reply->result));
        m_login.PostFailure(TrackerError::QueryRefused, reply->result);
    }
    m_seeds.Deliver(*reply, body);
    return true;
}

}  // namespace vexp2p
