// What peers take off the CDN bill, with default settings and players that keep playback pace.
#include <future>

#include "bench/Measure.h"
#include "bench/Media.h"
#include "bench/Rows.h"
#include "publiclib/Text.h"
#include "tests/harness/Swarm.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using harness::PacedPlayer;
using publiclib::Format;

constexpr int kViewers = 8;
constexpr std::chrono::seconds kStagger = 10s;
constexpr int kSegmentBytes = SegmentBytesAt(500);
constexpr int kSegmentsWatched = 300 / kSegmentSeconds;

struct Programme {
    std::string root;
    const harness::Clip* clip = nullptr;  // null for live
};

struct Outcome {
    double cdnBytes = 0;
    int stalls = 0;
};

int Watch(const Programme& programme, const harness::Nginx& cdn, const std::string& settings) {
    harness::Viewer viewer(harness::Viewer::Options{.settings = settings, .log = false});
    const auto task = programme.clip != nullptr ? viewer.Play(cdn.Url(kPlaylist))
                                                : viewer.PlayLive(cdn.Url(kPlaylist) + harness::Swarm::kLiveQuery);
    const PacedPlayer player(task.playUrl, {.bufferSeconds = kSegmentSeconds});
    Require(player.WaitForSegments(kSegmentsWatched, 10min), "a viewer did not get to the end");
    const PacedPlayer::Progress progress = player.GetProgress();
    CheckPlay(progress, kSegmentBytes);
    return progress.stalls;
}

Outcome RunAudience(const Programme& programme, bool withPeers) {
    const harness::Nginx cdn(programme.root);
    harness::Swarm swarm;
    if (programme.clip != nullptr) {
        swarm.Publish(*programme.clip);
    }
    const std::string settings =
        withPeers ? testbed::SettingsJson({swarm.Settings()}) : R"({"VodP2PEnable": false, "LiveP2PEnable": false})";
    std::vector<std::future<int>> viewers;
    for (int viewer = 0; viewer < kViewers; ++viewer) {
        viewers.push_back(std::async(std::launch::async, [&] { return Watch(programme, cdn, settings); }));
        std::this_thread::sleep_for(kStagger);
    }
    Outcome outcome;
    for (std::future<int>& viewer : viewers) {
        outcome.stalls += viewer.get();
    }
    outcome.cdnBytes = static_cast<double>(cdn.BytesServed());
    return outcome;
}

// The audiences watch side by side, each with a CDN and services of its own.
Row CompareAudiences(const Programme& programme, const char* name) {
    std::vector<std::future<Outcome>> audiences;
    audiences.reserve(kRounds);
    for (int round = 0; round < kRounds; ++round) {
        audiences.push_back(std::async(std::launch::async, RunAudience, programme, true));
    }
    const Outcome alone = RunAudience(programme, false);
    std::vector<double> ratios;
    int stalls = 0;
    for (std::future<Outcome>& audience : audiences) {
        const Outcome outcome = audience.get();
        ratios.push_back(outcome.cdnBytes / alone.cdnBytes);
        stalls += outcome.stalls;
    }
    return {Format("CDN bytes for 8 viewers, 10 s apart, of five minutes of %s", name), "8 viewers without peers",
            "none",
            Format("%.2f times, %s; %d stalls in %d plays (%d in %d without peers)", Median(ratios),
                   Spread(ratios).c_str(), stalls, kRounds * kViewers, alone.stalls, kViewers)};
}

}  // namespace

Row VodAudience() {
    const Video video(kSegmentsWatched, kSegmentBytes);
    return CompareAudiences({video.root.Path(), &video.clip}, "video on demand");
}

Row LiveAudience() {
    const Broadcast broadcast(kSegmentBytes);
    return CompareAudiences({broadcast.Root()}, "a live stream");
}

}  // namespace bench
