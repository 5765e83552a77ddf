#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

#include "PeerServer/SeedRouter.h"
#include "PeerServer/TrackerError.h"
#include "PeerServer/TrackerLink.h"
#include "Punch/LoginKeeper.h"
#include "Punch/PunchHelper.h"
#include "Punch/Throttle.h"
#include "Reportor/Reportor.h"
#include "publiclib/Timer.h"

namespace p2p_server {
struct LoginResponse;
struct StPSRedirectInfo;
enum class Result : uint32_t;
}  // namespace p2p_server

namespace vexp2p {

// Logs in to a tracker, follows its redirects and keeps the login alive. The punch client logs in after it, because it
// needs the user number.
//
// The timer lock guards all of it. The public operations are for any thread: Start and Stop take that lock, and news
// is posted, so the UDP thread never waits for the timer thread or for a name to resolve.
class TrackerLogin final : private PunchOwner {
public:
    TrackerLogin(TrackerLink& link, SeedRouter& seeds) : m_link(link), m_seeds(seeds) {}

    void Start();
    void Stop();
    void OnStunOK();

    bool IsLoggedIn() const { return m_state == LoginState::LoggedIn; }
    publiclib::Endpoint GetPunchServer() const { return m_punch.GetServer(); }

    void PostLoginRsp(const p2p_server::LoginResponse& reply);
    void PostHeartBeatRsp(p2p_server::Result result);

    // Some other exchange went wrong. It is reported, and an invalid session makes us log in again.
    void PostFailure(TrackerError error, p2p_server::Result result = {});

    // A datagram from a tracker's address that does not decode. Anybody can send those, so they are only counted, and
    // the count is reported at most once each ReportInterval.
    void CountUndecodable() { ++m_undecodable; }

private:
    int64_t GetUin() const override { return m_link.GetUin(); }
    void OnPunchLoginOK() override REQUIRES(publiclib::TimerLock()) { SendHeartBeatReq(); }

    void Post(publiclib::TimerBase::EventMsg event);

    void OnTimer(int count) REQUIRES(publiclib::TimerLock());
    void KeepAlive(int count) REQUIRES(publiclib::TimerLock());
    void RetryLogin() REQUIRES(publiclib::TimerLock());
    LoginKeeper::HeartbeatSettings GetHeartbeatSettings() const REQUIRES(publiclib::TimerLock());

    void Login() REQUIRES(publiclib::TimerLock());
    std::optional<publiclib::Endpoint> ChooseServer() REQUIRES(publiclib::TimerLock());
    void SendLoginReq() REQUIRES(publiclib::TimerLock());
    void SendHeartBeatReq() REQUIRES(publiclib::TimerLock());
    void Logout() REQUIRES(publiclib::TimerLock());

    void OnLoginRsp(const p2p_server::LoginResponse& reply) REQUIRES(publiclib::TimerLock());
    void OnLoginOK(const p2p_server::LoginResponse& reply) REQUIRES(publiclib::TimerLock());
    void SetPublicAddress(publiclib::Endpoint address) REQUIRES(publiclib::TimerLock());
    void OnRedirect(const p2p_server::StPSRedirectInfo& servers) REQUIRES(publiclib::TimerLock());
    void OnLoginRefused(p2p_server::Result result) REQUIRES(publiclib::TimerLock());
    void OnHeartBeatRsp(p2p_server::Result result) REQUIRES(publiclib::TimerLock());
    void OnFailure(TrackerError error, p2p_server::Result result) REQUIRES(publiclib::TimerLock());

    void ReportUndecodable() REQUIRES(publiclib::TimerLock());
    void ReportLogin(TrackerError atEntry, TrackerError afterRedirect, p2p_server::Result result = {})
        REQUIRES(publiclib::TimerLock());
    void Report(Reportor::ServerType type, int tries, TrackerError error, p2p_server::Result result = {})
        REQUIRES(publiclib::TimerLock());
    // The same two for reports that a tracker's reply causes: a few each ReportInterval, and the count of the rest.
    void ReportReply(TrackerError atEntry, TrackerError afterRedirect, p2p_server::Result result)
        REQUIRES(publiclib::TimerLock());
    void ReportReply(Reportor::ServerType type, int tries, TrackerError error, p2p_server::Result result = {})
        REQUIRES(publiclib::TimerLock());

    TrackerLink& m_link;
    SeedRouter& m_seeds;
    std::atomic<LoginState> m_state = LoginState::NotLoggedIn;
    LoginKeeper m_keeper GUARDED_BY(publiclib::TimerLock());
    std::deque<publiclib::Endpoint> m_redirects GUARDED_BY(publiclib::TimerLock());  // login servers still to try
    int m_heartbeatInterval GUARDED_BY(publiclib::TimerLock()) = 0;    // the tracker's; 0 leaves it to the settings
    int m_maxMissedHeartbeats GUARDED_BY(publiclib::TimerLock()) = 0;  // likewise
    bool m_wasStopped GUARDED_BY(publiclib::TimerLock()) = false;      // since the last login
    // From a login request until a reply is taken for it: anyone may send a reply in the tracker's name.
    bool m_isLoginAwaited GUARDED_BY(publiclib::TimerLock()) = false;
    std::atomic<int> m_undecodable = 0;  // since the last report of them
    std::optional<uint64_t> m_undecodableReportedAt GUARDED_BY(publiclib::TimerLock());  // uptime in ms
    tagElapseStats m_elapse GUARDED_BY(publiclib::TimerLock());
    Throttle m_replyReports GUARDED_BY(publiclib::TimerLock());
    publiclib::TimerT<TrackerLogin> m_timer{this, &TrackerLogin::OnTimer};
    PunchHelper m_punch{*this};
};

}  // namespace vexp2p
