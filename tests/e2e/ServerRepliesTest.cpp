// Anybody can send datagrams in the name of the tracker or the punch server, and a server can be set up wrong: neither
// takes a viewer's identity, moves it to another server, or makes it log in, report, log or send at its own pace.
// The forger is a raw socket in a network namespace of the test's own, off the path like a real attacker.
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "Utils/DNS.h"
#include "protocol/PunchProtocol.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/VideoPacket.h"
#include "publiclib/Text.h"
#include "tests/e2e/Trade.h"
#include "tests/support/Network.h"

namespace harness {
namespace {

using namespace std::chrono_literals;
using publiclib::Endpoint;
using support::kLoopback;
using support::Namespace;
using support::UdpPeer;
using support::WaitUntil;
using testbed::JoinSettings;
using testbed::Setting;
using videocomm::Command;
using PunchCommand = vexp2p::PunchProtocol::Command;
using Clock = std::chrono::steady_clock;

// Sends UDP datagrams with whatever source address it is told.
class Forger {
public:
    Forger() : m_socket(socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {
        if (!m_socket) {
            throw std::runtime_error("no raw socket");
        }
    }

    void Send(std::string_view payload, Endpoint from, Endpoint to) const {
        std::string packet(sizeof(iphdr) + sizeof(udphdr), '\0');
        iphdr ip{};
        ip.version = 4;
        ip.ihl = sizeof(iphdr) / 4;
        ip.tot_len = htons(static_cast<uint16_t>(packet.size() + payload.size()));
        ip.ttl = 64;
        ip.protocol = IPPROTO_UDP;
        ip.saddr = htonl(from.ip);
        ip.daddr = htonl(to.ip);
        udphdr udp{};
        udp.source = htons(from.port);
        udp.dest = htons(to.port);
        udp.len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));  // no checksum: 0
        std::memcpy(packet.data(), &ip, sizeof ip);
        std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
        packet.append(payload);
        const sockaddr_in address = publiclib::ToSockaddr(to);
        sendto(m_socket.Get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
    }

    // `count` datagrams spread evenly over `span`, each made by `make` from its number.
    void Flood(int count, std::chrono::milliseconds span, const std::function<void(int)>& sendOne) const {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i) {
            sendOne(i);
            std::this_thread::sleep_until(start + span * (i + 1) / count);
        }
    }

private:
    const publiclib::Descriptor m_socket;
};

std::string Frame(Command command, const auto& body) {
    return videocomm::BuildFrame({.command = command}, body).value();
}

std::string PunchReply(PunchCommand command, int result, Endpoint server = {}) {
    return vorl::Encode(vexp2p::PunchProtocol::AddressRsp{{.command = command},
                                                          static_cast<vexp2p::PunchProtocol::Result>(result),
                                                          vexp2p::Dns::HostIpToString(server.ip),
                                                          server.port});
}

int CountLines(const std::string& log, std::string_view part) {
    int count = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// nginx as the report collector.
class Collector {
public:
    std::string Settings() const {
        return publiclib::Format(R"("pindrel_boss_cgi":"%s")", m_nginx.Url("/kvcollect").c_str());
    }

    // The quality reports so far.
    int CountReports() const { return static_cast<int>(m_nginx.Requests("&step=3").size()); }

private:
    const Nginx m_nginx{"/nonexistent", {.server = "return 200 ok;"}};
};

// Counts what comes to its port, as it comes, so that no burst overflows its socket.
class Victim {
public:
    Victim() : m_thread([this] { Run(); }) {}
    ~Victim() {
        m_stopping = true;
        m_thread.join();
    }

    Endpoint Address() const { return m_socket.Address(); }
    int Count() const { return m_count; }

private:
    void Run() {
        while (!m_stopping) {
            m_count += m_socket.Receive(100ms) ? 1 : 0;
        }
    }

    const UdpPeer m_socket;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_count = 0;
    std::thread m_thread;
};

// A punch server that answers every login in its own wrong way.
class WrongPunchServer {
public:
    using Answer = std::function<std::vector<std::string>(Endpoint self)>;

    explicit WrongPunchServer(Answer answer) : m_answer(std::move(answer)), m_thread([this] { Run(); }) {}
    ~WrongPunchServer() {
        m_stopping = true;
        m_thread.join();
    }

    std::string Settings() const {
        return JoinSettings(
            {testbed::HostSetting("PunchServerHost", kLoopback), Setting("PunchServerPort", m_socket.Address().port)});
    }

    // Seconds after the first login, of each login since.
    std::vector<double> Logins() const {
        const std::lock_guard lock(m_mutex);
        std::vector<double> seconds;
        for (const Clock::time_point at : m_logins) {
            seconds.push_back(std::chrono::duration<double>(at - m_logins.front()).count());
        }
        return seconds;
    }

private:
    void Run() {
        while (!m_stopping) {
            const auto datagram = m_socket.Receive(100ms);
            const auto head = datagram ? vexp2p::PunchProtocol::PeekHead(datagram->bytes) : std::nullopt;
            if (head && head->command == PunchCommand::LoginReq) {
                {
                    const std::lock_guard lock(m_mutex);
                    m_logins.push_back(Clock::now());
                }
                for (const std::string& reply : m_answer(m_socket.Address())) {
                    m_socket.Send(reply, datagram->from);
                }
            }
        }
    }

    const Answer m_answer;
    const UdpPeer m_socket;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_mutex;  // guards the member below
    std::vector<Clock::time_point> m_logins;
    std::thread m_thread;
};

// A viewer that plays a clip from nginx while the test meddles, with the swarm's tracker and punch server, all in a
// network of the test's own.
class ServerReplies : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NAMESPACES();
        network.emplace();
        scope.emplace(*network);
    }

