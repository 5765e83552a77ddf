/*
 * Drives the upload speed tester against a scripted server or a bare socket and judges it by the
 * codes it reports, the lines it logs and the result file it saves. The fixture starts the TCP
 * layer and points the cache directory at a temporary one. A test then sets host and port, starts
 * the tester and takes report items from the Reportor one by one. Config, speed and log are global
 * state shared with the tester. Long timeouts pass by advancing the Tick clock, not by waiting.
 */
#include <gmock/gmock.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cmath>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Uptest/UploadTester.h"
#include "Utils/Logger.h"
#include "testbed/UploadTestServer.h"
#include "tests/support/Support.h"

namespace vexp2p {
namespace {

using publiclib::Descriptor;
using publiclib::GetInstance;
using publiclib::Tick;
using support::CountLogLines;
using support::WaitUntil;
using testbed::UploadTestServer;
using uptest_server::LoginResult;

constexpr uint32_t kPublicIp = 0x01020304;
// The push may overshoot its byte limit by one packet of this size, 51200 bytes.
constexpr int kLastPacket = 50 << 10;
constexpr int kPatienceMs = 30000;

class UploadTest : public testing::Test {
protected:
    UploadTest() {
        Logger::SetLogFunc(support::CaptureLog);
        GlobalInfo::CacheDir = dir.Path();
        GlobalInfo::UdpRealIP = kPublicIp;
        GetInstance<publiclib::TcpLayer>()->Start();
    }
    ~UploadTest() override {
        // The tester is stopped while the TCP layer still runs; only then is the layer joined.
        tester.Stop();
        GetInstance<publiclib::TcpLayer>()->Join();
    }

    void StartWith(const UploadTestServer& server) {
        GlobalConfig::SetJsonConfig(testbed::SettingsJson({server.Settings()}).c_str());
        tester.Start();
    }

    // Answers the server's end of the connection, once the login has come.
    Descriptor StartWithRawServer() {
        // Port 0 lets the kernel choose a free port, which is read back below for the tester's
        // config.
        const Descriptor listener = testbed::Listen({support::kLoopback, 0});
        GlobalConfig::UploadTestHost = "127.0.0.1";
        GlobalConfig::UploadTestPort = publiclib::GetLocalEndpoint(listener).port;
        // A test may call this several times, so the run before is ended first and the new one
        // picks up the new port.
        tester.Stop();
        tester.Start();
        publiclib::WaitFor(listener, POLLIN, kPatienceMs);
        Descriptor link(accept(listener.Get(), nullptr, nullptr));
        char login[1024];
        // With the login taken off the socket, whatever becomes readable later belongs to the
        // push. Two tests rely on that to see that the push has begun.
        EXPECT_GT(recv(link.Get(), login, sizeof login, 0), 0);
        return link;
    }

