// How fast the player is served.
#include "Utils/HttpHelper.h"
#include "bench/Measure.h"
#include "bench/Media.h"
#include "bench/Rows.h"
#include "localProxy/src/download_manager/DownloadManager.h"
#include "publiclib/Numbers.h"
#include "publiclib/Text.h"
#include "tests/harness/Viewer.h"
#include "tests/support/Player.h"

namespace bench {
namespace {

using harness::Nginx;
using publiclib::Format;
using publiclib::kMiB;
using vexp2p::HttpHelper::Url;

constexpr int kSegmentCount = 16;
constexpr int kSegmentBytes = 2 * kMiB;

// Where a server on the loopback address has the segments: "<prefix><number>.ts".
struct Segments {
    uint16_t port = 0;
    std::string prefix;

    std::string Target(int number) const { return Format("%s%d.ts", prefix.c_str(), number); }
};

Url ParsePlayUrl(const std::string& url) {
    std::optional<Url> parsed = vexp2p::HttpHelper::ParseUrl(url);
    Require(parsed.has_value(), "a play URL that cannot be parsed: " + url);
    return *std::move(parsed);
}

Segments BehindPlayUrl(const Url& url) {
    return {url.port, url.path.substr(0, url.path.rfind('/') + 1)};
}

Segments At(const Nginx& server) {
    return {server.Address().port, "/seg"};
}

std::string Get(Player& player, const std::string& target) {
    player.Send(Player::Get(target));
    return player.ReadBody();
}

void Warm(const Segments& segments, const Video& video) {
    Player player(segments.port);
    for (int number = 0; number < kSegmentCount; ++number) {
        Require(Get(player, segments.Target(number)) == video.clip.segments[number], "a segment has wrong bytes");
    }
}

// One connection that asks for the segments in turn.
double GigabytesPerSecond(const Segments& segments) {
    const support::TempDir files;
    support::WriteFile(files / "cycle.lua", Format(R"(
        local asked = 0
        function request()
            asked = asked + 1
            return wrk.format("GET", "%s" .. asked %% %d .. ".ts")
        end
        function done(summary)
            print("result " .. (summary.errors.status == 0 and summary.bytes / summary.duration / 1000 or "failed"))
        end)",
                                                   segments.prefix.c_str(), kSegmentCount));
    const std::string output = support::Run(
        {"wrk", "-t1", "-c1", "-d3s", "-s", files / "cycle.lua", Format("http://127.0.0.1:%u", segments.port)});
    return std::stod(output.substr(output.rfind(' ')));
}

double MsToFirstSegment(double start, const std::string& playlist, const Segments& segments, const Video& video) {
    Player player(segments.port);
    Get(player, playlist);
    const std::string bytes = Get(player, segments.Target(0));
    const double elapsed = WallMs() - start;
    Require(bytes == video.clip.segments[0], "the first segment has wrong bytes");
    return elapsed;
}

}  // namespace

Row ServingThroughput() {
    const Video video(kSegmentCount, kSegmentBytes);
    Nginx cdn(video.root.Path());
    const Nginx proxy(video.root.Path(), {.server = "location / { proxy_pass " + cdn.Url("") +
                                                    "; proxy_cache segments; proxy_cache_valid 200 1h; }",
                                          .http = "proxy_cache_path cache keys_zone=segments:1m;",
                                          .accessLog = false});
    harness::Viewer viewer(harness::Viewer::Options{.log = false});
    const Segments local = BehindPlayUrl(ParsePlayUrl(viewer.Play(cdn.Url(kPlaylist)).playUrl));
    Warm(local, video);
    Warm(At(proxy), video);
    cdn.Stop();

    const Comparison speed = Compare(
        kRounds, [&] { return GigabytesPerSecond(local); }, [&] { return GigabytesPerSecond(At(proxy)); });
    return {"cached 2 MiB segments through the local server, one connection", "one nginx worker with `proxy_cache`",
            "at least 1.0 times",
            Format("%.2f times, %s (%.2f and %.2f GB/s)", speed.ratio, Spread(speed.ratios).c_str(), speed.ours,
                   speed.theirs)};
}

// The engine runs in this process, since asking a viewer takes longer than what is measured.
Row StartDelay() {
    using namespace download_manager;
    constexpr int kStarts = 21;
    const Video video(kSegmentCount, kSegmentBytes);
    const Nginx cdn(video.root.Path());
    const support::TempDir cache;
    Require(dmInit(cache.Path().c_str(), cache.Path().c_str(), "{}") == 0, "the engine did not start");

    const auto throughEngine = [&] {
        const double start = WallMs();
        const int task = dmStartPlayByUrl(0, 0, VEXP2P_TASK_VOD, "clip", "hd", 0, cdn.Url(kPlaylist).c_str());
        const Url url = ParsePlayUrl(dmBuildURL(task));
        const double elapsed = MsToFirstSegment(start, url.path, BehindPlayUrl(url), video);
        VEXP2P_DelAllTask();
        return elapsed;
    };
    const Comparison time =
        Compare(kStarts, throughEngine, [&] { return MsToFirstSegment(WallMs(), kPlaylist, At(cdn), video); });
    dmDeinit();
    std::vector<double> more;
    for (size_t round = 0; round < time.ourValues.size(); ++round) {
        more.push_back(time.ourValues[round] - time.theirValues[round]);
    }
    return {"new task to the last byte of its first 2 MiB segment", "playlist and segment straight from nginx",
            "at most 30 ms more",
            Format("%.1f ms more, %s (%.1f and %.1f ms)", time.ours - time.theirs, Spread(more, "%.1f").c_str(),
                   time.ours, time.theirs)};
}

}  // namespace bench
