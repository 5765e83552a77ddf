// Whatever peers ask of a viewer, its cache holds to the memory budget that the host application relies on.
#include <cmath>

#include "Cache/M3U8.h"
#include "Global/Types.h"
#include "publiclib/Numbers.h"
#include "testbed/DebugListener.h"
#include "testbed/LiveTagger.h"
#include "tests/e2e/Trade.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/Stranger.h"
#include "tests/support/Network.h"

namespace harness {
namespace {

using namespace std::chrono_literals;
using PeerProtocol::DataRsp;
using support::Internet;
using support::Namespace;
using testbed::JoinSettings;
using testbed::Setting;

// A figure of the debug tool's picture of a task, in bytes where it is a size such as "4.25 MB".
double Figure(const std::string& text, const std::string& name) {
    const std::string mark = "\n" + name + ": ";
    const size_t start = text.find(mark);
    if (start == std::string::npos) {
        throw std::runtime_error("no " + name + " in\n" + text);
    }
    size_t end = 0;
    const std::string_view rest = std::string_view(text).substr(start + mark.size());
    const double number = std::stod(std::string(rest), &end);
    const std::string_view unit = rest.substr(end, 3);
    const double scale = unit == " KB"   ? publiclib::kKiB
                         : unit == " MB" ? publiclib::kMiB
                         : unit == " GB" ? publiclib::kGiB
                                         : 1;
    return number * scale;
}

// The cache's own count of its bytes, as the debug tool sees it once a second and whenever a download ends.
struct CacheFigures {
    int second = 0;  // of the task's run
    double cacheBytes = 0;
    double limitBytes = 0;
    double downloadedBytes = 0;  // from the CDN and from peers, since the task began

    explicit CacheFigures(const std::string& text)
        : second(static_cast<int>(Figure(text, "running time"))),
          cacheBytes(Figure(text, "cache size")),
          limitBytes(Figure(text, "max cache size")),
          downloadedBytes(Figure(text, "http") + Figure(text, "p2p")) {}
};

TEST(PeersBudget, APeerThatKeepsAskingForAnEarlySegmentKeepsNothingOfAVideoInMemory) {
    REQUIRE_NAMESPACES();
    constexpr int kLimitMB = 4;
    constexpr ClipOptions kClip{.seconds = 150, .segmentSeconds = 1, .kbitPerSecond = 2048};  // 256 KiB segments
    Internet network;
    const Namespace& device = network.AddDevice(Internet::Nat::None).host;
    std::optional<Namespace::Scope> scope(network.Services());
    const testbed::DebugListener tool;
    const Swarm swarm(Internet::kServiceIp);
    scope.emplace(device);
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), kClip);
    ASSERT_GT(clip.Size(), 8 * kLimitMB * publiclib::kMiB);
    const Nginx cdn(root.Path());
    CheckedViewer viewer(
        swarm.ViewerSettings(JoinSettings({Setting("VodMaxCacheSizeMB", kLimitMB), Setting("MinUseMemoryMB", kLimitMB),
                                           Setting("MaxUseMemoryMB", kLimitMB), Setting("VodMaxTsUnreadTime", 500)})));
    const Viewer::Task task = viewer.Play(cdn.Url("/index.m3u8"));
    constexpr int kAskedFor = 2;
    const Stranger stranger(
        {.key = "clip.hd.hls", .viewerPort = viewer.GetPresence().local.port, .sequence = kAskedFor});
    {
        const PacedPlayer player(task.playUrl, {.speed = 4});
        ASSERT_TRUE(player.WaitForEnd()) << viewer.Log();
        EXPECT_THAT(player.GetProgress().failures, testing::IsEmpty());
        EXPECT_TRUE(player.GetProgress().Bytes() == clip.segments);
    }

    const std::vector<DataRsp> pieces = stranger.Pieces();
    ASSERT_FALSE(pieces.empty()) << "the peer was served while the segment was held";
    for (const DataRsp& piece : pieces) {
        EXPECT_EQ(std::string(piece.data.begin(), piece.data.end()),
                  clip.segments[kAskedFor].substr(0, vexp2p::kPieceSize));
    }

