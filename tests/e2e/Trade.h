// What the tests between viewers expect again and again.
#pragma once

#include <gmock/gmock.h>

#include "Cache/M3U8.h"
#include "testbed/LiveTagger.h"
#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"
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

// A stream encoded in real time, tagged as the engine expects of a live source and served by nginx.
class LiveChannel {
public:
    LiveChannel(const ClipOptions& stream, int listedSegments)
        : m_listedSegments(listedSegments), m_encoder(EncoderCommand(m_root.Path(), stream, listedSegments)) {}

    // Waits until the tagged playlist lists all its segments, so that viewers have the whole window to begin in.
    testing::AssertionResult WaitForFullList() const {
        const auto isFull = [&] {
            return std::ssize(vexp2p::M3U8::ParseM3U8(support::ReadFile(m_root / "channel.m3u8")).lsExtInf) ==
                   m_listedSegments;
        };
        if (support::WaitUntil(isFull, Swarm::kPatience)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << m_encoder.Errors();
    }

    std::string PlaylistUrl() const { return m_cdn.Url("/channel.m3u8") + Swarm::kLiveQuery; }
    // The bytes of a segment as the encoder wrote it.
    std::string Segment(int sequence) const {
        return support::ReadFile(m_root / ("seg" + std::to_string(sequence) + ".ts"));
    }
    const Nginx& Cdn() const { return m_cdn; }

private:
    const support::TempDir m_root;
    const int m_listedSegments;
    const support::Process m_encoder;
    const testbed::LiveTagger m_tagger{m_root / "index.m3u8", m_root / "channel.m3u8"};
    const Nginx m_cdn{m_root.Path()};
};

}  // namespace harness