    void Start(const std::string& more = "", int clipSeconds = 24) {
        root.emplace();
        clip = MakeClip(root->Path(), {.seconds = clipSeconds});
        cdn.emplace(root->Path());
        swarm.emplace();
        fileId = swarm->Publish(clip);
        collector.emplace();
        forger.emplace();
        viewer.emplace(Viewer::Options{.settings = swarm->ViewerSettings(JoinSettings({collector->Settings(), more})),
                                       .cacheDir = files.Path()});
        task = viewer->Play(cdn->Url("/index.m3u8"));
    }

    // The figures of a viewer whose punch server answers every login with `answer`.
    void MeetWrongPunchServer(const WrongPunchServer::Answer& answer, const char* name) {
        constexpr auto kSpan = 8s;
        const WrongPunchServer punch(answer);
        Start(punch.Settings(), 16);
        const PacedPlayer player(task.playUrl, {.speed = 1});
        ASSERT_TRUE(WaitUntil([&] { return !punch.Logins().empty(); }, Swarm::kPatience)) << viewer->Log();
        const int reportsBefore = collector->CountReports();
        const int heartbeatsBefore = Tracker().CountRequests(Command::TrackerHeartBeat);
        std::this_thread::sleep_for(kSpan);
        const std::vector<double> logins = punch.Logins();
        const auto inSpan = std::ranges::count_if(logins, [&](double at) { return at < kSpan.count(); });
        const int reports = collector->CountReports() - reportsBefore;
        const int heartbeats = Tracker().CountRequests(Command::TrackerHeartBeat) - heartbeatsBefore;
        std::cout << "a punch server that " << name << ": in " << kSpan.count() << " s, " << inSpan << " logins, "
                  << reports << " quality reports, " << heartbeats << " tracker heartbeats\n";
        EXPECT_LE(inSpan, kSpan.count());
        EXPECT_LE(reports, kSpan.count());
        EXPECT_LE(heartbeats, kSpan.count());
        ExpectPlays(player);
    }

    // The tracker that the viewer logs in to.
    const testbed::Tracker& Tracker() const { return farTracker ? *farTracker : swarm->VodTracker(); }

