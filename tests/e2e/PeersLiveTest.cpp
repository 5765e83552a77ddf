// Viewers of one live stream, encoded in real time, fetch it from each other.
#include <list>

#include "tests/e2e/Trade.h"

namespace harness {
namespace {

constexpr ClipOptions kStream{.seconds = 42, .kbitPerSecond = 400};
// Viewers begin at the oldest listed segment. What lies between that and their emergency time is their time to trade.
constexpr int kListedSegments = 9;

struct Watcher {
    Watcher(const std::string& settings, const std::string& url) : viewer(settings), task(viewer.PlayLive(url)) {}

    CheckedViewer viewer;
    const Viewer::Task task;
    const PacedPlayer player{task.playUrl};
};

TEST(PeersLive, ThreeViewersPlayTheRightBytesAndTradeBlocks) {
    const LiveChannel channel(kStream, kListedSegments);
    const Swarm swarm;
    ASSERT_TRUE(channel.WaitForFullList());

    std::list<Watcher> watchers;
    for (int i = 0; i < 3; ++i) {
        watchers.emplace_back(swarm.ViewerSettings(), channel.PlaylistUrl());
    }

    int64_t playedBytes = 0;
    Viewer::Traffic total;
    for (Watcher& watcher : watchers) {
        ASSERT_TRUE(watcher.player.WaitForEnd()) << watcher.viewer.Log();
        const PacedPlayer::Progress played = watcher.player.GetProgress();
        EXPECT_THAT(played.failures, testing::IsEmpty());
        ASSERT_FALSE(played.segments.empty());
        for (int sequence = played.segments.begin()->first; sequence < kStream.seconds / kStream.segmentSeconds;
             ++sequence) {
            const std::string expected = channel.Segment(sequence);
            EXPECT_TRUE(played.segments.contains(sequence) && played.segments.at(sequence) == expected) << sequence;
            playedBytes += std::ssize(expected);
        }
        const Viewer::Traffic traffic = watcher.viewer.GetTraffic(watcher.task);
        std::cout << "CDN " << traffic.http << ", peers " << traffic.p2p << ", uploaded " << traffic.upload
                  << "; stalled for " << played.stalledSeconds << " s\n";
        total.p2p += traffic.p2p;
        total.upload += traffic.upload;
    }
    std::cout << "the CDN's share: " << channel.Cdn().BytesServed() * 100 / playedBytes << "%\n";
    EXPECT_GT(total.p2p, 0);
    EXPECT_GE(total.upload, total.p2p);
}

}  // namespace
}  // namespace harness
