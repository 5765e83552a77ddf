// Whole engines and the services that a play does not depend on: the configuration service, the report collector, the
// upload test and the debugging tool.
#include <gmock/gmock.h>
#include <sys/socket.h>

#include <map>

#include "Reportor/DebugTool.h"
#include "Utils/Utils.h"
#include "publiclib/Text.h"
#include "testbed/DebugListener.h"
#include "testbed/UploadTestServer.h"
#include "tests/harness/Nginx.h"
#include "tests/harness/PacedPlayer.h"
#include "tests/harness/Swarm.h"
#include "tests/support/Network.h"

namespace harness {
namespace {

using publiclib::Format;
using support::Internet;
using support::Namespace;
using support::WaitUntil;
using testbed::JoinSettings;
using testbed::Setting;
using testbed::SettingsJson;

std::string TextSetting(const char* name, const std::string& value) {
    return Format(R"("%s":"%s")", name, value.c_str());
}

void ExpectToPlay(const Viewer::Task& task, const Clip& clip) {
    const PacedPlayer player(task.playUrl, {.speed = 100});
    ASSERT_TRUE(player.WaitForEnd());
    EXPECT_TRUE(player.GetProgress().Bytes() == clip.segments);
    EXPECT_THAT(player.GetProgress().failures, testing::IsEmpty());
}

// nginx as the report collector.
class Collector {
public:
    using Report = std::map<std::string, std::string>;

    std::string Settings(const std::string& path = "/kvcollect") const {
        return JoinSettings({TextSetting("pindrel_boss_cgi", m_nginx.Url(path)), Setting("ReportInterval", 1)});
    }

    // Those that have all the values of `wanted`. A report's path is its value of "path".
    std::vector<Report> Find(const Report& wanted) const {
        std::vector<Report> reports;
        for (const Nginx::Request& request : m_nginx.Requests()) {
            const size_t mark = request.target.find('?');
            Report report = vexp2p::Utils::SpliteParam(request.target.substr(mark + 1));
            report["path"] = request.target.substr(0, mark);
            if (std::ranges::includes(report, wanted)) {
                reports.push_back(std::move(report));
            }
        }
        return reports;
    }

    // The first of them; none at the limit.
    Report Await(const Report& wanted) const {
        std::vector<Report> reports;
        return WaitUntil([&] { return !(reports = Find(wanted)).empty(); }, Swarm::kPatience) ? reports[0] : Report();
    }

