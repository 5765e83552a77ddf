// What the engine takes from its host.
#include <optional>

#include "Config/GlobalConfig.h"
#include "bench/Measure.h"
#include "bench/Media.h"
#include "bench/Rows.h"
#include "publiclib/Text.h"
#include "tests/harness/Stranger.h"
#include "tests/harness/Swarm.h"

namespace bench {

using namespace std::chrono_literals;
using harness::Viewer;
using publiclib::Format;

// Logged in, with a running task that has filled its safe-play window.
Row IdleCpu() {
    const Video video(120, SegmentBytesAt(2000));
    const harness::Nginx cdn(video.root.Path());
    harness::Swarm swarm;
    swarm.Publish(video.clip);
    Viewer viewer(Viewer::Options{.settings = testbed::SettingsJson({swarm.Settings()}), .log = false});
    const Viewer::Task task = viewer.Play(cdn.Url(kPlaylist));
    std::this_thread::sleep_for(5s);
    const int64_t buffered = viewer.GetTraffic(task).http;

    const pid_t process = viewer.GetProcess().Pid();
    std::vector<double> percents;
    for (int round = 0; round < kRounds; ++round) {
        const double cpu = CpuMs(process);
        const double wall = WallMs();
        std::this_thread::sleep_for(5s);
        percents.push_back(100 * (CpuMs(process) - cpu) / (WallMs() - wall));
    }
    Require(buffered > 0 && viewer.GetTraffic(task).http == buffered, "the engine was not idle");
    return {"CPU of a started engine with a full buffer and nothing to do", "one core", "under 0.5%",
            Format("%.2f%%", Median(percents))};
}

namespace {

struct Peak {
    double aboveIdleMiB = 0;
    int limitMiB = 0;
    size_t piecesServed = 0;
};

// Three minutes of a video at 8 Mbit/s, and perhaps a peer that asks for a piece of the first segment every second.
Peak MeasurePeakMemory(bool withStranger) {
    constexpr int kSegmentBytes = SegmentBytesAt(8000);
    const Video video(400 / kSegmentSeconds, kSegmentBytes);
    const harness::Nginx cdn(video.root.Path());
    Viewer viewer(Viewer::Options{.log = false});
    const pid_t process = viewer.GetProcess().Pid();
    std::this_thread::sleep_for(2s);
    const double idle = StatusMiB(process, "VmRSS:");

    const harness::PacedPlayer player(viewer.Play(cdn.Url(kPlaylist)).playUrl);
    std::optional<harness::Stranger> stranger;
    if (withStranger) {
        stranger.emplace(harness::Stranger::Options{
            .key = "clip.hd.hls", .viewerPort = viewer.GetPresence().local.port, .sequence = 0, .interval = 1s});
    }
    std::this_thread::sleep_for(3min);
    CheckPlay(player.GetProgress(), kSegmentBytes);
    return {StatusMiB(process, "VmHWM:") - idle, vexp2p::GlobalConfig::VodMaxCacheSizeMB,
            stranger ? stranger->Pieces().size() : 0};
}

std::string Times(const Peak& peak) {
    return Format("%.2f times (%.0f and %d MiB)", peak.aboveIdleMiB / peak.limitMiB, peak.aboveIdleMiB, peak.limitMiB);
}

}  // namespace

Row PeakMemory() {
    return {"peak resident memory above an idle engine's, three minutes at 8 Mbit/s (one run)", "`VodMaxCacheSizeMB`",
            "at most 1.3 times", Times(MeasurePeakMemory(false))};
}

Row PeakMemoryWithStranger() {
    const Peak peak = MeasurePeakMemory(true);
    Require(peak.piecesServed > 0, "the peer was never served");
    return {"the same, with a peer asking for the first segment every second (one run)", "`VodMaxCacheSizeMB`",
            "at most 1.3 times", Times(peak)};
}

}  // namespace bench
