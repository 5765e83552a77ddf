#include "PeerServer/PeerServer.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Stun/StunHelper.h"
#include "protocol/PeerProtocol.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/VideoPacket.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"
#include "testbed/PunchServer.h"
#include "tests/Punch/UdpFixture.h"

namespace {

// Every fsync of the process comes here, so that a test sees who waits on the storage, and can make it wait long.
struct Syncs {
    std::mutex mutex;
    std::condition_variable released;
    bool isHeld = false;
    std::vector<std::thread::id> callers;
};

Syncs& GetSyncs() {
    static Syncs* const syncs = new Syncs;
    return *syncs;
}

}  // namespace

extern "C" int fsync(int fd) {
    Syncs& syncs = GetSyncs();
    std::unique_lock lock(syncs.mutex);
    syncs.callers.push_back(std::this_thread::get_id());
    syncs.released.wait_for(lock, std::chrono::seconds(5), [&] { return !syncs.isHeld; });
    lock.unlock();
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace vexp2p {
namespace {

// While it lives, every fsync waits for it to go, as on a storage that stalls; 5 s at most, so that nothing hangs.
class HeldSyncs {
public:
    HeldSyncs() { Set(true); }
    ~HeldSyncs() { Set(false); }
    HeldSyncs(const HeldSyncs&) = delete;
    HeldSyncs& operator=(const HeldSyncs&) = delete;

    static std::vector<std::thread::id> Callers() {
        const std::lock_guard lock(GetSyncs().mutex);
        return GetSyncs().callers;
    }

private:
    static void Set(bool isHeld) {
        const std::lock_guard lock(GetSyncs().mutex);
        GetSyncs().isHeld = isHeld;
        GetSyncs().released.notify_all();
    }
};

using namespace support;
using namespace p2p_server;
using publiclib::Endpoint;
using publiclib::GetInstance;
using testing::ElementsAre;
using testing::IsEmpty;
using videocomm::Command;

constexpr int64_t kUin = 0x0102030405060708;
constexpr const char* kKey = "s3cret";
constexpr Endpoint kPublicAddress{0x01020304, 5000};
constexpr std::string_view kLoginSent = "send login req to 127";
constexpr std::string_view kHeartbeatSent = "send hearbeat to";

template <class Record>
struct Received : Record {
    videocomm::VideoCommHeader header;
};

template <class Request>
Received<Request> Receive(const UdpPeer& port) {
    const auto header = videocomm::ParseFrame(port.Receive().value().bytes).value();
    EXPECT_EQ(header.basic.command, Request::kCommand);
    return {vorl::DecodeOrThrow<Request>(header.body), header};
}

std::string Frame(Command command, const auto& body) {
    return videocomm::BuildFrame({.command = command}, body).value();
}

std::string LoginOK(int64_t uin = kUin, StP2PCnf settings = {}, Endpoint outer = kPublicAddress) {
    return Frame(Command::TrackerLogin, LoginResponse{.uin = uin, .key = kKey, .settings = settings, .outer = outer});
}

std::string LoginRefused(uint32_t result) {
    return Frame(Command::TrackerLogin, LoginResponse{.result = Result{result}});
}

std::string Redirect(std::vector<StPSSvrInfo> login, std::vector<StPSSvrInfo> query = {}) {
    return Frame(Command::TrackerLogin, LoginResponse{.result = Result::Redirect, .redirect = {login, query}});
}

std::string HeartbeatReply(Result result = Result::Ok) {
    return Frame(Command::TrackerHeartBeat, HeartBeatResponse{result});
}

// Seed 11, then ourselves.
std::string Seeds(const std::string& fileId, Result result = Result::Ok) {
    const SeedInfo seed{7, 3, {0x0A000001, 1863}, {0x01020304, 8000}, {0x05060708, 9000}, 11};
    return Frame(Command::TrackerQuerySeed, QrySeedResponse{result, fileId, {{seed, {.uin = kUin}}}});
}

struct Listener final : PeerServerListener {
    void OnPeerServerLoginOK() override { onLogin(); }
    void OnQuerySeedRsp(int ret, std::string_view body) override {
        results.push_back(ret);
        seeds = PeerServer::ParseQuerySeedRsp(kUin, body);
    }

    std::function<void()> onLogin = [] {};
    std::vector<int> results;
    std::optional<std::vector<tagSeedInfo>> seeds;
};

struct TrackerPorts {
    void Configure() const {
        GlobalConfig::PeerServerHost = "127.0.0.1";
        GlobalConfig::PeerServerLoginPort = login.Address().port;
        GlobalConfig::PeerServerHeartbeatPort = heartbeat.Address().port;
        GlobalConfig::PeerServerReportPort = report.Address().port;
        GlobalConfig::PeerServerQuerySeedPort = query.Address().port;
        GlobalConfig::PeerServerLogoutPort = logout.Address().port;
    }

    UdpPeer login, heartbeat, report, query, logout;
};

class TrackerClient : public UdpFixture {
protected:
    TrackerClient() {
        GlobalInfo::CacheDir = m_cacheDir.Path();
        GlobalInfo::NatType = eNatType::PortRestrictedCone;  // so that no NAT test runs
        m_tracker.Configure();
    }

    ~TrackerClient() override {
        GetInstance<StunHelper>()->Stop();
        EXPECT_EQ(CountLogLines(kKey), 0);
    }

    Received<LoginRequest> StartAndReceiveLogin(PeerServer& client, const UdpPeer& port) {
        client.Start();
        TicksUntil(kLoginSent);
        return Receive<LoginRequest>(port);
    }

    void LogIn(StP2PCnf settings = {}) {
        StartAndReceiveLogin(m_client, m_tracker.login);
        Deliver(m_tracker.login, LoginOK(kUin, settings));
        EXPECT_TRUE(m_client.IsLoggedIn());
        TakeReports();
    }

    // A login is due again, and a heartbeat waits for the tracker's answer.
    void AskForAnAnswer() {
        publiclib::Tick::Advance(int64_t{GlobalConfig::PeerServerLoginInterval} * publiclib::kMsPerSecond);
        m_client.OnStunOK();
        RunEvents();
        Drain(m_tracker.heartbeat);
    }

    // The tracker says that our session is gone, and we send a login again.
    void AwaitRelogin() {
        AskForAnAnswer();
        Deliver(m_tracker.heartbeat, HeartbeatReply(Result::SessionInvalid));
        Receive<LoginRequest>(m_tracker.login);
        TakeReports();
    }

    // Without those of the punch client.
    static std::vector<std::string> TakeTrackerReports() {
        auto reports = TakeReports();
        std::erase_if(reports, [](const std::string& report) { return report[0] > '2'; });
        return reports;
    }

    TempDir m_cacheDir;
    TrackerPorts m_tracker;
    Listener m_listener;
    PeerServer m_client;
};

TEST_F(TrackerClient, LogsInThenToThePunchServerAndTellsTheTrackerOfThat) {
    GlobalInfo::GUID = "device-1";
    GlobalInfo::UdpLocalIP = 0xC0A80102;
    GlobalInfo::UdpLocalPort = 1863;
    const auto login = StartAndReceiveLogin(m_client, m_tracker.login);
    EXPECT_EQ(login.guid, "device-1");
    EXPECT_EQ(login.local, (Endpoint{0xC0A80102, 1863}));
    EXPECT_EQ(login.header.basic.uin, 0);
    EXPECT_TRUE(login.header.basic.isTrackerRequest);

    Deliver(m_tracker.login, LoginOK());
    EXPECT_EQ(m_client.GetUin(), kUin);
    EXPECT_EQ((Endpoint{GlobalInfo::UdpRealIP, GlobalInfo::UdpRealPort}), kPublicAddress);
    EXPECT_THAT(TakeTrackerReports(), ElementsAre("2/1/0/0"));

    EXPECT_EQ(ReceivePunch<PunchProtocol::LoginReq>(m_punchServer, PunchProtocol::Command::LoginReq).uin, 0x05060708U);
    Deliver(m_punchServer, PunchReply(PunchProtocol::Command::LoginRsp));
    const auto heartbeat = Receive<HeartBeatRequest>(m_tracker.heartbeat);
    EXPECT_EQ(heartbeat.punch, m_punchServer.Address());
    EXPECT_EQ(heartbeat.natType, 3);
    EXPECT_EQ(heartbeat.header.basic.uin, kUin);
    EXPECT_EQ(heartbeat.header.tokens.at(0).key, kKey);

    GlobalInfo::NatType = eNatType::Symmetric;
    std::thread([&] { m_client.OnStunOK(); }).join();
    RunEvents();
    EXPECT_EQ(Receive<HeartBeatRequest>(m_tracker.heartbeat).natType, 4);

    m_client.Stop();
    EXPECT_EQ(Receive<LogoutRequest>(m_tracker.logout).header.tokens.at(0).uin, kUin);
    ReceivePunch<PunchProtocol::LogoutReq>(m_punchServer, PunchProtocol::Command::LogoutReq);
}

TEST_F(TrackerClient, BacksOffWhileTheTrackerIsSilentOrHasNoAddress) {
    BreakDns();
    GlobalConfig::PeerServerHost = "tracker.invalid";
    m_client.Start();
    EXPECT_EQ(TicksUntil("dns failed !!! peer server: tracker.invalid"), 1);
    m_tracker.Configure();
    for (const int pause : {5, 5, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60}) {
        EXPECT_EQ(TicksUntil(kLoginSent), pause);
    }
    auto reports = TakeReports();
    EXPECT_EQ(reports.size(), 15U);
    reports.resize(3);
    EXPECT_THAT(reports, ElementsAre("1/tracker.invalid", "1/1/65807/0", "1/2/65807/0"));

    m_client.OnStunOK();
    RunEvents();
    m_client.Stop();
    EXPECT_EQ(CountLogLines(kHeartbeatSent) + CountLogLines("send logout req"), 0);
}

TEST_F(TrackerClient, TriesTheServersOfARedirectInTurn) {
    const UdpPeer first, second, queryServer;
    StartAndReceiveLogin(m_client, m_tracker.login);
    Deliver(m_tracker.login,
            Redirect({{m_tracker.login.Address()}, {first.Address()}, {second.Address()}}, {{queryServer.Address()}}));
    Receive<LoginRequest>(first);
    Deliver(first, LoginRefused(7));
    Receive<LoginRequest>(second);
    Deliver(second, LoginOK());
    EXPECT_TRUE(m_client.IsLoggedIn());
    EXPECT_EQ(m_client.GetServer(), second.Address());
    EXPECT_THAT(TakeTrackerReports(), ElementsAre("1/1/0/302", "2/1/65803/7", "2/2/0/0"));

    m_client.QuerySeed("a", 30, &m_listener);
    Deliver(queryServer, Seeds("a"));
    EXPECT_THAT(m_listener.results, ElementsAre(0));
}

TEST_F(TrackerClient, ComesBackToTheConfiguredAddressWhenARedirectLeadsNowhere) {
    const UdpPeer silent;
    const struct {
        std::string reply;
        std::vector<std::string> reports;
    } cases[] = {
        {Redirect({{silent.Address()}}), {"1/1/0/302", "2/1/65808/0"}},
        {Redirect({{m_tracker.login.Address()}}), {"1/2/0/302"}},
        {LoginRefused(7), {"1/3/65802/7"}},
        {Redirect({{}}, {{}}), {"1/4/0/302"}},  // 0:0 is the key of the catch-all session, which must survive
    };
    StartAndReceiveLogin(m_client, m_tracker.login);
    for (const auto& test : cases) {
        Deliver(m_tracker.login, test.reply);
        EXPECT_EQ(Drain(m_tracker.login), 0);
        TicksUntil(kLoginSent);
        Receive<LoginRequest>(m_tracker.login);
        EXPECT_EQ(TakeReports(), test.reports);
    }
    Deliver(m_tracker.login, LoginOK());
    EXPECT_TRUE(m_client.IsLoggedIn());
}

TEST_F(TrackerClient, KeepsTheTrackersHeartbeatSettingsOrElseItsOwn) {
    const struct {
        StP2PCnf given;
        int interval;
        int misses;
    } cases[] = {{{50, 3}, 50, 4}, {{0, 0}, 25, 11}};
    StartAndReceiveLogin(m_client, m_tracker.login);
    for (const auto& test : cases) {
        Deliver(m_tracker.login, LoginOK(kUin, test.given));
        TicksUntil(kHeartbeatSent);
        Arrive(m_tracker.heartbeat, HeartbeatReply());
        TicksUntil(kHeartbeatSent);
        Arrive(m_tracker.heartbeat, HeartbeatReply());
        EXPECT_EQ(TicksUntil(kHeartbeatSent), test.interval);

        TakeReports();
        const int before = CountLogLines(kHeartbeatSent);
        TicksUntil(kLoginSent);
        EXPECT_EQ(CountLogLines(kHeartbeatSent) - before, test.misses - 1);
        EXPECT_THAT(TakeTrackerReports(), ElementsAre("2/" + std::to_string(test.misses) + "/65810/0"));
        EXPECT_FALSE(m_client.IsLoggedIn());
    }
}

TEST_F(TrackerClient, OnlyAnInvalidSessionMakesARefusalANewLogin) {
    GlobalConfig::ReportInterval = GlobalConfig::PeerServerLoginInterval.load();  // an interval for each refusal
    LogIn();
    for (const Result result : {Result{5}, Result::SessionInvalid}) {
        const std::tuple<const UdpPeer&, std::string, std::string> cases[] = {
            {m_tracker.heartbeat, HeartbeatReply(result), "65805"},
            {m_tracker.report, Frame(Command::TrackerReport, ReportResourceResponse{result}), "65804"},
            {m_tracker.query, Seeds("a", result), "65806"},
        };
        for (const auto& [port, reply, code] : cases) {
            AskForAnAnswer();
            m_client.QuerySeed("a", 30, &m_listener);
            if (&port == &m_tracker.report) {
                ASSERT_EQ(m_client.ReportFileID({"a"}, {}, false), TrackerError::None) << "for the reply to answer";
            }
            Deliver(port, reply);
            EXPECT_THAT(TakeTrackerReports(),
                        ElementsAre("2/0/" + code + "/" + std::to_string(static_cast<int>(result))));
            EXPECT_EQ(m_client.IsLoggedIn(), result != Result::SessionInvalid);
            if (!m_client.IsLoggedIn()) {
                EXPECT_EQ(Receive<LoginRequest>(m_tracker.login).header.tokens.at(0).key, kKey);
                Deliver(m_tracker.login, LoginOK());
                TakeReports();
            }
        }
    }
    EXPECT_THAT(m_listener.results, ElementsAre(5, 10003));
    EXPECT_FALSE(m_listener.seeds);
}

// Anybody can send datagrams from a tracker's address, and each report is an HTTP request.
TEST_F(TrackerClient, GarbageIsCountedAndTheCountReportedOnceAnInterval) {
    GlobalConfig::ReportInterval = 30;
    GlobalConfig::PeerServerHeartbeatInterval = 1000;  // no heartbeat goes unanswered meanwhile
    LogIn();
    Deliver(m_tracker.login, "not a frame");
    Deliver(m_tracker.query, Frame(Command::TrackerQuerySeed, HeartBeatResponse{}));
    Deliver(m_tracker.login, Frame(Command::Torrent, HeartBeatResponse{}));
    Deliver(m_tracker.logout, Frame(Command::TrackerLogout, StVersion{}));
    EXPECT_THAT(TakeTrackerReports(), IsEmpty());
    EXPECT_EQ(CountLogLines("unknown cmd !!!"), 1);
    RunTicks();
    EXPECT_THAT(TakeTrackerReports(), ElementsAre("2/2/65813/0"));

    for (size_t i = 0; i < 2 * kMaxPostedReplies; ++i) {
        Arrive(m_tracker.login, "not a frame");
    }
    RunTicks(29);
    EXPECT_THAT(TakeTrackerReports(), IsEmpty());
    RunTicks();
    EXPECT_THAT(TakeTrackerReports(), ElementsAre("2/" + std::to_string(2 * kMaxPostedReplies) + "/65813/0"));
    RunTicks(60);
    EXPECT_THAT(TakeTrackerReports(), IsEmpty());
    EXPECT_TRUE(m_client.IsLoggedIn());
}

// Anybody can send a reply in the tracker's name; only the one that a login waits for is believed.
TEST_F(TrackerClient, TakesALoginReplyOnlyWhileALoginWaitsForIt) {
    const UdpPeer rogue;
    LogIn();
    Deliver(m_tracker.login, LoginOK(666));
    Deliver(m_tracker.login, Redirect({{rogue.Address()}}));
    Deliver(m_tracker.query, LoginRefused(7));
    EXPECT_EQ(CountLogLines("login ps rsp ignored, no login is waiting"), 3);
    EXPECT_TRUE(m_client.IsLoggedIn());
    EXPECT_EQ(m_client.GetUin(), kUin);
    EXPECT_EQ(m_client.GetServer(), m_tracker.login.Address());
    EXPECT_EQ(Drain(rogue), 0);
    EXPECT_THAT(TakeTrackerReports(), IsEmpty());

    // A login takes one reply, and only the first.
    AwaitRelogin();
    Deliver(m_tracker.login, LoginOK(kUin + 1));
    Deliver(m_tracker.login, Redirect({{rogue.Address()}}));
    EXPECT_EQ(m_client.GetUin(), kUin + 1);
    EXPECT_TRUE(m_client.IsLoggedIn());
    EXPECT_EQ(Drain(rogue), 0);

    // So does a login after a time-out, even when its reply comes late.
    AwaitRelogin();
    RunTicks(4);
    EXPECT_THAT(TakeTrackerReports(), ElementsAre("1/1/65807/0"));
    Deliver(m_tracker.login, LoginOK());
    Deliver(m_tracker.login, LoginOK(666));
    EXPECT_EQ(m_client.GetUin(), kUin);
    EXPECT_TRUE(m_client.IsLoggedIn());
}

// Anybody can send datagrams from the tracker's address: a reply counts only while its request waits, once.
TEST_F(TrackerClient, AReplyCountsOnlyAsTheAnswerToARequest) {
    const UdpPeer rogue;
    LogIn();
    m_client.QuerySeed("a", 30, &m_listener);
    Deliver(m_tracker.query, Seeds("a"));
    const std::tuple<const UdpPeer&, std::string> unasked[] = {
        {m_tracker.heartbeat, HeartbeatReply(Result::SessionInvalid)},
        {m_tracker.query, Seeds("a", Result::SessionInvalid)},
        {m_tracker.query, Seeds("b")},
        {m_tracker.login, LoginOK(666)},
    };
    publiclib::Tick::Advance(int64_t{GlobalConfig::PeerServerLoginInterval} * publiclib::kMsPerSecond);
    for (const auto& [port, reply] : unasked) {
        Deliver(port, reply);
    }
    EXPECT_THAT(m_listener.results, ElementsAre(0));
    EXPECT_EQ(Drain(m_tracker.login), 0);
    EXPECT_THAT(TakeTrackerReports(), IsEmpty());

    // A refusal and a login reply that come together: the login that the refusal asks for is sent after both came.
    AskForAnAnswer();
    Arrive(m_tracker.heartbeat, HeartbeatReply(Result::SessionInvalid));
    Arrive(m_tracker.login, Redirect({{rogue.Address()}}));
    RunEvents();
    Receive<LoginRequest>(m_tracker.login);
    EXPECT_EQ(Drain(rogue), 0);
    EXPECT_EQ(m_client.GetServer(), m_tracker.login.Address());

    // A reply from elsewhere does not answer it either; the tracker's own does, once.
    Deliver(m_tracker.heartbeat, LoginOK(666));
    Deliver(m_tracker.login, LoginOK(kUin + 1));
    Deliver(m_tracker.login, LoginOK(666));
    EXPECT_EQ(m_client.GetUin(), kUin + 1);
    EXPECT_EQ(CountLogLines("rsp ignored, no"), Throttle::kMaxPerInterval);
}

// However fast a tracker refuses, or whoever does it in its name, we log in once each login interval at most.
TEST_F(TrackerClient, ARefusalCostsOneLoginAnInterval) {
    const int64_t intervalMs = int64_t{GlobalConfig::PeerServerLoginInterval} * publiclib::kMsPerSecond;
    LogIn();
    AskForAnAnswer();
    Deliver(m_tracker.heartbeat, HeartbeatReply(Result::SessionInvalid));
    Receive<LoginRequest>(m_tracker.login);
    m_client.QuerySeed("a", 30, &m_listener);
    Deliver(m_tracker.query, Seeds("a", Result::SessionInvalid));  // while that login waits
    Deliver(m_tracker.login, LoginOK());

    const struct {
        int64_t afterMs;
        bool logsIn;
    } cases[] = {{0, false},
                 {intervalMs * 3 / 5, false},
                 {intervalMs * 2 / 5, true},
                 {intervalMs / 2, false},
                 {intervalMs, true}};  // the clock runs on, too: the edges are LoginKeeper's test
    for (const auto& test : cases) {
        publiclib::Tick::Advance(test.afterMs);
        m_client.OnStunOK();
        RunEvents();
        Drain(m_tracker.heartbeat);
        Deliver(m_tracker.heartbeat, HeartbeatReply(Result::SessionInvalid));
        EXPECT_EQ(Drain(m_tracker.login), test.logsIn ? 1 : 0) << test.afterMs;
        Deliver(m_tracker.login, LoginOK());
    }
}

TEST_F(TrackerClient, FollowsThreeRedirectsForALoginAndThenBacksOff) {
    const std::deque<UdpPeer> servers(LoginKeeper::kMaxRedirects + 1);
    StartAndReceiveLogin(m_client, m_tracker.login);
    const UdpPeer* asked = &m_tracker.login;
    for (const UdpPeer& server : servers) {
        Deliver(*asked, Redirect({{server.Address()}}));
        asked = &server;
    }
    for (size_t i = 0; i + 1 < servers.size(); ++i) {
        EXPECT_EQ(Drain(servers[i]), 1) << i;
    }
    EXPECT_EQ(Drain(servers.back()), 0);
    EXPECT_EQ(CountLogLines("redirected 3 times, login ps again later"), 1);
    EXPECT_EQ(TicksUntil(kLoginSent), GlobalConfig::PeerServerLoginInterval.load());
    Receive<LoginRequest>(m_tracker.login);
}

// A login that succeeds ends its attempt, so the redirects of the logins after it count afresh.
TEST_F(TrackerClient, ALoginThatSucceedsEndsTheAttemptThatItsRedirectsCountFor) {
    const std::deque<UdpPeer> servers(2 * (LoginKeeper::kMaxRedirects + 1));
    StartAndReceiveLogin(m_client, m_tracker.login);
    const UdpPeer* asked = &m_tracker.login;
    for (size_t i = 0; i < servers.size(); i += 2) {
        const UdpPeer& next = servers[i];
        const UdpPeer& then = servers[i + 1];  // where the next login goes
        Deliver(*asked, Redirect({{next.Address()}, {then.Address()}}));
        ASSERT_EQ(Drain(next), 1) << i;
        Deliver(next, LoginOK());
        ASSERT_TRUE(m_client.IsLoggedIn()) << i;
        AskForAnAnswer();
        Deliver(m_tracker.heartbeat, HeartbeatReply(Result::SessionInvalid));
        ASSERT_EQ(Drain(then), 1) << i;
        asked = &then;
    }
    TakeReports();
}

// Each refusal is a report, and each report an HTTP request: a few go out each interval, and a line tells the rest.
TEST_F(TrackerClient, RefusalsAreReportedAFewTimesAnInterval) {
    GlobalConfig::ReportInterval = 60;
    LogIn();
    for (int i = 0; i < 3 * Throttle::kMaxPerInterval; ++i) {
        m_client.QuerySeed("a", 30, &m_listener);
        Deliver(m_tracker.query, Seeds("a", Result{5}));
    }
    EXPECT_EQ(TakeTrackerReports().size(), static_cast<size_t>(Throttle::kMaxPerInterval));
    publiclib::Tick::Advance(60'000);
    m_client.QuerySeed("a", 30, &m_listener);
    Deliver(m_tracker.query, Seeds("a", Result{5}));
    EXPECT_THAT(TakeTrackerReports(), ElementsAre("2/0/65806/5"));
    EXPECT_EQ(CountLogLines("10 more tracker quality reports suppressed"), 1);
    EXPECT_EQ(m_listener.results.size(), 3U * Throttle::kMaxPerInterval + 1);

    for (int i = 0; i < 1000; ++i) {
        Arrive(m_tracker.login, "not a frame");
    }
    EXPECT_EQ(CountLogLines("wirk decode failed !!!"), Throttle::kMaxPerInterval);
}

TEST_F(TrackerClient, ReportsFileIdsFromTheMomentALoginIsAnnounced) {
    EXPECT_EQ(m_client.ReportFileID({}, {}, true), TrackerError::None);
    EXPECT_EQ(m_client.ReportFileID({"101"}, {}, true), TrackerError::NotLoggedIn);
    EXPECT_EQ(m_client.QuerySeed("a", 30, &m_listener), TrackerError::QueryNotSent);
    m_listener.onLogin = [&] {
        EXPECT_EQ(m_client.ReportFileID({"101", "102"}, {"7"}, true), TrackerError::None);
        m_client.StopQuerySeed(&m_listener);
    };
    LogIn();

    const auto report = Receive<ReportResourceRequest>(m_tracker.report);
    EXPECT_THAT(report.added, ElementsAre(testing::FieldsAre("101"), testing::FieldsAre("102")));
    EXPECT_THAT(report.removed, ElementsAre("7"));
    EXPECT_TRUE(report.isFull);
    EXPECT_EQ(report.header.basic.uin, kUin);

    EXPECT_EQ(m_client.ReportFileID({std::string(70000, 'x')}, {}, false), TrackerError::ReportNotSent);
    EXPECT_EQ(m_client.ReportFileID({std::string(3 << 20, 'x')}, {}, false), TrackerError::EncodeFailed);
}

// One lost fragment of a datagram that is larger than the path loses all of it.
TEST_F(TrackerClient, ALargeReportGoesInPartsThatEachCrossAPathWholeAndIsTakenOnceAllAreAnswered) {
    LogIn();
    std::vector<std::string> added;
    for (int i = 0; i < 1000; ++i) {
        added.push_back(std::to_string(4'000'000'000U + i));
    }
    ReportTicket ticket = 0;
    ASSERT_EQ(m_client.ReportFileID(added, {"7"}, true, &ticket), TrackerError::None);

    std::vector<std::string> heard;
    std::vector<std::string> removed;
    int parts = 0;
    // All within the time that the replies have, which runs on the real clock as well.
    while (const auto datagram = m_tracker.report.Receive(parts == 0 ? 1000ms : 100ms)) {
        EXPECT_LE(datagram->bytes.size(), 1472U);
        const auto header = videocomm::ParseFrame(datagram->bytes).value();
        const auto part = vorl::DecodeOrThrow<ReportResourceRequest>(header.body);
        EXPECT_EQ(part.isFull, parts == 0);
        EXPECT_EQ(header.basic.uin, kUin);
        for (const auto& file : part.added) {
            heard.push_back(file.fileId);
        }
        removed.insert(removed.end(), part.removed.begin(), part.removed.end());
        ++parts;
    }
    EXPECT_EQ(heard, added);
    EXPECT_THAT(removed, ElementsAre("7"));
    ASSERT_GT(parts, 10);

    const std::string ok = Frame(Command::TrackerReport, ReportResourceResponse{});
    for (int i = 1; i < parts; ++i) {
        Deliver(m_tracker.report, ok);
    }
    EXPECT_EQ(m_client.TakeReportOutcome(ticket), ReportOutcome::Awaited);
    Deliver(m_tracker.report, ok);
    EXPECT_EQ(m_client.TakeReportOutcome(ticket), ReportOutcome::Acknowledged);
}

// Anybody can send a reply in the tracker's name: only one that a report awaits counts, and only once.
TEST_F(TrackerClient, TakesAReportReplyOnlyWhileAReportAwaitsIt) {
    LogIn();
    const std::string refused = Frame(Command::TrackerReport, ReportResourceResponse{Result::SessionInvalid});
    const std::string ok = Frame(Command::TrackerReport, ReportResourceResponse{});
    Deliver(m_tracker.report, ok);
    ReportTicket ticket = 0;
    ASSERT_EQ(m_client.ReportFileID({"a"}, {}, false, &ticket), TrackerError::None);
    Receive<ReportResourceRequest>(m_tracker.report);
    EXPECT_EQ(m_client.TakeReportOutcome(ticket), ReportOutcome::Awaited) << "a reply that came before";
    Deliver(m_tracker.query, refused);
    EXPECT_EQ(m_client.TakeReportOutcome(ticket), ReportOutcome::Awaited) << "a reply from elsewhere";
    Deliver(m_tracker.report, ok);
    Deliver(m_tracker.report, refused);
    EXPECT_EQ(m_client.TakeReportOutcome(ticket), ReportOutcome::Acknowledged);
    EXPECT_EQ(m_client.TakeReportOutcome(ticket), ReportOutcome::Lost) << "an outcome is told once";
    EXPECT_TRUE(m_client.IsLoggedIn());
    EXPECT_EQ(CountLogLines("report rsp"), 1);
    EXPECT_THAT(TakeTrackerReports(), IsEmpty());
    RunTicks();
    EXPECT_THAT(TakeTrackerReports(), ElementsAre("2/3/65813/0"));

    // Nor does a reply that comes after the report has been given up.
    ASSERT_EQ(m_client.ReportFileID({"b"}, {}, false, &ticket), TrackerError::None);
    publiclib::Tick::Advance(ReportLedger::kReplyTimeoutMs + 1);
    Deliver(m_tracker.report, ok);
    EXPECT_EQ(m_client.TakeReportOutcome(ticket), ReportOutcome::Lost);
    EXPECT_EQ(CountLogLines("report rsp"), 1);
}

TEST_F(TrackerClient, SeedsGoToWhoeverAskedOrElseToTheHost) {
    static std::map<unsigned, std::vector<tagHostSeedInfo>> host;
    GlobalInfo::QuerySeedCallback.Set(
        [](void*, unsigned fileId, int count, const tagHostSeedInfo* seeds, int sameCount) {
            EXPECT_EQ(count, sameCount);
            host[fileId].assign(seeds, seeds + count);
        },
        nullptr);
    LogIn();
    Listener other;
    EXPECT_EQ(m_client.QuerySeed("a", 30, &m_listener), TrackerError::None);
    m_client.QuerySeed("12", 30, &other);
    const auto query = Receive<QrySeedRequest>(m_tracker.query);
    EXPECT_EQ(std::tie(query.fileId, query.count), std::make_tuple("a", 30));

    Deliver(m_tracker.query, Seeds("a"));
    EXPECT_THAT(other.results, IsEmpty());
    EXPECT_THAT(m_listener.seeds.value(),
                ElementsAre(testing::FieldsAre(7, eNatType::PortRestrictedCone, Endpoint{0x0A000001, 1863},
                                               Endpoint{0x01020304, 8000}, Endpoint{0x05060708, 9000}, 11, "")));

    m_client.StopQuerySeed(&other);
    for (const char* fileId : {"a", "4000000000", "no number", "13"}) {
        m_client.QuerySeed(fileId, 30, nullptr);
    }
    for (const char* fileId : {"a", "12", "4000000000", "no number"}) {
        Deliver(m_tracker.query, Seeds(fileId));
    }
    Deliver(m_tracker.query, Frame(Command::TrackerQuerySeed, QrySeedResponse{.fileId = "13"}));
    EXPECT_THAT(other.results, IsEmpty());
    EXPECT_EQ(m_listener.results.size(), 2U);
    ASSERT_THAT(host, ElementsAre(testing::Key(0), testing::Key(12), testing::Key(4000000000)));
    EXPECT_THAT(host[12], ElementsAre(testing::FieldsAre(7, 3, 0x0A000001, 1863, 0x01020304, 8000, 0x05060708, 9000,
                                                         testing::_, 11),
                                      testing::Field(&tagHostSeedInfo::uin, kUin)));
}

TEST_F(TrackerClient, KeepsItsIdentityInAPrivateFile) {
    const std::string path = m_cacheDir / "ps.dat";
    WriteFile(path, "old");
    chmod(path.c_str(), 0644);
    LogIn();
    const std::string saved = FromHex("08 07 06 05 04 03 02 01 06 00 00 00") + kKey;
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path) == saved; })) << "saved beside the timer";
    EXPECT_EQ(ReadFile(path), saved);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    m_client.Stop();

    const std::string number = saved.substr(0, 8);
    for (const std::string& file :
         {saved, std::string(), saved.substr(0, 10), saved.substr(0, saved.size() - 1),
          number + FromHex("FF FF FF FF") + kKey, number + FromHex("00 20 00 00") + std::string(0x2000, 'k')}) {
        WriteFile(path, file);
        PeerServer nextRun;
        const auto token = StartAndReceiveLogin(nextRun, m_tracker.login).header.tokens.at(0);
        EXPECT_EQ(token.uin, file == saved ? kUin : 0);
        EXPECT_EQ(token.key, file == saved ? kKey : "");
    }
}

// The events run on this thread here, as they run on the timer thread in the engine: the timer waits on no storage,
// and while the save lasts, the identity that it saves is the one to log in with.
TEST_F(TrackerClient, SavesItsIdentityBesideTheTimerAndLogsInWithItMeanwhile) {
    const std::string path = m_cacheDir / "ps.dat";
    WriteFile(path, FromHex("01 00 00 00 00 00 00 00 00 00 00 00"));
    {
        const HeldSyncs stalledStorage;
        EXPECT_EQ(StartAndReceiveLogin(m_client, m_tracker.login).header.basic.uin, 1);
        Deliver(m_tracker.login, LoginOK());
        EXPECT_TRUE(m_client.IsLoggedIn());
        m_client.Stop();
        const auto login = StartAndReceiveLogin(m_client, m_tracker.login).header.tokens.at(0);
        EXPECT_EQ(login.uin, kUin);
        EXPECT_EQ(login.key, kKey);
        EXPECT_THAT(HeldSyncs::Callers(), testing::Not(testing::Contains(std::this_thread::get_id())));
    }
    const std::string saved = FromHex("08 07 06 05 04 03 02 01 06 00 00 00") + kKey;
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path) == saved; })) << ReadFile(path).size() << " bytes";
    EXPECT_THAT(HeldSyncs::Callers(), testing::Not(testing::IsEmpty()));
}

