// Whole engines facing failures that must not turn into loops: memory that cannot be had, settings of 0 and torrent
// replies that hold nothing of use.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <type_traits>

#include "Config/GlobalConfig.h"
#include "protocol/TorrentProtocol.h"
#include "publiclib/Text.h"
#include "testbed/FrameServer.h"
#include "testbed/Service.h"
#include "tests/e2e/Memory.h"
#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/Viewer.h"
#include "tests/support/Player.h"

namespace harness {
namespace {

using namespace std::chrono_literals;
using publiclib::Format;
using testbed::JoinSettings;
using testbed::Setting;
using testbed::SettingsJson;

constexpr int kTaskErrorBase = 11000;  // the download manager's, in front of the engine's code

std::string TextSetting(const char* name, const std::string& value) {
    return Format(R"("%s":"%s")", name, value.c_str());
}

size_t CountOf(std::string_view part, std::string_view text) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

uint16_t PortOf(const Viewer::Task& task) {
    return static_cast<uint16_t>(publiclib::ToInt(task.playUrl.substr(task.playUrl.rfind(':') + 1)));
}

std::string ReadSegment(const Viewer::Task& task, int index) {
    Player player(PortOf(task));
    player.Send(Player::Get(Format("/vodhls/%d/%d.ts", task.id, index)));
    return player.ReadBody();
}

// A video on demand of segments that are bytes and no media, which the engine does not mind.
std::vector<std::string> WriteVideo(const support::TempDir& root, int count, size_t segmentSize) {
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n";
    std::vector<std::string> segments;
    for (int i = 0; i < count; ++i) {
        segments.push_back(support::RandomBytes(segmentSize, i + 1));
        support::WriteFile(root / Format("seg%d.ts", i), segments.back());
        playlist += Format("#EXTINF:10.000,\nseg%d.ts\n", i);
    }
    support::WriteFile(root / "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    return segments;
}

// The address space is the one limit that the process feels as a device short of memory does.
TEST(Failures, ASegmentWhoseBufferCannotBeHadIsAskedForSeldomAndTheApplicationHearsOfIt) {
    constexpr int kSegmentMiB = 48;
    constexpr int kLeftMiB = kSegmentMiB / 2;
    constexpr auto kShortage = 15s;
    constexpr size_t kMostRequests = 10;
    constexpr int kNoMemory = 0x10507;
    const support::TempDir root;
    const std::vector<std::string> segments = WriteVideo(root, 1, size_t{kSegmentMiB} << 20);
    const Nginx cdn(root.Path());
    Viewer viewer;
    viewer.CapAddressSpace(kLeftMiB);
    const Viewer::Task task = viewer.Play(cdn.Url("/index.m3u8"));

    // A player asks again a while after each failure, until it has the segment.
    std::atomic<bool> hasPlayed = false;
    std::jthread player([&](const std::stop_token& stop) {
        while (!stop.stop_requested() && !hasPlayed) {
            hasPlayed = ReadSegment(task, 0) == segments[0];
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(kShortage);
    const size_t requests = cdn.Requests().size();
    const size_t segmentRequests = cdn.Requests("/seg0.ts").size();
    const int64_t bytes = cdn.BytesServed();
    viewer.CapAddressSpace(0);
    std::cout << "while short of memory: " << requests << " requests, " << segmentRequests
              << " of them for the segment, " << bytes / (1 << 20) << " MiB\n";

    EXPECT_LE(requests, kMostRequests);
    const auto memoryIsBack = std::chrono::steady_clock::now();
    EXPECT_TRUE(support::WaitUntil([&] { return hasPlayed.load(); }, 60s)) << viewer.Log();
    std::cout << "exact bytes "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - memoryIsBack)
                     .count()
              << " ms after memory was back\n";
    EXPECT_THAT(viewer.Messages(), testing::Contains(Format("200 %d %d", task.id, kTaskErrorBase + kNoMemory)));
    player.request_stop();
    player.join();
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

// A configuration with each number of its engine, all of them 0.
std::string EveryNumberAtZero() {
    using vexp2p::GlobalConfig;
    std::vector<std::string> members;
    const auto add = [&]<class Type>(const char* name, const Type& /*setting*/) {
        if constexpr (std::is_base_of_v<std::atomic<int32_t>, Type>) {
            members.push_back(Setting(name, 0));
        }
    };
#define SETTING_AS(key, member, Type, initial) add(#key, GlobalConfig::member);
#include "Config/Settings.def"
    std::string json;
    for (const std::string& member : members) {
        json += (json.empty() ? "" : ",") + member;
    }
    return "{" + json + "}";
}

TEST(Failures, PeriodsOfZeroFromTheConfigurationServiceTakeTheirDefaults) {
    constexpr auto kWatched = 42s;
    constexpr size_t kMostFetches = 2;
    constexpr size_t kMostReports = 25;
    const support::TempDir root;
    const support::TempDir cacheDir;
    const Clip clip = MakeClip(root.Path(), {.seconds = 12});
    const Nginx cdn(root.Path());
    const Nginx collector("/nonexistent", {.server = "return 200 ok;"});
    const std::string reply = R"(YROutputJson={"ret":0,"config":)" + EveryNumberAtZero() + "}";
    Nginx service(root.Path(), {.server = "location = /commdatav2 { return 200 '" + reply + "'; }"});
    const std::string settings = SettingsJson({TextSetting("config_server_host", service.HostAndPort()),
                                               TextSetting("pindrel_boss_cgi", collector.Url("/kvcollect"))});

    Viewer viewer(Viewer::Options{.settings = settings, .cacheDir = cacheDir.Path()});
    const Viewer::Task task = viewer.Play(cdn.Url("/index.m3u8"));
    for (size_t index = 0; index < clip.segments.size(); ++index) {
        EXPECT_TRUE(ReadSegment(task, static_cast<int>(index)) == clip.segments[index]) << index;
    }
    std::this_thread::sleep_for(kWatched);
    const size_t fetches = service.Requests("/commdatav2").size();
    const size_t reports = collector.Requests().size();
    std::cout << "in " << kWatched.count() << " s: " << fetches << " configuration requests, " << reports
              << " reports\n";
    EXPECT_LE(fetches, kMostFetches);
    EXPECT_LE(reports, kMostReports);
    EXPECT_TRUE(viewer.HasLogged("QueryConfigInterval")) << "the setting is named";
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();

    // The saved copy brings the zeros back at the next start, with nobody to ask for a better configuration.
    service.Stop();
    Viewer again(Viewer::Options{.settings = settings, .cacheDir = cacheDir.Path()});
    std::this_thread::sleep_for(5s);
    const size_t attempts = CountOf("config strUrl", again.Log());
    std::cout << "after a restart without the service, in 5 s: " << attempts << " fetches\n";
    EXPECT_LE(attempts, 1U) << again.Log();
    EXPECT_EQ(again.Quit(), 0) << again.Log();
}

// A torrent server that answers every request with a reply that passes every check, and whose entries are all for
// segments past the list: as many one-block entries, under a file id as long as allowed, as fit into one frame.
class UselessTorrents {
public:
    std::string Settings() const {
        return JoinSettings({testbed::HostSetting("ZKRServerHost", m_server.Address().ip),
                             Setting("ZKRServerPort", m_server.Address().port)});
    }

    size_t EntryCount() const { return m_reply.torrent.segments.size(); }
    int Replies() const { return m_replies; }

private:
    static zkr_read_write::HlsGetTorrentResp MakeReply() {
        constexpr int kPastTheList = 100'000;
        constexpr size_t kFileIdSize = 1024;
        constexpr int kStep = 1000;
        const std::string digest(16, 'd');
        zkr_read_write::HlsGetTorrentResp reply{.fileIds = {std::string(kFileIdSize, 'f')}, .segmentCounts = {1}};
        reply.torrent.fileId = reply.fileIds[0];
        const auto add = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const auto number = static_cast<int32_t>(kPastTheList + reply.torrent.segments.size());
                reply.torrent.segmentSizes.push_back(1024);
                reply.torrent.segments.push_back({number, 1, 1024, 1024, digest, {digest}});
            }
        };
        add(kStep);
        const size_t stepSize = vorl::Encode(reply).size();
        add(static_cast<int>((CVideoPacket::kMaxPacketLen - 4096) / stepSize * kStep) - kStep);
        return reply;
    }

    std::string Answer(const videocomm::VideoCommHeader& request, int /*connection*/) {
        const auto asked = vorl::Decode<zkr_read_write::HlsGetTorrentReq>(request.body);
        if (!asked) {
            return {};
        }
        ++m_replies;
        m_reply.m_resource_id = asked->torrentKey;
        return videocomm::BuildFrame({.command = request.basic.command}, m_reply).value_or("");
    }

    zkr_read_write::HlsGetTorrentResp m_reply = MakeReply();  // its resource id is the server thread's
    std::atomic<int> m_replies = 0;
    testbed::FrameServer m_server{{support::kLoopback, 0}, std::bind_front(&UselessTorrents::Answer, this)};
};

TEST(Failures, TorrentRepliesThatCoverNothingAreFailuresAndCostNoMemory) {
    constexpr auto kWatched = 60s;
    constexpr int kMostReplies = 4;
    constexpr double kMostMiB = 40;
    const support::TempDir root;
    WriteVideo(root, 100, 16 * 1024);
    const Nginx cdn(root.Path());
    UselessTorrents torrents;
    Viewer viewer(SettingsJson({torrents.Settings(), Setting("MaxUseMemoryMB", 20), Setting("VodMaxCacheSizeMB", 20)}));
    const double idle = StatusMiB(viewer.GetProcess().Pid(), "VmRSS:");
    viewer.Play(cdn.Url("/index.m3u8"));
    std::this_thread::sleep_for(kWatched);
    const double peak = StatusMiB(viewer.GetProcess().Pid(), "VmHWM:") - idle;
    std::cout << "in " << kWatched.count() << " s: " << torrents.Replies() << " replies of " << torrents.EntryCount()
              << " entries, " << peak << " MiB above idle at the peak\n";
    EXPECT_LE(torrents.Replies(), kMostReplies);
    EXPECT_GE(torrents.Replies(), 1);
    EXPECT_LE(peak, kMostMiB * kToolFactor);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

}  // namespace
}  // namespace harness
