// What a MiB costs on its way from one engine to another.
#include <array>

#include "Global/Types.h"
#include "bench/Measure.h"
#include "bench/Media.h"
#include "bench/Rows.h"
#include "publiclib/Numbers.h"
#include "publiclib/Text.h"
#include "testbed/Service.h"
#include "tests/harness/Swarm.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using harness::Viewer;
using publiclib::kMiB;

constexpr int kSegmentCount = 40;

// The cheapest way there is: one thread, which never sleeps and so is never woken.
double BareMsPerMiB() {
    constexpr int kTotalMiB = 64;
    constexpr int kBurst = 64;
    const publiclib::Descriptor sender = publiclib::OpenUdpSocket();
    const publiclib::Descriptor receiver = publiclib::OpenUdpSocket();
    testbed::BindOrThrow(receiver, {support::kLoopback, 0});
    const publiclib::Endpoint to = publiclib::GetLocalEndpoint(receiver);
    std::array<char, vexp2p::kPieceSize> piece{};
    publiclib::Endpoint from;

    const double start = CpuMs(0);
    for (int received = 0; received < kTotalMiB * (kMiB / vexp2p::kPieceSize);) {
        for (int sent = 0; sent < kBurst; ++sent) {
            publiclib::SendDatagram(sender, {piece.data(), piece.size()}, to);
        }
        while (publiclib::ReceiveDatagram(receiver, piece, from) > 0) {
            ++received;
        }
    }
    return (CpuMs(0) - start) / kTotalMiB;
}

// Both whole processes, from a new viewer's first piece until it has most of the clip. Not all of it: pieces that were
// lost behind the last finished segment are left to the CDN, for when a player comes near.
double EnginesMsPerMiB(const harness::Swarm& swarm, Viewer& seed, const std::string& url, const harness::Clip& clip) {
    Viewer viewer(Viewer::Options{.settings = swarm.ViewerSettings(), .log = false});
    const Viewer::Task task = viewer.Play(url);
    Viewer::Traffic traffic;
    const auto waitUntil = [&](const std::function<bool()>& condition) {
        const auto look = [&] {
            std::this_thread::sleep_for(200ms);  // each answer costs the viewer a little
            traffic = viewer.GetTraffic(task);
            return condition();
        };
        Require(support::WaitUntil(look, 180s), "the viewer did not get the clip from its peer");
        return CpuMs(viewer.GetProcess().Pid()) + CpuMs(seed.GetProcess().Pid());
    };
    const double start = waitUntil([&] { return traffic.p2p > 0; });
    const int64_t early = traffic.p2p;
    const double end = waitUntil([&] { return traffic.p2p >= clip.Size() * 2 / 3; });
    return (end - start) * kMiB / static_cast<double>(traffic.p2p - early);
}

}  // namespace

Row PeerCpu() {
    const Video video(kSegmentCount, 2 * kMiB);
    const harness::Nginx cdn(video.root.Path());
    harness::Swarm swarm;
    swarm.Publish(video.clip);
    Viewer seed(Viewer::Options{.settings = swarm.ViewerSettings(), .log = false});
    swarm.Seed(seed, cdn.Url(kPlaylist), video.clip);

    const Comparison cost = Compare(
        kRounds, [&] { return EnginesMsPerMiB(swarm, seed, cdn.Url(kPlaylist), video.clip); }, BareMsPerMiB);
    return {"CPU for each MiB passed from one engine to another, both ends",
            "bare `sendto` and `recv` of 1 KiB datagrams", "at most 4 times",
            publiclib::Format("%.2f times, %s (%.1f and %.1f ms)", cost.ratio, Spread(cost.ratios).c_str(), cost.ours,
                              cost.theirs)};
}

}  // namespace bench
