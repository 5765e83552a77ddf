/*
 * Logs a user in to a punch server, follows redirects, keeps the login alive with heartbeats and
 * asks other punch servers to relay. The timer drives it: each tick either checks the heartbeat or
 * counts down to the next login, and LoginKeeper decides which step is due. Requests go out
 * directly, while replies come from PunchRouter on the UDP thread and are queued as timer events,
 * so that login state changes under the timer lock alone. The server address has its own small
 * lock because other threads read it. A request is announced to PunchRouter before it is sent, or
 * its reply would be dropped.
 */
#include "Punch/PunchHelper.h"

#include <array>
#include <cinttypes>
#include <utility>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerManager/PeerMessage.h"
#include "Punch/PunchRouter.h"
#include "Utils/DNS.h"
#include "Utils/Logger.h"
#include "Utils/Resolution.h"
#include "protocol/PunchProtocol.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::Endpoint;
using publiclib::GetInstance;
using publiclib::Locker;
using publiclib::Tick;
using PunchProtocol::Command;
using PunchProtocol::Result;
using ServerType = Reportor::ServerType;

PunchHelper::PunchHelper(PunchOwner& owner) : m_owner(owner), m_server{0, GlobalConfig::PunchServerPort} {}

void PunchHelper::Start() {
    const Locker lock(publiclib::TimerLock());
    // Set before the first login, so that if it fails the next one waits a full interval instead
    // of coming on the first tick.
    m_keeper.SetCountdown(GlobalConfig::PunchLoginInterval);
    Login();
    m_timer.Start(kTickMs);
}

void PunchHelper::Stop() {
    const Locker lock(publiclib::TimerLock());
    m_timer.SetActive(false);
    // Detach comes before ClearEvent: once detached, no new reply can be posted, so clearing the
    // queue leaves no event that still holds `this`.
    GetInstance<PunchRouter>()->Detach(*this);
    m_timer.ClearEvent();
    m_keeper.ForgetLogin();
    // The exchange makes a second Stop, such as the destructor's after an explicit one, send no
    // second logout.
    if (std::exchange(m_state, LoginState::NotLoggedIn) == LoginState::LoggedIn) {
        SendLogoutMsg();
    }
}

Endpoint PunchHelper::GetServer() const {
    const publiclib::LeafLocker lock(m_serverMutex);
    return m_server;
}

// The table is not symmetric, so the order of the arguments matters: own restricted (2) against
// peer symmetric (4) gives Punch, while own symmetric against peer restricted gives Hopeless.
PunchType PunchHelper::TestPunchType(int ownNatType, int peerNatType) {
    using enum PunchType;
    constexpr int kNatTypes = static_cast<int>(eNatType::Unknown) + 1;
    // A row for each own type. Rows and columns: open, full cone, restricted, port-restricted, symmetric, unknown.
    static constexpr std::array<std::array<PunchType, kNatTypes>, kNatTypes> m_arrPunchType{{
        {Direct, Direct, Punch, Punch, Punch, Punch},
        {Direct, Direct, Punch, Punch, Punch, Punch},
        {Direct, Direct, Punch, Punch, Punch, Punch},
        {Direct, Direct, Punch, Punch, Hopeless, Punch},
        {Direct, Direct, Hopeless, Hopeless, Hopeless, Punch},
        {Direct, Direct, Punch, Punch, Punch, Punch},
    }};
    // The numbers come in as plain ints and index the table, so anything below 0 or above Unknown
    // must be turned away first.
    if (ownNatType < 0 || ownNatType >= kNatTypes || peerNatType < 0 || peerNatType >= kNatTypes) {
        return BadNatType;
    }
    return m_arrPunchType[ownNatType][peerNatType];
}

PunchError PunchHelper::SendRelayMsg(int channelId, int64_t targetUin, Endpoint punchServer) {
    if (!punchServer.IsComplete()) {
        return PunchError::RelayNotSent;
    }
    // The request names our own public address, which is where the target sends its hellos. The
    // answer brings requestId back, and that is how it finds its channel again.
    const PunchProtocol::RelayDataReq request{
        .head = PunchRouter::MakeHead(Command::RelayReq),
        .requestId = channelId,
        .punchIp = Dns::HostIpToString(punchServer.ip),
        .punchPort = punchServer.port,
        .targetUin = static_cast<uint32_t>(targetUin),
        .requesterIp = Dns::HostIpToString(GlobalInfo::UdpRealIP),
        .requesterPort = GlobalInfo::UdpRealPort,
    };
    // The session must exist before the request leaves, or a quick answer would have nobody to
    // receive it.
    GetInstance<PunchRouter>()->ListenForRelayRsp(punchServer);
    if (!SendWhole(vorl::Encode(request), punchServer)) {
        LOG_ERROR("send relay req(uin: %" PRId64 ") to punch(%s:%u) failed !!!", targetUin, request.punchIp.c_str(),
                  punchServer.port);
        return PunchError::RelayNotSent;
    }
    return PunchError::None;
}

