#include "PeerServer/TrackerLogin.h"

#include <cinttypes>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Stun/StunHelper.h"
#include "Uptest/UploadTester.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "Utils/Resolution.h"
#include "protocol/TrackerProtocol.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using p2p_server::Result;
using publiclib::Endpoint;
using publiclib::GetInstance;
using publiclib::Locker;
using publiclib::Tick;
using ServerType = Reportor::ServerType;

Endpoint GetLocalAddress() {
    return {GlobalInfo::UdpLocalIP, GlobalInfo::UdpLocalPort};
}

// What the replies to our logins and heartbeats answer.
TrackerLink::RequestKey LoginReply() {
    return {videocomm::Command::TrackerLogin, {}};
}

TrackerLink::RequestKey HeartBeatReply() {
    return {videocomm::Command::TrackerHeartBeat, {}};
}

}  // namespace

void TrackerLogin::Start() {
    // Read before the timer lock is taken, because the file may be on a slow storage.
    const std::optional<PsInfo> saved = IsLoggedIn() ? std::nullopt : m_link.ReadIdentity();
    const Locker lock(publiclib::TimerLock());
    if (!m_timer.IsActive()) {
        // The socket, its sessions and the settings may all be new since the last run.
        m_link.Close();
        m_timer.ClearEvent();
        m_redirects.clear();
        m_keeper.ForgetLogin();
        m_isLoginAwaited = false;
    }
    if (!IsLoggedIn() && saved) {
        m_link.SetIdentity(*saved);
    }
    m_timer.Start(kTickMs);
}

void TrackerLogin::Stop() {
    const Locker lock(publiclib::TimerLock());
    m_timer.SetActive(false);
    m_wasStopped = true;
    m_punch.Stop();
    Logout();
}

void TrackerLogin::OnStunOK() {
    Post([this]() REQUIRES(publiclib::TimerLock()) {
        if (IsLoggedIn()) {
            SendHeartBeatReq();
        }
    });
}

void TrackerLogin::PostLoginRsp(const p2p_server::LoginResponse& reply) {
    Post([this, reply]() REQUIRES(publiclib::TimerLock()) { OnLoginRsp(reply); });
}

void TrackerLogin::PostHeartBeatRsp(Result result) {
    Post([this, result]() REQUIRES(publiclib::TimerLock()) { OnHeartBeatRsp(result); });
}

void TrackerLogin::PostFailure(TrackerError error, Result result) {
    Post([this, error, result]() REQUIRES(publiclib::TimerLock()) { OnFailure(error, result); });
}

// A stopped client drops its news, so that a late reply cannot log it in again.
void TrackerLogin::Post(publiclib::TimerBase::EventMsg event) {
    if (m_timer.GetEventCount() < kMaxPostedReplies) {
        m_timer.AddEvent([this, event = std::move(event)] {
            if (m_timer.IsActive()) {
                event();
            }
        });
    }
}

void TrackerLogin::OnTimer(int count) {
    ReportUndecodable();
    if (IsLoggedIn()) {
        KeepAlive(count);
    } else {
        RetryLogin();
    }
}

LoginKeeper::HeartbeatSettings TrackerLogin::GetHeartbeatSettings() const {
    const auto givenOr = [](int given, int setting) { return given != 0 ? given : setting; };
    return {.timeoutMs = GlobalConfig::PeerServerHeartbeatTimeout,
            .interval = givenOr(m_heartbeatInterval, GlobalConfig::PeerServerHeartbeatInterval),
            .maxMissed = givenOr(m_maxMissedHeartbeats, GlobalConfig::PeerServerMaxNotHeartbeatTimes)};
}

void TrackerLogin::KeepAlive(int count) {
    using Step = LoginKeeper::HeartbeatStep;
    const Step step = m_keeper.CheckHeartbeat(count, Tick::GetUpTimeMS(), GetHeartbeatSettings());
    const Endpoint server = m_link.GetAddress(p2p_server::HeartBeatRequest::kCommand);
    if (step == Step::SendAgain || step == Step::GiveUp) {
        LOG_WARN("heart beat timeout !!! ip: %s, port: %u", Dns::HostIpToString(server.ip).c_str(), server.port);
    }
    if (step == Step::GiveUp) {
        GetInstance<Reportor>()->ReportSvrQuality(ServerType::Tracker, m_keeper.GetMissedHeartbeats(), server,
                                                  static_cast<int>(TrackerError::HeartbeatsMissed), 0,
                                                  std::exchange(m_elapse, {}));
        m_keeper.SetCountdown(GlobalConfig::PeerServerLoginInterval);
        Login();
    } else if (step != Step::Wait) {
        SendHeartBeatReq();
    }
}

