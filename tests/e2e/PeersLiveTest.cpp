// Viewers of one live stream, encoded in real time, fetch it from each other.
#include <list>
#include <regex>
#include <sstream>

#include "tests/e2e/Trade.h"

namespace harness {
namespace {

using testbed::JoinSettings;
using testbed::Setting;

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

// What one live viewer's log tells of its windows on the ticks after a download that the CDN answered within the
// millisecond. Each tick logs the windows and the last HTTP speed, then moves the windows by that speed. Such a
// download counts only once a tick has logged since the first counted download, so that some speed has surely been
// taken in before.
struct WindowsAfterInstantDownloads {
    int checkedTicks = 0;
    std::vector<std::string> faults;

    WindowsAfterInstantDownloads(const std::string& log, int countedBytes) {
        static const std::regex tickLine(R"(EmergencyTime: (\d+), SafePlayTime: (\d+), m_nLastHttpSpeed: ([\d.]+) KB)");
        static const std::regex completion(R"(download ts\(\d+\) complete, nDonwloaded: (\d+), nElapse: (-?\d+) ms)");
        struct Tick {
            int emergency = 0;
            int safePlay = 0;
            std::string line;
            bool goesByInstant = false;  // by the speed of an instant download
        };
        std::optional<Tick> last;
        bool hasCounted = false;
        bool isWarm = false;
        bool lastWasInstant = false;
        bool failedBeforeLastTick = false;
        bool failedSinceLastTick = false;
        bool timedSinceLastTick = false;  // a counted download took a millisecond or more, and the windows may go by it
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (line.find(" failed, downloaded: ") != std::string::npos) {
                failedSinceLastTick = true;
            } else if (std::regex_search(line, match, completion) && std::stoi(match[1]) >= countedBytes) {
                hasCounted = true;
                lastWasInstant = std::stoi(match[2]) == 0;
                timedSinceLastTick = timedSinceLastTick || !lastWasInstant;
            } else if (std::regex_search(line, match, tickLine)) {
                const Tick tick{std::stoi(match[1]), std::stoi(match[2]), line, isWarm && lastWasInstant};
                if (tick.goesByInstant) {
                    ++checkedTicks;
                    if (std::stod(match[3]) == 0) {
                        faults.push_back("taken as stopped: " + line);
                    }
                }
                if (last && last->goesByInstant && !failedBeforeLastTick && !failedSinceLastTick &&
                    !timedSinceLastTick && (tick.emergency > last->emergency || tick.safePlay > last->safePlay)) {
                    faults.push_back("widened: " + last->line + "\n    to " + line);
                }
                failedBeforeLastTick = std::exchange(failedSinceLastTick, false);
                timedSinceLastTick = false;
                isWarm = hasCounted;
                last = tick;
            }
        }
    }
};

// On a fast network a small segment comes within the millisecond. That is as fast as can be measured: the windows,
// which shrink while the CDN keeps up and widen when it falls behind, must not take it for a CDN that has stopped.
TEST(PeersLive, DownloadsWithinTheMillisecondLeaveTheWindowsAdaptingAndTheViewersTrading) {
    constexpr ClipOptions kSmall{.seconds = 30, .segmentSeconds = 1, .kbitPerSecond = 320};
    constexpr int kCountedBytes = 20480;  // the smallest download whose speed the windows take in
    const LiveChannel channel(kSmall, 10);
    const Swarm swarm;
    ASSERT_TRUE(channel.WaitForFullList());

    const std::string settings = swarm.ViewerSettings(JoinSettings({
        Setting("MinCalDownloadSize", kCountedBytes),
        Setting("EmergencyTime", 4),
        Setting("EmergencyTimeMin", 2),
        Setting("EmergencyTimeMax", 8),
        Setting("SafePlayTime", 12),
        Setting("SafePlayTimeMin", 6),
        Setting("SafePlayTimeMax", 16),
    }));
    std::list<Watcher> watchers;
    for (int i = 0; i < 3; ++i) {
        watchers.emplace_back(settings, channel.PlaylistUrl());
    }

    int checkedTicks = 0;
    int64_t fromPeers = 0;
    for (Watcher& watcher : watchers) {
        ASSERT_TRUE(watcher.player.WaitForEnd()) << watcher.viewer.Log();
        EXPECT_THAT(watcher.player.GetProgress().failures, testing::IsEmpty());
        const Viewer::Traffic traffic = watcher.viewer.GetTraffic(watcher.task);
        std::cout << "CDN " << traffic.http << ", peers " << traffic.p2p << "\n";
        fromPeers += traffic.p2p;

        const WindowsAfterInstantDownloads windows(watcher.viewer.Log(), kCountedBytes);
        const std::vector<std::string> firstFaults(
            windows.faults.begin(), windows.faults.begin() + std::min<std::ptrdiff_t>(std::ssize(windows.faults), 3));
        EXPECT_THAT(firstFaults, testing::IsEmpty()) << "and " << windows.faults.size() << " in all";
        checkedTicks += windows.checkedTicks;
    }
    // Viewers that keep close to the live edge together may each find the newest blocks at the CDN first, so on a
    // loaded machine one of them can go without a piece from a peer; the swarm as a whole still trades.
    EXPECT_GT(fromPeers, 0);
    std::cout << checkedTicks << " ticks went by a download within the millisecond\n";
    if (checkedTicks == 0) {
        GTEST_SKIP() << "the CDN never answered within the millisecond, as it does unless the build is slow";
    }
}

}  // namespace
}  // namespace harness