void PunchHelper::OnTimer(int count) {
    if (m_state == LoginState::LoggedIn) {
        KeepAlive(count);
    } else {
        RetryLogin();
    }
}

// A resend differs from a first send only in the warning. The missed count lives in the keeper and
// goes back to 0 on a good reply or a new login.
void PunchHelper::KeepAlive(int count) {
    const LoginKeeper::HeartbeatSettings settings{.timeoutMs = GlobalConfig::PunchHeartbeatTimeout,
                                                  .interval = GlobalConfig::PunchHeartbeatInterval,
                                                  .maxMissed = GlobalConfig::PunchMaxNotHeartbeatTimes};
    switch (m_keeper.CheckHeartbeat(count, Tick::GetUpTimeMS(), settings)) {
        case LoginKeeper::HeartbeatStep::Wait:
            break;
        case LoginKeeper::HeartbeatStep::SendAgain:
            LOG_WARN("heartbeat failed, send heartbeat again");
            [[fallthrough]];
        case LoginKeeper::HeartbeatStep::Send:
            SendHeartBeatMsg();
            break;
        case LoginKeeper::HeartbeatStep::GiveUp:
            // Report and the log line come before Login, which may change the server that Report
            // names and clears the missed count.
            Report(ServerType::Punch, 0, PunchError::HeartbeatsMissed);
            LOG_ERROR("heartbeat failed times %d, login again", m_keeper.GetMissedHeartbeats());
            m_keeper.SetCountdown(GlobalConfig::PunchLoginInterval);
            Login();
            break;
    }
}

// The timeout and the countdown run independently. A timeout only closes the open login and
// reports it once; the countdown alone starts the next attempt, even if the last login is still
// waiting.
void PunchHelper::RetryLogin() {
    const LoginKeeper::LoginSettings settings{.timeoutMs = GlobalConfig::PunchLoginTimeout,
                                              .interval = GlobalConfig::PunchLoginInterval,
                                              .maxInterval = GlobalConfig::PunchMaxLoginInterval};
    if (m_keeper.TakeLoginTimeout(Tick::GetUpTimeMS(), settings)) {
        // The state tells which server stayed silent: one that we were redirected to, or the
        // configured one.
        if (m_state == LoginState::Redirected) {
            Report(ServerType::Punch, m_keeper.GetTries(), PunchError::RedirectedLoginTimeout);
        } else {
            Report(ServerType::PunchEntry, m_keeper.GetTries(), PunchError::LoginTimeout);
        }
    }
    if (m_keeper.CountDown(settings)) {
        // CountDown has already reloaded the value, so this logs the pause after the attempt that
        // starts now.
        LOG_INFO("login again, m_nLoginInterval: %d", m_keeper.GetCountdown());
        Login();
    }
}

// Starts over from the configured host, whatever server was in use. Dropping to NotLoggedIn first
// makes OnReply accept login replies and ignore late heartbeat replies.
void PunchHelper::Login() {
    m_keeper.ForgetHeartbeats();
    m_keeper.BeginAttempt();
    m_state = LoginState::NotLoggedIn;
    const std::string host = GlobalConfig::PunchServerHost.Get();
    const uint64_t start = Tick::GetUpTimeMS();
    if (!Resolve(host, GlobalConfig::PunchServerPort)) {
        return;
    }
    const Endpoint server = GetServer();
    LOG_INFO("Dns OK, host:%s, ip: %s, port: %u, elapse %d ms", host.c_str(), Dns::HostIpToString(server.ip).c_str(),
             server.port, Tick::ElapsedMS(start));
    // A try counts only once the name has resolved, so DNS failures do not lengthen the pause.
    // With interval 10 and a large enough maximum, unanswered logins follow each other after 10,
    // 10, 20 and 30 ticks.
    if (CreateSession()) {
        m_keeper.CountTry();
        SendLoginMsg();
    }
}

