// The VOD scheduler with a torrent server, a tracker and peers.
#include "Utils/DNS.h"
#include "testbed/DebugListener.h"
#include "testbed/TorrentServer.h"
#include "tests/Task/Scheduler/PeerScheduleFixture.h"
#include "tests/support/Network.h"

namespace vexp2p {
namespace {

using namespace testing;
using publiclib::GetInstance;

constexpr const char* kTorrentRequest = "tsIndex:";

// The CDN brings segments 0 to 4, which leaves 120 s in hand: the top of mix time. Files are of eight segments.
class VodPeers : public PeerScheduleFixture {
protected:
    VodPeers() : PeerScheduleFixture(*GetInstance<PeerServer>(), Clip(20, 30)) {
        GlobalConfig::ZKRServerHost = "127.0.0.1";
        GlobalConfig::ZKRServerPort = m_torrents.Address().port;
        Serve(m_clip);
    }

    void Describe(const Clip& clip) { m_files = m_torrents.AddSegments(peerbed::kKey, clip.segments, {8, kBlockSize}); }

    std::vector<Keys> TorrentReports() { return QualityReports(Reportor::ServerType::Torrent); }

    // Ticks, and waits for the end of the torrent fetch that the last of them starts.
    void FetchTorrentAt(int tick) {
        const size_t before = TorrentReports().size();
        TickThrough(tick);
        ASSERT_TRUE(support::RunEventsUntil([&] { return TorrentReports().size() > before; }));
    }

    // Leaves Alice connected after tick 5, and the torrents of the first file only in hand.
    void PlayWithAlice(int window, TaskType type = TaskType::Vod) {
        GlobalConfig::ZKRInterval = 1000;
        GlobalConfig::VodEmergencyTimeDelta = GlobalConfig::VodSafePlayTimeDelta = 0;
        Describe(m_clip);
        Play(type, Url());
        LogIn();
        FetchTorrentAt(0);
        TickThrough(4);
        Connect(m_files[0], m_alice, window);
    }