    static void Write(const Descriptor& link, std::string_view bytes) {
        // Without MSG_NOSIGNAL, writing to a connection the tester has closed would raise SIGPIPE
        // and end the whole test program.
        send(link.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    static std::string LoginReply(const uptest_server::ServerLoginResponse& reply) {
        return *videocomm::BuildFrame({.command = videocomm::Command::UptestLogin}, reply);
    }

    // Takes one item off the queue per call, so successive calls give the codes in the order they
    // were reported. No item in time, or one of another svrType, gives "none".
    static std::string NextReportedCode() {
        std::optional<_ReportItem> item;
        const bool came = WaitUntil([&] { return (item = GetInstance<Reportor>()->PopReportItem()).has_value(); });
        return came && item->pairs["svrType"] == "12" ? item->pairs["errCode"] : "none";
    }

    support::TempDir dir;
    // Built from dir, so it has to be declared after it.
    const std::string file = dir / "uploadTest.dat";
    UploadTester tester;
};

TEST_F(UploadTest, ReplacesAStaleResultAndUsesTheNewOneNextTime) {
    // The stored time is one second more than 7 days (604800 s) ago, so the record for this
    // address no longer counts and the test runs.
    SaveResults<int32_t>(file, {{5, Tick::GetWallTime() - 604801, kPublicIp}});
    const UploadTestServer server({.login = {LoginResult::GoAhead, 77, 30000, 50 << 20}});
    StartWith(server);
    ASSERT_EQ(NextReportedCode(), "66640");
    EXPECT_EQ(GlobalInfo::UploadTestMaxSpeed, 1234);
    // The server would take 50 MB, but the client ends at 10 MB plus at most one packet. The 77
    // from the login reply comes back to the server.
    EXPECT_THAT(server.GetSeen(), testing::FieldsAre(1, testing::Le((10 << 20) + kLastPacket), 77));
    const std::string saved = support::ReadFile(file);
    // The file holds a count of 1, the speed 1234 (0x04D2, low byte first), 8 bytes of time that
    // are cut out here because they vary, and the address. The count shows that the stale record
    // was replaced, not added to.
    EXPECT_EQ(support::ToHex(saved.substr(0, 8) + saved.substr(16)), "01 00 00 00 D2 04 00 00 04 03 02 01");

    for (int run = 1; run <= 2; ++run) {
        GlobalInfo::UploadTestMaxSpeed = 0;
        tester.Stop();
        tester.Start();
        // The log keeps growing over both runs, so the second run needs a second line. With the
        // global set to 0 before, the logged 1234 was not read from there.
        ASSERT_TRUE(WaitUntil([&] { return CountLogLines("done before, speed: 1234") == run; }));
    }
    EXPECT_EQ(server.GetSeen().logins, 1);
}

TEST_F(UploadTest, LoadingAgainDoesNotDoubleTheRecordsAndTheOldestOfTooManyGoes) {
    std::vector<UploadTestRecords::UploadTestInfo> kept;
    for (uint32_t ip = 1; ip <= 11; ++ip) {
        // Address 4 has the earliest time, although it is neither first nor last in the file, so
        // the choice goes by time and not by position.
        kept.push_back({1, ip == 4 ? 10 : 20, ip});
    }
    SaveResults(file, kept);
    UploadTestRecords records;
    records.LoadUploadTestInfo();
    // If loading appended, there would be 22 records here.
    records.LoadUploadTestInfo();
    records.CheckUploadTestInfo(kPublicIp);
    kept = *LoadResults<int32_t>(file);
    EXPECT_EQ(kept.size(), 10U);
    EXPECT_EQ(FindResult(kept, 4), kept.end());
}

TEST_F(UploadTest, ReportsWhatTheServerRefuses) {
    // Only LoginAgain is tried again, which makes 4 logins but a single report. Unknown results
    // end the run after one login, and a result that claims success with NaN as its speed is
    // refused like a failed one.
    const std::tuple<UploadTestServer::Script, const char*, int> cases[] = {
        {{.login = {LoginResult::LoginAgain}}, "66645", 4},
        {{.login = {LoginResult{0}}}, "66645", 1},
        {{.login = {LoginResult{10013}}}, "66645", 1},
        {{.login = {LoginResult::Busy}}, "66649", 1},
        {{.result = {false, 1}}, "66648", 1},
        {{.result = {true, NAN}}, "66648", 1},
    };
    for (const auto& [script, code, logins] : cases) {
        const UploadTestServer server(script);
        StartWith(server);
        EXPECT_EQ(NextReportedCode(), code);
        // Stopping first means that no further login can arrive while they are counted.
        tester.Stop();
        EXPECT_EQ(server.GetSeen().logins, logins);
    }
    EXPECT_EQ(GlobalInfo::UploadTestMaxSpeed, 0);
}

TEST_F(UploadTest, AnUnresolvedHostIsFourFailedConnections) {
    GlobalConfig::UploadTestHost = "no\nname";
    tester.Start();
    for (const char* code : {"66642", "66642", "66642", "66642", "66650"}) {
        EXPECT_EQ(NextReportedCode(), code);
    }
}

TEST_F(UploadTest, ReassemblesFramesAndEndsAtABadOneOrAtSilence) {
    Descriptor link = StartWithRawServer();
    const std::string busy = LoginReply({LoginResult::Busy});
    Write(link, busy.substr(0, 9));
    // The pause lets the first 9 bytes arrive on their own; sent back to back, both parts could be
    // read as one whole frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Write(link, busy.substr(9));
    EXPECT_EQ(NextReportedCode(), "66649");
    EXPECT_EQ(CountLogLines("login Server Busy"), 1);

    link = StartWithRawServer();
    std::string damaged = LoginReply({LoginResult::GoAhead, 1, 1000, 1000});
    damaged.back() = 'x';
    Write(link, damaged);
    char byte = 0;
    // The end of the connection or an error is expected here. One received byte would mean that
    // the damaged reply was accepted.
    EXPECT_LE(recv(link.Get(), &byte, 1, 0), 0) << "the push began";
    EXPECT_EQ(CountLogLines("decode failed"), 1);

    link = StartWithRawServer();
    Tick::Advance(30000);
    EXPECT_EQ(NextReportedCode(), "66644");
}

TEST_F(UploadTest, AConnectionThatBreaksEndsThePush) {
    Descriptor link = StartWithRawServer();
    Write(link, LoginReply({LoginResult::GoAhead, 1, 15000, 20 << 20}));
    // Waits for the first bytes of the push, so that the connection breaks during it and not
    // before.
    publiclib::WaitFor(link, POLLIN, kPatienceMs);
    link.Close();
    EXPECT_EQ(NextReportedCode(), "66646");
    EXPECT_EQ(CountLogLines("send total"), 0);
}

// A server that takes nothing in: the push waits for it without the TCP layer's lock, and ends at its deadline.
TEST_F(UploadTest, APushHoldsNoLockAndEndsAtItsDeadline) {
    constexpr int kDurationMs = 1000;
    const Descriptor link = StartWithRawServer();
    Write(link, LoginReply({LoginResult::GoAhead, 1, kDurationMs, 20 << 20}));
    ASSERT_TRUE(WaitUntil([&] {
        int pending = 0;
        // FIONREAD counts the waiting bytes without reading them, so the server's buffer stays
        // full and the push stays stuck.
        return ioctl(link.Get(), FIONREAD, &pending) == 0 && pending > 0;
    }));
    {
        // If the push held this lock while waiting, the test could take it only once the push had
        // ended, and its report would already be in the queue.
        const publiclib::Locker lock(publiclib::TcpLock());
        EXPECT_FALSE(GetInstance<Reportor>()->PopReportItem()) << "the push is over already";
    }
    Tick::Advance(kDurationMs + UploadTester::kPushMarginMs);
    EXPECT_EQ(NextReportedCode(), "66646");
    EXPECT_EQ(CountLogLines("send total"), 0);
}

}  // namespace
}  // namespace vexp2p
