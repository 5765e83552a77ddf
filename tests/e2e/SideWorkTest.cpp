// What the engine does on the side, against services and storage that are slow or dead: the upload test, the state
// files, the name lookups and the configuration fetch hold neither the player nor the start and the shutdown up.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "Utils/HttpHelper.h"
#include "protocol/UptestProtocol.h"
#include "protocol/VideoPacket.h"
#include "publiclib/Text.h"
#include "testbed/Service.h"
#include "testbed/Tracker.h"
#include "testbed/UploadTestServer.h"
#include "tests/harness/Ffmpeg.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/PacedPlayer.h"
#include "tests/harness/Viewer.h"
#include "tests/support/NameServer.h"
#include "tests/support/Network.h"
#include "tests/support/Player.h"
#include "tests/support/StalledFile.h"

namespace harness {
namespace {

using namespace std::chrono_literals;
using publiclib::Format;
using testbed::JoinSettings;
using testbed::Setting;
using testbed::SettingsJson;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TextSetting(const char* name, const std::string& value) {
    return Format(R"("%s":"%s")", name, value.c_str());
}

// An upload-test server on a slow uplink: it lets the push go ahead `delay` after the login, so that it runs beside a
// play that has settled, then takes in `bytesPerSecond` and answers nothing.
class SlowUploadTestServer {
public:
    SlowUploadTestServer(int bytesPerSecond, std::chrono::seconds delay)
        : m_bytesPerSecond(bytesPerSecond),
          m_delay(delay),
          m_listener(testbed::Listen({support::kLoopback, 0})),
          m_port(publiclib::GetLocalEndpoint(m_listener).port),
          m_thread(std::bind_front(&SlowUploadTestServer::Serve, this)) {}

    std::string Settings() const {
        return JoinSettings(
            {R"("UploadTestEnable":true, "UploadTestHost":"127.0.0.1")", Setting("UploadTestPort", m_port)});
    }
    int64_t BytesTaken() const { return m_taken; }

private:
    static constexpr int kStepMs = 100;

