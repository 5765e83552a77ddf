/*
 * Drives the fetching side of a swarm step by step: which seeds it calls, which pieces it asks of
 * whom, and what becomes of requests that are answered, time out, are given back or pass to the
 * CDN. A typical test offers seeds through the fake tracker, lets remote peers answer by hand,
 * calls the swarm's scheduling steps itself and then checks what the peers heard or how the cache
 * marks its pieces. In the state strings a dot is a missing piece, a question mark a requested one
 * and a hash a stored one. The last test replaces the hand-driven steps with real threads and a
 * second swarm.
 */
#include <set>

#include "protocol/PunchProtocol.h"
#include "tests/Task/Swarm/SwarmBed.h"

namespace vexp2p {
namespace {

using namespace peerbed;
using PeerProtocol::BitmapReq;
using PeerProtocol::BitmapRsp;
using PeerProtocol::ByeRsp;
using PeerProtocol::HelloReq;
using PeerProtocol::HelloRsp;
using publiclib::Tick;
using support::RunEvents;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

TEST(SeedPool, AsksLessOftenWhileTheTrackerKnowsFewSeeds) {
    SeedPool pool;
    const auto ticksAfterReplyOf = [&pool](size_t seeds) {
        pool.AddReply(std::vector<tagSeedInfo>(seeds));
        // Starts at 1 because the CountDown call that ends the loop is a tick too.
        int ticks = 1;
        while (!pool.CountDown()) {
            ++ticks;
        }
        return ticks;
    };
    GlobalConfig::QuerySeedMaxInterval = 18;
    // The pool lives through all rows, so their order matters. 12 seeds stretch the wait from 5 to
    // 10; the empty reply waits 5 but leaves the growth alone, so 29 seeds give 15; the next step
    // would be 20 and is capped at 18; 30 seeds are enough to start again at 5.
    for (const auto& [seeds, ticks] : {std::pair{0, 5}, {12, 10}, {0, 5}, {29, 15}, {1, 18}, {30, 5}, {12, 10}}) {
        EXPECT_EQ(ticksAfterReplyOf(seeds), ticks) << seeds;
    }
    // Even a negative interval has to end at the first tick instead of counting down for ever.
    GlobalConfig::QuerySeedInterval = -3;
    EXPECT_EQ(ticksAfterReplyOf(30), 1);
}

class FetchingTest : public SwarmTest {
protected:
    // The peer connects and says which blocks of each segment it holds.
    void Connect(RemotePeer& peer, const std::vector<uint32_t>& blocks = {}) {
        // Connects through the same path as a real seed: tracker reply, hello, hello reply,
        // bitmap. Bit n of blocks[s] stands for block n of segment s, so {0b111, 0b11} means three
        // blocks of segment 0 and two of segment 1.
        us.Offer({peer.Seed()});
        swarm.ConnectPeer();
        // The swarm picks the channel number, so it has to be read from the hello before the peer
        // can answer on that channel. Without a hello, at(0) throws and the test ends here.
        peer.channelId = peer.Heard<HelloReq>().at(0).head.channelId;
        peer.Say<HelloRsp>();
        peer.Say(BitmapRsp{.firstWords = blocks});
        RunEvents();
    }

    void Schedule() {
        // The order matters: the first call lists the blocks that still need requests, and the
        // second hands out pieces from that list.
        swarm.UpdateBlockInfo();
        swarm.ChooseBlocksWithPeers();
    }

    // Gives later channels a window of `size` that may be used to its last slot.
    void ConnectWithWindow(RemotePeer& peer, int size, const std::vector<uint32_t>& blocks) {
        // The minimum has to be in place while the channel is set up. The channel keeps its window
        // afterwards, so peers with windows of 4 and 8 can be connected one after the other.
        GlobalConfig::PeerMinWindowSize = size;
        Connect(peer, blocks);
        GlobalConfig::PeerMinWindowSize = 1;
    }

