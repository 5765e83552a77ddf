#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PeerServer/PsInfo.h"
#include "PeerServer/TrackerError.h"
#include "Punch/OpenRequests.h"
#include "protocol/VideoComm.h"
#include "publiclib/Mutex.h"
#include "publiclib/UdpService.h"

namespace vexp2p {

// The VOD tracker has a port for each command; the live tracker takes them all at its login address.
enum class TrackerKind { Vod, Live };

// The way to and from one tracker: where each command goes, who we are in its frames, and whose datagrams come back.
//
// Send and the getters are for any thread; the lock is a leaf and guards the identity and the addresses. The
// operations that change addresses also take the UDP service lock, which guards the sessions.
class TrackerLink final : private publiclib::IUdpSession {
public:
    // Runs on the UDP thread with the service lock held.
    using Receiver = std::function<void(std::string_view datagram, publiclib::Endpoint from)>;

    // What a reply answers: its command, and for a seed query the file.
    using RequestKey = std::pair<videocomm::Command, std::string>;

    // Seed queries of several files, and of one file again, may wait at once.
    static constexpr size_t kMaxOpenQueries = 64;

    TrackerLink(TrackerKind kind, Receiver receiver) : m_kind(kind), m_receiver(std::move(receiver)) {}

    // The tracker that a login begins at, as the settings name it now.
    std::string GetEntryHost() const;
    uint16_t GetEntryPort() const;

    int64_t GetUin() const;
    void SetIdentity(PsInfo identity);

    // Only the VOD client keeps its identity between runs. Reading takes only a leaf lock, so that the caller can read
    // before it takes one; saving runs on a thread of its own, so that the caller does not wait on the storage.
    std::optional<PsInfo> ReadIdentity() const;
    void SaveIdentity() const;

    // Logins and seed queries go to this server from now on.
    void SetServer(publiclib::Endpoint server);
    publiclib::Endpoint GetServer() const;

    // The server has taken our login: heartbeats, reports and the logout go there as well.
    void OnLoggedIn();

    // These servers are sent nothing, but may answer our queries.
    void SetQueryServers(std::vector<publiclib::Endpoint> servers);

    // Forgets every address and every request. The receiver is not called once this has returned.
    void Close();

    // A reply to this request is to come from where the request goes, once. Call it before sending, and Withdraw
    // when the request did not go out. A login or a heartbeat replaces the one before it; seed queries add up.
    void ExpectReply(const RequestKey& request);
    void Withdraw(const RequestKey& request);

    // Whether a reply from `from` answers a request that waits for it; that one then waits no more. A seed query may
    // also be answered by a query server that the tracker named. UDP thread.
    bool IsAnswer(const RequestKey& request, publiclib::Endpoint from);

    // 0:0 while the command has nowhere to go.
    publiclib::Endpoint GetAddress(videocomm::Command command) const;

    // Sends a p2p_server request and logs the outcome under `name`. Answers None, EncodeFailed or `notSent`.
    template <class Request>
    TrackerError Send(const Request& request, const std::string& name, TrackerError notSent) const {
        return SendBody(Request::kCommand, vorl::Encode(request), name, notSent);
    }

    // The size of the frame in which Send would send `request` now; nothing when it cannot be encoded.
    template <class Request>
    std::optional<size_t> MeasureFrame(const Request& request) const {
        const std::optional<std::string> frame = BuildFrame(Request::kCommand, vorl::Encode(request));
        return frame ? std::optional(frame->size()) : std::nullopt;
    }

private:
    void OnRecvFrom(std::string_view data, publiclib::Endpoint from) override { m_receiver(data, from); }
    void OnError(int /*err*/) override {}

    std::optional<std::string> BuildFrame(videocomm::Command command, std::string body) const;
    TrackerError SendBody(videocomm::Command command, std::string body, const std::string& name,
                          TrackerError notSent) const;
    void SetAddress(videocomm::Command command, publiclib::Endpoint address);
    PsInfo GetIdentity() const;
    void UpdateSessions();

    const TrackerKind m_kind;
    const Receiver m_receiver;
    publiclib::UdpService* const m_service = publiclib::GetInstance<publiclib::UdpService>();

    mutable publiclib::LeafMutex m_mutex;
    PsInfo m_identity GUARDED_BY(m_mutex);
    std::map<videocomm::Command, publiclib::Endpoint> m_addresses GUARDED_BY(m_mutex);
    // Logins and heartbeats, one of each; seed queries apart, so that they cannot push a login out.
    OpenRequests<RequestKey> m_open GUARDED_BY(m_mutex){2};
    OpenRequests<RequestKey> m_openQueries GUARDED_BY(m_mutex){kMaxOpenQueries};

    std::vector<publiclib::Endpoint> m_queryServers GUARDED_BY(m_service->GetLock());
    std::set<publiclib::Endpoint> m_sessions GUARDED_BY(m_service->GetLock());
};

}  // namespace vexp2p