    // Until the tracker knows the viewer's punch server, which is the last step of going online.
    testing::AssertionResult GoesOnline() {
        const auto isOnline = [&] {
            const int64_t uin = viewer->GetPresence().uin;
            return std::ranges::any_of(Tracker().Sessions(), [&](const testbed::Tracker::Session& session) {
                return uin != 0 && session.seed.uin == uin && session.seed.punch.port != 0;
            });
        };
        if (WaitUntil(isOnline, Swarm::kPatience)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << viewer->Log();
    }

    Endpoint Engine() { return {kLoopback, viewer->GetPresence().local.port}; }
    testbed::Tracker::Ports TrackerPorts() const { return Tracker().BoundOptions().ports; }
    Endpoint TrackerAt(uint16_t port) const { return {kLoopback, port}; }

    // The punch server that the tracker last heard the viewer name, in its heartbeats.
    Endpoint AdvertisedPunchServer() {
        const int64_t uin = viewer->GetPresence().uin;
        for (const testbed::Tracker::Session& session : Tracker().Sessions()) {
            if (session.seed.uin == uin) {
                return session.seed.punch;
            }
        }
        return {};
    }

    void ExpectPlays(const PacedPlayer& player) {
        ASSERT_TRUE(player.WaitForEnd()) << viewer->Log();
        EXPECT_THAT(player.GetProgress().failures, testing::IsEmpty());
        EXPECT_TRUE(player.GetProgress().Bytes() == clip.segments);
    }

    std::optional<Namespace> network;
    std::optional<Namespace::Scope> scope;
    std::optional<support::TempDir> root;
    Clip clip;
    std::optional<Nginx> cdn;
    std::optional<Swarm> swarm;
    std::optional<testbed::Tracker> farTracker;
    std::optional<testbed::PunchServer> farPunch;
    std::string fileId;
    std::optional<Collector> collector;
    std::optional<Forger> forger;
    support::TempDir files;
    std::optional<CheckedViewer> viewer;
    Viewer::Task task;
};

// Real servers answer a few milliseconds after a forger who sends his second datagram right behind his first. The
// forger's refusals answer nothing that waits: a refusal that wins the race against a real one does start a login, and
// a datagram counts as received when the engine reads it, so his login reply right behind might then win as well.
TEST_F(ServerReplies, TwoForgedDatagramsTakeNeitherTheIdentityNorTheServers) {
    constexpr int kRounds = 3;
    constexpr int64_t kForgedUin = 666;
    farTracker.emplace(testbed::Tracker::Options{.replyDelay = 2ms});
    farPunch.emplace(Endpoint{kLoopback, 0}, 2ms);
    Start(JoinSettings({farTracker->Settings(), farPunch->Settings()}));
    ASSERT_TRUE(GoesOnline());
    const PacedPlayer player(task.playUrl, {.speed = 2});
    const int64_t uin = viewer->GetPresence().uin;
    const testbed::Tracker::Ports ports = TrackerPorts();
    const Endpoint punchServer = farPunch->Address();
    const UdpPeer rogueTracker;
    const UdpPeer roguePunch;
    const std::pair<std::string, uint16_t> invalid[] = {
        {Frame(Command::TrackerHeartBeat, p2p_server::HeartBeatResponse{p2p_server::Result::SessionInvalid}),
         ports.heartbeat},
        {Frame(Command::TrackerReport, p2p_server::ReportResourceResponse{p2p_server::Result::SessionInvalid}),
         ports.report},
        {Frame(Command::TrackerQuerySeed,
               p2p_server::QrySeedResponse{.result = p2p_server::Result::SessionInvalid, .fileId = "unasked"}),
         ports.querySeed},
    };
    const std::string loginOK = Frame(
        Command::TrackerLogin, p2p_server::LoginResponse{.uin = kForgedUin, .key = "forged", .outer = {kLoopback, 1}});
    const std::string redirect =
        Frame(Command::TrackerLogin, p2p_server::LoginResponse{.result = p2p_server::Result::Redirect,
                                                               .redirect = {{{rogueTracker.Address()}}, {}}});
    const auto drain = [](const UdpPeer& peer) {
        int count = 0;
        while (peer.Receive(0ms)) {
            ++count;
        }
        return count;
    };

    int movedTracker = 0;
    int movedPunch = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& [refusal, port] : invalid) {
            forger->Send(refusal, TrackerAt(port), Engine());
            forger->Send(loginOK, TrackerAt(ports.login), Engine());
            std::this_thread::sleep_for(1500ms);
            forger->Send(refusal, TrackerAt(port), Engine());
            forger->Send(redirect, TrackerAt(ports.login), Engine());
            std::this_thread::sleep_for(1500ms);
            movedTracker += drain(rogueTracker) > 0 ? 1 : 0;
        }
        forger->Send(PunchReply(PunchCommand::HeartBeatRsp, -2), punchServer, Engine());
        forger->Send(PunchReply(PunchCommand::RedirectRsp, 0, roguePunch.Address()), punchServer, Engine());
        std::this_thread::sleep_for(1500ms);
        movedPunch += drain(roguePunch) > 0 || AdvertisedPunchServer() != punchServer ? 1 : 0;
    }
    // A forged identity that the real tracker does not know is soon replaced, so the log tells whether it was taken.
    const int identityTaken = CountLines(viewer->Log(), "uin: " + std::to_string(kForgedUin) + ",");
    const int tries = kRounds * static_cast<int>(std::size(invalid));
    std::cout << "a refusal, then a login reply: the forged identity taken " << identityTaken << " times of " << tries
              << "; then a redirect: moved to the rogue tracker " << movedTracker << " times of " << tries
              << "; a punch refusal, then a redirect: moved to the rogue punch server " << movedPunch << " times of "
              << kRounds << "\n";
    EXPECT_EQ(identityTaken, 0);
    EXPECT_EQ(movedTracker, 0);
    EXPECT_EQ(movedPunch, 0);
    EXPECT_EQ(viewer->GetPresence().uin, uin);
    EXPECT_EQ(support::ReadFile(files / "ps.dat").find("forged"), std::string::npos);
    ExpectPlays(player);
}