// Makes `host` the server in use, with the address 0 when it does not resolve.
bool PunchHelper::Resolve(const std::string& host, uint16_t port) {
    // Resolving may block, so it is done before m_serverMutex is taken; readers in other threads
    // wait only for the assignment.
    const Resolution resolution = Resolution::Of(host);
    const uint32_t ip = resolution.ip.value_or(0);
    {
        const publiclib::LeafLocker lock(m_serverMutex);
        m_server = {ip, port};
    }
    if (ip == 0) {
        GetInstance<Reportor>()->ReportDNSFailed(ServerType::PunchEntry, host);
        LOG_ERROR("dns failed !!! punch server host: %s, elapse %d ms", host.c_str(), resolution.elapsedMs);
    }
    return ip != 0;
}

// Attaching replaces this client's earlier server, so the router holds one entry for it even after
// several redirects.
bool PunchHelper::CreateSession() {
    const Endpoint server = GetServer();
    if (!server.IsComplete()) {
        LOG_ERROR("create udp session failed !!!");
        return false;
    }
    GetInstance<PunchRouter>()->Attach(*this, server);
    return true;
}

// `Request` and `command` must belong together, since nothing here checks them against each other.
// The user number is cut to the 32 bits that the packet holds.
template <class Request>
bool PunchHelper::Send(Command command) {
    const Request request{.head = PunchRouter::MakeHead(command), .uin = static_cast<uint32_t>(GetUin())};
    return SendWhole(vorl::Encode(request), GetServer());
}

void PunchHelper::SendLoginMsg() {
    const Endpoint server = GetServer();
    const std::string ip = Dns::HostIpToString(server.ip);
    // Registered before sending, because the reply arrives on another thread and may overtake the
    // lines below.
    GetInstance<PunchRouter>()->ExpectReply(*this, Command::LoginReq);
    if (Send<PunchProtocol::LoginReq>(Command::LoginReq)) {
        LOG_INFO("send login req to punch server(%s: %u) ok", ip.c_str(), server.port);
        // Recorded only after a successful send. A failed one leaves no login to time out, and the
        // countdown brings the next attempt.
        m_keeper.OnLoginSent(Tick::GetUpTimeMS());
    } else {
        LOG_ERROR("send login req to punch server(%s: %u) failed !!!", ip.c_str(), server.port);
    }
}

// Only a successful send restarts the timeout. If a first heartbeat fails to go out, the next
// comes at the next interval; if a resend fails, the old time stands and the next tick counts
// another miss.
void PunchHelper::SendHeartBeatMsg() {
    GetInstance<PunchRouter>()->ExpectReply(*this, Command::HeartBeatReq);
    if (Send<PunchProtocol::HeartBeatReq>(Command::HeartBeatReq)) {
        LOG_INFO("send heartbeat to punch server ok");
        m_keeper.OnHeartbeatSent(Tick::GetUpTimeMS());
    } else {
        LOG_ERROR("send heartbeat to punch server failed !!!");
    }
}

// No reply is expected, so the router is not told of this request.
void PunchHelper::SendLogoutMsg() {
    if (Send<PunchProtocol::LogoutReq>(Command::LogoutReq)) {
        LOG_INFO("send logout req to punch server ok");
    } else {
        LOG_ERROR("send logout req to punch server failed !!!");
    }
}

void PunchHelper::PostReply(const Reply& reply, Endpoint from) {
    if (m_timer.GetEventCount() < kMaxPostedReplies) {
        // The reply is copied into the event, since the decoded packet is gone by the time the
        // timer thread runs it.
        m_timer.AddEvent([this, reply, from]() REQUIRES(publiclib::TimerLock()) { OnReply(reply, from); });
    }
}

// A reply that does not fit our state is late, or is meant for the other client of the same server.
void PunchHelper::OnReply(const Reply& reply, Endpoint from) {
    const bool isHeartbeatRsp = reply.head.command == Command::HeartBeatRsp;
    // The server is compared again here because a new login or redirect may have changed it while
    // the reply was queued.
    if (from != GetServer() || isHeartbeatRsp != (m_state == LoginState::LoggedIn)) {
        return;
    }
    if (isHeartbeatRsp) {
        OnHeartBeatRsp(reply);
        return;
    }
    // Measured before the handlers run, since they forget the open login and its age would then
    // read 0. The next report takes the value.
    m_elapse.connectElapse = m_keeper.GetLoginElapse(Tick::GetUpTimeMS());
    if (reply.head.command == Command::LoginRsp) {
        OnLoginRsp(reply);
    } else {
        OnRedirectRsp(reply);
    }
}

