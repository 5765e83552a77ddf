// A live stream from a real CDN to a player, without peers.
#include <gmock/gmock.h>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <sstream>

#include "publiclib/Text.h"
#include "testbed/ScriptedHttpServer.h"
#include "tests/e2e/Memory.h"
#include "tests/e2e/Trade.h"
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

// How many segments the live cache holds, from the log lines with which it adds and frees them: at each second of the
// engine's clock that the log reaches, counted from the first segment added.
std::vector<int> HeldSegments(const std::string& log) {
    static constexpr std::array<std::string_view, 2> kAdded = {"[AppendNew]sequence: ",
                                                               "[AppendNew]add empty task, sequence: "};
    static constexpr std::array<std::string_view, 3> kFreed = {
        "[ReleaseMemory]delete ts ", "[ReleaseMemory]delete empty ts ", "[ReleaseMemory]fast delete mode, delete ts "};
    std::vector<int> held;
    std::set<int> segments;
    std::optional<double> first;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto numberAfter = [&](std::span<const std::string_view> marks) -> std::optional<int> {
            for (const std::string_view mark : marks) {
                if (const size_t at = line.find(mark); at != std::string::npos) {
                    return std::stoi(line.substr(at + mark.size()));
                }
            }
            return std::nullopt;
        };
        const std::optional<int> added = numberAfter(kAdded);
        const std::optional<int> freed = numberAfter(kFreed);
        if (!added && !freed) {
            continue;
        }
        if (added) {
            segments.insert(*added);
        } else {
            segments.erase(*freed);
        }
        const double seconds = std::stod(line);  // the line's time stamp
        first = first.value_or(seconds);
        held.resize(static_cast<size_t>(seconds - *first) + 1, held.empty() ? 0 : held.back());
        held.back() = std::ssize(segments);
    }
    return held;
}

// Segments of one second come as often as the engine's one-second ticks. A CDN on loopback answers within the tick
// that asked, on its beat; one some way off answers a while later, so the playlist and the segments arrive between
// ticks. Were a tick then due a second after the last one ended, and were a pass to free one segment, the window would
// grow by one every few ticks for as long as the stream runs.
TEST(Live, TheWindowOfOneSecondSegmentsHoldsSteady) {
    constexpr ClipOptions kStream{.seconds = 180, .segmentSeconds = 1, .kbitPerSecond = 200};
    constexpr int kListedSegments = 6;
    const support::TempDir root;
    const support::Process encoder(EncoderCommand(root.Path(), kStream, kListedSegments));
    const testbed::ScriptedHttpServer cdn([&](testbed::HttpExchange& exchange) {
        const testbed::HttpRequest& request = exchange.request;
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + request.index * 73 % 250));  // 50 to 299 ms
        const std::string path = root / request.path.substr(1);
        if (std::filesystem::is_regular_file(path)) {
            exchange.Serve(support::ReadFile(path));
        } else {
            exchange.Reply(404);
        }
    });
    const auto isListed = [&] {
        return std::filesystem::exists(root / "index.m3u8") &&
               std::ssize(vexp2p::M3U8::ParseM3U8(support::ReadFile(root / "index.m3u8")).lsExtInf) == kListedSegments;
    };
    ASSERT_TRUE(support::WaitUntil(isListed, Swarm::kPatience)) << encoder.Errors();
    // The playlist each second, as a player would fetch it; and segments freed once unread for three.
    CheckedViewer viewer(R"({"LiveP2PEnable": false, "MaxTsUnreadTime": 3000, "M3u8UpdateInterval": 1})");
    const PacedPlayer player(viewer.PlayLive(cdn.Url("/index.m3u8")).playUrl);
    ASSERT_TRUE(player.WaitForEnd(240s)) << viewer.Log();
    EXPECT_THAT(player.GetProgress().failures, testing::IsEmpty());

    // The most held in half a minute, early in the stream and late in it. Whether a segment ends its download just
    // before a pass or just after it moves one more in or out.
    const std::vector<int> held = HeldSegments(viewer.Log());
    constexpr int kEarly = 15;
    constexpr int kLate = 135;
    constexpr int kSpan = 30;
    ASSERT_GE(std::ssize(held), kLate + kSpan) << viewer.Log();
    const auto most = [&](int from) { return *std::max_element(held.begin() + from, held.begin() + from + kSpan); };
    std::cout << "segments held, the most in each half minute:";
    for (int from = 0; from + kSpan <= std::ssize(held); from += kSpan) {
        std::cout << " " << most(from);
    }
    std::cout << "\n";
    EXPECT_LE(most(kLate), most(kEarly) + 1);
}

}  // namespace
}  // namespace harness