    void Serve(const testbed::ServiceThread& thread) {
        if (!m_link) {
            thread.Poll({{m_listener.Get(), POLLIN, 0}}, kStepMs);
            m_link = publiclib::Descriptor(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (m_link) {
                const int small = 16 << 10;  // so that the uplink, not a buffer, sets the pace
                setsockopt(m_link.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                thread.Poll({{m_link.Get(), POLLIN, 0}}, 5000);
                char login[1024];
                (void)!recv(m_link.Get(), login, sizeof login, 0);
                m_goAheadTime = Clock::now() + m_delay;
            }
            return;
        }
        thread.Poll({}, kStepMs);
        if (m_goAheadTime && Clock::now() >= *m_goAheadTime) {
            m_goAheadTime.reset();
            const std::string goAhead = *videocomm::BuildFrame(
                {.command = videocomm::Command::UptestLogin},
                uptest_server::ServerLoginResponse{uptest_server::LoginResult::GoAhead, 1, 15000, 10 << 20});
            send(m_link.Get(), goAhead.data(), goAhead.size(), MSG_NOSIGNAL);
        }
        std::string bytes(m_bytesPerSecond * kStepMs / 1000, '\0');
        const ssize_t count = recv(m_link.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
        m_taken += std::max<ssize_t>(count, 0);
    }

    const int m_bytesPerSecond;
    const std::chrono::seconds m_delay;
    std::optional<Clock::time_point> m_goAheadTime;
    publiclib::Descriptor m_listener;
    const int m_port;
    publiclib::Descriptor m_link;
    std::atomic<int64_t> m_taken = 0;
    testbed::ServiceThread m_thread;
};

// A live stream of 1-second segments beside an upload test on an uplink of 40 KB/s: the push takes no socket's turn.
TEST(SideWork, ASlowUploadTestHoldsUpNoSegment) {
    constexpr ClipOptions kStream{.seconds = 60, .segmentSeconds = 1, .kbitPerSecond = 400};
    const support::TempDir root;
    const support::Process encoder(EncoderCommand(root.Path(), kStream, 6));
    ASSERT_TRUE(support::WaitUntil([&] { return std::filesystem::exists(root / "index.m3u8"); }, 60s))
        << encoder.Errors();
    const Nginx cdn(root.Path());
    const testbed::Tracker tracker;
    const SlowUploadTestServer uploadTest(40'000, 10s);
    Viewer viewer(SettingsJson({tracker.Settings(), uploadTest.Settings(), R"("LiveP2PEnable": false)"}));
    const PacedPlayer player(viewer.PlayLive(cdn.Url("/index.m3u8")).playUrl);
    ASSERT_TRUE(support::WaitUntil([&] { return viewer.HasLogged("[UploadTest] login rsp:10010"); })) << viewer.Log();
    ASSERT_TRUE(player.WaitForSegments(40, 90s)) << viewer.Log();

    const PacedPlayer::Progress played = player.GetProgress();
    std::cout << "stalls (segment: seconds):";
    for (const auto& [sequence, seconds] : played.lateSeconds) {
        std::cout << " " << sequence << ": " << seconds;
    }
    std::cout << "; the upload test server took " << uploadTest.BytesTaken() << " bytes\n";
    // The start of a live play waits for its second segment whatever runs beside it; the push begins later.
    const int settled = played.segments.begin()->first + 2;
    for (auto late = played.lateSeconds.lower_bound(settled); late != played.lateSeconds.end(); ++late) {
        EXPECT_LE(late->second, 4) << "segment " << late->first;
    }
    EXPECT_THAT(played.failures, testing::IsEmpty());
    EXPECT_GT(uploadTest.BytesTaken(), 0);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

TEST(SideWork, AFastUploadTestServerStillTakesItsTenMebibytes) {
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), {.seconds = 10});
    const Nginx cdn(root.Path());
    const testbed::Tracker tracker;
    const testbed::UploadTestServer uploadTest({.login = {uptest_server::LoginResult::GoAhead, 77, 15000, 10 << 20}});
    Viewer viewer(SettingsJson({tracker.Settings(), uploadTest.Settings()}));
    const PacedPlayer player(viewer.Play(cdn.Url("/index.m3u8")).playUrl, {.speed = 100});
    ASSERT_TRUE(player.WaitForEnd());
    EXPECT_TRUE(player.GetProgress().Bytes() == clip.segments);
    ASSERT_TRUE(support::WaitUntil([&] { return viewer.HasLogged("[UploadTest]upload test success"); }))
        << viewer.Log();
    EXPECT_GE(uploadTest.GetSeen().fillerBytes, 10 << 20);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

// The seconds until the playlist of `url` has come, whole.
double SecondsToPlaylist(const std::string& url) {
    const Clock::time_point start = Clock::now();
    const auto target = vexp2p::HttpHelper::ParseUrl(url);
    Player connection;
    if (!target || !connection.Connect({support::kLoopback, target->port})) {
        return -1;
    }
    connection.Send(Player::Get(target->path));
    const std::string head = connection.ReadHead();
    const std::string body = connection.Read(Player::ContentLength(head));
    return head.starts_with("HTTP/1.1 200") && body.starts_with("#EXTM3U") ? SecondsSince(start) : -1;
}

struct Timings {
    double init = 0;
    double firstPlaylist = 0;
    double uninit = 0;
};

// One start, a play and a shutdown, in `cacheDir`, while `onStarted` has not come back; each step timed.
Timings StartPlayAndQuit(const std::string& settings, const std::string& cacheDir, const std::string& url,
                         const char* waitFor = nullptr) {
    Timings timings;
    Clock::time_point start = Clock::now();
    Viewer viewer(Viewer::Options{.settings = settings, .cacheDir = cacheDir});
    timings.init = SecondsSince(start);
    if (waitFor != nullptr) {
        EXPECT_TRUE(support::WaitUntil([&] { return viewer.HasLogged(waitFor); })) << viewer.Log();
    }
    timings.firstPlaylist = SecondsToPlaylist(viewer.Play(url).playUrl);
    start = Clock::now();
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
    timings.uninit = SecondsSince(start);
    return timings;
}

// Each state file in turn on a storage that answers after 6 s (a lease that another process holds), then as a FIFO
// that nobody writes: neither the start, nor the first playlist, nor the shutdown waits for it.
TEST(SideWork, AStateFileOnAStalledStorageHoldsUpNeitherStartNorPlayNorShutdown) {
    const support::TempDir root;
    MakeClip(root.Path(), {.seconds = 4});
    const Nginx cdn(root.Path());
    const testbed::Tracker tracker;
    const testbed::UploadTestServer uploadTest({.login = {uptest_server::LoginResult::Busy}});
    const std::string settings =
        SettingsJson({tracker.Settings(), uploadTest.Settings(), TextSetting("StunServerHost", "127.0.0.1"),
                      Setting("StunServerPort", 9)});
    const std::string url = cdn.Url("/index.m3u8");

    const support::TempDir controlDir;
    const Timings control = StartPlayAndQuit(settings, controlDir.Path(), url, "[UploadTest] thread start");
    std::cout << Format("control: init %.2f s, first playlist %.2f s, uninit %.2f s\n", control.init,
                        control.firstPlaylist, control.uninit);
    // The thread that reads the file, where it is not the start itself.
    const std::pair<const char*, const char*> files[] = {
        {"sorvane.ini", nullptr},
        {"ps.dat", nullptr},
        {"stun.dat", "[Stun] Stun thread start"},
        {"uploadTest.dat", "[UploadTest] thread start"},
    };
    for (const auto& [name, reader] : files) {
        const support::TempDir cacheDir;
        support::WriteFile(cacheDir / name, "whatever was there");
        const support::StalledFile stalled(cacheDir / name, 6s);
        const Timings timings = StartPlayAndQuit(settings, cacheDir.Path(), url, reader);
        std::cout << Format("%s stalled: init %.2f s, first playlist %.2f s, uninit %.2f s\n", name, timings.init,
                            timings.firstPlaylist, timings.uninit);
        EXPECT_LE(timings.init, 1) << name;
        EXPECT_GE(timings.firstPlaylist, 0) << name;
        EXPECT_LE(timings.firstPlaylist, control.firstPlaylist + 1) << name;
        EXPECT_LE(timings.uninit, 3) << name;
    }

    for (const char* name : {"ps.dat", "sorvane.ini"}) {
        const support::TempDir cacheDir;
        ASSERT_EQ(mkfifo((cacheDir / name).c_str(), 0600), 0);
        const Timings timings = StartPlayAndQuit(settings, cacheDir.Path(), url);
        std::cout << Format("%s a FIFO: init %.2f s, uninit %.2f s\n", name, timings.init, timings.uninit);
        EXPECT_GE(timings.firstPlaylist, 0) << name;
    }
}

// The tracker and the torrent server named, and a name server that never answers: the tracker is found in the hosts
// file, so the task counts on peers, and the torrent server is looked for again and again. Each lookup waits its limit
// at most, and a name that failed is not asked for at every tick, so the segments keep coming.
TEST(SideWork, ANameServerThatNeverAnswersHoldsUpNoSegment) {
    REQUIRE_NAMESPACES();
    const support::Namespace network;
    const support::Namespace::Scope inside(network);
    const support::NameServer nameServer(support::NameServer::Kind::Silent,
                                         "127.0.0.1 localhost\n127.0.0.1 tracker.test\n");
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), {.seconds = 60, .segmentSeconds = 2});
    // Half as fast again as the video plays, so that the engine stays only a little ahead of the player and needs its
    // ticks to go on.
    const Nginx cdn(root.Path(), {.server = "limit_rate 150k;"});
    const testbed::Tracker tracker;
    std::string trackerSettings = tracker.Settings();
    const std::string byAddress = R"("PeerServerHost":"127.0.0.1")";
    ASSERT_NE(trackerSettings.find(byAddress), std::string::npos) << trackerSettings;
    trackerSettings.replace(trackerSettings.find(byAddress), byAddress.size(), R"("PeerServerHost":"tracker.test")");
    Viewer viewer(SettingsJson({trackerSettings, TextSetting("ZKRServerHost", "torrents.test")}));
    const PacedPlayer player(viewer.Play(cdn.Url("/index.m3u8")).playUrl);
    ASSERT_TRUE(player.WaitForEnd(150s)) << viewer.Log();

    const PacedPlayer::Progress played = player.GetProgress();
    std::cout << played.stalls << " stalls of " << played.segments.size() << " segments, the longest "
              << played.longestStallSeconds << " s\n";
    EXPECT_TRUE(played.Bytes() == clip.segments);
    EXPECT_LE(played.longestStallSeconds, 3);
    EXPECT_TRUE(viewer.HasLogged("Dns failed, host: torrents.test")) << "the torrent server was not looked for";
    EXPECT_TRUE(viewer.HasLogged("Dns OK, host:tracker.test")) << "the tracker was not found";
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

// A configuration server that sends a valid head and then a byte every 2 s, for each of its connections.
class TricklingConfigServer {
public:
    TricklingConfigServer()
        : m_listener(testbed::Listen({support::kLoopback, 0})),
          m_port(publiclib::GetLocalEndpoint(m_listener).port),
          m_thread(std::bind_front(&TricklingConfigServer::Serve, this)) {}

    std::string HostAndPort() const { return Format("127.0.0.1:%d", m_port); }
    int Connections() const { return m_connections; }

private:
    void Serve(const testbed::ServiceThread& thread) {
        thread.Poll({{m_listener.Get(), POLLIN, 0}}, 100);
        if (publiclib::Descriptor link(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC)); link) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n";
            send(link.Get(), head.data(), head.size(), MSG_NOSIGNAL);
            m_links.push_back(std::move(link));
            ++m_connections;
        }
        if (Clock::now() - m_lastByte >= 2s) {
            m_lastByte = Clock::now();
            for (const publiclib::Descriptor& link : m_links) {
                send(link.Get(), "{", 1, MSG_NOSIGNAL);
            }
        }
    }

    publiclib::Descriptor m_listener;
    const int m_port;
    std::vector<publiclib::Descriptor> m_links;
    Clock::time_point m_lastByte = Clock::now();
    std::atomic<int> m_connections = 0;
    testbed::ServiceThread m_thread;
};

TEST(SideWork, AConfigurationServerThatTricklesIsAskedAgain) {
    const TricklingConfigServer service;
    Viewer viewer(
        SettingsJson({TextSetting("config_server_host", service.HostAndPort()), Setting("QueryConfigInterval", 5)}));
    std::this_thread::sleep_for(40s);
    std::cout << service.Connections() << " configuration fetches in 40 s\n";
    EXPECT_GE(service.Connections(), 3);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

}  // namespace
}  // namespace harness
