#include "ZKR/ZKRGetter.h"

#include <limits>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "Utils/Resolution.h"
#include "protocol/TorrentProtocol.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using publiclib::GetInstance;
using publiclib::Locker;
using publiclib::TcpError;
using publiclib::Tick;

constexpr int kConnectTimeoutMs = 3000;
constexpr int kRecvTimeoutMs = 3000;

// What the log gives as "times": trying again is the scheduler's business.
constexpr int kTries = 1;

}  // namespace

std::string ZKRGetter::P2PKey2ZKRKey(std::string_view p2pKey) {
    return std::string("hls.").append(p2pKey.substr(0, p2pKey.find(".hls")));
}

ZKRResult ZKRGetter::GetResourceZkr(std::string_view p2pKey, int fileNo, int segNo) {
    if (m_bIsWorking) {
        return {};
    }
    if (p2pKey.empty()) {
        return {.error = ZKRError::EmptyKey};
    }
    std::string zkrKey = P2PKey2ZKRKey(p2pKey);
    LOG_INFO("resID: %s, fileIndex:%d, tsIndex:%d", zkrKey.c_str(), fileNo, segNo);

    ZKRResult resolved = ResolveServer();
    if (resolved.error != ZKRError::None) {
        return resolved;
    }
    const Locker lock(publiclib::TcpLock());
    m_zkrKey = std::move(zkrKey);
    m_fileNo = fileNo;
    m_segNo = segNo;
    m_result = std::move(resolved);
    m_result.error = ConnectZKRServer();
    m_bIsWorking = m_result.error == ZKRError::None;
    return m_result;
}

void ZKRGetter::Close() {
    const Locker lock(publiclib::TcpLock());
    m_tcpLink.Close();
    m_frames.Clear();
    m_bIsWorking = false;
}

ZKRResult ZKRGetter::ResolveServer() {
    const std::string host = GlobalConfig::ZKRServerHost.Get();
    const auto [ip, dnsElapse] = Resolution::Of(host);
    ZKRResult result{.server = {ip.value_or(0), GlobalConfig::ZKRServerPort}, .elapse = {.dnsElapse = dnsElapse}};
    if (result.server.ip == 0) {
        LOG_ERROR("Dns failed, host: %s, elapse %d ms", host.c_str(), result.elapse.dnsElapse);
        result.error = ZKRError::DnsFailed;
    } else {
        LOG_INFO("Dns OK, host:%s, ip: %s, port: %u, elapse %d ms", host.c_str(),
                 Dns::HostIpToString(result.server.ip).c_str(), result.server.port, result.elapse.dnsElapse);
    }
    return result;
}

std::string ZKRGetter::GetServerText() const {
    return Dns::EndpointToString(m_result.server);
}

ZKRError ZKRGetter::ConnectZKRServer() {
    if (!m_tcpLink.Create()) {
        LOG_ERROR("m_tcpLink.Create() failed !!!");
        return ZKRError::NoSocket;
    }
    m_stepStart = Tick::GetUpTimeMS();
    if (m_tcpLink.Connect(m_result.server, kConnectTimeoutMs) != TcpError::None) {
        LOG_ERROR("connect %s failed !!!", GetServerText().c_str());
        m_tcpLink.Close();
        return ZKRError::ConnectNotStarted;
    }
    LOG_INFO("try to connect %s ok", GetServerText().c_str());
    // The frame says where the reply ends, and the frame reader bounds it.
    m_tcpLink.SetExpectedBytes(std::numeric_limits<int64_t>::max());
    return ZKRError::None;
}

void ZKRGetter::OnZKRConnect(TcpError err) {
    m_result.elapse.connectElapse = Tick::ElapsedMS(m_stepStart);
    if (err != TcpError::None) {
        LOG_ERROR("connect %s failed !!! errCode: %d, elapse: %d ms, times: %d", GetServerText().c_str(),
                  static_cast<int>(err), m_result.elapse.connectElapse, kTries);
        Finish(ZKRError::ConnectFailed);
        return;
    }
    LOG_INFO("connect %s ok, elapse: %d ms", GetServerText().c_str(), m_result.elapse.connectElapse);
    SendRequest();
}

void ZKRGetter::SendRequest() {
    using Request = zkr_read_write::HlsGetTorrentReq;
    const auto frame =
        videocomm::BuildFrame({.uin = GetInstance<PeerServer>()->GetUin(),
                               .command = Request::kCommand,
                               .platform = GlobalInfo::Platform,
                               .upTimeMs = static_cast<int64_t>(Tick::GetUpTimeMS())},
                              Request{.torrentKey = m_zkrKey, .fileNumber = m_fileNo, .segmentNumber = m_segNo});
    if (!frame) {
        LOG_ERROR("videoPackage.encode() failed !!!");
        Finish(ZKRError::EncodeFailed);
    } else if (m_tcpLink.Send(*frame) != static_cast<int>(frame->size())) {
        LOG_ERROR("send %s zkr req %s failed !!!", m_zkrKey.c_str(), GetServerText().c_str());
        Finish(ZKRError::SendFailed);
    } else {
        LOG_INFO("send %s.%d zkr req to %s ok", m_zkrKey.c_str(), m_fileNo, GetServerText().c_str());
        m_stepStart = Tick::GetUpTimeMS();
        m_tcpLink.SetRecvTimeout(kRecvTimeoutMs);
    }
}

void ZKRGetter::OnZKRRecvData(TcpError err, std::string_view data) {
    if (err != TcpError::None) {
        LOG_ERROR("recv failed !!! errCode: %d, recv failed, times: %d", static_cast<int>(err), kTries);
        Finish(ZKRError::RecvFailed);
    } else if (const auto outcome = ReadFrame(data)) {
        Finish(*outcome);
    }
}

// Nothing while the frame is incomplete.
std::optional<ZKRError> ZKRGetter::ReadFrame(std::string_view data) try {
    m_frames.Append(data);
    CVideoPacket packet;
    const auto decoded = m_frames.Next(packet);
    if (!decoded) {
        return std::nullopt;
    }
    if (*decoded != CVideoPacket::Result::Ok) {
        LOG_ERROR("videopacket decode failed !!!");
        return ZKRError::DecodeFailed;
    }
    m_result.elapse.firstRecvElapse = Tick::ElapsedMS(m_stepStart);
    if (packet.header.basic.command != videocomm::Command::Torrent) {
        return ZKRError::WrongCommand;
    }
    m_result.body = std::move(packet.header.body);
    return ZKRError::None;
} catch (const std::exception&) {
    return ZKRError::Exception;
}

void ZKRGetter::OnZKRError(TcpError err) {
    LOG_ERROR("error occurred !!! errCode: %d, times: %d", static_cast<int>(err), kTries);
    Finish(ZKRError::SocketError);
}

void ZKRGetter::OnZKRClose(bool byServer) {
    LOG_WARN("tcplink closed, close by server = %s !!! m_bIsWorking = %s", byServer ? "true" : "false",
             m_bIsWorking ? "true" : "false");
    Finish(byServer ? ZKRError::ClosedByServer : ZKRError::ClosedLocally);
}

// Closing first means that no socket event can end a request twice.
void ZKRGetter::Finish(ZKRError error) {
    Close();
    m_result.error = error;
    m_listener->OnZkrCallback(std::exchange(m_result, {}));
}

}  // namespace vexp2p
