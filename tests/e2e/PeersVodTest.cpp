// Viewers of one video on demand fetch it from each other. Whatever befalls the peer network costs speed only.
#include <csignal>

#include "tests/e2e/Trade.h"
#include "tests/harness/Nginx.h"
#include "tests/support/Network.h"

namespace harness {
namespace {

using support::Internet;
using support::Namespace;
using support::WaitUntil;
using testbed::JoinSettings;
using testbed::Setting;

constexpr ClipOptions kShortClip{.seconds = 60, .kbitPerSecond = 400};

// A clip on a CDN, published to a swarm of its own.
struct Site {
    explicit Site(const ClipOptions& options = kShortClip, uint32_t ip = support::kLoopback)
        : clip(MakeClip(root.Path(), options)), cdn(root.Path(), {.ip = ip}), swarm(ip) {}

    const support::TempDir root;
    const Clip clip;
    const Nginx cdn;
    const std::string url = cdn.Url("/index.m3u8");
    Swarm swarm;
    const std::string fileId = swarm.Publish(clip);
};

TEST(PeersVod, ASecondViewerTakesWhatLiesBeyondItsWindowFromTheFirst) {
    constexpr ClipOptions kClip{.seconds = 160, .kbitPerSecond = 400};
    constexpr int kWindowSeconds = 24;  // outlasts the search for a peer, also on a loaded machine
    Site site(kClip);
    const Nginx firstCdn(site.root.Path());
    CheckedViewer first(site.swarm.ViewerSettings());
    site.swarm.Seed(first, firstCdn.Url("/index.m3u8"), site.clip);

    CheckedViewer second(site.swarm.ViewerSettings(
        JoinSettings({Setting("VodSafePlayTimeMin", kWindowSeconds), Setting("VodSafePlayTimeMax", kWindowSeconds)})));
    const Viewer::Task task = second.Play(site.url);
    {
        const PacedPlayer player(task.playUrl);
        ASSERT_TRUE(Logs(second, "task download all Finish"));
        EXPECT_THAT(player.GetProgress().failures, testing::IsEmpty());
    }
    EXPECT_EQ(DecodeFrames(task.playUrl), DecodeFrames(site.clip.playlistPath));

    const int64_t beyondWindow = site.clip.Size() * (kClip.seconds - kWindowSeconds) / kClip.seconds;
    const int64_t percent = (site.clip.Size() - site.cdn.BytesServed()) * 100 / beyondWindow;
    std::cout << "from the peer: " << percent << "% of the bytes beyond the window\n";
    EXPECT_GE(percent, 90);
}

// Until the tracker has the report, no other viewer is told of this one.
TEST(PeersVod, ATrackerThatLosesAViewersFirstReportHearsItAgainWithinHalfAMinute) {
    Site site;
    const testbed::Tracker lossy({.reportsToLose = 1});
    CheckedViewer viewer(site.swarm.ViewerSettings(lossy.Settings()));
    viewer.Play(site.url);
    const auto isReported = [&] { return lossy.CountRequests(videocomm::Command::TrackerReport) > 0; };
    ASSERT_TRUE(WaitUntil(isReported, Swarm::kPatience)) << viewer.Log();
    const auto lostAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return lossy.CountHolders(site.fileId) == 1; }, std::chrono::seconds(40)))
        << "the report was not made again";
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - lostAt);
    std::cout << "the tracker holds the file id " << took.count() << " s after it lost the first report\n";
    EXPECT_LE(took.count(), 30);
}

TEST(PeersVod, WrongBytesFromAPeerNeverReachThePlayer) {
    Site site;
    // The liar has a CDN and a torrent server of its own, and so believes in what it serves.
    const support::TempDir forgeries;
    support::WriteFile(forgeries / "index.m3u8", support::ReadFile(site.clip.playlistPath));
    Clip forged = site.clip;
    for (size_t i = 0; i < forged.segments.size(); ++i) {
        std::string& segment = forged.segments[i];
        segment[i % 2 == 0 ? i : segment.size() - i] ^= 1;
        support::WriteFile(forgeries / ("seg" + std::to_string(i) + ".ts"), segment);
    }
    const Nginx forgedCdn(forgeries.Path());
    testbed::TorrentServer forgedTorrents;
    forgedTorrents.AddSegments("clip.hd.hls", forged.segments);
    CheckedViewer liar(site.swarm.ViewerSettings(forgedTorrents.Settings()));
    site.swarm.Seed(liar, forgedCdn.Url("/index.m3u8"), forged);

    CheckedViewer viewer(site.swarm.ViewerSettings());
    const Viewer::Task task = viewer.Play(site.url);
    ASSERT_TRUE(Logs(viewer, "check failed"));
    ExpectPlays(viewer, task, site.clip);
}

