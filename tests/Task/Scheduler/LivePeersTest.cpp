// The live scheduler with a tracker and peers.
#include "testbed/LiveTagger.h"
#include "tests/Task/Scheduler/PeerScheduleFixture.h"

namespace vexp2p {
namespace {

using namespace std::string_literals;
using namespace testing;

constexpr const char* kStream = peerbed::kKey;

// Seven segments of two blocks and 10 s each. Without a peer the CDN brings 0 to 4, which leaves 40 s in hand.
class LivePeers : public PeerScheduleFixture {
protected:
    LivePeers() : PeerScheduleFixture(*publiclib::GetInstance<PeerServerForLive>(), Clip(7, 10, 2 * kBlockSize - 10)) {
        // The windows stand at 15 s and 30 s until a download fails.
        GlobalConfig::EmergencyTimeDelta = GlobalConfig::SafePlayTimeDelta = GlobalConfig::MinCalDownloadSize = 0;
        GlobalConfig::M3u8UpdateInterval = 1000;
        GlobalConfig::MaxTsUnreadTime = INT_MAX;
        GlobalConfig::LiveMaxExpiredTime = kExpiryMs;
        Publish(m_clip);
    }

    // The playlist always describes m_clip.
    void Publish(const Clip& served, int missing = kNoSequence) {
        const std::string playlist = testbed::TagPlaylist(m_clip.Playlist(0, 7), [this](const std::string& uri) {
            return testbed::SegmentTags(m_clip.segments.at(std::stoi(uri)), kBlockSize);
        });
        Serve(served, [playlist, missing](Exchange& exchange, int sequence) {
            if (sequence == kNoSequence) {
                exchange.Serve(playlist);
            } else if (sequence == missing) {
                exchange.Reply(404);
            }
            return sequence == kNoSequence || sequence == missing;
        });
    }

    void Play() { PeerScheduleFixture::Play(TaskType::Live, Url() + "?trevalis=1"); }

    void PlayWithAlice() {
        Play();
        LogIn();
        Tick();
        Connect(kStream, m_alice, 100);
    }