    // Keeps the order of the swarm's own list, which the tests compare as well.
    std::vector<int64_t> ConnectedIds() const {
        std::vector<int64_t> ids;
        for (const PeerSummary& peer : swarm.GetConnectedPeers()) {
            ids.push_back(peer.uin);
        }
        return ids;
    }
};

// Our own NAT is port-restricted here, so the three seeds take three ways: alice is called
// directly, bob through his punch server, and carol, behind a symmetric NAT, not at all.
TEST_F(FetchingTest, ReachesEachSeedTheWayItsNatAllows) {
    GlobalInfo::NatType = eNatType::PortRestrictedCone;
    const RemotePeer punchServer(0);
    std::vector seeds{alice.Seed(), bob.Seed(), carol.Seed()};
    seeds[1].natType = eNatType::PortRestrictedCone;
    seeds[1].punch = punchServer.Address();
    seeds[2].natType = eNatType::Symmetric;
    // An empty reply still counts as a query and a reply, which is why the figures below are 3
    // queries, 3 replies and 2 with seeds.
    us.Offer({});
    us.Offer(seeds);
    swarm.ConnectPeer();

    alice.channelId = alice.Heard<HelloReq>().at(0).head.channelId;
    bob.channelId = bob.Heard<HelloReq>().at(0).head.channelId;
    EXPECT_THAT(carol.Drain(), IsEmpty());
    const auto relays = punchServer.Drain();
    ASSERT_THAT(relays, SizeIs(1));
    const auto relay = vorl::Decode<PunchProtocol::RelayDataReq>(relays[0]).value();
    // The relay request carries the channel number, and the relay's answer is handed back below
    // under that same number.
    EXPECT_EQ(relay.requestId, bob.channelId);
    EXPECT_EQ(relay.targetUin, bob.uin);

    publiclib::GetInstance<PeerDataDispatcher>()->OnPunchRelayRsp(bob.channelId, 0);
    // Puts a known delay between the relayed call and bob's answer, so that the measured punch
    // time has a lower bound.
    Tick::Advance(300);
    bob.Say<HelloRsp>();
    alice.Say(HelloRsp{.result = PeerProtocol::HelloResult::Refused});
    RunEvents();
    EXPECT_THAT(swarm.GetPeerCount(), ElementsAre(1, 0, 0, 1, 1, 0));

    // Known seeds are not tried again until they have left the pool.
    us.Offer(seeds);
    swarm.ConnectPeer();
    EXPECT_THAT(alice.Drain(), IsEmpty());
    // Between them the two deletions take out alice, who refused, and carol, who could not be
    // reached. Only bob stays.
    swarm.DeleteUnpunchedPeer();
    swarm.DeleteByeByePeer();
    EXPECT_THAT(ConnectedIds(), ElementsAre(bob.uin));
    EXPECT_EQ(swarm.GetPeerPoolSize(), 1);

    const tagPunchStat stats = swarm.GetPunchStats();
    EXPECT_EQ(stats.directPunchCount, 1);
    // Alice's refusal still counts as a successful punch, since her answer did get through.
    EXPECT_EQ(stats.directPunchOkCount, 1);
    EXPECT_THAT(stats.natPunchCount, ElementsAre(0, 0, 0, 1, 0, 0));
    EXPECT_THAT(stats.natPunchOkCount, ElementsAre(0, 0, 0, 1, 0, 0));
    EXPECT_GE(stats.natPunchElapse[3], 300);
    EXPECT_THAT((std::array{stats.punchCount, stats.punchRelayCount, stats.punchRejectedCount}), ElementsAre(1, 1, 1));
    const auto [queries, replies, withSeeds] = swarm.GetQrySeedStat();
    EXPECT_THAT((std::array{queries, replies, withSeeds}), ElementsAre(3, 3, 2));
    // Reading either set of statistics resets it, so a second read finds zeros. This is also why
    // one copy was kept in stats above.
    EXPECT_EQ(swarm.GetPunchStats().punchCount + swarm.GetQrySeedStat().qrySeedTimes, 0);

    // Behind our own public address, any NAT type will do.
    GlobalInfo::UdpRealIP = support::kLoopback;
    us.Offer({seeds[2]});
    swarm.ConnectPeer();
    // One hello goes out as five copies, so five datagrams mean a single call.
    EXPECT_THAT(carol.Heard<HelloReq>(), SizeIs(5));
    EXPECT_EQ(swarm.GetPunchStats().directPunchCount, 1);
}

// Whoever answers in the tracker's name may list any number of addresses.
TEST_F(FetchingTest, HoldsAndCallsNoMoreSeedsThanTheSettingsAllow) {
    GlobalConfig::MaxPeerPoolNum = 3;
    GlobalConfig::MaxConnectedPeerNum = 2;
    RemotePeer dave(2004);
    // Five entries, four different peers, room for three: dave, carol and bob get in and alice is
    // dropped. The second dave is already known and does not count as dropped, hence 1 in the log
    // line.
    us.Offer({dave.Seed(), carol.Seed(), bob.Seed(), alice.Seed(), dave.Seed()});
    EXPECT_EQ(swarm.GetPeerPoolSize(), 3);
    EXPECT_EQ(support::CountLogLines("seed pool full (3), 1 seeds of the reply dropped"), 1);

    // Connecting and connected channels together, in peer-id order.
    swarm.ConnectPeer();
    // The second pass must neither call dave nor repeat a hello; carol still hears just five
    // copies.
    swarm.ConnectPeer();
    bob.channelId = bob.Heard<HelloReq>().at(0).head.channelId;
    EXPECT_THAT(carol.Heard<HelloReq>(), SizeIs(5));
    EXPECT_THAT(alice.Drain(), IsEmpty());
    EXPECT_THAT(dave.Drain(), IsEmpty());
    bob.Say<HelloRsp>();
    RunEvents();
    swarm.ConnectPeer();
    EXPECT_THAT(dave.Drain(), IsEmpty());

    // A peer that leaves makes room for the next, and for another seed.
    bob.Say<ByeRsp>();
    swarm.DeleteByeByePeer();
    swarm.ConnectPeer();
    EXPECT_THAT(dave.Heard<HelloReq>(), SizeIs(5));
    // Bob's departure left two seeds in the pool, so alice now fits. She is not called, because
    // carol and dave already use both connections.
    us.Offer({alice.Seed()});
    EXPECT_EQ(swarm.GetPeerPoolSize(), 3);
    swarm.ConnectPeer();
    EXPECT_THAT(alice.Drain(), IsEmpty());
}

TEST_F(FetchingTest, PunchesASilentSeedThreeTimesAndThenForgetsIt) {
    GlobalConfig::PunchTimeout = 100'000;
    us.Offer({alice.Seed()});
    swarm.ConnectPeer();
    // The first round of hellos comes from ConnectPeer, and each of the first three timeouts
    // brings another. The fourth timeout brings the bye instead and removes the seed. The check
    // before the clock moves must add nothing to the five copies.
    for (int attempt = 0; attempt < 4; ++attempt) {
        swarm.CheckPunchingPeer();
        EXPECT_THAT(alice.Heard<HelloReq>(), SizeIs(5));
        Tick::Advance(100'001);
        swarm.CheckPunchingPeer();
    }
    EXPECT_THAT(alice.HeardCommands(), ElementsAre(Command::ByeReq, Command::ByeRsp));
    EXPECT_EQ(swarm.GetPeerPoolSize(), 0);
    EXPECT_EQ(swarm.GetPunchStats().punchCount, 3);
}

TEST_F(FetchingTest, DropsTheSilentPeerFirstAndFromAFullListTheUselessOrTheLast) {
    clip.Describe(us.cache);
    RemotePeer dave(2004);
    for (RemotePeer* peer : {&alice, &bob, &carol, &dave}) {
        Connect(*peer);
    }
    Tick::Advance(31'000);
    // Three peers give a sign of life after the long silence, but only alice and dave send data.
    // Carol says nothing and is the one to go; the second deletion finds nobody else silent.
    alice.Say(clip.Reply(0, 0));
    bob.Say<BitmapRsp>();
    dave.Say(clip.Reply(0, 0));

    swarm.DeleteUselessPeer();
    swarm.DeleteUselessPeer();
    EXPECT_THAT(ConnectedIds(), ElementsAre(alice.uin, bob.uin, dave.uin));
    EXPECT_EQ(support::CountLogLines("delete peer, uin: 2003, ip: 127.0.0.1"), 1);

    // With a limit of 0 the list is full at any length, so each call removes one peer: first bob,
    // who sent no data, then dave as the last in the list, then alice. The final call meets an
    // empty list.
    GlobalConfig::MaxConnectedPeerNum = 0;
    swarm.DeleteUselessPeer();
    EXPECT_THAT(ConnectedIds(), ElementsAre(alice.uin, dave.uin));
    swarm.DeleteUselessPeer();
    EXPECT_THAT(ConnectedIds(), ElementsAre(alice.uin));
    swarm.DeleteUselessPeer();
    swarm.DeleteUselessPeer();
    EXPECT_EQ(swarm.GetPeerPoolSize(), 0);
}

TEST_F(FetchingTest, AsksEachPeerForRunsThatItHoldsBestPeerFirst) {
    clip.Describe(us.cache);
    ConnectWithWindow(alice, 4, {0b111, 0b11});
    ConnectWithWindow(bob, 8, {0b010, 0b10});
    // Pieces 11 and 12 are already on their way from elsewhere, which splits bob's block 1 into
    // the runs 8 to 10 and 13 to 15. Those use 6 of his 8 slots, and the other 2 go to block 1 of
    // segment 1.
    us.cache.SetPieceState(0, 11, 2, PieceState::HttpRequested);
    Schedule();
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 0, 4}));
    EXPECT_THAT(bob.HeardRequests(), ElementsAre(Asked{0, 8, 3}, Asked{0, 13, 3}, Asked{1, 8, 2}));

