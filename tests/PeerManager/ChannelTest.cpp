// The dispatcher and a download channel. Serving is tested through the swarm, which is the only way to it.
#include <atomic>
#include <climits>
#include <functional>
#include <thread>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerManager/DownloadChannel.h"
#include "Utils/Logger.h"
#include "tests/PeerManager/PeerBed.h"

namespace vexp2p {
namespace {

using namespace peerbed;
using namespace PeerProtocol;
using publiclib::Endpoint;
using publiclib::Tick;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using State = PeerChannel::State;

constexpr int64_t kOwnId = 1000;

class ChannelTest : public testing::Test, public PeerListener, public PunchRelay {
protected:
    ChannelTest() {
        Logger::SetLogFunc(support::CaptureLog);
        StartDispatcher();
        clip.Describe(cache);
        Open(peer.Seed());
    }

    void StartDispatcher() {
        dispatcher.Start([this](const std::string& key, std::string_view data, Endpoint) {
            EXPECT_EQ(key, kKey);
            requests.push_back(PeekHead(data)->command);
        });
    }

    void Open(const tagSeedInfo& seed) {
        channel = std::make_unique<DownloadChannel>(kOwnId, kKey, seed, cache, *this);
        peer.channelId = stranger.channelId = channel->GetID();
        peer.Drain();
    }

    void OnPunchRelayRsp(bool accepted) override { told.emplace_back(accepted ? "relayed" : "not relayed"); }
    void OnPeerConnected(int, bool ok) override { told.emplace_back(ok ? "connected" : "refused"); }
    void OnPeerDataRecv(int, int, int piece) override { told.push_back("piece " + std::to_string(piece)); }
    int RelayPunchReq(int, int64_t, Endpoint) override { return 0; }

