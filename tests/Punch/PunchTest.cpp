#include <climits>
#include <deque>

#include "Punch/OpenRequests.h"
#include "Punch/PunchHelper.h"
#include "Punch/PunchRouter.h"
#include "Punch/RelayLimiter.h"
#include "Punch/Throttle.h"
#include "protocol/PeerProtocol.h"
#include "publiclib/Tick.h"
#include "tests/Punch/UdpFixture.h"

namespace vexp2p {
namespace {

using namespace support;
using publiclib::Endpoint;
using PunchProtocol::Command;
using testing::ElementsAre;
using testing::IsEmpty;
using Step = LoginKeeper::HeartbeatStep;

TEST(LoginKeeper, PausesGrowWithTheTriesWhateverTheSettings) {
    const struct {
        int interval;
        int maxInterval;
        std::vector<int> attempts;  // the ticks, of the first 130
    } cases[] = {
        {5, 60, {1, 6, 11, 21, 36, 56, 81, 111}},
        {20, 30, {1, 21, 41, 71, 101}},
        {INT_MAX, 50, {1, 51, 101}},
        {INT_MAX, INT_MAX, {1}},
    };
    for (const auto& test : cases) {
        LoginKeeper keeper;
        std::vector<int> attempts;
        for (int tick = 1; tick <= 130; ++tick) {
            if (keeper.CountDown({3000, test.interval, test.maxInterval})) {
                attempts.push_back(tick);
                keeper.CountTry();
            }
        }
        EXPECT_EQ(attempts, test.attempts);
    }
    for (const int setting : {0, -1, INT_MIN}) {
        LoginKeeper keeper;
        for (int tick = 0; tick < 3; ++tick) {
            EXPECT_TRUE(keeper.CountDown({3000, setting, setting}));
            keeper.CountTry();
        }
    }
}

TEST(LoginKeeper, TimeOutsEndJustAfterTheirLimit) {
    LoginKeeper keeper;
    keeper.OnLoginSent(1000);
    EXPECT_FALSE(keeper.TakeLoginTimeout(4000, {3000, 5, 60}));
    EXPECT_TRUE(keeper.TakeLoginTimeout(4001, {3000, 5, 60}));
    EXPECT_FALSE(keeper.TakeLoginTimeout(9000, {3000, 5, 60})) << "each login times out once";

    const LoginKeeper::HeartbeatSettings settings{.timeoutMs = 3000, .interval = 25, .maxMissed = 1};
    EXPECT_EQ(keeper.CheckHeartbeat(24, 0, settings), Step::Wait);
    EXPECT_EQ(keeper.CheckHeartbeat(25, 0, settings), Step::Send);
    EXPECT_EQ(keeper.CheckHeartbeat(7, 0, {.interval = 0}), Step::Send);
    keeper.OnHeartbeatSent(1000);
    EXPECT_EQ(keeper.CheckHeartbeat(50, 4000, settings), Step::Wait);
    EXPECT_EQ(keeper.CheckHeartbeat(51, 4001, settings), Step::SendAgain);
    keeper.OnHeartbeatSent(4001);
    EXPECT_EQ(keeper.CheckHeartbeat(55, 7002, settings), Step::GiveUp);
}

// A refusal that asks for a login starts one only when none waits and the last is an interval old.
TEST(LoginKeeper, ARefusalCostsOneLoginAnInterval) {
    constexpr int64_t kInterval = 5000;
    const struct {
        std::vector<uint64_t> sent;  // logins sent at these times
        bool isAnswered;             // the last of them
        uint64_t askedAt;
        bool mayLogin;
    } cases[] = {
        {{}, false, 0, true},
        {{1000}, false, 90'000, false},  // one still waits, long after
        {{1000}, true, 5999, false},
        {{1000}, true, 6000, true},
        {{1000, 8000}, true, 12'000, false},
        {{1000, 8000}, true, 13'000, true},
    };
    for (const auto& test : cases) {
        LoginKeeper keeper;
        for (const uint64_t at : test.sent) {
            keeper.OnLoginSent(at);
        }
        if (test.isAnswered) {
            keeper.ForgetLogin();
        }
        EXPECT_EQ(keeper.MayLoginAgain(test.askedAt, kInterval), test.mayLogin) << test.askedAt;
    }
}

TEST(LoginKeeper, FollowsThreeRedirectsForEachAttempt) {
    LoginKeeper keeper;
    for (int attempt = 0; attempt < 2; ++attempt) {
        keeper.BeginAttempt();
        std::vector<bool> followed;
        for (int redirect = 0; redirect < 5; ++redirect) {
            followed.push_back(keeper.TakeRedirect());
        }
        EXPECT_THAT(followed, ElementsAre(true, true, true, false, false));
    }
}

constexpr Endpoint kServer{1, 1};
constexpr Endpoint kOther{1, 2};

TEST(OpenRequests, AReplyAnswersOneRequestOnceFromWhereItWent) {
    enum Kind { Login, Query };
    const struct {
        const char* name;
        std::function<void(OpenRequests<std::pair<Kind, int>>&)> before;
        std::pair<Kind, int> reply;
        Endpoint from;
        std::vector<bool> answers;  // to the same reply, again and again
    } cases[] = {
        {"nothing asked", [](auto&) {}, {Login, 0}, kServer, {false}},
        {"asked",
         [](auto& open) {
             open.Replace({Login, 0}, kServer);
         },
         {Login, 0},
         kServer,
         {true, false}},
        {"from elsewhere",
         [](auto& open) {
             open.Replace({Login, 0}, kServer);
         },
         {Login, 0},
         kOther,
         {false}},
        {"of another kind",
         [](auto& open) {
             open.Replace({Query, 0}, kServer);
         },
         {Login, 0},
         kServer,
         {false}},
        {"asked twice, replaced",
         [](auto& open) {
             open.Replace({Login, 0}, kServer);
             open.Replace({Login, 0}, kServer);
         },
         {Login, 0},
         kServer,
         {true, false}},
        {"moved to another server",
         [](auto& open) {
             open.Replace({Login, 0}, kOther);
             open.Replace({Login, 0}, kServer);
         },
         {Login, 0},
         kOther,
         {false}},
        {"two queries of one file",
         [](auto& open) {
             open.Open({Query, 7}, kServer);
             open.Open({Query, 7}, kServer);
             open.Open({Query, 8}, kServer);
         },
         {Query, 7},
         kServer,
         {true, true, false}},
        {"not sent after all",
         [](auto& open) {
             open.Open({Query, 7}, kServer);
             open.Open({Query, 7}, kServer);
             open.Withdraw({Query, 7});
         },
         {Query, 7},
         kServer,
         {true, false}},
        {"beyond the limit",
         [](auto& open) {
             open.Open({Query, 7}, kServer);
             open.Open({Query, 8}, kServer);
             open.Open({Query, 9}, kServer);
             open.Open({Query, 10}, kServer);
         },
         {Query, 7},
         kServer,
         {false}},
        {"closed",
         [](auto& open) {
             open.Open({Query, 7}, kServer);
             open.Close({Query, 7});
         },
         {Query, 7},
         kServer,
         {false}},
    };
    for (const auto& test : cases) {
        OpenRequests<std::pair<Kind, int>> open(3);
        test.before(open);
        std::vector<bool> answers;
        for (size_t i = 0; i < test.answers.size(); ++i) {
            answers.push_back(open.Answer(test.reply, test.from));
        }
        EXPECT_EQ(answers, test.answers) << test.name;
    }

    OpenRequests<int> open(3);
    open.Open(1, kServer);
    EXPECT_TRUE(open.AnswerFromAnywhere(1));
    EXPECT_FALSE(open.AnswerFromAnywhere(1));
}

TEST(Throttle, LetsAFewOutEachIntervalAndCountsTheRest) {
    constexpr int kMax = Throttle::kMaxPerInterval;
    const struct {
        int64_t intervalMs;
        std::vector<uint64_t> times;
        std::vector<std::optional<int>> verdicts;
    } cases[] = {
        {60'000, std::vector<uint64_t>(kMax, 100), std::vector<std::optional<int>>(kMax, 0)},
        {60'000, {0, 0, 0, 0, 0, 0, 0, 59'999, 60'000, 60'001}, {0, 0, 0, 0, 0, {}, {}, {}, 3, 0}},
        {0, {0, 0, 0, 0, 0, 0, 999, 1000}, {0, 0, 0, 0, 0, {}, {}, 2}},  // a period of 0 is a second
        {-5, {0, 0, 0, 0, 0, 0, 1000}, {0, 0, 0, 0, 0, {}, 1}},
    };
    for (const auto& test : cases) {
        Throttle throttle;
        std::vector<std::optional<int>> verdicts;
        for (const uint64_t at : test.times) {
            verdicts.push_back(throttle.Pass(at, test.intervalMs));
        }
        EXPECT_EQ(verdicts, test.verdicts) << test.intervalMs;
    }
}

TEST(RelayLimiter, AnswersEachRequesterOnceInARepeatTimeAndAFewASecond) {
    constexpr Endpoint kVictim{0x01020304, 5000};
    const auto other = [](uint16_t port) { return Endpoint{0x05060708, port}; };
    const struct {
        const char* name;
        std::vector<std::pair<uint64_t, Endpoint>> requests;
        std::vector<bool> admitted;
    } cases[] = {
        {"one requester, again and again",
         {{0, kVictim}, {1, kVictim}, {2999, kVictim}, {3000, kVictim}, {3001, kVictim}},
         {true, false, false, true, false}},
        {"another port is another requester", {{0, kVictim}, {0, {kVictim.ip, 5001}}}, {true, true}},
        {"many requesters in a second",
         {{0, other(1)},
          {10, other(2)},
          {20, other(3)},
          {30, other(4)},
          {40, other(5)},
          {999, other(6)},
          {1000, other(7)},
          {1010, other(8)}},
         {true, true, true, true, false, false, true, true}},
    };
    for (const auto& test : cases) {
        RelayLimiter limiter;
        std::vector<bool> admitted;
        for (const auto& [at, requester] : test.requests) {
            admitted.push_back(limiter.Admit(requester, at));
        }
        EXPECT_EQ(admitted, test.admitted) << test.name;
    }
    RelayLimiter flooded;
    int admitted = 0;
    for (uint64_t at = 0; at < 1500; ++at) {
        for (uint64_t request = 0; request < 4; ++request) {
            admitted += flooded.Admit({kVictim.ip, static_cast<uint16_t>(at * 4 + request)}, at) ? 1 : 0;
        }
    }
    EXPECT_EQ(admitted, 2 * RelayLimiter::kMaxPerSecond) << "6,000 requests in 1.5 s, from as many ports";
}

TEST(PunchTable, OnlySymmetricAgainstRestrictedIsHopeless) {
    std::string table;
    for (int own = -1; own <= 6; ++own) {
        for (int peer = -1; peer <= 6; ++peer) {
            table += std::to_string(static_cast<int>(PunchHelper::TestPunchType(own, peer)));
        }
        table += ' ';
    }
    EXPECT_EQ(table, "33333333 30011113 30011113 30011113 30011213 30022213 30011113 33333333 ");
}

struct Client final : PunchOwner {
    explicit Client(int64_t userNumber) : uin(userNumber) {}
    int64_t GetUin() const override { return uin; }
    void OnPunchLoginOK() override { ++logins; }

    const int64_t uin;
    int logins = 0;
    PunchHelper punch{*this};
};

constexpr std::string_view kLoginSent = "send login req to punch server";
constexpr std::string_view kHeartbeatSent = "send heartbeat to punch server ok";

class PunchClient : public UdpFixture {
protected:
    PunchClient() {
        GlobalInfo::RelayReqCallback.Set(
            [](void* self, long long uin, int requestId, unsigned ip, unsigned short port) {
                static_cast<PunchClient*>(self)->m_hostCalls.push_back(
                    publiclib::Format("request %lld %d %x:%u", uin, requestId, ip, port));
            },
            this);
        GlobalInfo::RelayRspCallback.Set(
            [](void* self, int requestId, int result) {
                static_cast<PunchClient*>(self)->m_hostCalls.push_back(
                    publiclib::Format("answer %d %d", requestId, result));
            },
            this);
    }

    static uint32_t ReceiveUin(const UdpPeer& server, Command command) {
        return ReceivePunch<PunchProtocol::LoginReq>(server, command).uin;
    }

    void LogIn(Client& client) {
        client.punch.Start();
        EXPECT_EQ(ReceiveUin(m_punchServer, Command::LoginReq), static_cast<uint32_t>(client.uin));
        Deliver(m_punchServer, PunchReply(Command::LoginRsp));
        EXPECT_EQ(client.logins, 1);
    }

    std::string RelayRequest(Command command, uint32_t target, const std::string& requesterIp = "127.0.0.1") const {
        return vorl::Encode(PunchProtocol::RelayDataReq{.head = {.command = command},
                                                        .requestId = 77,
                                                        .targetUin = target,
                                                        .requesterIp = requesterIp,
                                                        .requesterPort = m_requester.Address().port});
    }

    static std::string RelayAnswer(int requestId) {
        return vorl::Encode(
            PunchProtocol::RelayDataRsp{.head = {.command = Command::RelayRsp}, .requestId = requestId});
    }

    void ExpectHellos(int count, int64_t ownUin) {
        for (int i = 0; i < count; ++i) {
            const auto hello = vorl::DecodeOrThrow<PeerProtocol::HelloRsp>(m_requester.Receive().value().bytes);
            EXPECT_EQ(hello.head.peerId, ownUin);
            EXPECT_EQ(hello.head.channelId, 77);
            EXPECT_EQ(hello.result, PeerProtocol::HelloResult::Accepted);
        }
        EXPECT_EQ(Drain(m_requester), 0);
    }

    std::vector<std::string> m_hostCalls;
    UdpPeer m_requester;
    Client m_client{(int64_t{1} << 32) + 5};
};

TEST_F(PunchClient, BacksOffWhileTheServerIsSilent) {
    m_client.punch.Start();
    EXPECT_EQ(ReceiveUin(m_punchServer, Command::LoginReq), 5U);
    for (const int pause : {5, 5, 10, 15}) {
        EXPECT_EQ(TicksUntil(kLoginSent), pause);
    }
    EXPECT_THAT(TakeReports(), ElementsAre("3/1/66058/0", "3/2/66058/0", "3/3/66058/0", "3/4/66058/0"));
}

// A login takes one reply, the first, whether it says yes or no.
TEST_F(PunchClient, RefusalsAreReportedAndThenTimeOut) {
    m_client.punch.Start();
    Deliver(m_punchServer, PunchReply(Command::LoginRsp, 9));
    Deliver(m_punchServer, PunchReply(Command::RedirectRsp, 8));
    Deliver(m_punchServer, PunchReply(Command::LoginRsp));
    TicksUntil(kLoginSent);
    Deliver(m_punchServer, PunchReply(Command::RedirectRsp, 8));
    EXPECT_THAT(TakeReports(), ElementsAre("4/1/66052/9", "3/1/66058/0", "3/2/66053/8"));
    EXPECT_EQ(m_client.logins, 0);
    EXPECT_EQ(CountLogLines("punch rsp ignored, no request is waiting for it"), 2);
}

TEST_F(PunchClient, FollowsARedirectAndStartsOverAtTheConfiguredServer) {
    const UdpPeer second(kLoopback + 1);
    const std::string redirect = PunchReply(Command::RedirectRsp, 0, "127.0.0.2", second.Address().port);
    m_client.punch.Start();
    Deliver(m_punchServer, redirect);
    EXPECT_EQ(ReceiveUin(second, Command::LoginReq), 5U);
    TicksUntil(kLoginSent);
    EXPECT_EQ(m_client.punch.GetServer(), m_punchServer.Address());

    Deliver(m_punchServer, redirect);
    Deliver(m_punchServer, PunchReply(Command::LoginRsp));
    EXPECT_EQ(m_client.logins, 0) << "the first server has no say any more";
    Deliver(second, PunchReply(Command::LoginRsp));
    EXPECT_EQ(m_client.logins, 1);
    EXPECT_EQ(m_client.punch.GetServer(), second.Address());
    EXPECT_THAT(TakeReports(), ElementsAre("3/1/0/0", "4/1/66059/0", "3/2/0/0", "4/2/0/0"));
}

TEST_F(PunchClient, ANameThatDoesNotResolveIsNoAddress) {
    BreakDns();
    GlobalConfig::PunchServerHost = "punch.invalid";
    m_client.punch.Start();
    EXPECT_EQ(m_client.punch.GetServer().ip, 0U);
    GlobalConfig::PunchServerHost = "127.0.0.1";
    EXPECT_EQ(TicksUntil(kLoginSent), 5);

    Deliver(m_punchServer, PunchReply(Command::RedirectRsp, 0, "other.invalid", 8000));
    EXPECT_EQ(m_client.punch.GetServer().ip, 0U);
    EXPECT_EQ(CountLogLines(kLoginSent), 1);
    EXPECT_THAT(TakeReports(), ElementsAre("3/punch.invalid", "3/1/0/0", "3/other.invalid"));

    TicksUntil(kLoginSent);
    Deliver(m_punchServer, PunchReply(Command::LoginRsp));
    EXPECT_EQ(m_client.logins, 1);
}

TEST_F(PunchClient, LogsInAgainWhenTheServerAsksOrFallsSilent) {
    LogIn(m_client);
    TakeReports();
    publiclib::Tick::Advance(GlobalConfig::PunchLoginInterval * 1000);  // a login again is due
    TicksUntil(kHeartbeatSent);
    Deliver(m_punchServer, PunchReply(Command::HeartBeatRsp, 1));
    EXPECT_EQ(CountLogLines(kLoginSent), 1);
    TicksUntil(kHeartbeatSent);
    Deliver(m_punchServer, PunchReply(Command::HeartBeatRsp, -2));
    EXPECT_EQ(CountLogLines(kLoginSent), 2);
    Deliver(m_punchServer, PunchReply(Command::LoginRsp));

    const int before = CountLogLines(kHeartbeatSent);
    TicksUntil(kLoginSent);
    EXPECT_EQ(CountLogLines(kHeartbeatSent) - before, 11);
    EXPECT_EQ(ReceiveUin(m_punchServer, Command::HeartBeatReq), 5U);
    EXPECT_THAT(TakeReports(), ElementsAre("4/0/66054/1", "4/0/66054/-2", "4/1/0/0", "4/0/66060/0"));
}

// Replies name no request, so a reply counts only while one of its kind waits, from the server that it went to.
TEST_F(PunchClient, AReplyThatNoRequestWaitsForIsDropped) {
    const UdpPeer rogue;
    LogIn(m_client);
    TakeReports();
    publiclib::Tick::Advance(GlobalConfig::PunchLoginInterval * 1000);
    for (const std::string& unasked :
         {PunchReply(Command::HeartBeatRsp, -2), PunchReply(Command::RedirectRsp, 0, "127.0.0.1", rogue.Address().port),
          PunchReply(Command::LoginRsp)}) {
        Deliver(m_punchServer, unasked);
    }
    TicksUntil(kHeartbeatSent);
    Deliver(rogue, PunchReply(Command::HeartBeatRsp, -2));
    EXPECT_EQ(CountLogLines(kLoginSent), 1);
    EXPECT_EQ(m_client.logins, 1);
    EXPECT_EQ(m_client.punch.GetServer(), m_punchServer.Address());
    EXPECT_EQ(Drain(rogue), 0);
    EXPECT_THAT(TakeReports(), IsEmpty());
    EXPECT_EQ(CountLogLines("punch rsp ignored, no request is waiting for it"), 3);
}

// A server that sends us back to itself, or on and on, costs us a login each back-off pause and no more.
TEST_F(PunchClient, FollowsThreeRedirectsForALoginAndNoneBackToTheServerInUse) {
    const std::deque<UdpPeer> servers(LoginKeeper::kMaxRedirects + 1);
    const auto redirect = [](const UdpPeer& to) {
        return PunchReply(Command::RedirectRsp, 0, "127.0.0.1", to.Address().port);
    };
    const struct {
        const char* name;
        std::vector<const UdpPeer*> chain;  // the servers that redirect, in turn, each to the next
        int followed;
    } cases[] = {
        {"to itself", {&m_punchServer, &m_punchServer}, 0},
        {"on and on", {&m_punchServer, &servers[0], &servers[1], &servers[2], &servers[3]}, 3},
    };
    m_client.punch.Start();
    for (const auto& test : cases) {
        Drain(m_punchServer);
        for (size_t i = 0; i + 1 < test.chain.size(); ++i) {
            Deliver(*test.chain[i], redirect(*test.chain[i + 1]));
        }
        int followed = 0;
        for (const UdpPeer& server : servers) {
            followed += Drain(server);
        }
        EXPECT_EQ(followed, test.followed) << test.name;
        EXPECT_EQ(CountLogLines("not followed, login again later"), &test == cases ? 1 : 2) << test.name;
        EXPECT_EQ(Drain(m_punchServer), 0) << test.name;
        EXPECT_EQ(m_client.punch.GetServer(),
                  test.chain.back() == &servers[3] ? servers[2].Address() : m_punchServer.Address());
        EXPECT_GE(TicksUntil(kLoginSent), GlobalConfig::PunchLoginInterval.load()) << test.name;
    }
}

TEST_F(PunchClient, GarbageAndRepeatedRelaysCostAFewLinesAndHellos) {
    LogIn(m_client);
    for (int i = 0; i < 1000; ++i) {
        Arrive(m_punchServer, i % 2 == 0 ? "garbage" : PunchReply(Command{4}));
    }
    for (int i = 0; i < 20; ++i) {
        Arrive(m_punchServer, RelayRequest(Command::ForwardedRelayReq, 5));
    }
    RunEvents();
    ExpectHellos(5, m_client.uin);
    EXPECT_EQ(CountLogLines("wirk decode failed !!!") + CountLogLines("recv unknown cmd"), Throttle::kMaxPerInterval);
    int relayAnswers = 0;
    while (const auto datagram = m_punchServer.Receive(0ms)) {
        relayAnswers += PunchProtocol::PeekHead(datagram->bytes).value().command == Command::ForwardedRelayRsp;
    }
    EXPECT_EQ(relayAnswers, 1);

    publiclib::Tick::Advance(int64_t{GlobalConfig::ReportInterval} * 1000);
    Deliver(m_punchServer, "garbage");
    const int ignored = 1000 + 19;  // the relays but the first
    EXPECT_EQ(CountLogLines(std::to_string(ignored - Throttle::kMaxPerInterval) + " more lines on punch datagrams"), 1);
}

TEST_F(PunchClient, StopLogsOutAndLateRepliesChangeNothing) {
    LogIn(m_client);
    Arrive(m_punchServer, PunchReply(Command::HeartBeatRsp, -2));
    Arrive(m_punchServer, PunchReply(Command::LoginRsp));
    m_client.punch.Stop();
    EXPECT_EQ(ReceiveUin(m_punchServer, Command::LogoutReq), 5U);

    Deliver(m_punchServer, PunchReply(Command::LoginRsp));
    RunTicks(70);
    EXPECT_EQ(m_strays, 1);
    EXPECT_EQ(m_client.logins, 1);
    EXPECT_EQ(Drain(m_punchServer), 0);
}

TEST_F(PunchClient, AnswersRelayRequestsForItsOwnUserNumber) {
    LogIn(m_client);
    std::string wrongMarker = RelayRequest(Command::RelayReq, 5);
    wrongMarker.replace(1, 1, FromHex("10 01"));
    const std::string whole = RelayRequest(Command::RelayReq, 5);
    for (const std::string& ignored :
         {RelayRequest(Command::RelayReq, 6), RelayRequest(Command::RelayReq, 5, "nowhere"), wrongMarker,
          whole.substr(0, whole.size() - 5), PunchReply(Command{4})}) {
        Deliver(m_punchServer, ignored);
    }
    EXPECT_THAT(m_hostCalls, IsEmpty());
    EXPECT_EQ(Drain(m_requester), 0);
    EXPECT_EQ(CountLogLines("wirk decode failed !!!"), 1);
    EXPECT_EQ(CountLogLines("recv unknown cmd !!! cmd = 4"), 1);

    Deliver(m_punchServer, RelayRequest(Command::ForwardedRelayReq, 5));
    EXPECT_EQ(ReceivePunch<PunchProtocol::RelayDataRsp>(m_punchServer, Command::ForwardedRelayRsp).requestId, 77);
    EXPECT_THAT(m_hostCalls, ElementsAre("request 5 77 7f000001:" + std::to_string(m_requester.Address().port)));
    ExpectHellos(5, m_client.uin);

    GlobalInfo::UdpRealIP = kLoopback;
    publiclib::Tick::Advance(RelayLimiter::kRepeatMs);  // the same requester again
    Deliver(m_punchServer, whole);
    EXPECT_EQ(ReceivePunch<PunchProtocol::RelayDataRsp>(m_punchServer, Command::RelayRsp).requestId, 77);
    ExpectHellos(6, m_client.uin);
}

TEST_F(PunchClient, AsksAnotherServerToRelayAndHearsOnlyItsRelayAnswers) {
    GlobalInfo::UdpRealIP = 0x01020304;
    GlobalInfo::UdpRealPort = 5000;
    m_client.punch.Start();
    const UdpPeer theirs;
    EXPECT_EQ(PunchHelper::SendRelayMsg(9, 1, {kLoopback, 0}), PunchError::RelayNotSent);
    EXPECT_EQ(PunchHelper::SendRelayMsg(9, (int64_t{3} << 32) + 42, theirs.Address()), PunchError::None);

    const auto request = ReceivePunch<PunchProtocol::RelayDataReq>(theirs, Command::RelayReq);
    EXPECT_EQ(std::tie(request.requestId, request.targetUin, request.punchIp, request.punchPort, request.requesterIp,
                       request.requesterPort),
              std::make_tuple(9, 42U, "127.0.0.1", theirs.Address().port, "1.2.3.4", 5000));
    Deliver(theirs, RelayAnswer(9));
    Drain(m_punchServer);
    Deliver(theirs, RelayRequest(Command::ForwardedRelayReq, 5));
    Deliver(theirs, RelayRequest(Command::RelayReq, 5));
    EXPECT_THAT(m_hostCalls, ElementsAre("answer 9 0"));
    EXPECT_EQ(Drain(m_requester) + Drain(theirs) + Drain(m_punchServer), 0) << "a seed's server cannot ask for hellos";
    EXPECT_EQ(CountLogLines("not our punch server"), 2);

    Deliver(theirs, PunchReply(Command::RedirectRsp, 0, "127.0.0.1", theirs.Address().port));
    EXPECT_EQ(m_client.punch.GetServer(), m_punchServer.Address()) << "a seed's server cannot move our login";
}

TEST_F(PunchClient, ListensOnlyToTheServersLastAskedAndToItsOwn) {
    LogIn(m_client);
    PunchHelper::SendRelayMsg(1, 1, m_punchServer.Address());
    const std::deque<UdpPeer> servers(PunchRouter::kMaxRelayServers + 1);
    for (const UdpPeer& server : servers) {
        PunchHelper::SendRelayMsg(1, 1, server.Address());
        PunchHelper::SendRelayMsg(1, 1, servers[0].Address());
    }
    Deliver(servers[0], RelayAnswer(100));
    Deliver(servers[1], RelayAnswer(101));
    Deliver(servers[2], RelayAnswer(102));
    Deliver(m_punchServer, RelayAnswer(103));
    EXPECT_THAT(m_hostCalls, ElementsAre("answer 100 0", "answer 102 0", "answer 103 0"));
    EXPECT_EQ(m_strays, 1);
}

TEST_F(PunchClient, TwoUserNumbersShareOneServer) {
    GlobalConfig::PunchHeartbeatInterval = 1;
    Client live(600);
    LogIn(m_client);
    LogIn(live);
    for (int tick = 0; tick < 60; ++tick) {
        RunTicks();
        Deliver(m_punchServer, PunchReply(Command::HeartBeatRsp));
        Deliver(m_punchServer, PunchReply(Command::HeartBeatRsp));
    }
    EXPECT_EQ(CountLogLines(kLoginSent), 2);
    EXPECT_EQ(m_client.logins, 1);

    for (const Client* target : {&m_client, &live}) {
        publiclib::Tick::Advance(RelayLimiter::kRepeatMs);  // the same requester again
        Deliver(m_punchServer, RelayRequest(Command::ForwardedRelayReq, static_cast<uint32_t>(target->uin)));
        ExpectHellos(5, target->uin);
    }
    live.punch.Stop();
    publiclib::Tick::Advance(RelayLimiter::kRepeatMs);
    Deliver(m_punchServer, RelayRequest(Command::ForwardedRelayReq, 5));
    ExpectHellos(5, m_client.uin);
}

TEST_F(PunchClient, TwoUserNumbersThatAskAtOnceEachGetTheirOwnAnswer) {
    GlobalConfig::PunchHeartbeatInterval = 1;
    const UdpPeer second;
    Client live(600);
    m_client.punch.Start();
    live.punch.Start();
    Arrive(m_punchServer, PunchReply(Command::LoginRsp));
    Deliver(m_punchServer, PunchReply(Command::RedirectRsp, 0, "127.0.0.1", second.Address().port));
    EXPECT_EQ(std::pair(m_client.logins, live.logins), std::pair(1, 0));
    EXPECT_EQ(m_client.punch.GetServer(), m_punchServer.Address());
    ASSERT_EQ(live.punch.GetServer(), second.Address());

    Deliver(second, PunchReply(Command::RedirectRsp, 0, "127.0.0.1", m_punchServer.Address().port));
    Deliver(m_punchServer, PunchReply(Command::LoginRsp));
    publiclib::Tick::Advance(GlobalConfig::PunchLoginInterval * 1000);  // a login again is due
    TicksUntil(kHeartbeatSent);
    Drain(m_punchServer);
    Deliver(m_punchServer, PunchReply(Command::HeartBeatRsp));
    Deliver(m_punchServer, PunchReply(Command::HeartBeatRsp, -2));
    EXPECT_EQ(ReceiveUin(m_punchServer, Command::LoginReq), 600U);
    EXPECT_EQ(CountLogLines("punch server need to relogin !!!"), 1);
}

}  // namespace
}  // namespace vexp2p