    // Bob answers and Alice does not, so he is served first from what she owed.
    bob.Say(BitmapRsp{.firstWords = {0b001}});
    bob.SayPieces(clip, {0, 8, 3});
    bob.SayPieces(clip, {0, 13, 3});
    bob.SayPieces(clip, {1, 8, 2});
    // Lets alice's four requests time out, so that pieces 0 to 3 are free to be asked of bob
    // together with 4 to 7.
    Tick::Advance(5001);
    swarm.CheckP2PTimeoutRequest();
    Schedule();
    EXPECT_THAT(bob.HeardRequests(), ElementsAre(Asked{0, 0, 8}));

    const ChannelCounters counters = swarm.GetChannelCounters();
    // Both passes are summed: 4 and 8 from the first, 8 for bob and alice's share from the second.
    // Her share is taken from what she heard, so the test does not fix its size.
    EXPECT_EQ(counters.dataReqCount, 4 + 8 + 8 + alice.HeardRequests().at(0).count);
    EXPECT_EQ(counters.dataRspCount, 8);
    EXPECT_EQ(swarm.GetChannelCounters().dataReqCount, 0);
}

// A window grows past PeerMaxWindowSize, and no peer answers a request for more pieces than that.
TEST_F(FetchingTest, AWindowLargerThanAPeerServesIsFilledWithSeveralRequests) {
    GlobalConfig::PeerMaxWindowSize = 3;
    clip.Describe(us.cache);
    ConnectWithWindow(alice, 8, {0b1});
    Schedule();
    // The 8 free slots are filled as 3 + 3 + 2, each request staying within the maximum of 3.
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 0, 3}, Asked{0, 3, 3}, Asked{0, 6, 2}));
}