void PunchHelper::OnLoginRsp(const Reply& reply) {
    if (reply.result != Result::Ok) {
        // A refusal does not stop the countdown, so RetryLogin brings the next attempt.
        ReportReply(ServerType::Punch, m_keeper.GetTries(), PunchError::LoginRefused, reply.result);
        return;
    }
    // The report needs the number of tries, so it comes before ResetTries.
    Report(ServerType::Punch, m_keeper.GetTries(), PunchError::None);
    const Endpoint server = GetServer();
    LOG_INFO("punch server login ok, server ip: %s, port: %u, real ip: %s, real port: %u",
             Dns::HostIpToString(server.ip).c_str(), server.port, reply.host.c_str(),
             static_cast<unsigned>(reply.port));
    m_keeper.ForgetLogin();
    m_keeper.ResetTries();
    m_state = LoginState::LoggedIn;
    // The owner is told last, when the state and the counters already show the finished login.
    m_owner.OnPunchLoginOK();
}

// A redirect back to the server in use, or one too many, fails the login: the back-off brings the next one, so that
// no server can keep us logging in at its pace.
void PunchHelper::OnRedirectRsp(const Reply& reply) {
    if (reply.result != Result::Ok) {
        ReportReply(ServerType::PunchEntry, m_keeper.GetTries(), PunchError::RedirectRefused, reply.result);
        return;
    }
    // Reported before Resolve, so that the report names the server that redirected us and not the
    // new one. The tries are not reset, so a redirect does not shorten the back-off.
    ReportReply(ServerType::PunchEntry, m_keeper.GetTries(), PunchError::None);
    m_state = LoginState::Redirected;
    // This login has been answered and must not time out; the one sent to the new server gets its
    // own timeout.
    m_keeper.ForgetLogin();
    const Endpoint before = GetServer();
    // Counted before the name is resolved, so a refused redirect costs no lookup. With
    // kMaxRedirects 3, the fourth redirect of an attempt ends it.
    if (!m_keeper.TakeRedirect()) {
        OnRedirectFailed(reply.host, reply.port);
        return;
    }
    if (!Resolve(reply.host, static_cast<uint16_t>(reply.port))) {
        return;
    }
    const Endpoint server = GetServer();
    // Compared after resolving, because a different name may lead to the same address and port.
    if (server == before) {
        OnRedirectFailed(reply.host, reply.port);
        return;
    }
    LOG_INFO("punch redirect ok, new server ip: %s, port: %u", Dns::HostIpToString(server.ip).c_str(), server.port);
    if (CreateSession()) {
        SendLoginMsg();
    }
}

// No login is open at this point, so the countdown in RetryLogin is what leads on, beginning again
// at the configured host.
void PunchHelper::OnRedirectFailed(const std::string& host, int port) {
    LOG_ERROR("punch redirect to %s:%d not followed, login again later", host.c_str(), port);
    m_state = LoginState::NotLoggedIn;
}

void PunchHelper::OnHeartBeatRsp(const Reply& reply) {
    if (reply.result == Result::Ok) {
        LOG_INFO("punch heartbeat rsp ok");
        // Clears the sent time as well as the misses, so the next heartbeat waits for its regular
        // tick.
        m_keeper.ForgetHeartbeats();
        return;
    }
    LOG_ERROR("punch heartbeat rsp failed, ret = %d", static_cast<int>(reply.result));
    ReportReply(ServerType::Punch, 0, PunchError::HeartbeatRefused, reply.result);
    if (reply.result == Result::LoginAgain) {
        LOG_ERROR("punch server need to relogin !!!");
        const int64_t intervalMs = int64_t{GlobalConfig::PunchLoginInterval} * publiclib::kMsPerSecond;
        // If it is too soon, the state stays LoggedIn and the heartbeat stays open, so the timeout
        // in KeepAlive goes on counting misses.
        if (m_keeper.MayLoginAgain(Tick::GetUpTimeMS(), intervalMs)) {
            Login();
        }
    }
}

void PunchHelper::ReportReply(ServerType type, int tries, PunchError error, Result serverResult) {
    if (!PassEachReportInterval(m_replyReports, "punch server quality reports")) {
        // The measured time belongs to the report that is held back; left in place, it would go
        // out with a later, unrelated one.
        m_elapse = {};
        return;
    }
    Report(type, tries, error, serverResult);
}

void PunchHelper::Report(ServerType type, int tries, PunchError error, Result serverResult) {
    // The exchange hands over the measured times and clears them, so that each measurement is
    // reported at most once.
    GetInstance<Reportor>()->ReportSvrQuality(type, tries, GetServer(), static_cast<int>(error),
                                              static_cast<int>(serverResult), std::exchange(m_elapse, {}));
}

}  // namespace vexp2p
