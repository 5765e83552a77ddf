// What the tests between viewers expect again and again.
#pragma once

#include <gmock/gmock.h>

#include "tests/harness/PacedPlayer.h"
#include "tests/harness/Swarm.h"
#include "tests/harness/Viewer.h"

namespace harness {

inline testing::AssertionResult Logs(const Viewer& viewer, std::string_view part) {
    if (support::WaitUntil([&] { return viewer.HasLogged(part); }, Swarm::kPatience)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << viewer.Log();
}

inline testing::AssertionResult GetsBytesFromPeers(Viewer& viewer, const Viewer::Task& task, int64_t bytes = 1) {
    if (support::WaitUntil([&] { return viewer.GetTraffic(task).p2p >= bytes; }, Swarm::kPatience)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << viewer.Log();
}

// Plays to the end in a quarter of the time: no wrong byte and no failed request.
inline void ExpectPlays(Viewer& viewer, const Viewer::Task& task, const Clip& clip) {
    const PacedPlayer player(task.playUrl, {.speed = 4});
    ASSERT_TRUE(player.WaitForEnd()) << viewer.Log();
    const PacedPlayer::Progress played = player.GetProgress();
    EXPECT_THAT(played.failures, testing::IsEmpty());
    EXPECT_TRUE(played.Bytes() == clip.segments);
    const Viewer::Traffic traffic = viewer.GetTraffic(task);
    std::cout << "of " << clip.Size() << " bytes: CDN " << traffic.http << ", peers " << traffic.p2p << "; stalled for "
              << played.stalledSeconds << " s\n";
}

// A viewer that must shut down cleanly when its test ends, which is how a sanitizer's finding in it is noticed.
class CheckedViewer : public Viewer {
public:
    using Viewer::Viewer;
    ~CheckedViewer() { EXPECT_EQ(Quit(), 0) << Log(); }
};

}  // namespace harness