TEST_F(FetchingTest, AnArrivingPieceIsFollowedUpWithinItsBlockButNotInAnEmergency) {
    clip.Describe(us.cache);
    Connect(alice, {0b111});
    Schedule();
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 0, 2}));

    // In an emergency the arriving piece is stored, but its freed slot is not refilled.
    us.isEmergency = true;
    alice.SayPieces(clip, {0, 0, 1});
    RunEvents();
    EXPECT_THAT(alice.HeardRequests(), IsEmpty());

    us.isEmergency = false;
    alice.SayPieces(clip, {0, 1, 1});
    RunEvents();
    // The window has room for four pieces by now. The next request is shorter because only pieces
    // 6 and 7 are left in the block.
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 2, 4}));
    alice.SayPieces(clip, {0, 2, 4});
    RunEvents();
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 6, 2}));
    alice.SayPieces(clip, {0, 6, 1});
    RunEvents();
    // Piece 7 is still owed, so block 0 has nothing left to ask for, and a follow-up does not move
    // on to block 1 by itself.
    EXPECT_THAT(alice.HeardRequests(), IsEmpty());

    // A piece of a block that is no longer listed leads to the first one that is.
    swarm.UpdateBlockInfo();
    alice.SayPieces(clip, {0, 7, 1});
    RunEvents();
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 8, 8}));
}