TEST_F(ServerReplies, AFloodOfRefusalsCostsAFewLoginsAndReports) {
    constexpr int kPerSecond = 5000;
    constexpr auto kSpan = 20s;
    Start();
    ASSERT_TRUE(GoesOnline());
    const PacedPlayer player(task.playUrl, {.speed = 1});
    const testbed::Tracker::Ports ports = TrackerPorts();
    const std::pair<std::string, uint16_t> invalid[] = {
        {Frame(Command::TrackerHeartBeat, p2p_server::HeartBeatResponse{p2p_server::Result::SessionInvalid}),
         ports.heartbeat},
        {Frame(Command::TrackerReport, p2p_server::ReportResourceResponse{p2p_server::Result::SessionInvalid}),
         ports.report},
        {Frame(Command::TrackerQuerySeed,
               p2p_server::QrySeedResponse{.result = p2p_server::Result::SessionInvalid, .fileId = fileId}),
         ports.querySeed},
    };
    const Endpoint engine = Engine();
    const int loginsBefore = swarm->VodTracker().CountRequests(Command::TrackerLogin);
    const int reportsBefore = collector->CountReports();
    forger->Flood(kPerSecond * static_cast<int>(kSpan.count()), kSpan, [&](int i) {
        const auto& [bytes, port] = invalid[i % std::size(invalid)];
        forger->Send(bytes, TrackerAt(port), engine);
    });
    std::this_thread::sleep_for(2s);  // the reporter sends one at a time
    const int logins = swarm->VodTracker().CountRequests(Command::TrackerLogin) - loginsBefore;
    const int reports = collector->CountReports() - reportsBefore;
    std::cout << kSpan.count() << " s of forged refusals at " << kPerSecond << " a second: " << logins
              << " logins to the tracker, " << reports << " quality reports\n";
    EXPECT_LE(logins, 10);
    EXPECT_LE(reports, 25);
    ExpectPlays(player);
}

TEST_F(ServerReplies, APunchServerThatRedirectsToItselfCostsALoginASecondAtMost) {
    MeetWrongPunchServer([](Endpoint self) { return std::vector{PunchReply(PunchCommand::RedirectRsp, 0, self)}; },
                         "redirects every login to itself");
}

TEST_F(ServerReplies, APunchServerThatAsksForLoginsUnaskedCostsALoginASecondAtMost) {
    MeetWrongPunchServer(
        [](Endpoint) {
            return std::vector{PunchReply(PunchCommand::LoginRsp, 0), PunchReply(PunchCommand::HeartBeatRsp, -2)};
        },
        "sends an unasked -2 after every login");
}

TEST_F(ServerReplies, AFloodOfRelayRequestsPutsAFewHellosOnTheirVictim) {
    constexpr int kRequests = 5000;
    Start();
    ASSERT_TRUE(GoesOnline());
    const PacedPlayer player(task.playUrl, {.speed = 2});
    const UdpPeer requester;
    const Victim victim;
    const std::string request =
        vorl::Encode(vexp2p::PunchProtocol::RelayDataReq{.head = {.command = PunchCommand::RelayReq},
                                                         .requestId = 9,
                                                         .targetUin = static_cast<uint32_t>(viewer->GetPresence().uin),
                                                         .requesterIp = "127.0.0.1",
                                                         .requesterPort = victim.Address().port});
    forger->Flood(kRequests, 1500ms, [&](int) { requester.Send(request, swarm->Punch().Address()); });
    std::this_thread::sleep_for(2s);
    const int datagrams = victim.Count();
    std::cout << kRequests << " relay requests through the punch server in 1.5 s: " << datagrams
              << " datagrams at the victim\n";
    EXPECT_GT(datagrams, 0) << "an honest relay still works";
    EXPECT_LE(datagrams, 60);
    ExpectPlays(player);
}

TEST_F(ServerReplies, GarbageFromThePunchServerCostsAFewLines) {
    constexpr int kDatagrams = 40'000;
    Start();
    ASSERT_TRUE(GoesOnline());
    const PacedPlayer player(task.playUrl, {.speed = 2});
    const Endpoint engine = Engine();
    const size_t before = viewer->Log().size();
    forger->Flood(kDatagrams, 3s, [&](int i) {
        forger->Send(support::RandomBytes(40 + i % 100, i), swarm->Punch().Address(), engine);
    });
    std::this_thread::sleep_for(1s);
    const std::string log = viewer->Log().substr(before);
    const int lines = CountLines(log, "wirk decode failed !!!") + CountLines(log, "recv unknown cmd") +
                      CountLines(log, "on punch datagrams suppressed");
    std::cout << kDatagrams << " undecodable datagrams from the punch server's address: " << lines
              << " log lines about them\n";
    EXPECT_LE(lines, 100);
    ExpectPlays(player);
}

}  // namespace
}  // namespace harness
