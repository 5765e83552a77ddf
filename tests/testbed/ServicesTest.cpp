/*
 * Exercises four testbed services from the outside: the tracker and the punch server by datagrams,
 * the torrent server over a stream socket, and the live tagger through files on disk. The tracker
 * tests talk through TrackerClient, which keeps the token of its latest login and sends it with
 * its requests. The client waits for the reply to a request before it returns, so the statements
 * of those tests reach the tracker in the order written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "Cache/Crc16.h"
#include "Cache/M3U8.h"
#include "Utils/MD5.h"
#include "publiclib/SimpleSocket.h"
#include "testbed/LiveTagger.h"
#include "testbed/PunchServer.h"
#include "testbed/TorrentServer.h"
#include "testbed/Tracker.h"
#include "tests/support/Support.h"

namespace {

using namespace testbed;
using publiclib::Endpoint;
using support::RandomBytes;
using testing::ElementsAre;
using testing::IsEmpty;

class TrackerClient {
public:
    // Copies the ports and keeps no reference to the tracker, so the client can go on after a new
    // tracker has taken over the same ports.
    explicit TrackerClient(const Tracker& tracker) : m_ports(tracker.BoundOptions().ports) {}

    p2p_server::LoginResponse Login() {
        const auto reply = Ask<p2p_server::LoginResponse>(m_ports.login, p2p_server::LoginRequest{});
        // Later requests carry this token. The login itself goes out with the one held before,
        // which is a default one the first time.
        m_token = {reply.key, reply.uin};
        return reply;
    }

    p2p_server::Result HeartBeat(uint8_t natType = 0, Endpoint punch = {}) {
        const p2p_server::HeartBeatRequest request{.natType = natType, .punch = punch};
        return Ask<p2p_server::HeartBeatResponse>(m_ports.heartbeat, request).result;
    }

    p2p_server::Result Report(const p2p_server::ReportResourceRequest& request) {
        return Ask<p2p_server::ReportResourceResponse>(m_ports.report, request).result;
    }

    p2p_server::QrySeedResponse Query(const std::string& fileId, int count = 30) {
        const p2p_server::QrySeedRequest request{.fileId = fileId, .count = count};
        return Ask<p2p_server::QrySeedResponse>(m_ports.querySeed, request);
    }

    // The reply is awaited though its body is dropped: left in the socket, it would be taken for
    // the answer to the next request.
    void Logout() { Exchange(m_ports.logout, p2p_server::LogoutRequest{}); }

    Endpoint Address() const { return m_socket.Address(); }

private:
    std::string Exchange(uint16_t port, const auto& request) {
        m_socket.Send(videocomm::BuildFrame({.command = request.kCommand}, request, {m_token}).value(),
                      {kLoopback, port});
        const auto reply = m_socket.Receive().value();
        EXPECT_EQ(reply.from.port, port);
        return videocomm::ParseFrame(reply.bytes).value().body;
    }

    template <class Reply>
    Reply Ask(uint16_t port, const auto& request) {
        return vorl::DecodeOrThrow<Reply>(Exchange(port, request));
    }

    support::UdpPeer m_socket;
    Tracker::Ports m_ports;
    videocomm::HLoginToken m_token;
};

TEST(Tracker, NamesTheOtherHoldersOfAFileAsTheyLastDescribedThemselves) {
    const Tracker tracker;
    TrackerClient asker(tracker), older(tracker), newer(tracker);
    for (TrackerClient* client : {&asker, &older, &newer}) {
        EXPECT_EQ(client->Login().outer, client->Address());
        client->Report({.added = {{"a"}, {"b"}}});
    }
    newer.HeartBeat(3, {0x01020304, 8000});
    // A new login must not wipe what the heartbeat told, as the checks below still expect type 3
    // and the punch address.
    newer.Login();

    // With room for one seed, newer has to come ahead of older. The asker holds the file too but
    // is not listed, as the empty answer further down shows.
    const auto seeds = asker.Query("a", 1).list.seeds;
    ASSERT_EQ(seeds.size(), 1U);
    EXPECT_EQ(seeds[0].outer, newer.Address());
    EXPECT_EQ(seeds[0].natType, 3);
    EXPECT_EQ(seeds[0].punch, (Endpoint{0x01020304, 8000}));
    EXPECT_EQ(asker.Query("a").list.seeds.at(1).natType, 5);

    newer.Report({.removed = {"a"}});
    older.Logout();
    EXPECT_THAT(asker.Query("a").list.seeds, IsEmpty());
    // The two are asker and newer: newer gave up only "a", while older's logout ended its hold on
    // both files.
    EXPECT_EQ(tracker.CountHolders("b"), 2);
}

TEST(Tracker, AfterARestartItAsksForALoginAndGivesTheSameUserNumber) {
    for (const Tracker::Kind kind : {Tracker::Kind::Vod, Tracker::Kind::Live}) {
        std::optional<Tracker> tracker(std::in_place, kind);
        TrackerClient client(*tracker);
        const int64_t uin = client.Login().uin;

        // emplace destroys the old tracker before it builds the new one, so the ports are free to
        // be bound again. The client still holds the token of the old one.
        tracker.emplace(tracker->BoundOptions());
        EXPECT_EQ(client.HeartBeat(), p2p_server::Result::SessionInvalid);
        EXPECT_EQ(client.Report({.added = {{"a"}}}), p2p_server::Result::SessionInvalid);
        EXPECT_EQ(client.Query("a").result, p2p_server::Result::SessionInvalid);
        EXPECT_EQ(client.Login().uin, uin);
        EXPECT_EQ(client.HeartBeat(), p2p_server::Result::Ok);
    }
}

TEST(PunchServer, RelaysRequestsThatShareAnIdAndAnswersEachRequester) {
    using namespace vexp2p::PunchProtocol;
    const PunchServer server;
    const support::UdpPeer target;
    const std::array<support::UdpPeer, 2> requesters;
    const auto send = [&](const support::UdpPeer& from, const auto& record) {
        from.Send(vorl::Encode(record), server.Address());
    };

    // The server does not know user 7 yet, so it asks for a login. The login that follows makes 7
    // a target that the requests can name.
    send(target, HeartBeatReq{{.command = Command::HeartBeatReq}, 7});
    EXPECT_EQ(vorl::DecodeOrThrow<HeartBeatRsp>(target.Receive().value().bytes).result, Result::LoginAgain);
    send(target, LoginReq{{.command = Command::LoginReq}, 7});
    EXPECT_EQ(vorl::DecodeOrThrow<LoginRsp>(target.Receive().value().bytes).port, target.Address().port);

    for (const support::UdpPeer& requester : requesters) {
        const int port = requester.Address().port;
        send(requester,
             RelayDataReq{
                 .head = {.command = Command::RelayReq}, .requestId = 1, .targetUin = 7, .requesterPort = port});
        // Taking in each forwarded request here ensures that both are pending before the target
        // answers. They share id 1, so its single answer has to reach both requesters.
        const auto forwarded = vorl::DecodeOrThrow<RelayDataReq>(target.Receive().value().bytes);
        EXPECT_EQ(forwarded.head.command, Command::ForwardedRelayReq);
        EXPECT_EQ(forwarded.requesterPort, port);
    }
    send(target, RelayDataRsp{{.command = Command::ForwardedRelayRsp}, 1});
    for (const support::UdpPeer& requester : requesters) {
        EXPECT_EQ(PeekHead(requester.Receive().value().bytes).value().command, Command::RelayRsp);
    }
}

zkr_read_write::HlsGetTorrentResp FetchTorrent(const TorrentServer& server, const std::string& key, int segment) {
    const zkr_read_write::HlsGetTorrentReq request{key, 0, segment};
    publiclib::SimpleSocket socket;
    EXPECT_TRUE(socket.Create(publiclib::SimpleSocket::Type::Stream) && socket.Connect(server.Address(), 30000));
    socket.Send(videocomm::BuildFrame({.command = request.kCommand}, request).value());

    videocomm::FrameReader reader;
    CVideoPacket packet;
    std::array<char, 4096> buffer;
    // Next is tried before each read, so the loop ends once a whole frame is in, and a longer
    // reply takes several turns. It also ends when the wait runs out or the connection closes.
    for (int size = 0; !reader.Next(packet) && socket.IsReadable(30000) && (size = socket.Recv(buffer)) > 0;) {
        reader.Append({buffer.data(), static_cast<size_t>(size)});
    }
    return vorl::DecodeOrThrow<zkr_read_write::HlsGetTorrentResp>(packet.header.body);
}

TEST(TorrentServer, AnswersWithTheFileThatHoldsTheSegment) {
    const support::TempDir dir;
    const std::string last = RandomBytes(70000);
    support::WriteFile(dir / "a.ts", "first");
    support::WriteFile(dir / "b.ts", last);
    // With two segments to a file, segments 1 and 2 form the first file and 3 the second, hence
    // the counts 2 and 1. The query after b.ts is not part of the name on disk.
    support::WriteFile(dir / "v.m3u8", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts?x=1\n");
    TorrentServer server;
    const auto fileIds = server.AddPlaylist("v.hd.hls", dir / "v.m3u8", {.segmentsPerFile = 2});

    const auto reply = FetchTorrent(server, "hls.v.hd", 3);
    EXPECT_EQ(reply.m_errcode, 0);
    EXPECT_EQ(reply.fileIds, fileIds);
    EXPECT_THAT(reply.segmentCounts, ElementsAre(2, 1));
    EXPECT_EQ(reply.torrent.fileId, fileIds.at(1));
    EXPECT_THAT(reply.torrent.segmentSizes, ElementsAre(70000));
    const auto& segment = reply.torrent.segments.at(0);
    EXPECT_EQ(segment.segmentNumber, 3);
    EXPECT_EQ(segment.blockSize, 32768);
    // 70000 bytes in blocks of 32768 make three, of which the last starts at 65536 and holds 4464.
    const MD5::Digest digest = MD5::_MD5Hash(last.substr(65536));
    EXPECT_EQ(segment.blockDigests.at(2), std::string(digest.begin(), digest.end()));

    EXPECT_THAT(FetchTorrent(server, "hls.v.hd", 2).torrent.segmentSizes, ElementsAre(5, 5));
    EXPECT_EQ(FetchTorrent(server, "hls.v.hd", 4).m_errcode, TorrentServer::kNotFound);
    EXPECT_EQ(FetchTorrent(server, "hls.other", 1).m_errcode, TorrentServer::kNotFound);
}

TEST(LiveTagger, FollowsAPlaylistWithTagsThatTheEngineReads) {
    const support::TempDir dir;
    const auto entries = [&] { return vexp2p::M3U8::ParseM3U8(support::ReadFile(dir / "tagged.m3u8")).lsExtInf; };
    const std::string second = RandomBytes(2500);
    support::WriteFile(dir / "1.ts", "123456789");
    support::WriteFile(dir / "2.ts", second);
    support::WriteFile(dir / "live.m3u8", "#EXTM3U\r\n#EXTINF:1,\r\n1.ts\r\n");
    const LiveTagger tagger(dir / "live.m3u8", dir / "tagged.m3u8", 1024);
    // A literal and not a call to crc16_ccitt, so it pins the checksum itself. Nothing waits here,
    // so the constructor must have written the tagged playlist before it returns.
    EXPECT_EQ(entries().at(0).checkCode, 0x31C3U);

    // The file is gone before the next playlist names it, so the size 9 below can only come from
    // what the tagger kept.
    std::filesystem::remove(dir / "1.ts");
    support::WriteFile(dir / "next",
                       "#EXTINF:1,\n1.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\n2.ts\n#EXTINF:1,\nmissing.ts\n");
    // The rename swaps in the finished playlist in one step, where writing it in place could let
    // the tagger read half of it.
    std::filesystem::rename(dir / "next", dir / "live.m3u8");
    ASSERT_TRUE(support::WaitUntil([&] { return entries().size() == 3; }));

    const auto list = entries();
    EXPECT_EQ(list[0].size, 9);
    EXPECT_TRUE(list[1].discontinuity);
    EXPECT_EQ(list[1].size, 2500);
    // 2500 bytes in blocks of 1024 leave 452 for the third, which starts at 2048.
    EXPECT_EQ(list[1].blocks.at(2).size, 452);
    EXPECT_EQ(list[1].blocks.at(2).checkCode, vexp2p::crc16_ccitt(second.substr(2048)));
    EXPECT_EQ(list[2].size, 0);
}

}  // namespace
