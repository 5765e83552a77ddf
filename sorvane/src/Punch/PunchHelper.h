#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "Global/Types.h"
#include "Punch/LoginKeeper.h"
#include "Punch/PunchError.h"
#include "Reportor/Reportor.h"
#include "publiclib/Socket.h"
#include "publiclib/Timer.h"

namespace vexp2p {

// How to reach a peer. Hosts see these numbers.
enum class PunchType { Direct = 0, Punch = 1, Hopeless = 2, BadNatType = 3 };

// What a punch client needs of the tracker client that owns it.
class PunchOwner {
public:
    // Any thread.
    virtual int64_t GetUin() const = 0;
    // Timer thread. The tracker must now hear which punch server is ours.
    virtual void OnPunchLoginOK() = 0;

protected:
    ~PunchOwner() = default;
};

// Keeps one user number logged in to the punch server, through which peers behind NATs ask each other for hellos.
// The timer lock guards the login; PunchRouter hands over the server's replies from the UDP thread.
class PunchHelper {
public:
    explicit PunchHelper(PunchOwner& owner) : m_owner(owner) {}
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

    // The three replies of the server share one layout.
    struct Reply {
        publiclib::Endpoint from;
        int result;
        std::string host;
        int port;
    };
    using ReplyHandler = void (PunchHelper::*)(const Reply&);

    // Any thread.
    uint32_t GetShortUin() const { return static_cast<uint32_t>(m_owner.GetUin()); }
    void PostReply(ReplyHandler handler, Reply reply);

    void OnTimer(int count);
    void KeepAlive(int count);
    void RetryLogin();

    void Login();
    bool UseServer(const std::string& host, uint16_t port);
    void SendLoginMsg();
    void SendHeartBeatMsg();
    void SendLogoutMsg();

    void OnLoginRsp(const Reply& reply);
    void OnRedirectRsp(const Reply& reply);
    void OnHeartBeatRsp(const Reply& reply);

    void Report(Reportor::ServerType type, int tries, PunchError error, int serverResult = 0);

    PunchOwner& m_owner;
    std::atomic<uint32_t> m_serverIp = 0;
    std::atomic<uint16_t> m_serverPort = 0;
    LoginState m_state = LoginState::NotLoggedIn;
    LoginKeeper m_keeper;
    tagElapseStats m_elapse;
    publiclib::TimerT<PunchHelper> m_timer{this, &PunchHelper::OnTimer};
};

}  // namespace vexp2p
