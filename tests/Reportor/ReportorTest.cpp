#include "Reportor/Reportor.h"

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "tests/Http/HttpFixture.h"

namespace vexp2p {
namespace {

using ServerType = Reportor::ServerType;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;

class ReportorTest : public support::HttpFixture {
protected:
    ReportorTest() {
        GlobalConfig::BOSS_CGI = m_server.Url("/collect");
        m_server.SetHandler([](Exchange& x) { x.Reply(200, "ok"); });
    }
    ~ReportorTest() override { m_reportor.Stop(); }

    std::string Report(int index) {
        WaitForRequests(index + 1);
        return m_server.Requests().at(index).target;
    }

    Reportor m_reportor;
};

TEST_F(ReportorTest, SendsIdentityDefaultsAndPairsInKeyOrder) {
    m_reportor.ReportDNSFailed(ServerType::Stun, "stun.test");
    m_reportor.Start();
    EXPECT_THAT(Report(0), MatchesRegex("/collect\\?BossId=3646&Pwd=[0-9]{10}&osVer=unknown&serial=0&platform=10204"
                                        "&deviceModel=unkonwn&appVer=unknown&p2pVer=1.2.9.110&guid=unknown&kovo=0"
                                        "&zeb=unknown&clientTime=[0-9]{10}&step=3&domain=stun.test&elapse=0&errCode=0"
                                        "&keyID=&p2pkey=&playID=&svrIP=&svrPort=0&svrRetCode=0&svrType=5&tryTimes=0"));
    EXPECT_THAT(m_server.Requests()[0].head, HasSubstr(" HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"));

    _ReportItem item{ReportStep::Periodic};
    item.SetKeyValue("http", 5'000'000'000);
    item.SetKeyValue("httpMore", "x");
    m_reportor.AddReportItem(item);
    const std::string report = Report(1);
    EXPECT_THAT(report, MatchesRegex(".*BossId=3647&.*&serial=1&.*&step=0&bitmapReqCount=0&.*&nat=5&.*"));
    EXPECT_THAT(report, HasSubstr("&http=5000000000&httpMore=x&httpRepeated=0&"));
    EXPECT_EQ(Utils::SpliteString(report, "&").size(), 13u + 59 + 1);
}

TEST_F(ReportorTest, QualityReportsCarryTheirFigures) {
    m_reportor.ReportSvrQuality(ServerType::Tracker, 2, {0x0A000001, 80}, 7, -8, {1, 2, 3, 4});
    m_reportor.ReportTaskQuality(
        ServerType::Segment,
        {"key", "play", TaskType::Live, 1, 2, "http://h/a b?c=1", {0x0A000002, 81}, 3, 404, 5, {6, 7, 8, 9}});
    m_reportor.ReportVinfoError("v1", "hd", 9);
    EXPECT_EQ(m_reportor.PopReportItem()->ToString(),
              "&connectElapse=2&dnsElapse=1&errCode=7&firstRecvElapse=3&step=3&svrIP=10.0.0.1&svrPort=80"
              "&svrRetCode=-8&svrType=2&totalRecvElapse=4&tryTimes=2");
    EXPECT_EQ(m_reportor.PopReportItem()->ToString(),
              "&connectElapse=7&dnsElapse=6&errCode=3&firstRecvElapse=8&keyID=key&playID=play&step=3&svrErrorCode=5"
              "&svrIP=10.0.0.2&svrPort=81&svrRetCode=404&svrType=9&switchUrlTimes=2&taskType=9999&totalRecvElapse=9"
              "&tryTimes=1&url=http%3A%2F%2Fh%2Fa+b?c=1");
    EXPECT_EQ(m_reportor.PopReportItem()->ToString(), "&errCode=9&mformat=hd&svrType=11&vid=v1");
}

TEST_F(ReportorTest, NoValueCanChangeTheRequest) {
    GlobalInfo::DeviceModel = "TV 4K+\r\nX: y";
    m_reportor.Start();
    m_reportor.ReportVinfoError("a&b=#100%\xE9_/", "", 0);
    EXPECT_THAT(Report(0), HasSubstr("&deviceModel=TV%204K%2B%0D%0AX:%20y&"));
    EXPECT_THAT(Report(0), EndsWith("&vid=a%26b=%23100%25%E9_/"));

    // An identity that is too long is cut, but never inside an escape.
    for (int padding = 0; padding < 3; ++padding) {
        GlobalInfo::DeviceModel = std::string(padding, 'x') + std::string(400, ' ');
        m_reportor.ReportDNSFailed(ServerType::Stun, "d");
        EXPECT_THAT(Report(1 + padding), MatchesRegex("/collect[^ ]{1018,1020}%20&domain=d&.*"));
    }
}

TEST_F(ReportorTest, StopWaitsForOneReportAndKeepsTheRest) {
    m_server.SetHandler([](Exchange&) {});
    for (const char* domain : {"first", "second", "third"}) {
        m_reportor.ReportDNSFailed(ServerType::Stun, domain);
    }
    m_reportor.Start();
    WaitForRequests(1);
    m_reportor.Stop();  // returns at the silent collector's time-out
    EXPECT_EQ(m_server.CountRequests(), 1);

    m_server.SetHandler([](Exchange& x) { x.Reset(); });
    m_reportor.Start();
    EXPECT_THAT(Report(1), HasSubstr("domain=second"));
    EXPECT_THAT(Report(2), HasSubstr("domain=third"));  // a failed report is not repeated
}

TEST_F(ReportorTest, AFullQueueDropsItsOldestReports) {
    Logger::SetLogFunc(support::CaptureLog);
    const int count = static_cast<int>(Reportor::kMaxQueuedReports) + 2;
    for (int domain = 0; domain < count; ++domain) {
        m_reportor.ReportDNSFailed(ServerType::Stun, std::to_string(domain));
    }
    EXPECT_EQ(support::CountLogLines("report queue is full (1000), drop the oldest report, step: 3"), 2);
    std::vector<std::string> kept;
    while (const std::optional<_ReportItem> report = m_reportor.PopReportItem()) {
        kept.push_back(report->pairs.at("domain"));
    }
    ASSERT_EQ(kept.size(), Reportor::kMaxQueuedReports);
    EXPECT_EQ(kept.front(), "2");
    EXPECT_EQ(kept.back(), std::to_string(count - 1));
}

TEST_F(ReportorTest, StopDoesNotSitOutAChainOfRedirects) {
    GlobalConfig::HttpMaxRedirectTimes = INT32_MAX;
    m_server.SetHandler([this](Exchange& x) {
        x.Pause();
        x.Redirect(m_server.Url("/again"));
    });
    m_reportor.ReportDNSFailed(ServerType::Stun, "d");
    m_reportor.Start();
    EXPECT_EQ(Report(1), "/again");
    m_reportor.Stop();
}

}  // namespace
}  // namespace vexp2p