void TrackerLogin::RetryLogin() {
    const LoginKeeper::LoginSettings settings{.timeoutMs = GlobalConfig::PeerServerLoginTimeout,
                                              .interval = GlobalConfig::PeerServerLoginInterval,
                                              .maxInterval = GlobalConfig::PeerServerMaxLoginInterval};
    if (m_keeper.TakeLoginTimeout(Tick::GetUpTimeMS(), settings)) {
        const Endpoint server = m_link.GetServer();
        LOG_ERROR("login ps %s:%u timeout !!! state = %s", Dns::HostIpToString(server.ip).c_str(), server.port,
                  m_state == LoginState::Redirected ? "redirect ok" : "not login");
        ReportLogin(TrackerError::LoginTimeout, TrackerError::RedirectedLoginTimeout);
    }
    if (m_keeper.CountDown(settings)) {
        LOG_INFO("ps is not logined, try again");
        Login();
    }
}

void TrackerLogin::Login() {
    m_keeper.ForgetHeartbeats();
    if (m_redirects.empty()) {
        m_keeper.BeginAttempt();
    }
    const auto server = ChooseServer();
    if (!server) {
        return;
    }
    m_link.SetServer(*server);
    if (!server->IsComplete()) {
        LOG_ERROR("create ps login sesstion failed !!!");
        return;
    }
    SendLoginReq();
}

void TrackerLogin::SendLoginReq() {
    const p2p_server::LoginRequest request{
        .version = {GlobalInfo::P2PVersion}, .guid = GlobalInfo::GUID.Get(), .local = GetLocalAddress()};
    m_link.ExpectReply(LoginReply());
    if (m_link.Send(request, "login req", TrackerError::LoginNotSent) == TrackerError::None) {
        m_keeper.CountTry();
        m_keeper.OnLoginSent(Tick::GetUpTimeMS());
        m_isLoginAwaited = true;
    } else {
        m_link.Withdraw(LoginReply());
    }
}

// The next server of the last redirect, or else the configured one.
std::optional<Endpoint> TrackerLogin::ChooseServer() {
    if (!m_redirects.empty()) {
        const Endpoint server = m_redirects.front();
        m_redirects.pop_front();
        LOG_INFO("try to login ps %s:%u", Dns::HostIpToString(server.ip).c_str(), server.port);
        return server;
    }
    m_state = LoginState::NotLoggedIn;
    const std::string host = m_link.GetEntryHost();
    const auto [ip, elapsedMs] = Resolution::Of(host);
    m_elapse.dnsElapse = elapsedMs;
    if (!ip) {
        LOG_ERROR("dns failed !!! peer server: %s, elapse %d ms", host.c_str(), m_elapse.dnsElapse);
        GetInstance<Reportor>()->ReportDNSFailed(ServerType::TrackerEntry, host);
        return std::nullopt;
    }
    const Endpoint server{*ip, m_link.GetEntryPort()};
    LOG_INFO("Dns OK, host:%s, ip: %s, port: %u, elapse %d ms", host.c_str(), Dns::HostIpToString(server.ip).c_str(),
             server.port, m_elapse.dnsElapse);
    return server;
}

void TrackerLogin::SendHeartBeatReq() {
    const p2p_server::HeartBeatRequest request{.version = {GlobalInfo::P2PVersion},
                                               .natType = static_cast<uint8_t>(GlobalInfo::NatType.load()),
                                               .punch = m_punch.GetServer(),
                                               .local = GetLocalAddress(),
                                               .platform = static_cast<uint32_t>(GlobalInfo::Platform),
                                               .isPlaying = GlobalInfo::IsPlaying};
    m_link.ExpectReply(HeartBeatReply());
    if (m_link.Send(request, "hearbeat", TrackerError::HeartbeatNotSent) == TrackerError::None) {
        m_keeper.OnHeartbeatSent(Tick::GetUpTimeMS());
    } else {
        m_link.Withdraw(HeartBeatReply());
    }
}