TEST(PeersVod, TheCdnFinishesWhatAKilledPeerLeft) {
    Site site;
    Viewer victim(site.swarm.ViewerSettings());
    site.swarm.Seed(victim, site.url, site.clip);
    CheckedViewer viewer(site.swarm.ViewerSettings(Setting("PeerMaxRecvInterval", 8)));
    const Viewer::Task task = viewer.Play(site.url);
    ASSERT_TRUE(GetsBytesFromPeers(viewer, task));

    victim.GetProcess().Signal(SIGKILL);
    ExpectPlays(viewer, task, site.clip);
    EXPECT_TRUE(Logs(viewer, "delete peer"));
}

TEST(PeersVod, ViewersTradeOverALinkThatLosesOnePacketInTwenty) {
    REQUIRE_NAMESPACES();
    Internet internet;
    const Namespace& seedHost = internet.AddDevice(Internet::Nat::None).host;
    const Namespace& lossyHost = internet.AddDevice(Internet::Nat::None).host;
    lossyHost.Shell(R"(nft '
        table ip loss {
            chain inward { type filter hook input priority 0; iifname wlan0 numgen random mod 20 0 drop; }
            chain outward { type filter hook postrouting priority 0; oifname wlan0 numgen random mod 20 0 drop; }
        }')");
    const Namespace::Scope atServices(internet.Services());
    Site site(kShortClip, Internet::kServiceIp);
    const std::string settings = site.swarm.ViewerSettings(Setting("PeerDefaultRecvTimeout", 1500));

    const Namespace::Scope atSeed(seedHost);
    CheckedViewer seed(settings);
    site.swarm.Seed(seed, site.url, site.clip);

    const Namespace::Scope atViewer(lossyHost);
    CheckedViewer viewer(settings);
    const Viewer::Task task = viewer.Play(site.url);
    ASSERT_TRUE(GetsBytesFromPeers(viewer, task, site.clip.Size() / 4));
    ExpectPlays(viewer, task, site.clip);
}

TEST(PeersVod, ARestartedTrackerLearnsOfTheViewersAgain) {
    Site site;
    const std::string settings = site.swarm.ViewerSettings(Setting("PeerServerHeartbeatInterval", 2));
    CheckedViewer seed(settings);
    site.swarm.Seed(seed, site.url, site.clip);
    CheckedViewer viewer(settings);
    const Viewer::Task task = viewer.Play(site.url);
    ASSERT_TRUE(GetsBytesFromPeers(viewer, task));

    site.swarm.RestartVodTracker();
    ExpectPlays(viewer, task, site.clip);
    EXPECT_TRUE(WaitUntil([&] { return site.swarm.VodTracker().CountHolders(site.fileId) == 2; }, Swarm::kPatience))
        << seed.Log();

    CheckedViewer newcomer(settings);
    EXPECT_TRUE(GetsBytesFromPeers(newcomer, newcomer.Play(site.url)));
}

TEST(PeersVod, WithoutATrackerTheCdnServesEveryByteOnce) {
    Site site;
    const support::UdpPeer silence;
    CheckedViewer viewer(site.swarm.ViewerSettings(Setting("PeerServerLoginPort", silence.Address().port)));
    const Viewer::Task task = viewer.Play(site.url);
    ASSERT_TRUE(silence.Receive());
    ExpectPlays(viewer, task, site.clip);
    EXPECT_TRUE(WaitUntil([&] { return site.cdn.BytesServed() == site.clip.Size(); })) << site.cdn.BytesServed();
}

}  // namespace
}  // namespace harness