    EngineSocket socket;
    PeerDataDispatcher& dispatcher = *publiclib::GetInstance<PeerDataDispatcher>();
    const Clip clip{{support::RandomBytes(20 * kPieceSize + 100, 1), support::RandomBytes(16 * kPieceSize, 2)}};
    VodCacheManager cache{kKey};
    RemotePeer peer{2000};
    RemotePeer stranger{3000};
    std::vector<Command> requests;
    std::vector<std::string> told;
    std::unique_ptr<DownloadChannel> channel;
};

TEST_F(ChannelTest, DispatcherSortsRequestsFromRepliesAndFromTheHostsOwnTraffic) {
    std::vector<std::string> toHost;
    GlobalInfo::UdpRecvCallback.Set(
        [](void* list, const char* data, int len, auto /*ip*/, auto /*port*/) {
            static_cast<std::vector<std::string>*>(list)->emplace_back(data, len);
        },
        &toHost);

    for (const int marker : {1, 2}) {
        for (int command = -1; command <= 40; ++command) {
            ByeReq message{BuildProtocolHeader(Command{command}, channel->GetID() + 1, peer.uin, kKey)};
            message.head.marker = marker;
            dispatcher.OnData(vorl::Encode(message), peer.Address());
        }
    }
    dispatcher.OnData("the host's own", peer.Address());

    EXPECT_THAT(requests, ElementsAre(Command::HelloReq, Command::BitmapReq, Command::DataReq, Command::ByeReq));
    EXPECT_THAT(toHost, ElementsAre("the host's own"));
    EXPECT_EQ(channel->GetState(), State::New);
}

TEST_F(ChannelTest, DispatcherIsHeardAgainAfterTheServiceHasBeenRestarted) {
    Udp().Stop();
    ASSERT_TRUE(Udp().CreateSocket(support::kLoopback, 0));
    StartDispatcher();
    peer.Say<HelloReq>();
    EXPECT_THAT(requests, ElementsAre(Command::HelloReq));
}

TEST_F(ChannelTest, HelloAlsoGoesToTheInnerAddressOfANeighbour) {
    tagSeedInfo seed = peer.Seed();
    seed.inner = stranger.Address();
    Open(seed);
    channel->SendHelloReq();
    EXPECT_THAT(peer.Heard<HelloReq>(), SizeIs(5));
    EXPECT_THAT(stranger.Drain(), IsEmpty());

    GlobalInfo::UdpRealIP = support::kLoopback;
    channel->SendHelloReq();
    EXPECT_THAT(peer.Heard<HelloReq>(), SizeIs(5));
    const auto inner = stranger.Heard<HelloReq>();
    ASSERT_THAT(inner, SizeIs(1));
    EXPECT_EQ(inner[0].head.channelId, channel->GetID());
    EXPECT_EQ(inner[0].head.peerId, kOwnId);
    EXPECT_EQ(inner[0].key, kKey);
}

TEST_F(ChannelTest, ConnectsOnceHoweverManyRepliesCome) {
    channel->Punch(*this);
    dispatcher.OnPunchRelayRsp(channel->GetID(), 1);
    dispatcher.OnPunchRelayRsp(channel->GetID(), 0);
    channel->Punch(*this);
    dispatcher.OnPunchRelayRsp(channel->GetID(), 0);
    Tick::Advance(700);
    for (int copy = 0; copy < 5; ++copy) {
        peer.Say<HelloRsp>();
    }
    dispatcher.OnPunchRelayRsp(channel->GetID(), 0);

    EXPECT_THAT(told, ElementsAre("not relayed", "relayed", "connected"));
    EXPECT_EQ(channel->GetState(), State::Connected);
    EXPECT_GE(channel->GetConnectTime(), 700);
}

TEST_F(ChannelTest, OnlyTheSeedCanMoveFeedOrEndTheChannel) {
    stranger.Say<HelloRsp>();
    stranger.Say(HelloRsp{.requesterId = kOwnId, .result = HelloResult::Refused});
    stranger.Say(clip.Reply(0, 0));
    stranger.Say(DataRsp{.result = DataResult::Busy});
    stranger.Say<ByeRsp>();
    EXPECT_THAT(told, IsEmpty());
    EXPECT_EQ(channel->GetState(), State::New);
    EXPECT_EQ(channel->GetSeed().outer, peer.Address());
    EXPECT_TRUE(channel->CanDownload());

    // The seed's NAT has given it another port.
    stranger.uin = peer.uin;
    stranger.Say<HelloRsp>();
    channel->SendBitmapReq(0, 1);
    EXPECT_THAT(stranger.HeardCommands(), ElementsAre(Command::BitmapReq));
    stranger.Say<ByeRsp>();
    EXPECT_EQ(channel->GetState(), State::Gone);
}

TEST_F(ChannelTest, AnAnonymousRefusalCountsWhenItNamesUs) {
    peer.uin = 0;
    peer.Say(HelloRsp{.requesterId = kOwnId + 1, .result = HelloResult::Refused});
    peer.Say(HelloRsp{.requesterId = kOwnId, .result = HelloResult::Accepted});
    EXPECT_THAT(told, IsEmpty());

    peer.Say(HelloRsp{.requesterId = kOwnId, .result = HelloResult::Refused});
    EXPECT_THAT(told, ElementsAre("refused"));
    EXPECT_EQ(channel->GetState(), State::Gone);
}

TEST_F(ChannelTest, TakesBitmapsInBothForms) {
    peer.Say(BitmapRsp{.firstSequence = 10, .firstWords = {0x5, 0x0}});
    peer.Say(BitmapRsp{.result = BitmapResult::NothingToList});
    peer.Say(BitmapRsp{.key = "other", .firstSequence = 10, .firstWords = {0x2}});
    _BlockBitmapInfo held = channel->GetBitmaps();
    EXPECT_TRUE(held.HasBlockData(10, 0) && held.HasBlockData(10, 2));
    EXPECT_FALSE(held.HasBlockData(10, 1) || held.HasBlockData(11, 0));

    peer.Say(BitmapRsp{.firstSequence = 10, .firstWords = {0x1}, .clips = {{3, 0, {0x0, 0x2}}}});
    held = channel->GetBitmaps();
    EXPECT_TRUE(held.HasBlockData(3, 33));
    EXPECT_FALSE(held.HasBlockData(10, 0));

    peer.Say(BitmapRsp{.firstSequence = INT_MAX, .firstWords = {0x1, 0x1}});
    EXPECT_THAT(channel->GetBitmaps().bitmaps, SizeIs(1));
}

TEST_F(ChannelTest, StoresPiecesAlsoWhenTheirRequestHasTimedOut) {
    channel->SendDataReq(0, 19, 2);
    EXPECT_THAT(peer.HeardRequests(), ElementsAre(Asked{0, 19, 2}));
    EXPECT_FALSE(channel->CanDownload());

    peer.Say(clip.Reply(0, 20));
    EXPECT_EQ(States(cache, 0, 21).substr(18), ".?#");
    EXPECT_EQ(channel->GetRequestBudget(), 2);

    Tick::Advance(5001);
    channel->DeleteTimeoutRequest();
    EXPECT_EQ(States(cache, 0, 21).substr(18), "..#");
    peer.Say(clip.Reply(0, 19));
    EXPECT_EQ(States(cache, 0, 21).substr(18), ".##");
    EXPECT_THAT(told, ElementsAre("piece 20", "piece 19"));
}

TEST_F(ChannelTest, AnUnusableReplyLeavesItsRequestToTheTimeOut) {
    const std::function<void(DataRsp&)> faults[] = {
        [](DataRsp& reply) { reply.result = DataResult::Unreadable; },
        [](DataRsp& reply) { reply.key = "other"; },
        [](DataRsp& reply) { ++reply.fileSize; },
        [](DataRsp& reply) { reply.length = 0; },
        [](DataRsp& reply) { reply.length = -1; },
        [](DataRsp& reply) { reply.length = 1000; },
        [](DataRsp& reply) { reply.data.resize(1000); },
        [](DataRsp& reply) { reply.data.resize(reply.length = 2 * kPieceSize); },
        [](DataRsp& reply) { reply.piece = -1; },
        [](DataRsp& reply) { reply.piece = 1 << 22; },  // offset 0 in 32 bits
        [](DataRsp& reply) { reply.sequence = INT_MIN; },
    };
    channel->SendDataReq(0, 0, 1);
    for (const auto& fault : faults) {
        DataRsp reply = clip.Reply(0, 0);
        fault(reply);
        peer.Say(reply);
        ASSERT_EQ(States(cache, 0, 2), "?.") << "fault " << &fault - faults;
    }
    const ByeRsp headOnly{BuildProtocolHeader(Command::DataRsp, channel->GetID(), peer.uin, kKey)};
    dispatcher.OnData(vorl::Encode(headOnly), peer.Address());
    EXPECT_THAT(told, IsEmpty());
    EXPECT_EQ(support::CountLogLines("ts(0) size is wrong !!! p2p return ts size: 20581, m3u8 ts size: 20580"), 1);
    EXPECT_EQ(support::CountLogLines("wirk decode failed !!!"), 1);

    Tick::Advance(5001);
    channel->DeleteTimeoutRequest();
    EXPECT_EQ(States(cache, 0, 2), "..");
}

TEST_F(ChannelTest, SparesABusyPeerForAWhile) {
    GlobalConfig::PeerFreezingTime = INT_MAX;
    EXPECT_TRUE(channel->CanDownload());
    peer.Say(DataRsp{.result = DataResult::Busy});
    EXPECT_FALSE(channel->CanDownload());

    GlobalConfig::PeerFreezingTime = 5000;
    Tick::Advance(5001);
    EXPECT_TRUE(channel->CanDownload());
}

TEST_F(ChannelTest, DeletionSaysBothByesAndGivesBackWhatIsOwed) {
    channel->SendDataReq(0, 0, 3);
    peer.Say(clip.Reply(0, 1));
    peer.Drain();
    channel.reset();
    EXPECT_THAT(peer.HeardCommands(), ElementsAre(Command::ByeReq, Command::ByeRsp));

    peer.Say(clip.Reply(0, 2));
    EXPECT_EQ(States(cache, 0, 3), ".#.");
}

// For the sanitizers.
TEST_F(ChannelTest, CanBeDeletedWhileRepliesPourIn) {
    std::atomic<int> id = channel->GetID();
    std::atomic<int> sent = 0;
    const std::jthread udp([&](const std::stop_token& stop) {
        RemotePeer sender(peer.uin);
        while (!stop.stop_requested()) {
            sender.channelId = id;
            sender.Say(clip.Reply(0, 0));
            sender.Say(BitmapRsp{.firstWords = {1}});
            ++sent;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 100; ++round) {
        channel = std::make_unique<DownloadChannel>(kOwnId, kKey, peer.Seed(), cache, *this);
        id = channel->GetID();
        channel->SendDataReq(0, 0, 2);
        ASSERT_TRUE(support::WaitUntil([&, before = sent.load()] { return sent > before + 1; }));
    }
    channel.reset();
    EXPECT_EQ(States(cache, 0, 2), "#.");
}

}  // namespace
}  // namespace vexp2p