TEST_F(TrackerClient, AnotherStartLeavesTheLoginAlone) {
    LogIn();
    WriteFile(m_cacheDir / "ps.dat", std::string(12, '\0'));
    m_client.Start();
    RunTicks();
    EXPECT_TRUE(m_client.IsLoggedIn());
    EXPECT_EQ(Receive<HeartBeatRequest>(m_tracker.heartbeat).header.basic.uin, kUin);
    Deliver(m_tracker.heartbeat, HeartbeatReply());
    EXPECT_EQ(CountLogLines("ps heartbeat rsp ok"), 1);
    EXPECT_EQ(CountLogLines(kLoginSent), 1);
}

TEST_F(TrackerClient, StaysOutAfterStopAndWorksAgainWithANewSocketAndNewSettings) {
    LogIn();
    Arrive(m_tracker.heartbeat, HeartbeatReply(Result::SessionInvalid));
    m_client.Stop();
    Deliver(m_tracker.login, LoginOK());
    RunTicks(70);
    EXPECT_FALSE(m_client.IsLoggedIn());
    EXPECT_EQ(CountLogLines(kLoginSent), 1);

    Arrive(m_tracker.login, LoginOK());
    m_udp->Stop();
    StartUdp();
    const TrackerPorts moved;
    moved.Configure();
    StartAndReceiveLogin(m_client, moved.login);
    Deliver(moved.login, LoginOK());
    Deliver(m_punchServer, PunchReply(PunchProtocol::Command::LoginRsp));
    Receive<HeartBeatRequest>(moved.heartbeat);
    Deliver(moved.heartbeat, HeartbeatReply());
    EXPECT_EQ(CountLogLines("punch server login ok"), 1);
    EXPECT_EQ(m_strays, 0);
}