    int64_t Sum(const std::string& guid, std::initializer_list<std::string> keys) const {
        int64_t sum = 0;
        for (Report& report : Find({{"guid", guid}, {"BossId", "3647"}})) {
            for (const std::string& key : keys) {
                sum += std::stoll(report[key]);
            }
        }
        return sum;
    }

private:
    const Nginx m_nginx{"/nonexistent", {.server = "return 200 ok;"}};
};

class RemoteServices : public testing::Test {
protected:
    const support::TempDir m_root;
    const support::TempDir m_cacheDir;
    const Clip m_clip = MakeClip(m_root.Path(), {.seconds = 30});
};

TEST_F(RemoteServices, AFetchedConfigurationOutlivesItsServiceUnlessItsFileIsDamagedOrForeign) {
    const Collector collector;
    const std::string reply =
        R"(YROutputJson={"ret":0,"config":)" + SettingsJson({collector.Settings("/fetched")}) + "}";
    Nginx service(m_root.Path(), {.server = "location = /commdatav2 { return 200 '" + reply + "'; }"});
    const auto start = [&](const std::string& guid) {
        const std::string settings = SettingsJson({TextSetting("config_server_host", service.HostAndPort()),
                                                   collector.Settings("/given"), TextSetting("GUID", guid)});
        return Viewer(Viewer::Options{.settings = settings, .cacheDir = m_cacheDir.Path()});
    };

    Viewer first = start("first");
    first.Play(service.Url("/index.m3u8"));
    ASSERT_FALSE(collector.Await({{"path", "/fetched"}, {"step", "0"}}).empty()) << first.Log();
    EXPECT_EQ(first.Quit(), 0) << first.Log();
    service.Stop();

    const std::string saved = support::ReadFile(m_cacheDir / "sorvane.ini");
    const auto changed = [&](const std::string& part, const std::string& replacement) {
        return std::string(saved).replace(saved.find(part), part.size(), replacement);
    };
    const std::tuple<std::string, std::string, std::string> files[] = {
        {"sound", saved, "/fetched"},
        {"foreign", changed("1.2.9.110", "1.2.9.111"), "/given"},
        {"cut", saved.substr(0, saved.size() - 1), "/given"},
        {"no-json", changed("{", "?"), "/given"},
        {"noise", support::RandomBytes(5000), "/given"},
    };
    for (const auto& [name, bytes, path] : files) {
        support::WriteFile(m_cacheDir / "sorvane.ini", bytes);
        Viewer viewer = start(name);
        EXPECT_EQ(collector.Await({{"guid", name}, {"svrType", "0"}, {"step", "3"}})["path"], path) << name;
        EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
    }
}

TEST_F(RemoteServices, ReportedBytesAgreeWithTheCdnAndBetweenViewers) {
    const Collector collector;
    const Nginx seedsCdn(m_root.Path());
    const Nginx viewersCdn(m_root.Path());
    Swarm swarm;
    swarm.Publish(m_clip);
    Viewer seed(swarm.ViewerSettings(JoinSettings({collector.Settings(), TextSetting("GUID", "seed")})));
    const Viewer::Task seeding = swarm.Seed(seed, seedsCdn.Url("/index.m3u8"), m_clip);

    Viewer viewer(swarm.ViewerSettings(JoinSettings({collector.Settings(), TextSetting("GUID", "viewer")})));
    viewer.SetUserData("device_model", "Big Screen & Co\r\n");
    const Viewer::Task task = viewer.Play(viewersCdn.Url("/index.m3u8"));
    // The player comes last: a download that it made the engine break off would count at the CDN only.
    const auto holdsAll = [&] {
        const Viewer::Traffic traffic = viewer.GetTraffic(task);
        return traffic.http + traffic.p2p == m_clip.Size();
    };
    ASSERT_TRUE(WaitUntil(holdsAll, Swarm::kPatience)) << viewer.Log();
    ExpectToPlay(task, m_clip);
    viewer.Stop(task);
    seed.Stop(seeding);
    ASSERT_FALSE(collector.Await({{"guid", "seed"}, {"step", "2"}}).empty());
    Collector::Report last = collector.Await({{"guid", "viewer"}, {"step", "2"}});
    EXPECT_EQ(seed.Quit(), 0) << seed.Log();
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();

    EXPECT_EQ(last["keyID"], "clip.hd.hls");
    EXPECT_EQ(last["totalDuration"], "30");
    EXPECT_EQ(last["deviceModel"], "Big%20Screen%20%26%20Co%0D%0A");
    EXPECT_EQ(collector.Find({{"step", "2"}}).size(), 2U);
    EXPECT_GT(collector.Find({{"guid", "viewer"}, {"step", "0"}}).size(), 1U);

    EXPECT_EQ(collector.Sum("seed", {"http", "httpRepeated"}), seedsCdn.BytesServed());
    EXPECT_EQ(collector.Sum("viewer", {"http", "httpRepeated"}), viewersCdn.BytesServed());
    EXPECT_EQ(collector.Sum("seed", {"http"}), m_clip.Size());
    EXPECT_EQ(collector.Sum("viewer", {"http", "p2p"}), m_clip.Size());
    EXPECT_EQ(collector.Sum("viewer", {"checkFailTimes", "checkFailed"}), 0);
    EXPECT_GT(collector.Sum("viewer", {"checkSuccTimes"}), 0);

    // A datagram that a busy machine drops counts as sent only.
    const int64_t received = collector.Sum("viewer", {"p2p", "p2pRepeated"});
    EXPECT_GT(received, 0);
    EXPECT_THAT(collector.Sum("seed", {"upload"}),
                testing::AllOf(testing::Ge(received), testing::Le(received * 5 / 4)));
}

TEST_F(RemoteServices, TheUploadTestRunsAfterTheLoginAndItsResultIsKeptForTheNextStart) {
    const Collector collector;
    const Nginx cdn(m_root.Path());
    const testbed::Tracker tracker;
    const testbed::UploadTestServer server({});
    for (const std::string guid : {"first", "second"}) {
        const std::string settings =
            SettingsJson({tracker.Settings(), server.Settings(), collector.Settings(), TextSetting("GUID", guid)});
        Viewer viewer(Viewer::Options{.settings = settings, .cacheDir = m_cacheDir.Path()});
        ExpectToPlay(viewer.Play(cdn.Url("/index.m3u8")), m_clip);
        EXPECT_FALSE(collector.Await({{"guid", guid}, {"uploadTestSpeed", "1234"}}).empty()) << viewer.Log();
        EXPECT_FALSE(collector.Await({{"guid", "first"}, {"svrType", "12"}, {"errCode", "66640"}}).empty());
        EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
    }
    EXPECT_EQ(server.GetSeen().logins, 1);
    EXPECT_GE(server.GetSeen().fillerBytes, 1 << 20);
}

TEST_F(RemoteServices, AToolOnTheLocalNetworkSeesTheSegmentsOfAPlay) {
    REQUIRE_NAMESPACES();
    Internet network;
    const Namespace& device = network.AddDevice(Internet::Nat::None).host;
    const Namespace::Scope atTheTool(network.Services());
    const testbed::DebugListener tool;
    const Namespace::Scope atTheDevice(device);
    const Nginx cdn(m_root.Path());
    Viewer viewer;
    viewer.Play(cdn.Url("/index.m3u8"));

    DebugInfo::PieceInfo push;
    ASSERT_TRUE(WaitUntil([&] {
        const auto pushes = tool.Pushes();
        push = pushes.empty() ? push : pushes.back();
        return push.text.find("playable time: 28.000 sec") != std::string::npos;
    })) << push.text;
    EXPECT_THAT(push.text, testing::HasSubstr("keyid: clip.hd.hls\n"));
    ASSERT_EQ(push.segments.size(), m_clip.segments.size());
    for (size_t i = 0; i < push.segments.size(); ++i) {
        EXPECT_EQ(push.segments[i].name, std::to_string(i));
        EXPECT_EQ(push.segments[i].fileSize, std::ssize(m_clip.segments[i]));
    }
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

enum class Fault { Dead, Silent, Garbage, Trickle };

// A TCP service that never reads. Garbage comes once; a trickle is a byte now and then, without end.
class BrokenService {
public:
    explicit BrokenService(Fault fault, publiclib::Endpoint local = {support::kLoopback, 0})
        : m_fault(fault), m_listener(testbed::Listen(local)), m_port(publiclib::GetLocalEndpoint(m_listener).port) {
        if (fault == Fault::Dead) {
            m_listener.Close();
        } else {
            m_thread.emplace(std::bind_front(&BrokenService::Serve, this));
        }
    }

    int Port() const { return m_port; }
    bool IsDeadOrCalled() const { return m_fault == Fault::Dead || m_wasCalled; }

private:
    void Serve(const testbed::ServiceThread& thread) {
        thread.Poll({{m_listener.Get(), POLLIN, 0}}, 500);
        if (publiclib::Descriptor link(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC)); link) {
            if (m_fault == Fault::Garbage) {
                const std::string noise = support::RandomBytes(3000, m_links.size()) + "\r\n\r\n";
                send(link.Get(), noise.data(), noise.size(), MSG_NOSIGNAL);
            }
            m_links.push_back(std::move(link));
            m_wasCalled = true;
        }
        for (size_t i = 0; m_fault == Fault::Trickle && i < m_links.size(); ++i) {
            send(m_links[i].Get(), "x", 1, MSG_NOSIGNAL);
        }
    }

    const Fault m_fault;
    publiclib::Descriptor m_listener;
    const int m_port;
    std::vector<publiclib::Descriptor> m_links;
    std::atomic<bool> m_wasCalled = false;
    std::optional<testbed::ServiceThread> m_thread;
};

class BrokenServices : public RemoteServices, public testing::WithParamInterface<Fault> {};

TEST_P(BrokenServices, HoldUpNeitherThePlayNorTheShutdown) {
    REQUIRE_NAMESPACES();
    Internet network;
    const Namespace::Scope inside(network.AddDevice(Internet::Nat::None).host);
    const BrokenService config(GetParam());
    const BrokenService collector(GetParam());
    const BrokenService uploadTest(GetParam());
    const BrokenService tool(GetParam(), {0, vexp2p::DebugTool::kLinkPort});
    std::atomic<bool> isToolFound = false;
    const testbed::DatagramServer discovery(
        0, {vexp2p::DebugTool::kDiscoveryPort}, [&](std::string_view, publiclib::Endpoint from) {
            isToolFound = true;
            return std::vector<testbed::DatagramServer::Outgoing>{{"noise", from}, {"world", from}};
        });
    const testbed::Tracker tracker;
    const Nginx cdn(m_root.Path());
    Viewer viewer(SettingsJson({
        tracker.Settings(),
        TextSetting("config_server_host", Format("127.0.0.1:%d", config.Port())),
        TextSetting("pindrel_boss_cgi", Format("http://127.0.0.1:%d/kvcollect", collector.Port())),
        R"("UploadTestEnable":true, "UploadTestHost":"127.0.0.1", "QueryConfigInterval":1, "ReportInterval":1)",
        Setting("UploadTestPort", uploadTest.Port()),
    }));

    viewer.Play(cdn.Url("/index.m3u8"), "earlier");
    ASSERT_TRUE(WaitUntil([&] {
        return isToolFound && viewer.HasLogged("[UploadTest]") && config.IsDeadOrCalled() &&
               collector.IsDeadOrCalled() && uploadTest.IsDeadOrCalled() && tool.IsDeadOrCalled();
    })) << viewer.Log();
    ExpectToPlay(viewer.Play(cdn.Url("/index.m3u8")), m_clip);
    EXPECT_EQ(viewer.Quit(), 0) << viewer.Log();
}

std::string NameOf(const testing::TestParamInfo<Fault>& fault) {
    constexpr const char* kNames[] = {"Dead", "Silent", "Garbage", "Trickle"};
    return kNames[static_cast<int>(fault.param)];
}

INSTANTIATE_TEST_SUITE_P(, BrokenServices, testing::Values(Fault::Dead, Fault::Silent, Fault::Garbage, Fault::Trickle),
                         NameOf);

}  // namespace
}  // namespace harness
