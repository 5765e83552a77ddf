#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>

#include <climits>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerServer/PeerServer.h"
#include "Utils/DNS.h"
#include "ZKR/TorrentReply.h"
#include "ZKR/ZKRGetter.h"
#include "protocol/TorrentProtocol.h"
#include "publiclib/Tick.h"
#include "tests/support/Support.h"

namespace vexp2p {
namespace {

using namespace support;
using namespace zkr_read_write;
using publiclib::Descriptor;
using publiclib::GetInstance;
using testing::ElementsAre;
using testing::FieldsAre;

constexpr const char* kKey = "abc.hls.v2";

std::string Digest(char fill) {
    return std::string(kDigestSize, fill);
}

MD5::Digest Filled(char fill) {
    MD5::Digest digest;
    digest.fill(fill);
    return digest;
}

HlsGetTorrentResp GoodReply() {
    return {.m_resource_id = "hls.abc",
            .fileIds = {"f1", "f2"},
            .segmentCounts = {10, 2},
            .torrent = {"f2",
                        {132072, 5},
                        {{11, 3, 65536, 1000, Digest('s'), {Digest('a'), Digest('b'), Digest('c')}},
                         {12, 1, 65536, 5, Digest('t'), {Digest('d')}}}}};
}

TEST(TorrentReply, BecomesOneTorrentForEachSegment) {
    const TorrentReply reply = ReadTorrentReply(kKey, {.body = vorl::Encode(GoodReply())});
    EXPECT_EQ(reply.error, ZKRError::None);
    EXPECT_THAT(reply.files, ElementsAre(FieldsAre("f1", 10), FieldsAre("f2", 2)));
    const std::vector<_TSTORRENT> expected{
        {"f2", 10, 132072, Filled('s'), {{Filled('a'), 65536}, {Filled('b'), 65536}, {Filled('c'), 1000}}},
        {"f2", 11, 5, Filled('t'), {{Filled('d'), 5}}}};
    EXPECT_EQ(reply.torrents, expected);
    EXPECT_EQ(ZKRGetter::P2PKey2ZKRKey("plain"), "hls.plain");
}

TEST(TorrentReply, SaysWhyItIsOfNoUse) {
    EXPECT_EQ(ReadTorrentReply(kKey, {.error = ZKRError::RecvFailed}).error, ZKRError::RecvFailed);
    EXPECT_EQ(ReadTorrentReply(kKey, {}).error, ZKRError::DecodeFailed);
    HlsGetTorrentResp rsp = GoodReply();
    EXPECT_EQ(ReadTorrentReply("other", {.body = vorl::Encode(rsp)}).error, ZKRError::WrongResource);

    rsp.segmentCounts.pop_back();
    EXPECT_THAT(ReadTorrentReply(kKey, {.body = vorl::Encode(rsp)}),
                FieldsAre(ZKRError::CheckFailed, 0, testing::IsEmpty(), testing::IsEmpty()));
    rsp.m_errcode = -7;
    EXPECT_THAT(ReadTorrentReply(kKey, {.body = vorl::Encode(rsp)}),
                FieldsAre(ZKRError::Refused, -7, testing::IsEmpty(), testing::IsEmpty()));
}

// The good reply has segments 11 and 12, which are positions 10 and 11; an entry past the list is not even checked.
TEST(TorrentReply, EntriesForSegmentsPastTheListAreDroppedUnread) {
    HlsGetTorrentResp rsp = GoodReply();
    rsp.torrent.segmentSizes.push_back(5);
    rsp.torrent.segments.push_back({13, 2, 3, 2, Digest('x'), {Digest('y')}});
    const std::tuple<int, ZKRError, std::vector<int>> cases[] = {
        {13, ZKRError::CheckFailed, {}}, {12, ZKRError::None, {10, 11}}, {11, ZKRError::None, {10}},
        {10, ZKRError::NotCovered, {}},  {0, ZKRError::NotCovered, {}},
    };
    for (const auto& [listed, error, positions] : cases) {
        const TorrentReply reply = ReadTorrentReply(kKey, {.body = vorl::Encode(rsp)}, listed);
        EXPECT_EQ(reply.error, error) << listed;
        std::vector<int> got;
        for (const _TSTORRENT& torrent : reply.torrents) {
            got.push_back(torrent.index);
        }
        EXPECT_EQ(got, positions) << listed;
        EXPECT_THAT(reply.files, testing::SizeIs(2)) << "the file list is of the whole resource";
    }
}

TEST(TorrentReply, OneUnsoundSegmentSpoilsAll) {
    const std::string d = Digest('d');
    const std::pair<const char*, HlsTsInfo> segments[] = {
        {"count is not that of the digests", {12, 2, 3, 2, d, {d}}},
        {"blocks do not add up", {12, 1, 65536, 4, d, {d}}},
        {"sum is right only modulo 2^32", {12, 3, INT_MAX, 7, d, {d, d, d}}},
        {"no blocks", {12, 0, 1, 6, d, {}}},
        {"empty blocks", {12, 2, 0, 5, d, {d, d}}},
        {"negative last block", {12, 2, 6, -1, d, {d, d}}},
        {"short segment digest", {12, 1, 5, 5, "short", {d}}},
        {"long block digest", {12, 1, 5, 5, d, {d + "x"}}},
    };
    const auto expectRefused = [](const HlsGetTorrentResp& rsp) {
        EXPECT_THAT(ReadTorrentReply(kKey, {.body = vorl::Encode(rsp)}),
                    FieldsAre(ZKRError::CheckFailed, 0, testing::SizeIs(2), testing::IsEmpty()));
    };
    for (const auto& [name, segment] : segments) {
        SCOPED_TRACE(name);
        HlsGetTorrentResp rsp = GoodReply();
        rsp.torrent.segments[1] = segment;
        expectRefused(rsp);
    }
    HlsGetTorrentResp rsp = GoodReply();
    rsp.torrent.segmentSizes.pop_back();
    expectRefused(rsp);
    rsp = GoodReply();
    rsp.torrent.fileId.resize(100000, 'x');
    expectRefused(rsp);
}

// The test plays the torrent server.
class TorrentGetter : public testing::Test, private ZKRListener {
protected:
    static constexpr int kWaitMs = 30000;