TEST_F(TrackerClient, StartsTheNatTestForANewAddressOrAfterAShutdownCutItShort) {
    const UdpPeer stunServer;
    GlobalConfig::StunServerHost = "127.0.0.1";
    GlobalConfig::StunServerPort = stunServer.Address().port;
    GlobalInfo::NatType = eNatType::Unknown;
    const auto expectNatTest = [&] {
        EXPECT_TRUE(stunServer.Receive());
        GetInstance<StunHelper>()->Stop();
        Drain(stunServer);
    };
    LogIn();
    expectNatTest();

    AwaitRelogin();
    Deliver(m_tracker.login, LoginOK());
    GetInstance<StunHelper>()->Stop();
    EXPECT_EQ(CountLogLines("Stun thread start"), 1);

    AwaitRelogin();
    Deliver(m_tracker.login, LoginOK(kUin, {}, {0x09090909, 1}));
    expectNatTest();

    m_client.Stop();
    StartAndReceiveLogin(m_client, m_tracker.login);
    Deliver(m_tracker.login, LoginOK(kUin, {}, {0x09090909, 1}));
    expectNatTest();
}

TEST_F(TrackerClient, TheLiveClientUsesOneAddressAndLeavesTheVodClientAlone) {
    LogIn();
    EXPECT_TRUE(WaitUntil([&] { return !ReadFile(m_cacheDir / "ps.dat").empty(); })) << "saved beside the timer";
    const std::string saved = ReadFile(m_cacheDir / "ps.dat");
    const UdpPeer liveTracker;
    GlobalConfig::LivePeerServerHost = "127.0.0.1";
    GlobalConfig::LivePeerServerPort = liveTracker.Address().port;
    PeerServerForLive live;
    EXPECT_EQ(StartAndReceiveLogin(live, liveTracker).header.basic.uin, 0);
    Deliver(liveTracker, LoginOK(600));
    TicksUntil(std::string(kHeartbeatSent) + " 127.0.0.1:" + std::to_string(liveTracker.Address().port));
    live.QuerySeed("channel", 30, nullptr);
    live.ReportFileID({"channel"}, {}, true);

    // Neither the live login nor a seed that names this port as its punch server takes the VOD client's session.
    live.RelayPunchReq(1, 1, m_tracker.query.Address());
    m_client.QuerySeed("a", 30, &m_listener);
    Deliver(m_tracker.query, Seeds("a"));
    EXPECT_THAT(m_listener.results, ElementsAre(0));

    live.Stop();
    EXPECT_EQ(Receive<HeartBeatRequest>(liveTracker).header.basic.uin, 600);
    Receive<QrySeedRequest>(liveTracker);
    Receive<ReportResourceRequest>(liveTracker);
    Receive<LogoutRequest>(liveTracker);
    EXPECT_EQ(ReadFile(m_cacheDir / "ps.dat"), saved);
}