TEST_F(FetchingTest, AWindowMinimumOfZeroStillEndsThePass) {
    GlobalConfig::PeerMinWindowSize = 0;
    clip.Describe(us.cache);
    Connect(alice, {0b111});
    Schedule();
    // A window of zero is treated as room for one piece.
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 0, 1}));
}

TEST_F(FetchingTest, ASegmentWithoutATorrentIsNeitherAskedForNorStored) {
    clip.List(us.cache);
    // The size is known, so the missing torrent is all that holds the segment back.
    us.cache.SetTsSize(0, clip.Size(0));
    Connect(alice, {0b111});
    Schedule();
    EXPECT_THAT(alice.HeardRequests(), IsEmpty());
    alice.SayPieces(clip, {0, 0, 2});
    EXPECT_EQ(States(us.cache, 0, 2), "..");

    // Once the torrent is there, pieces 0 and 1 are asked for as usual; the unrequested copies
    // left no mark.
    us.cache.SetTorrent({clip.Torrent(0)});
    Schedule();
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 0, 2}));
}

TEST_F(FetchingTest, AByeOrAStopGivesBackWhatIsOwed) {
    clip.Describe(us.cache);
    Connect(alice, {0b1});
    Connect(bob, {0b1});
    Schedule();
    // Alice owes pieces 0 and 1, bob 2 and 3.
    EXPECT_EQ(States(us.cache, 0, 5), "????.");

    alice.Say<ByeRsp>();
    swarm.DeleteByeByePeer();
    EXPECT_EQ(States(us.cache, 0, 5), "..??.");

    // The follow-up for this piece finds its channel gone.
    bob.SayPieces(clip, {0, 2, 1});
    swarm.Stop();
    // A tracker reply that arrives after the stop must not fill the pool again. Answering also
    // runs the waiting events, the follow-up among them.
    us.Answer({carol.Seed()});
    EXPECT_EQ(States(us.cache, 0, 5), "..#..");
    EXPECT_EQ(swarm.GetConnectedPeerNum() + swarm.GetPeerPoolSize(), 0);
}

TEST_F(FetchingTest, HandsRequestsOverToTheCdn) {
    clip.Describe(us.cache);
    ConnectWithWindow(alice, 6, {0b001});
    ConnectWithWindow(bob, 10, {0b010, 0b01});
    Schedule();
    // Keeps the two arrivals below from causing new requests, which would change the spans.
    us.isEmergency = true;
    alice.SayPieces(clip, {0, 2, 1});
    bob.SayPieces(clip, {0, 12, 1});

    // A span gives outer bounds and not a solid run: 0 to 11 includes the stored piece 2, and 3 to
    // 15 includes the stored 12 and overlaps the first span. A repeated call finds nothing more to
    // hand over.
    EXPECT_EQ(swarm.RobP2PFrontPieces(0), (PieceSpan{0, 0, 11}));
    EXPECT_EQ(swarm.RobP2PPieces(0), (PieceSpan{0, 3, 15}));
    EXPECT_EQ(swarm.RobP2PPieces(0), std::nullopt);
    EXPECT_EQ(swarm.RobP2PFrontPieces(0), std::nullopt);
    // Bob's window of 10 left two slots after the 8 pieces of his block, and they went to pieces 0
    // and 1 here.
    EXPECT_EQ(swarm.RobP2PPieces(1), (PieceSpan{1, 0, 1}));

    alice.SayPieces(clip, {0, 0, 1});
    // Alice's answer is still stored although piece 0 has been handed over.
    EXPECT_EQ(States(us.cache, 0, 7), "#?#???.");
}