    testbed::TorrentServer m_torrents;
    std::vector<std::string> m_files;
};

// ---- Torrents ----

TEST_F(VodPeers, KeepsAFileOfTorrentsAheadOfThePlayer) {
    Describe(m_clip);
    Play(TaskType::Vod, Url());
    FetchTorrentAt(0);
    FetchTorrentAt(3);
    TickThrough(9);
    EXPECT_TRUE(m_cache->GetTsCache(15)->hasTorrent);

    m_cache->SetDownloadSequenceID(12, false);
    Tick();
    ASSERT_TRUE(Settle());
    FetchTorrentAt(12);
    EXPECT_THAT(m_torrents.Requests(), ElementsAre(FieldsAre(_, 0, 6), FieldsAre(_, 2, 9), FieldsAre(_, 3, 18)));
    EXPECT_THAT(TorrentReports(), Each(Has({{"errCode", "0"}, {"tryTimes", "0"}, {"svrIP", "127.0.0.1"}})));
}

TEST_F(VodPeers, GivesUpOnTheTorrentServerUntilTheNextStart) {
    Play(TaskType::Vod, Url());
    for (const int tick : {0, 3, 6}) {
        FetchTorrentAt(tick);
    }
    EXPECT_THAT(TorrentReports().back(), Has({{"errCode", "67599"}, {"svrRetCode", "404"}, {"tryTimes", "3"}}));
    TickThrough(12);

    // Another encoding of the video.
    Describe(Clip(20, 30, 50'000));
    Stop();
    Start();
    FetchTorrentAt(0);
    EXPECT_THAT(TorrentReports().back(), Has({{"errCode", "67603"}, {"svrRetCode", "0"}, {"tryTimes", "1"}}));
    TickThrough(6);
    EXPECT_EQ(support::CountLogLines(kTorrentRequest), 4);
    EXPECT_TRUE(Plays(0, m_clip.segments[0]));
}

// A lookup that fails is a failure of the fetch: it counts toward the limit, and the name is not asked for at every
// try.
TEST_F(VodPeers, ANameThatDoesNotResolveCountsTowardTheLimit) {
    const support::RefusingPort deadDns;
    GetInstance<Dns>()->SetHttpDnsServer(deadDns.Address());
    GlobalConfig::ZKRServerHost = "torrents.invalid";
    Describe(m_clip);
    Play(TaskType::Vod, Url());
    TickThrough(20);
    EXPECT_THAT(TorrentReports(), ElementsAre(Has({{"errCode", "67585"}, {"tryTimes", "1"}}),
                                              Has({{"errCode", "67585"}, {"tryTimes", "2"}}),
                                              Has({{"errCode", "67585"}, {"tryTimes", "3"}})));
    EXPECT_EQ(support::CountLogLines("use httpDns to resolve torrents.invalid"), 1);
    EXPECT_TRUE(Plays(0, m_clip.segments[0]));
}

// ---- The tracker ----

TEST_F(VodPeers, FileIdsCountAsReportedOnlyOnceSent) {
    GlobalConfig::QuerySeedInterval = 1000;  // a task that has never queried is not told of a login
    Describe(m_clip);
    Play(TaskType::Vod, Url());
    FetchTorrentAt(0);
    TickThrough(10);
    LogIn();
    TickThrough(19);
    EXPECT_THAT(ResourceReports(), IsEmpty());
    TickThrough(30);
    EXPECT_THAT(ResourceReports(), ElementsAre("+" + m_files[0]));
}

TEST_F(VodPeers, TheTrackerHearsOfChangesOfEverythingAfterALoginAndOfTheEnd) {
    Describe(m_clip);
    Play(TaskType::Vod, Url());
    LogIn();
    FetchTorrentAt(0);
    FetchTorrentAt(3);
    TickThrough(10);
    EXPECT_THAT(ResourceReports(), ElementsAre("+" + m_files[0]));

    AskFor(9);
    ASSERT_TRUE(Settle());
    for (int sequence = 0; sequence < 8; ++sequence) {
        m_cache->ClearTsCache(sequence);
    }
    GlobalConfig::ZKRInterval = 1000;
    TickThrough(20);
    EXPECT_THAT(ResourceReports(), ElementsAre("+" + m_files[1] + " -" + m_files[0]));

    // It hears of a login once for each file that it has queried.
    LogIn();
    EXPECT_THAT(ResourceReports(), AllOf(Not(IsEmpty()), Each("+" + m_files[1] + " full")));
    Stop();
    EXPECT_THAT(ResourceReports(), IsEmpty()) << "a stopped task still serves";
    Destroy();
    EXPECT_THAT(ResourceReports(), ElementsAre("-" + m_files[1]));
}

// A tracker that loses a report hears it again: 15 s later, then after twice as long each time, until it answers.
TEST_F(VodPeers, AReportIsMadeAgainWithABackOffUntilTheTrackerTakesIt) {
    m_reportAnswer = std::nullopt;
    Describe(m_clip);
    Play(TaskType::Vod, Url());
    LogIn();
    FetchTorrentAt(0);
    TickThrough(10);
    const std::string report = "+" + m_files[0];
    EXPECT_THAT(ResourceReports(), ElementsAre(report));
    for (const int seconds : {15, 30, 60}) {
        // The clock runs on by itself too, though by far less than a second.
        Advance(seconds * 1000 - 1000);
        Tick();
        EXPECT_THAT(ResourceReports(), IsEmpty()) << seconds;
        Advance(1000);
        Tick();
        EXPECT_THAT(ResourceReports(), ElementsAre(report)) << seconds;
    }
    m_reportAnswer = p2p_server::Result::Ok;
    Advance(120'000);
    Tick();
    EXPECT_THAT(ResourceReports(), ElementsAre(report));
    for (int i = 0; i < 3; ++i) {
        Advance(240'000);
        Tick(10);
    }
    EXPECT_THAT(ResourceReports(), IsEmpty());

    // A refusal is no acknowledgement either. A login starts afresh.
    m_reportAnswer = p2p_server::Result{5};
    LogIn();
    EXPECT_THAT(ResourceReports(), ElementsAre(report + " full"));
    Advance(14'000);
    Tick();
    EXPECT_THAT(ResourceReports(), IsEmpty());
    Advance(1000);
    Tick();
    EXPECT_THAT(ResourceReports(), ElementsAre(report + " full"));
}

// The tracker may have taken the full report that it never answered: what has gone since is told to go.
TEST_F(VodPeers, AFullReportMadeAgainRemovesWhatItAddedIfItIsGone) {
    m_reportAnswer = std::nullopt;
    Describe(m_clip);
    Play(TaskType::Vod, Url());
    LogIn();
    FetchTorrentAt(0);
    GlobalConfig::ZKRInterval = 1000;
    TickThrough(10);
    LogIn();
    EXPECT_THAT(ResourceReports(), Contains("+" + m_files[0] + " full"));

    AskFor(9);
    ASSERT_TRUE(Settle());
    for (int sequence = 0; sequence < 8; ++sequence) {
        m_cache->ClearTsCache(sequence);
    }
    Advance(15'000);
    Tick();
    EXPECT_THAT(ResourceReports(), ElementsAre("-" + m_files[0] + " full"));
}

TEST_F(VodPeers, AFullPoolEndsTheSeedQueriesUntilThePlayerReachesTheNextFile) {
    GlobalConfig::MaxPeerPoolNum = GlobalConfig::QuerySeedNum = 1;
    Describe(m_clip);
    Play(TaskType::Vod, Url());
    LogIn();
    FetchTorrentAt(0);
    FetchTorrentAt(3);
    EXPECT_THAT(SeedQueries(), IsEmpty());
    TickThrough(9);
    EXPECT_THAT(SeedQueries(), ElementsAre(m_files[0], m_files[0]));

    NameSeed(m_files[0], m_alice);
    TickThrough(19);
    EXPECT_THAT(SeedQueries(), IsEmpty());

    AskFor(8);
    ASSERT_TRUE(Settle());
    TickThrough(29);
    EXPECT_THAT(SeedQueries(), ElementsAre(m_files[1]));
}

TEST_F(VodPeers, NothingIsAskedOfThePeerNetworkWhereItIsNotAllowed) {
    const struct {
        TaskType type;
        bool isKeyDegenerate;
        int network;
        const char* p2pFlag;
    } cases[] = {
        {TaskType::Advert, false, VEXP2P_NETWORK_PEERS_ALLOWED, "1"},
        {TaskType::Vod, true, VEXP2P_NETWORK_PEERS_ALLOWED, "1"},
        {TaskType::Vod, false, 0, "7"},
    };
    for (const auto& c : cases) {
        GlobalInfo::NetworkState = c.network;
        Create({7, c.type, peerbed::kKey, Url(), c.isKeyDegenerate});
        Start();
        ASSERT_TRUE(Settle());
        Tick();
        Stop();
        EXPECT_THAT(Reports(ReportStep::Stop).back(), Has({{"p2pFlag", c.p2pFlag}}));
    }
    EXPECT_EQ(support::CountLogLines(kTorrentRequest), 0);
}

// ---- Sharing the work ----

TEST_F(VodPeers, PeersFillWhatHasATorrentAndTheReportSaysSo) {
    PlayWithAlice(1000);
    Holds(m_alice, 5, std::vector(10, kAllBlocks));
    GlobalInfo::TotalCacheSize = int64_t{GlobalConfig::VodMaxCacheSizeMB} << 20;
    Tick();
    EXPECT_THAT(m_alice.HeardCommands(), ElementsAre(PeerProtocol::Command::BitmapReq)) << "memory is used up";

    GlobalInfo::TotalCacheSize = 0;
    Tick();
    AnswerAll(m_alice);
    Tick();
    EXPECT_EQ(m_scheduler->GetRemainTime(), 210);
    EXPECT_EQ(m_server.CountRequests(".ts"), 5);
    EXPECT_TRUE(Plays(7, m_clip.segments[7]));

    Stop();
    EXPECT_THAT(m_alice.HeardCommands(), Contains(PeerProtocol::Command::ByeReq));
    EXPECT_THAT(Reports(ReportStep::Stop), ElementsAre(Has({{"p2p", "210018"},
                                                            {"p2pFlag", "0"},
                                                            {"checkSuccTimes", "27"},
                                                            {"dataRspCount", "207"},
                                                            {"directPunchOkCount", "1"},
                                                            {"hasSeedTimes", "1"},
                                                            {"connectedPeerNum", "1"}})));
}

TEST_F(VodPeers, ALoopItemThatPeersCompleteIsAnnounced) {
    Serve(m_clip, [playlist = m_clip.Playlist(0, 6)](Exchange& exchange, int sequence) {
        if (sequence == kNoSequence) {
            exchange.Serve(playlist);
        }
        return sequence == kNoSequence;
    });
    PlayWithAlice(1000, TaskType::LoopVideo);
    Holds(m_alice, 5, {kAllBlocks});
    Tick();
    AnswerAll(m_alice);
    Tick(2);
    EXPECT_THAT(CdnRanges(5), IsEmpty());
    EXPECT_THAT(m_events, ElementsAre(Pair(208, "video")));
}

TEST_F(VodPeers, WhatAPeerLetsRunOutIsAskedForAgain) {
    GlobalConfig::VodSafePlayTimeMax = 100;  // above mix time
    PlayWithAlice(8);
    Holds(m_alice, 5, {kAllBlocks});
    Tick(2);
    EXPECT_THAT(m_alice.HeardRequests(), ElementsAre(Asked{5, 0, 8}));
    Advance(kPeerTimeoutMs + 1);
    Tick();
    EXPECT_THAT(m_alice.HeardRequests(), ElementsAre(FieldsAre(5, 0, _)));
}

TEST_F(VodPeers, InMixTimeTheSlaveTakesALargeHoleFromAPeer) {
    GlobalConfig::HttpMinFileHoleSize = 2 * kBlockSize - 1;
    PlayWithAlice(100);
    Holds(m_alice, 5, {0b1'1110'0110});
    Tick(2);
    EXPECT_FALSE(IsDownloading()) << "the first run is a byte too short";

    Tick();
    EXPECT_EQ(support::CountLogLines("slave http rob p2p pieces, download ts(5)"), 1);
    ASSERT_TRUE(Settle());
    EXPECT_THAT(CdnRanges(5), ElementsAre("40960-70004"));
}

TEST_F(VodPeers, InAnEmergencyTheMasterFirstTakesWhatPeersOwe) {
    PlayWithAlice(100);
    Holds(m_alice, 5, {0b1010, kAllBlocks});
    Tick();
    m_alice.Drain();
    Holds(m_alice, 5, {kAllBlocks, kAllBlocks, kAllBlocks});

    EXPECT_TRUE(Plays(2, m_clip.segments[2]));
    Tick();
    ASSERT_TRUE(Settle());
    EXPECT_THAT(m_alice.HeardRequests(), IsEmpty());
    EXPECT_THAT(CdnRanges(5), ElementsAre("8192-32767", "0-8191", "32768-70004"));
    EXPECT_TRUE(Plays(5, m_clip.segments[5]));
}

TEST_F(VodPeers, PiecesTakenFromAPeerAreWantedAgainWhenTheCdnFails) {
    GlobalConfig::HttpMinFileHoleSize = 0;
    PlayWithAlice(8);
    m_server.SetHandler([](Exchange& exchange) { exchange.Reply(500); });
    Holds(m_alice, 5, {0b1});
    Tick(2);
    ASSERT_TRUE(Settle());
    Tick();
    EXPECT_THAT(CdnRanges(5), ElementsAre("0-8191"));
    EXPECT_THAT(m_alice.HeardRequests(), ElementsAre(Asked{5, 0, 8}, Asked{5, 0, 8}));
}

TEST_F(VodPeers, AFastCdnShrinksTheWindowsOnlyWhileThereIsAPeer) {
    PlayWithAlice(8);
    GlobalConfig::VodEmergencyTimeDelta = 5;
    Tick();
    EXPECT_EQ(Windows().EmergencyTime(), 85);
    m_alice.Say<PeerProtocol::ByeRsp>();
    Tick();
    EXPECT_EQ(Windows().EmergencyTime(), 90);
}

// ---- The debug tool ----

TEST_F(VodPeers, TheDebugToolIsToldByTheTimerThreadAlone) {
    REQUIRE_NAMESPACES();
    support::Internet network;
    const support::Namespace& device = network.AddDevice(support::Internet::Nat::None).host;
    std::optional<support::Namespace::Scope> scope(network.Services());
    const testbed::DebugListener tool;
    scope.reset();
    const auto countPushes = [&tool](const char* part) {
        return std::ranges::count_if(tool.Pushes(), [part](auto& push) { return Value(push.text, HasSubstr(part)); });
    };

    PlayWithAlice(8);
    scope.emplace(device);
    ASSERT_TRUE(support::WaitUntil([&] {
        Advance(1000);
        Tick();
        return !tool.Pushes().empty();
    }));
    scope.reset();
    EXPECT_THAT(
        tool.Pushes()[0].text,
        AllOf(HasSubstr("\nuin: 1000\nps: 127.0.0.1:"), HasSubstr("\npeer connected: 1\n"),
              HasSubstr("\nfileID: " + m_files[0] + "\n"), ContainsRegex("\nPeer info:\nuin: 2001, .* win: 8\n$")));

    // The player's figure marks the time during which only the TCP thread runs.
    m_scheduler->SetPlayerRemainTime(1);
    {
        const publiclib::Locker lock(publiclib::TimerLock());
        Cdn().DownloadWithHttp(Cdn().Master(), *m_cache->GetTsCache(5), {}, SegmentRequest::Marks::None);
    }
    ASSERT_TRUE(support::WaitUntil([&] { return m_cache->IsDownloadFinish(5); }));
    m_scheduler->SetPlayerRemainTime(2);
    ASSERT_TRUE(support::RunEventsUntil([&] { return countPushes("player remain time: 2.000") > 0; }));
    EXPECT_EQ(countPushes("player remain time: 1.000"), 0);
}

}  // namespace
}  // namespace vexp2p