void TrackerLogin::Logout() {
    if (IsLoggedIn()) {
        m_state = LoginState::LoggedOut;
        m_link.Send(p2p_server::LogoutRequest{.version = {GlobalInfo::P2PVersion}}, "logout req",
                    TrackerError::LogoutNotSent);
    }
}

// A reply that comes late, after the login has timed out, still counts; a second one, or one that no login asked for,
// does not.
void TrackerLogin::OnLoginRsp(const p2p_server::LoginResponse& reply) {
    if (!std::exchange(m_isLoginAwaited, false)) {
        LOG_WARN("login ps rsp ignored, no login is waiting, ret = %d", static_cast<int>(reply.result));
        return;
    }
    m_elapse.connectElapse = m_keeper.GetLoginElapse(Tick::GetUpTimeMS());
    m_keeper.ForgetLogin();
    if (reply.result == Result::Ok) {
        OnLoginOK(reply);
    } else if (reply.result == Result::Redirect) {
        OnRedirect(reply.redirect);
    } else {
        OnLoginRefused(reply.result);
    }
}

void TrackerLogin::OnLoginOK(const p2p_server::LoginResponse& reply) {
    Report(ServerType::Tracker, m_keeper.GetTries(), TrackerError::None);
    m_keeper.ResetTries();
    m_keeper.BeginAttempt();  // this attempt is over, though servers of its redirect may be left for the next
    SetPublicAddress(reply.outer);
    m_heartbeatInterval = reply.settings.heartbeatInterval;
    m_maxMissedHeartbeats = reply.settings.maxMissedHeartbeats;

    // Whoever sees us logged in may report at once, so the identity and the addresses come first.
    m_link.SetIdentity({reply.uin, reply.key});
    m_link.SaveIdentity();
    m_link.OnLoggedIn();
    m_state = LoginState::LoggedIn;

    const Endpoint server = m_link.GetServer();
    const auto heartbeat = GetHeartbeatSettings();
    LOG_INFO("login ps(%s: %u) ok, real ip: %s, real port: %u, query_ps_num = %d, uin: %" PRId64
             ", heartbeat_interval: %d, max_wait_heartbeat_times: %d",
             Dns::HostIpToString(server.ip).c_str(), server.port, Dns::HostIpToString(reply.outer.ip).c_str(),
             reply.outer.port, static_cast<int>(reply.redirect.loginServers.size()), reply.uin, heartbeat.interval,
             heartbeat.maxMissed);

    m_seeds.NotifyAllTask();
    m_punch.Stop();
    m_punch.Start();
}

void TrackerLogin::SetPublicAddress(Endpoint address) {
    GlobalInfo::UdpRealPort = address.port;
    const bool isNewIp = GlobalInfo::UdpRealIP.exchange(address.ip) != address.ip;
    // A shutdown ends the NAT test, while the public address stays known.
    const bool wasCutShort = std::exchange(m_wasStopped, false) && GlobalInfo::NatType == eNatType::Unknown;
    if (isNewIp || wasCutShort) {
        GetInstance<StunHelper>()->Start();
    }
    if (isNewIp && GlobalConfig::UploadTestEnable) {
        GetInstance<UploadTester>()->Start();
    }
}

