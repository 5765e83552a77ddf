// Video on demand from a real CDN to a real player.
#include <gmock/gmock.h>

#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/Viewer.h"

namespace harness {
namespace {

TEST(Vod, APlayerDecodesTheSameFramesAsFromTheCdn) {
    const support::TempDir root;
    MakeClip(root.Path());
    const Nginx cdn(root.Path());
    Viewer viewer;
    const Viewer::Task task = viewer.Play(cdn.Url("/index.m3u8"));

    const auto expected = DecodeFrames(cdn.Url("/index.m3u8"));
    ASSERT_EQ(expected.size(), 12U * kFramesPerSecond);
    EXPECT_EQ(DecodeFrames(task.playUrl), expected);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

}  // namespace
}  // namespace harness
