// Viewers of one video on demand fetch it from each other.
#include <gmock/gmock.h>

#include "tests/harness/Nginx.h"
#include "tests/harness/PacedPlayer.h"
#include "tests/harness/Swarm.h"
#include "tests/harness/Viewer.h"

namespace harness {
namespace {

using support::WaitUntil;

constexpr ClipOptions kClip{.seconds = 160, .kbitPerSecond = 400};

TEST(PeersVod, ASecondViewerTakesWhatLiesBeyondItsWindowFromTheFirst) {
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), kClip);
    const Nginx firstCdn(root.Path());
    const Nginx cdn(root.Path());
    Swarm swarm;
    swarm.Publish(clip);
    Viewer first(swarm.ViewerSettings());
    swarm.Seed(first, firstCdn.Url("/index.m3u8"), clip);

    Viewer second(swarm.ViewerSettings());
    const Viewer::Task task = second.Play(cdn.Url("/index.m3u8"));
    {
        const PacedPlayer player(task.playUrl);
        ASSERT_TRUE(WaitUntil([&] { return second.HasLogged("task download all Finish"); }, Swarm::kPatience))
            << second.Log();
        EXPECT_THAT(player.GetProgress().failures, testing::IsEmpty());
    }
    const int64_t beyondWindow = clip.Size() * (kClip.seconds - Swarm::kSafePlaySeconds) / kClip.seconds;
    const int64_t saved = clip.Size() - cdn.BytesServed();
    std::cout << "from the peer: " << saved * 100 / beyondWindow << "% of the bytes beyond the window\n";
    EXPECT_GE(saved * 100 / beyondWindow, 90);

    EXPECT_EQ(DecodeFrames(task.playUrl), DecodeFrames(clip.playlistPath));
    EXPECT_EQ(second.Quit(), 0) << second.Log();
    EXPECT_EQ(first.Quit(), 0) << first.Log();
}

}  // namespace
}  // namespace harness
