#pragma once

#include <cstdint>
#include <string>

#include "Global/Types.h"
#include "Punch/LoginKeeper.h"
#include "Punch/PunchError.h"
#include "Punch/Throttle.h"
#include "Reportor/Reportor.h"
#include "publiclib/Mutex.h"
#include "publiclib/Socket.h"
#include "publiclib/Timer.h"

namespace vexp2p {

namespace PunchProtocol {
struct AddressRsp;
enum class Command : int32_t;
enum class Result : int32_t;
}  // namespace PunchProtocol

// How to reach a peer. Hosts see these numbers.
enum class PunchType {
    Direct = VEXP2P_PUNCH_DIRECT,
    Punch = VEXP2P_PUNCH_RELAY,
    Hopeless = VEXP2P_PUNCH_HOPELESS,
    BadNatType = VEXP2P_PUNCH_BAD_NAT_TYPE,
};

// What a punch client needs of the tracker client that owns it.
class PunchOwner {
public:
    // Any thread.
    virtual int64_t GetUin() const = 0;
    // Timer thread. The tracker must now hear which punch server is ours.
    virtual void OnPunchLoginOK() REQUIRES(publiclib::TimerLock()) = 0;

protected:
    ~PunchOwner() = default;
};

// Keeps one user number logged in to the punch server, through which peers behind NATs ask each other for hellos.
// The timer lock guards the login; PunchRouter hands over the server's replies from the UDP thread.
class PunchHelper {
public:
    explicit PunchHelper(PunchOwner& owner);
    ~PunchHelper() { Stop(); }

    // Both take the timer lock. Start logs in at once and blocks while it resolves the server's name.
    void Start();
    void Stop();

    // The server in use; its address is 0 while the name is not resolved. Any thread.
    publiclib::Endpoint GetServer() const;

    static PunchType TestPunchType(int ownNatType, int peerNatType);
    static PunchType TestPunchType(eNatType own, eNatType peer) {
        return TestPunchType(static_cast<int>(own), static_cast<int>(peer));
    }

    // Asks the target's punch server to make the target send us hello replies for `channelId`. Needs no login.
    // Any thread; takes the UDP service lock.
    static PunchError SendRelayMsg(int channelId, int64_t targetUin, publiclib::Endpoint punchServer);

private:
    friend class PunchRouter;

    using Reply = PunchProtocol::AddressRsp;

    // These two are for the UDP thread too.
    int64_t GetUin() const { return m_owner.GetUin(); }
    void PostReply(const Reply& reply, publiclib::Endpoint from);

    void OnTimer(int count) REQUIRES(publiclib::TimerLock());
    void KeepAlive(int count) REQUIRES(publiclib::TimerLock());
    void RetryLogin() REQUIRES(publiclib::TimerLock());

    void Login() REQUIRES(publiclib::TimerLock());
    bool Resolve(const std::string& host, uint16_t port);
    bool CreateSession();
    void SendLoginMsg() REQUIRES(publiclib::TimerLock());
    void SendHeartBeatMsg() REQUIRES(publiclib::TimerLock());
    void SendLogoutMsg();
    template <class Request>
    bool Send(PunchProtocol::Command command);

    void OnReply(const Reply& reply, publiclib::Endpoint from) REQUIRES(publiclib::TimerLock());
    void OnLoginRsp(const Reply& reply) REQUIRES(publiclib::TimerLock());
    void OnRedirectRsp(const Reply& reply) REQUIRES(publiclib::TimerLock());
    void OnRedirectFailed(const std::string& host, int port) REQUIRES(publiclib::TimerLock());
    void OnHeartBeatRsp(const Reply& reply) REQUIRES(publiclib::TimerLock());

    void Report(Reportor::ServerType type, int tries, PunchError error, PunchProtocol::Result serverResult = {})
        REQUIRES(publiclib::TimerLock());
    // The same for a report that a server's reply causes, a few each ReportInterval.
    void ReportReply(Reportor::ServerType type, int tries, PunchError error, PunchProtocol::Result serverResult = {})
        REQUIRES(publiclib::TimerLock());

    PunchOwner& m_owner;
    mutable publiclib::LeafMutex m_serverMutex;
    publiclib::Endpoint m_server GUARDED_BY(m_serverMutex);
    LoginState m_state GUARDED_BY(publiclib::TimerLock()) = LoginState::NotLoggedIn;
    LoginKeeper m_keeper GUARDED_BY(publiclib::TimerLock());
    tagElapseStats m_elapse GUARDED_BY(publiclib::TimerLock());
    Throttle m_replyReports GUARDED_BY(publiclib::TimerLock());
    publiclib::TimerT<PunchHelper> m_timer{this, &PunchHelper::OnTimer};
};

}  // namespace vexp2p