TEST_F(TrackerClient, BothClientsCanBePunchedUnderTheirOwnUserNumbers) {
    const testbed::PunchServer punchServer;
    GlobalConfig::PunchServerPort = punchServer.Address().port;
    const UdpPeer liveTracker;
    GlobalConfig::LivePeerServerHost = "127.0.0.1";
    GlobalConfig::LivePeerServerPort = liveTracker.Address().port;
    PeerServerForLive live;
    live.Start();
    StartAndReceiveLogin(m_client, m_tracker.login);
    Arrive(m_tracker.login, LoginOK());
    Arrive(liveTracker, LoginOK(600));
    ASSERT_TRUE(RunEventsUntil([] { return CountLogLines("punch server login ok") == 2; }));
    EXPECT_EQ(Receive<HeartBeatRequest>(m_tracker.heartbeat).punch, punchServer.Address());
    Receive<LoginRequest>(liveTracker);
    EXPECT_EQ(Receive<HeartBeatRequest>(liveTracker).punch, punchServer.Address());

    for (const int64_t uin : {kUin, int64_t{600}}) {
        const UdpPeer requester, listener;
        requester.Send(vorl::Encode(PunchProtocol::RelayDataReq{.head = {.command = PunchProtocol::Command::RelayReq},
                                                                .targetUin = static_cast<uint32_t>(uin),
                                                                .requesterIp = "127.0.0.1",
                                                                .requesterPort = listener.Address().port}),
                       punchServer.Address());
        EXPECT_EQ(PeerProtocol::PeekHead(listener.Receive().value().bytes).value().peerId, uin);
        EXPECT_TRUE(requester.Receive());
    }
}

// For the thread sanitizer, and a deadlock would hang it.
TEST_F(TrackerClient, AllThreadsMayComeInAtOnce) {
    LogIn();
    auto* const timerThread = GetInstance<publiclib::TimerThread>();
    timerThread->Start();
    std::atomic<bool> done = false;
    std::thread application([&] {
        while (!done) {
            m_client.QuerySeed("a", 30, &m_listener);
            m_client.ReportFileID({"a"}, {}, false);
            m_client.RelayPunchReq(1, m_client.GetUin(), m_punchServer.Address());
            m_client.OnStunOK();
            m_client.StopQuerySeed(&m_listener);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 30; ++round) {
        m_client.Stop();
        m_client.Start();
        EXPECT_TRUE(WaitUntil([&] {
            publiclib::Tick::Advance(1000);
            Arrive(m_tracker.query, Seeds("a"));
            Arrive(m_tracker.login, LoginOK());
            return m_client.IsLoggedIn();
        }));
        Arrive(m_punchServer, PunchReply(PunchProtocol::Command::LoginRsp));
        Arrive(m_tracker.query, Seeds("a", Result::SessionInvalid));
    }
    done = true;
    application.join();
    timerThread->Join();
}

}  // namespace
}  // namespace vexp2p
