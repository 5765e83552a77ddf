#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "protocol/TrackerProtocol.h"
#include "testbed/DatagramServer.h"

namespace testbed {

// The tracker: logs engines in, learns from their heartbeats how they can be reached and from their reports what they
// hold, and names them to each other as seeds. Any thread may call it.
//
// An engine's user number follows from its GUID and its public address alone. So it survives a restart of the tracker,
// and the VOD and the live tracker give the same one.
class Tracker {
public:
    enum class Kind { Vod, Live };

    // 0 is the system's choice. A live tracker has only the first.
    struct Ports {
        uint16_t login = 0;
        uint16_t heartbeat = 0;
        uint16_t report = 0;
        uint16_t querySeed = 0;
        uint16_t logout = 0;
    };

    struct Options {
        Kind kind = Kind::Vod;
        uint32_t ip = kLoopback;
        Ports ports{};
        p2p_server::StP2PCnf settings{};  // given to each engine at its login
        int reportsToLose = 0;            // the first resource reports are neither taken nor answered, as if lost
        std::chrono::milliseconds replyDelay{};  // before each reply, as of a tracker far away
    };

    // A logged-in engine.
    struct Session {
        p2p_server::SeedInfo seed{};  // its NAT type is unknown, and its punch server 0, until it sends a heartbeat
        std::string guid{};
        std::set<std::string> fileIds{};
        int heartbeats = 0;
        uint64_t lastHeard = 0;  // orders the sessions; not a time
    };

    explicit Tracker(Kind kind = Kind::Vod) : Tracker(Options{.kind = kind}) {}
    explicit Tracker(const Options& options);

    std::string Settings() const;

    // The options with the ports filled in: a tracker made from them takes this one's place, and knows no session.
    Options BoundOptions() const;

    std::vector<Session> Sessions() const;
    int CountHolders(const std::string& fileId) const;

    // Requests that came in a sound frame, refused ones too.
    int CountRequests(videocomm::Command command) const;

private:
    std::vector<DatagramServer::Outgoing> OnDatagram(std::string_view datagram, publiclib::Endpoint from);

    // The reply's body; nothing for a request that cannot be read.
    std::optional<std::string> Answer(const videocomm::VideoCommHeader& request, publiclib::Endpoint from);

    // Null when the request's token is not that of a session.
    Session* FindSession(const videocomm::VideoCommHeader& request);

    p2p_server::LoginResponse Login(const p2p_server::LoginRequest& request, publiclib::Endpoint from);
    p2p_server::QrySeedResponse Query(const p2p_server::QrySeedRequest& request, const Session* asker) const;

    const Options m_options;

    mutable std::mutex m_mutex;  // guards the four members below
    std::map<int64_t, Session> m_sessions;
    std::map<videocomm::Command, int> m_requests;
    uint64_t m_heard = 0;
    int m_lostReports = 0;

    DatagramServer m_server;
};

}  // namespace testbed
