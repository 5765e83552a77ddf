// A live stream from a real CDN to a player, without peers.
#include <gmock/gmock.h>

#include "publiclib/Text.h"
#include "tests/e2e/Memory.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/PacedPlayer.h"
#include "tests/harness/Viewer.h"

namespace harness {
namespace {

using namespace std::chrono_literals;
using publiclib::Format;

// A time-shift window of 2,000 seconds, with the player at its oldest end: the engine fetches what the player is
// about to play, not the list.
TEST(Live, ALongListIsFetchedOnlyNearThePlayerAndWithinTheBudget) {
    constexpr int kLimitMB = 32;  // the whole list is more than four times as much
    constexpr int kEntries = 1000;
    constexpr int kSeconds = 2;
    constexpr int kAhead = 30 / kSeconds;  // the safe-play time
    const support::TempDir root;
    std::vector<std::string> segments;
    std::string playlist = Format("#EXTM3U\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:0\n", kSeconds);
    for (int sequence = 0; sequence < kEntries; ++sequence) {
        segments.push_back(support::RandomBytes(150'000, sequence + 1));
        support::WriteFile(root / Format("seg%d.ts", sequence), segments.back());
        playlist += Format("#EXTINF:%d.0,\nseg%d.ts\n", kSeconds, sequence);
    }
    support::WriteFile(root / "index.m3u8", playlist);
    const Nginx cdn(root.Path());
    Viewer viewer(Format(R"({"MaxUseMemoryMB": %d, "LiveP2PEnable": false})", kLimitMB));
    const pid_t process = viewer.GetProcess().Pid();
    const double idle = StatusMiB(process, "VmRSS:");

    const PacedPlayer player(viewer.PlayLive(cdn.Url("/index.m3u8")).playUrl);
    std::this_thread::sleep_for(40s);
    const PacedPlayer::Progress played = player.GetProgress();
    EXPECT_THAT(played.failures, testing::IsEmpty());
    ASSERT_FALSE(played.segments.empty());
    for (const auto& [sequence, bytes] : played.segments) {
        EXPECT_TRUE(bytes == segments.at(sequence)) << sequence;
    }
    const std::vector<Nginx::Request> fetched = cdn.Requests(".ts");
    std::cout << fetched.size() << " segments fetched for " << played.segments.size() << " played; "
              << StatusMiB(process, "VmHWM:") - idle << " MiB above idle at the peak\n";
    EXPECT_LE(fetched.size(), played.segments.rbegin()->first + 1 + kAhead + 1);
    EXPECT_LE(StatusMiB(process, "VmHWM:") - idle, kLimitMB * kToolFactor);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

}  // namespace
}  // namespace harness
