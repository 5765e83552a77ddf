#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeerManager/PunchRelay.h"
#include "PeerManager/SeedInfo.h"
#include "PeerServer/PeerServerListener.h"
#include "PeerServer/ReportLedger.h"
#include "PeerServer/SeedRouter.h"
#include "PeerServer/TrackerError.h"
#include "PeerServer/TrackerLink.h"
#include "PeerServer/TrackerLogin.h"
#include "Punch/PunchHelper.h"
#include "Punch/Throttle.h"
#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Socket.h"

namespace vexp2p {

// The client of the VOD tracker (a GetInstance singleton): stays logged in, asks who holds a resource and says which
// ones we hold. Every operation may be called from any thread and takes leaf locks only, unless it says otherwise.
class PeerServer : public PunchRelay {
public:
    PeerServer() : PeerServer(TrackerKind::Vod) {}
    ~PeerServer();

    // Both take the timer lock, and work whether or not the timer thread runs. The login follows at the next tick that
    // the back-off allows; a client that is logged in stays so. After Stop, only Start can make it log in again.
    void Start() { m_login.Start(); }
    void Stop() { m_login.Stop(); }

    // Our NAT type has become known, and the tracker is to hear of it.
    void OnStunOK() { m_login.OnStunOK(); }

    // Our user number, which is also our peer id; 0 until the first login ever.
    int64_t GetUin() const { return m_link.GetUin(); }
    bool IsLoggedIn() const { return m_login.IsLoggedIn(); }
    publiclib::Endpoint GetServer() const { return m_link.GetServer(); }
    publiclib::Endpoint GetPunchServer() const { return m_login.GetPunchServer(); }

    // See PunchHelper::SendRelayMsg; takes the UDP service lock. Answers 0 or a PunchError.
    int RelayPunchReq(int channelId, int64_t peerUin, publiclib::Endpoint punchServer) override;

    // The reply goes to the last listener that asked for `fileId`, or to the host's callback when there is none.
    // With a listener it takes the listener lock.
    TrackerError QuerySeed(const std::string& fileId, int count, PeerServerListener* listener);

    // Takes the listener lock: no call to `listener` runs or follows once this has returned.
    void StopQuerySeed(const PeerServerListener* listener) { m_seeds.RemoveListener(listener); }

    // The seeds of a reply that a listener was given, without our own entry. Nothing when the query was refused.
    static std::optional<std::vector<tagSeedInfo>> ParseQuerySeedRsp(int64_t ownUin, std::string_view body);

    // None when the report went out whole, or when both lists are empty. A report too large for one datagram that
    // crosses a path of 1,500 bytes goes in several, each a report of its own. With `ticket`, a report that went out
    // whole gets one there, under which TakeReportOutcome tells whether the tracker took it; else it gets 0. Takes the
    // report lock.
    TrackerError ReportFileID(const std::vector<std::string>& added, const std::vector<std::string>& removed, bool full,
                              ReportTicket* ticket = nullptr);

    // What became of the report with that ticket: Awaited, then once its outcome. Takes the report lock.
    ReportOutcome TakeReportOutcome(ReportTicket ticket);

protected:
    explicit PeerServer(TrackerKind kind);

private:
    // UDP thread. The others answer false for a datagram or a body that does not decode. A reply counts only when it
    // answers a request (TrackerLink::IsAnswer, or the report ledger for reports); others are dropped, with a line now
    // and then.
    void OnRecvFrom(std::string_view datagram, publiclib::Endpoint from);
    bool ParseProtocol(std::string_view datagram, publiclib::Endpoint from);
    bool OnReportRsp(std::string_view body, publiclib::Endpoint from);
    bool OnQuerySeedRsp(std::string_view body, publiclib::Endpoint from);

    // Whether a line about a datagram that we cannot use may be logged now; says how many were held back.
    bool MayLog();
    // A reply that no request waits for, from `from`.
    void LogUnasked(const char* reply, const char* request, publiclib::Endpoint from, int result);

    SeedRouter m_seeds;
    TrackerLink m_link;
    TrackerLogin m_login;
    // After the timer lock, the UDP service lock and the listener lock, before leaves; held while a report goes out, so
    // that no reply that came before its datagram counts for it.
    publiclib::Mutex m_reportLock;
    ReportLedger m_reports GUARDED_BY(m_reportLock);
    publiclib::LeafMutex m_strayLinesMutex;
    Throttle m_strayLines GUARDED_BY(m_strayLinesMutex);  // about datagrams that we cannot use
};

// The client of the live tracker, which takes every command at one address. It keeps no identity between runs.
class PeerServerForLive : public PeerServer {
public:
    PeerServerForLive() : PeerServer(TrackerKind::Live) {}
};

}  // namespace vexp2p