    TorrentGetter() {
        EXPECT_TRUE(publiclib::Bind(m_listener, {kLoopback, 0}));
        EXPECT_EQ(listen(m_listener.Get(), 8), 0);
        GlobalConfig::ZKRServerHost = "127.0.0.1";
        GlobalConfig::ZKRServerPort = publiclib::GetLocalEndpoint(m_listener).port;
        GetInstance<publiclib::TcpLayer>()->Start();
    }

    ~TorrentGetter() override { GetInstance<publiclib::TcpLayer>()->Join(); }

    // Makes the getter ask, accepts its connection and reads the request.
    videocomm::VideoCommHeader Ask() {
        EXPECT_EQ(m_getter.GetResourceZkr(kKey, 2, 11).error, ZKRError::None);
        publiclib::WaitFor(m_listener, POLLIN, kWaitMs);
        m_connection = Descriptor(accept(m_listener.Get(), nullptr, nullptr));
        SetResetOnClose(false);
        publiclib::WaitFor(m_connection, POLLIN, kWaitMs);
        std::string request(4096, '\0');
        request.resize(std::max<ssize_t>(recv(m_connection.Get(), request.data(), request.size(), MSG_DONTWAIT), 0));
        return videocomm::ParseFrame(request).value();
    }

    void SetResetOnClose(bool reset) {
        const linger option{reset ? 1 : 0, 0};
        setsockopt(m_connection.Get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }

    void Send(std::string_view bytes) { send(m_connection.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    ZKRResult TakeResult() {
        EXPECT_TRUE(WaitUntil([&] { return m_results.size() > 0; }));
        EXPECT_FALSE(m_getter.IsWorking());
        return m_results.pop_front().value();
    }

    static std::string Frame(const HlsGetTorrentResp& rsp, videocomm::Command command = videocomm::Command::Torrent) {
        return videocomm::BuildFrame({.command = command}, rsp).value();
    }

    Descriptor m_listener = publiclib::OpenTcpSocket();
    Descriptor m_connection;
    publiclib::squeue<ZKRResult> m_results;
    ZKRGetter m_getter{this};

private:
    void OnZkrCallback(ZKRResult result) override { m_results.push_back(std::move(result)); }
};

TEST_F(TorrentGetter, AsksOnceAndReadsAReplyOfAnyLength) {
    const TempDir cacheDir;
    WriteFile(cacheDir / "ps.dat", FromHex("2A 00 00 00 00 00 00 00 01 00 00 00 6B"));
    GlobalInfo::CacheDir = cacheDir.Path();
    GetInstance<PeerServer>()->Start();

    for (const size_t fileIds : {2, 90000}) {
        // Made first: that is slow, and the getter waits only so long once it has asked.
        HlsGetTorrentResp rsp = GoodReply();
        rsp.fileIds.resize(fileIds, "twenty bytes of id..");
        const std::string frame = Frame(rsp);

        const auto request = Ask();
        EXPECT_EQ(request.basic.command, videocomm::Command::Torrent);
        EXPECT_EQ(request.basic.uin, 42);
        EXPECT_TRUE(request.tokens.empty());
        EXPECT_THAT(vorl::DecodeOrThrow<HlsGetTorrentReq>(request.body), FieldsAre("hls.abc", 2, 11));

        Send(frame.substr(0, 3));
        EXPECT_EQ(m_getter.GetResourceZkr("another", 1, 1).error, ZKRError::None);
        EXPECT_EQ(publiclib::WaitFor(m_listener, POLLIN, 0), 0) << "no second connection";
        Send(frame.substr(3));
        m_connection.Close();

        const ZKRResult result = TakeResult();
        EXPECT_EQ(result.error, ZKRError::None);
        EXPECT_TRUE(result.body == vorl::Encode(rsp));
        EXPECT_EQ(result.server, publiclib::GetLocalEndpoint(m_listener));
    }
}

TEST_F(TorrentGetter, EveryBadAnswerEndsTheRequestOnce) {
    const std::string good = Frame(GoodReply());
    const auto waitOutSilence = [&] {
        EXPECT_TRUE(WaitUntil([&] {
            publiclib::Tick::Advance(3000);
            return m_results.size() > 0;
        }));
    };
    const auto reset = [&] {
        SetResetOnClose(true);
        m_connection.Close();
    };
    const struct {
        std::string bytes;
        std::function<void()> then;
        ZKRError error;
    } cases[] = {
        {"HTTP/1.1 400 Bad Request\r\n", [] {}, ZKRError::DecodeFailed},
        {FromHex("26 00 20 00 01"), [] {}, ZKRError::DecodeFailed},  // longer than any frame may be
        {good.substr(0, good.size() - 1) + "x", [] {}, ZKRError::DecodeFailed},
        {Frame(GoodReply(), videocomm::Command::TrackerLogin), [] {}, ZKRError::WrongCommand},
        {good.substr(0, 40), [&] { m_connection.Close(); }, ZKRError::ClosedByServer},
        {"", reset, ZKRError::SocketError},
        {good.substr(0, 40), waitOutSilence, ZKRError::RecvFailed},
        {good, [] {}, ZKRError::None},
    };
    for (const auto& test : cases) {
        Ask();
        Send(test.bytes);
        test.then();
        const ZKRResult result = TakeResult();
        EXPECT_EQ(result.error, test.error);
        EXPECT_EQ(result.body.empty(), test.error != ZKRError::None);
    }
}

TEST_F(TorrentGetter, AClosedRequestIsNeverHeardOfAgain) {
    const std::string good = Frame(GoodReply());
    Ask();
    Send(good.substr(0, 40));
    m_getter.Close();
    Send(good.substr(40));

    Ask();
    Send(Frame({.m_errcode = 5}));
    EXPECT_EQ(ReadTorrentReply(kKey, TakeResult()).serverError, 5);
}

TEST_F(TorrentGetter, FailsWithoutAKeyAnAddressOrAServer) {
    const RefusingPort dead;
    EXPECT_EQ(m_getter.GetResourceZkr("", 0, 1).error, ZKRError::EmptyKey);

    GetInstance<Dns>()->SetHttpDnsServer(dead.Address());
    GlobalConfig::ZKRServerHost = "torrents.invalid";
    EXPECT_EQ(m_getter.GetResourceZkr(kKey, 0, 1).error, ZKRError::DnsFailed);
    EXPECT_FALSE(m_getter.IsWorking());

    GlobalConfig::ZKRServerHost = "127.0.0.1";
    GlobalConfig::ZKRServerPort = dead.Address().port;
    EXPECT_EQ(m_getter.GetResourceZkr(kKey, 0, 1).error, ZKRError::None);
    EXPECT_EQ(TakeResult().error, ZKRError::SendFailed);
}

}  // namespace
}  // namespace vexp2p