    // The release pass weighs the process's total, which the task manager sums once a second: what came in during the
    // tick before the pass may not have counted yet, and what comes in after it stays until the next.
    std::vector<CacheFigures> figures;
    for (const DebugInfo::PieceInfo& push : tool.Pushes()) {
        figures.emplace_back(push.text);
    }
    ASSERT_FALSE(figures.empty()) << viewer.Log();
    ASSERT_GT(figures.back().downloadedBytes - figures.front().downloadedBytes, clip.Size() / 2)
        << "the tool watched most of the play";
    double peak = 0;
    double worstExcess = -INFINITY;  // over the limit and what may not have been released yet
    int worstSecond = 0;
    for (const CacheFigures& now : figures) {
        double before = 0;  // downloaded by the end of the tick before last
        for (const CacheFigures& earlier : figures) {
            if (earlier.second <= now.second - 2) {
                before = earlier.downloadedBytes;
            }
        }
        if (const double excess = now.cacheBytes - now.limitBytes - (now.downloadedBytes - before);
            excess > worstExcess) {
            worstExcess = excess;
            worstSecond = now.second;
        }
        peak = std::max(peak, now.cacheBytes);
    }
    EXPECT_LE(worstExcess, 0) << "bytes at second " << worstSecond;
    std::cout << "the cache at its fullest: " << peak / publiclib::kMiB << " MiB of " << kLimitMB << "\n";
}

TEST(PeersBudget, APeerThatKeepsAskingForTheOldestLiveSegmentLeavesTheWindowAsItWas) {
    constexpr ClipOptions kStream{.seconds = 40, .segmentSeconds = 1, .kbitPerSecond = 400};
    constexpr int kListedSegments = 6;
    const support::TempDir root;
    const support::Process encoder(EncoderCommand(root.Path(), kStream, kListedSegments));
    const testbed::LiveTagger tagger(root / "index.m3u8", root / "channel.m3u8");
    const Nginx cdn(root.Path());
    const Swarm swarm;
    const auto isListFull = [&] {
        return std::ssize(vexp2p::M3U8::ParseM3U8(support::ReadFile(root / "channel.m3u8")).lsExtInf) ==
               kListedSegments;
    };
    ASSERT_TRUE(support::WaitUntil(isListFull, Swarm::kPatience)) << encoder.Errors();

    // Both viewers of the stream are watched by a stranger: one that asks for pieces, and one that only looks.
    const std::string settings = swarm.ViewerSettings(Setting("MaxTsUnreadTime", 3000));
    const std::string url = cdn.Url("/channel.m3u8") + Swarm::kLiveQuery;
    CheckedViewer asked(settings);
    CheckedViewer watched(settings);
    const Viewer::Task askedTask = asked.PlayLive(url);
    const Viewer::Task watchedTask = watched.PlayLive(url);
    const Stranger asker({.key = "channel", .viewerPort = asked.GetPresence().local.port});
    const Stranger onlooker({.key = "channel", .viewerPort = watched.GetPresence().local.port, .asksForPieces = false});
    const PacedPlayer askedPlayer(askedTask.playUrl);
    const PacedPlayer watchedPlayer(watchedTask.playUrl);
    for (const auto& [viewer, player] : {std::pair{&asked, &askedPlayer}, std::pair{&watched, &watchedPlayer}}) {
        ASSERT_TRUE(player->WaitForEnd()) << viewer->Log();
        const PacedPlayer::Progress played = player->GetProgress();
        EXPECT_THAT(played.failures, testing::IsEmpty());
        for (const auto& [sequence, bytes] : played.segments) {
            EXPECT_EQ(bytes, support::ReadFile(root / ("seg" + std::to_string(sequence) + ".ts"))) << sequence;
        }
    }

    EXPECT_LE(asker.LongestList(), onlooker.LongestList() + 2);
    std::cout << "the longest window: " << asker.LongestList() << " segments with the stranger's requests, "
              << onlooker.LongestList() << " without\n";
    const std::vector<DataRsp> pieces = asker.Pieces();
    ASSERT_FALSE(pieces.empty());
    for (const DataRsp& piece : pieces) {
        const std::string segment = support::ReadFile(root / ("seg" + std::to_string(piece.sequence) + ".ts"));
        EXPECT_EQ(std::string(piece.data.begin(), piece.data.end()), segment.substr(0, vexp2p::kPieceSize))
            << piece.sequence;
    }
}

}  // namespace
}  // namespace harness
