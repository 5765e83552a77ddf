// What the engine takes from its host.
#include <optional>

#include "Config/GlobalConfig.h"
#include "bench/Measure.h"
#include "bench/Media.h"
#include "bench/Rows.h"
#include "publiclib/Numbers.h"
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
            Format("%.2f%%, %s", Median(percents), Spread(percents, "%.2f%%").c_str())};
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

// A live list of 1,000 entries, a time-shift window of 2,000 seconds, with the player at its oldest end.
Row LongLiveList() {
    constexpr int kEntries = 1000;
    constexpr int kSeconds = 2;
    constexpr int kSegmentBytes = 1200 * 1000 / 8 * kSeconds;
    const support::TempDir root;
    std::vector<std::string> segments;
    std::string playlist = Format("#EXTM3U\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:0\n", kSeconds);
    for (int sequence = 0; sequence < kEntries; ++sequence) {
        segments.push_back(support::RandomBytes(kSegmentBytes, sequence + 1));
        support::WriteFile(root / Format("seg%d.ts", sequence), segments.back());
        playlist += Format("#EXTINF:%d.000,\nseg%d.ts\n", kSeconds, sequence);
    }
    support::WriteFile(root.Path() + kPlaylist, playlist);
    const harness::Nginx cdn(root.Path());
    Viewer viewer(Viewer::Options{.log = false});
    const pid_t process = viewer.GetProcess().Pid();
    std::this_thread::sleep_for(2s);
    const double idle = StatusMiB(process, "VmRSS:");

    const harness::PacedPlayer player(viewer.PlayLive(cdn.Url(kPlaylist)).playUrl);
    std::this_thread::sleep_for(1min);
    const harness::PacedPlayer::Progress progress = player.GetProgress();
    Require(progress.failures.empty() && !progress.segments.empty(), "the player did not play");
    double playerBytes = 0;
    for (const auto& [sequence, bytes] : progress.segments) {
        Require(bytes == segments.at(sequence), Format("segment %d has wrong bytes", sequence));
        playerBytes += static_cast<double>(bytes.size());
    }
    const Peak peak{StatusMiB(process, "VmHWM:") - idle, vexp2p::GlobalConfig::MaxUseMemoryMB};
    const auto cdnBytes = static_cast<double>(cdn.BytesServed());
    return {"the same, a live list of 1,000 two-second entries at 1.2 Mbit/s without peers, one minute (one run)",
            "`MaxUseMemoryMB`; the bytes that the player read", "at most 1.3 times; those and 30 s ahead",
            Times(peak) + Format("; CDN bytes %.2f times (%.1f and %.1f MiB)", cdnBytes / playerBytes,
                                 cdnBytes / publiclib::kMiB, playerBytes / publiclib::kMiB)};
}

}  // namespace bench