    static constexpr int kExpiryMs = kPeerTimeoutMs / 2;
};

TEST_F(LivePeers, OnlyAMarkedStreamWithAKeyOfItsOwnUsesPeers) {
    const struct {
        const char* query;
        bool isEnabled;
        bool isKeyDegenerate;
        const char* p2pFlag;
    } cases[] = {{"?TREVALIS=1", true, false, "3"},
                 {"?TREVALIS=0", true, false, "2"},
                 {"?TREVALIS=1", false, false, "2"},
                 {"?TREVALIS=1", true, true, "2"}};
    for (const auto& c : cases) {
        GlobalConfig::LiveP2PEnable = c.isEnabled;
        Create({7, TaskType::Live, kStream, Url() + c.query, c.isKeyDegenerate});
        Start();
        Destroy();
        EXPECT_THAT(Reports(ReportStep::Stop).back(), Has({{"p2pFlag", c.p2pFlag}})) << &c - cases;
    }
}

TEST_F(LivePeers, TheTrackerHearsOfTheStreamAfterEveryLoginAndOfItsEndOnce) {
    Play();
    LogIn();
    TickThrough(10);
    EXPECT_THAT(ResourceReports(), ElementsAre("+"s + kStream + " full"));
    LogIn();
    EXPECT_THAT(ResourceReports(), ElementsAre("+"s + kStream + " full"));

    Stop();
    Destroy();
    EXPECT_THAT(ResourceReports(), ElementsAre("-"s + kStream + " full"));
    EXPECT_THAT(Reports(ReportStep::Stop), ElementsAre(AllOf(SizeIs(66), Has({{"p2pFlag", "6"}}))));
}

TEST_F(LivePeers, TheStreamIsAnnouncedAgainWithABackOffUntilTheTrackerTakesIt) {
    m_reportAnswer = std::nullopt;
    Play();
    LogIn();
    Tick();
    const std::string announce = "+"s + kStream + " full";
    EXPECT_THAT(ResourceReports(), ElementsAre(announce));
    for (const int seconds : {15, 30}) {
        // The clock runs on by itself too, though by far less than a second.
        Advance(seconds * 1000 - 1000);
        Tick();
        EXPECT_THAT(ResourceReports(), IsEmpty()) << seconds;
        Advance(1000);
        Tick();
        EXPECT_THAT(ResourceReports(), ElementsAre(announce)) << seconds;
    }
    m_reportAnswer = p2p_server::Result::Ok;
    Advance(60'000);
    Tick();
    EXPECT_THAT(ResourceReports(), ElementsAre(announce));
    Advance(120'000);
    Tick(5);
    EXPECT_THAT(ResourceReports(), IsEmpty());

    Stop();
    Destroy();
    EXPECT_THAT(ResourceReports(), ElementsAre("-"s + kStream + " full"));
}

TEST_F(LivePeers, QueriesEveryFifthTickUntilThePoolIsFull) {
    GlobalConfig::MaxPeerPoolNum = 1;
    Play();
    LogIn();
    TickThrough(9);
    EXPECT_THAT(SeedQueries(), ElementsAre(kStream, kStream));
    NameSeed(kStream, m_alice);
    TickThrough(20);
    EXPECT_THAT(SeedQueries(), IsEmpty());
}

TEST_F(LivePeers, WithoutATrackerTheCdnKeepsTheWidestEmergencyTimeInHand) {
    Play();
    EXPECT_EQ(m_cache->GetFigures().filledCount, 5);
    EXPECT_TRUE(Plays(1, m_clip.segments[1]));
    Tick();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_cache->GetFigures().filledCount, 6);
}

TEST_F(LivePeers, PeersAreAskedForTheRarestBlocksFirst) {
    PlayWithAlice();
    Connect(kStream, m_bob, 100);
    Holds(m_alice, 5, {0b11, 0b11});
    Holds(m_bob, 5, {0b11, 0b01});
    Tick();
    EXPECT_THAT(m_alice.HeardRequests(), ElementsAre(Asked{6, 8, 8}, Asked{5, 0, 8}, Asked{5, 8, 8}, Asked{6, 0, 8}));

    Advance(kPeerTimeoutMs + 1);
    GlobalConfig::LiveMaxExpiredTime = INT_MAX;
    Tick();
    AnswerAll(m_alice);
    AnswerAll(m_bob);
    EXPECT_TRUE(Plays(6, m_clip.segments[6]));
    EXPECT_EQ(m_server.CountRequests(".ts"), 5);
}

TEST_F(LivePeers, InMixTimeTheSlaveBringsInWhatNoPeerHolds) {
    PlayWithAlice();
    Holds(m_alice, 5, {0b11, 0b01});
    Tick();
    EXPECT_FALSE(IsDownloading());

    EXPECT_TRUE(Plays(1, m_clip.segments[1]));
    Tick();
    EXPECT_EQ(support::CountLogLines("http[1] download ts(6), range: "), 1);
    ASSERT_TRUE(Settle());
    AnswerAll(m_alice);
    EXPECT_THAT(CdnRanges(5), IsEmpty());
    EXPECT_THAT(CdnRanges(6), ElementsAre("8192-16379"));
    EXPECT_TRUE(Plays(6, m_clip.segments[6]));
}

TEST_F(LivePeers, TheMasterTakesOverFromPeersInAnEmergencyAndWhenASegmentGrowsOld) {
    PlayWithAlice();
    Holds(m_alice, 5, {0b10, 0b10});
    Tick();
    EXPECT_TRUE(Plays(3, m_clip.segments[3]));
    Tick();
    ASSERT_TRUE(Settle());
    EXPECT_THAT(CdnRanges(5), ElementsAre("8192-16378", "0-8191"));
    EXPECT_THAT(CdnRanges(6), IsEmpty());

    m_cache->SetDownloadSequenceID(0, false);
    Advance(kExpiryMs + 1);
    Tick();
    ASSERT_TRUE(Settle());
    EXPECT_THAT(CdnRanges(6), ElementsAre("8192-16379", "0-8191"));
}

TEST_F(LivePeers, TheFirstSegmentIsFetchedWhateverLiesBehindIt) {
    Play();
    m_cache->ClearTsCache(0);
    Tick();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Plays(0, m_clip.segments[0]));
}

TEST_F(LivePeers, TheCdnsSizeReplacesThePlaylists) {
    const Clip longer(7, 10, 20'000);
    Publish(longer);
    Play();
    EXPECT_TRUE(Plays(0, longer.segments[0]));
    EXPECT_THAT(QualityReports(Reportor::ServerType::Segment), IsEmpty());
}

TEST_F(LivePeers, ASegmentThatIsNotFoundIsSkippedAndWidensTheWindows) {
    Publish(m_clip, 1);
    Play();
    ASSERT_TRUE(AwaitSegment(2));
    EXPECT_EQ(m_cache->GetTsSizeByName(SegmentName(1), KeepFresh::No).result, VEXP2P_ERR_NOT_LISTED);
    EXPECT_EQ(Windows().SafePlayTime(), 60);
}

}  // namespace
}  // namespace vexp2p
