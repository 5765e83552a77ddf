// A scheduler whose tracker and peers the test plays by hand.
#pragma once

#include <climits>

#include "PeerServer/PeerServer.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/VideoPacket.h"
#include "tests/PeerManager/PeerBed.h"
#include "tests/Task/Scheduler/SchedulerFixture.h"

namespace vexp2p {

class PeerScheduleFixture : public SchedulerFixture {
protected:
    using Asked = peerbed::Asked;
    using RemotePeer = peerbed::RemotePeer;

    static constexpr int kBlockPieces = 8;
    static constexpr int kBlockSize = kBlockPieces * kPieceSize;
    static constexpr uint32_t kAllBlocks = ~0U;
    static constexpr int kPeerTimeoutMs = 600'000;
    static constexpr int kOwnQueryCount = 0;  // in the test's own seed queries

    PeerScheduleFixture(PeerServer& client, Clip clip) : m_clip(std::move(clip)), m_client(client) {
        using C = GlobalConfig;
        publiclib::GetInstance<PeerDataDispatcher>()->Start([](auto&&...) {});
        GlobalInfo::CacheDir = m_stateDir.Path();
        GlobalInfo::UdpRealIP = support::kLoopback;  // so that no NAT test runs, and every peer is a neighbour
        C::PeerServerHost = "127.0.0.1";
        C::LivePeerServerHost = "127.0.0.1";
        C::PeerServerLoginPort = C::PeerServerHeartbeatPort = C::PeerServerReportPort = C::PeerServerQuerySeedPort =
            C::LivePeerServerPort = m_tracker.Address().port;
        // Only a moved clock lets anything run out.
        C::PeerDefaultRecvTimeout = kPeerTimeoutMs;
        C::PeerServerLoginTimeout = C::PeerServerHeartbeatTimeout = C::PunchTimeout = INT_MAX;
        C::PeerMaxRecvInterval = 100'000;
    }

    ~PeerScheduleFixture() override { Destroy(); }

    // Starts a task, and lets it fetch what it wants from the CDN.
    void Play(TaskType type, const std::string& url) {
        Create({7, type, peerbed::kKey, url});
        Start();
        ASSERT_TRUE(Settle());
    }

    // A client that is logged in already is first told that its session is gone, in answer to a heartbeat and a login
    // interval after its last login: only a waiting request takes a reply, and a refusal costs a login an interval.
    void LogIn() {
        support::RunTicks();
        if (m_client.IsLoggedIn()) {
            publiclib::Tick::Advance(int64_t{GlobalConfig::PeerServerLoginInterval} * publiclib::kMsPerSecond);
            m_client.OnStunOK();
            support::RunEvents();
            TrackerSays(videocomm::Command::TrackerHeartBeat,
                        p2p_server::HeartBeatResponse{p2p_server::Result::SessionInvalid});
        }
        TrackerSays(videocomm::Command::TrackerLogin,
                    p2p_server::LoginResponse{.uin = 1000, .key = "key", .outer = {support::kLoopback, 1}});
        ASSERT_TRUE(m_client.IsLoggedIn());
    }

    // The requests of one kind that have reached the tracker since the last look at any kind. The tracker answers each
    // resource report that it sees with m_reportAnswer, or not at all without one.
    template <class Request>
    std::vector<Request> TrackerHeard() const {
        std::vector<Request> requests;
        for (const std::string& datagram : m_tracker.Drain()) {
            const auto frame = videocomm::ParseFrame(datagram).value();
            if (frame.basic.command == Request::kCommand) {
                requests.push_back(vorl::DecodeOrThrow<Request>(frame.body));
            }
            if (frame.basic.command == videocomm::Command::TrackerReport && m_reportAnswer) {
                TrackerSays(videocomm::Command::TrackerReport, p2p_server::ReportResourceResponse{*m_reportAnswer});
            }
        }
        return requests;
    }

    // Each as "+added -removed", followed by " full" if it is.
    std::vector<std::string> ResourceReports() const {
        std::vector<std::string> texts;
        for (const auto& report : TrackerHeard<p2p_server::ReportResourceRequest>()) {
            std::string text;
            for (const auto& added : report.added) {
                text += " +" + added.fileId;
            }
            for (const std::string& removed : report.removed) {
                text += " -" + removed;
            }
            texts.push_back(text.substr(1) + (report.isFull ? " full" : ""));
        }
        return texts;
    }

    // The scheduler's, without the test's own.
    std::vector<std::string> SeedQueries() const {
        std::vector<std::string> fileIds;
        for (const auto& query : TrackerHeard<p2p_server::QrySeedRequest>()) {
            if (query.count != kOwnQueryCount) {
                fileIds.push_back(query.fileId);
            }
        }
        return fileIds;
    }

    // The tracker's answer to a query. A reply answers one query only, so the test asks too, under no listener.
    void NameSeed(const std::string& fileId, const RemotePeer& peer) const {
        m_client.QuerySeed(fileId, kOwnQueryCount, nullptr);
        p2p_server::QrySeedResponse reply{.fileId = fileId};
        reply.list.seeds.push_back({.outer = peer.Address(), .uin = peer.uin});
        TrackerSays(videocomm::Command::TrackerQuerySeed, reply);
    }

    // Takes one tick. The peer's channel gets a window of `window` pieces, which may be used to its last slot.
    void Connect(const std::string& fileId, RemotePeer& peer, int window) {
        NameSeed(fileId, peer);
        GlobalConfig::PeerMinWindowSize = window;
        Tick();
        GlobalConfig::PeerMinWindowSize = 1;
        peer.channelId = peer.Heard<PeerProtocol::HelloReq>().at(0).head.channelId;
        peer.Say<PeerProtocol::HelloRsp>();
        support::RunEvents();
        ASSERT_GT(Swarm().GetConnectedPeerNum(), 0);
    }

    // One word of blocks for each segment from `first` on.
    static void Holds(const RemotePeer& peer, int first, const std::vector<uint32_t>& blocks) {
        peer.Say(PeerProtocol::BitmapRsp{.firstSequence = first, .firstWords = blocks});
    }

    // The peer answers until it is asked no more.
    void AnswerAll(const RemotePeer& peer) const {
        const peerbed::Clip pieces{m_clip.segments};
        for (auto requests = peer.HeardRequests(); !requests.empty(); requests = peer.HeardRequests()) {
            for (const Asked& asked : requests) {
                peer.SayPieces(pieces, asked);
            }
            support::RunEvents();
        }
    }

    // What the CDN has been asked for of a segment, as "first-last" bytes.
    std::vector<std::string> CdnRanges(int sequence) const {
        std::vector<std::string> ranges;
        for (const testbed::HttpRequest& request : m_server.Requests()) {
            if (Clip::SequenceOf(request) == sequence) {
                ranges.push_back(std::to_string(request.from) + "-" + std::to_string(request.to));
            }
        }
        return ranges;
    }

    const Clip m_clip;
    std::optional<p2p_server::Result> m_reportAnswer = p2p_server::Result::Ok;
    RemotePeer m_alice{2001};
    RemotePeer m_bob{2002};

private:
    void TrackerSays(videocomm::Command command, const auto& body) const {
        peerbed::Udp().OnRecvFrom(videocomm::BuildFrame({.command = command}, body).value(), m_tracker.Address());
        support::RunEvents();
    }

    PeerServer& m_client;
    peerbed::EngineSocket m_socket;
    support::TempDir m_stateDir;
    RemotePeer m_tracker{0};  // for its socket
};

}  // namespace vexp2p