TEST_F(FetchingTest, RarestBlocksGoFirstAndThoseOfNobodyToTheCdn) {
    clip.Describe(us.cache);
    clip.Store(us.cache, 1);
    ConnectWithWindow(alice, 16, {0b011});
    ConnectWithWindow(bob, 1, {0b001, 0, 0b10});
    swarm.ExchangeBitmap(us.cache.GetFigures());
    const BitmapReq request = alice.Heard<BitmapReq>().at(0);
    EXPECT_EQ(std::pair(request.firstSequence, request.count), std::pair(1, 10));

    // Cuts the offer for block 0 of segment 2 down to pieces 0 to 2.
    us.cache.SetPieceState(2, 3, 1, PieceState::HttpRequested);
    // A set hides order and repeats, while a block that some peer holds would show up if it were
    // offered in any of the rounds.
    std::set<std::array<int, 3>> offered;
    for (int round = 0; round < 64; ++round) {
        swarm.UpdateBlockInfo();
        swarm.SortBlocksByPeerNum();
        swarm.DownloadNoPeerBlock([&](const PieceSpan& span) {
            offered.insert({span.sequence, span.first, span.last});
            return true;
        });
    }
    EXPECT_THAT(offered, ElementsAre(std::array{0, 16, 20}, std::array{2, 0, 2}));

    // Schedule would list the blocks afresh after the sort, so the choice is made directly. Block
    // 1 has one holder and block 0 has two, so alice is asked for block 1 first.
    swarm.ChooseBlocksWithPeers();
    EXPECT_THAT(alice.HeardRequests(), ElementsAre(Asked{0, 8, 8}, Asked{0, 0, 8}));
}

// Two swarms on one socket, with the real UDP and timer threads.
TEST_F(FetchingTest, MovesAClipFromOneSwarmToAnother) {
    clip = {{"from the CDN", support::RandomBytes(700'001, 1), support::RandomBytes(300'000, 2)}, 32 * kPieceSize};
    clip.Describe(us.cache);
    clip.Store(us.cache, 0);
    Viewer seeder(alice.uin);
    // Requests now go to the seeder's swarm, while ours only fetches.
    seeder.TakeRequests();
    clip.Describe(seeder.cache);
    clip.Store(seeder.cache, 1);
    clip.Store(seeder.cache, 2);
    tagSeedInfo seed = alice.Seed();
    // The seed's address is our own socket, so both swarms talk through the same port.
    seed.outer.port = Udp().GetPort();
    us.Offer({seed});

    auto& timerThread = *publiclib::GetInstance<publiclib::TimerThread>();
    ASSERT_TRUE(Udp().Start() && timerThread.Start());
    const bool isDone = support::WaitUntil([&] {
        // The timer thread is running, so the swarm and cache may be touched only under its lock.
        const publiclib::Locker lock(publiclib::TimerLock());
        Tick::Advance(100);
        swarm.ConnectPeer();
        swarm.ExchangeBitmap(us.cache.GetFigures());
        swarm.CheckP2PTimeoutRequest();
        Schedule();
        return us.cache.GetUnfinishedCache(1).empty();
    });
    // Threads are stopped before the assertion, which would otherwise leave the test with them
    // still running.
    timerThread.Stop();
    timerThread.Join();
    Udp().Stop();

    ASSERT_TRUE(isDone);
    for (const int sequence : {1, 2}) {
        std::string bytes(clip.Size(sequence), '\0');
        us.cache.ReadTsData(SegmentName(sequence), 0, bytes);
        // Compared as a bool, so that a mismatch does not print hundreds of kilobytes.
        EXPECT_TRUE(bytes == clip.segments[sequence]);
    }
}

}  // namespace
}  // namespace vexp2p