// A redirect that leads only back to the server in use, or one too many, is a failure: the countdown brings the next
// attempt, so that no tracker can keep us logging in at its pace.
void TrackerLogin::OnRedirect(const p2p_server::StPSRedirectInfo& servers) {
    m_state = LoginState::Redirected;
    ReportReply(ServerType::TrackerEntry, m_keeper.GetTries(), TrackerError::None, Result::Redirect);
    if (!m_keeper.TakeRedirect()) {
        LOG_ERROR("redirected %d times, login ps again later", LoginKeeper::kMaxRedirects);
        m_redirects.clear();
        return;
    }
    LOG_INFO("need to redirect, login_ps_num: %d, query_ps_num: %d", static_cast<int>(servers.loginServers.size()),
             static_cast<int>(servers.queryServers.size()));

    m_redirects.clear();
    for (int i = 0; const auto& [address] : servers.loginServers) {
        const bool isInUse = address == m_link.GetServer();
        LOG_INFO("login ps[%d], ip: %s, port: %u%s", i, Dns::HostIpToString(address.ip).c_str(), address.port,
                 isInUse ? " is now using !!!" : "");
        if (!isInUse) {
            m_redirects.push_back(address);
        }
        ++i;
    }
    std::vector<Endpoint> queryServers;
    for (const auto& [address] : servers.queryServers) {
        LOG_INFO("query ps[%d], ip: %s, port: %u", static_cast<int>(queryServers.size()),
                 Dns::HostIpToString(address.ip).c_str(), address.port);
        queryServers.push_back(address);
    }
    m_link.SetQueryServers(std::move(queryServers));

    if (!m_redirects.empty()) {
        m_keeper.ResetTries();
        Login();
    }
}

void TrackerLogin::OnLoginRefused(Result result) {
    ReportReply(TrackerError::LoginRefused, TrackerError::RedirectedLoginRefused, result);
    m_state = LoginState::NotLoggedIn;
    LOG_ERROR("login ps rsp failed !!! ret = %d", static_cast<int>(result));
    if (!m_redirects.empty()) {
        Login();
    }
}

void TrackerLogin::OnHeartBeatRsp(Result result) {
    if (result == Result::Ok) {
        LOG_INFO("ps heartbeat rsp ok");
        m_keeper.ForgetHeartbeats();
    } else {
        LOG_ERROR("ps heartbeat rsp failed, ret = %d", static_cast<int>(result));
        OnFailure(TrackerError::HeartbeatRefused, result);
    }
}

// A refusal costs one login at most, whatever the pace of the refusals.
void TrackerLogin::OnFailure(TrackerError error, Result result) {
    ReportReply(ServerType::Tracker, 0, error, result);
    if (result == Result::SessionInvalid) {
        LOG_ERROR("ps session invalid !!! relogin ps");
        const int64_t intervalMs = int64_t{GlobalConfig::PeerServerLoginInterval} * publiclib::kMsPerSecond;
        if (m_keeper.MayLoginAgain(Tick::GetUpTimeMS(), intervalMs)) {
            Login();
        }
    }
}

void TrackerLogin::ReportUndecodable() {
    const bool isDue = !m_undecodableReportedAt || Tick::ElapsedMS(*m_undecodableReportedAt) >=
                                                       int64_t{GlobalConfig::ReportInterval} * publiclib::kMsPerSecond;
    if (isDue && m_undecodable > 0) {
        Report(ServerType::Tracker, m_undecodable.exchange(0), TrackerError::DecodeFailed);
        m_undecodableReportedAt = Tick::GetUpTimeMS();
    }
}

void TrackerLogin::ReportLogin(TrackerError atEntry, TrackerError afterRedirect, Result result) {
    if (m_state == LoginState::Redirected) {
        Report(ServerType::Tracker, m_keeper.GetTries(), afterRedirect, result);
    } else {
        Report(ServerType::TrackerEntry, m_keeper.GetTries(), atEntry, result);
    }
}

void TrackerLogin::ReportReply(TrackerError atEntry, TrackerError afterRedirect, Result result) {
    ReportReply(m_state == LoginState::Redirected ? ServerType::Tracker : ServerType::TrackerEntry, m_keeper.GetTries(),
                m_state == LoginState::Redirected ? afterRedirect : atEntry, result);
}

void TrackerLogin::ReportReply(ServerType type, int tries, TrackerError error, Result result) {
    if (!PassEachReportInterval(m_replyReports, "tracker quality reports")) {
        m_elapse = {};
        return;
    }
    Report(type, tries, error, result);
}

void TrackerLogin::Report(ServerType type, int tries, TrackerError error, Result result) {
    GetInstance<Reportor>()->ReportSvrQuality(type, tries, m_link.GetServer(), static_cast<int>(error),
                                              static_cast<int>(result), std::exchange(m_elapse, {}));
}

}  // namespace vexp2p
