/*
 * Runs the configuration fetch against a local scripted server and checks what reaches the global
 * settings, the cache directory and the report queue. The fixture first points the config host and
 * the cache directory at its own server and temporary folder. The tests then set a reply, start an
 * update, wait until none is running and compare the settings and the reported codes. Settings and
 * Reportor are shared state, so the queue has to be drained before the next step can be judged.
 */
#include "ServerConfig/ServerConfig.h"

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "tests/Http/HttpFixture.h"

namespace vexp2p {
namespace {

class ServerConfigTest : public support::HttpFixture {
protected:
    ServerConfigTest() {
        GlobalInfo::CacheDir = m_cacheDir.Path();
        GlobalConfig::ConfigServerHost = m_server.HostAndPort();
    }

    void Fetch(int status, const std::string& body) {
        // The handler stays installed after Fetch has returned, so it holds copies of status and
        // body, not references.
        m_server.SetHandler([=](Exchange& x) {
            x.Reply(status, body);
            x.Close();
        });
        ServerConfig::Update();
        ASSERT_TRUE(support::WaitUntil([] { return !ServerConfig::IsUpdating(); }));
    }

    // The error codes reported since the last call.
    static std::string Reported() {
        std::string codes;
        // Codes are joined without a separator, so an error reported twice gives 46234623 and
        // fails the comparison with 4623.
        while (auto item = publiclib::GetInstance<Reportor>()->PopReportItem()) {
            EXPECT_EQ(item->pairs["svrType"], "0");
            codes += item->pairs["errCode"];
        }
        return codes;
    }

    support::TempDir m_cacheDir;
};

TEST_F(ServerConfigTest, AppliesTheReplyAndSavesItForTheNextStart) {
    Fetch(200, R"({"ret":0,"config":{"MaxTaskNum":7}})");
    EXPECT_EQ(GlobalConfig::MaxTaskNum, 7);
    Fetch(200, R"(YROutputJson={"ret":0,"config":{"MaxTaskNum":9}};)");
    EXPECT_EQ(GlobalConfig::MaxTaskNum, 9);
    EXPECT_EQ(Reported(), "");

    // With 1 in memory, a 9 after loading can come from the saved copy alone; a 7 would mean the
    // second reply was not saved.
    GlobalConfig::MaxTaskNum = 1;
    GlobalConfig::LoadServerConfig();
    EXPECT_EQ(GlobalConfig::MaxTaskNum, 9);

    ASSERT_EQ(m_server.CountRequests(), 2);
    EXPECT_THAT(m_server.Requests()[1].head,
                testing::MatchesRegex("GET /commdatav2\\?cmd=54&version=1.2.9.110&channel_id=0&platform=10204&t=[0-9]+ "
                                      "HTTP/1.1\r\nhost: 127.0.0.1\r\nAccept: \\*/\\*\r\n"
                                      "Content-Type: application/x-www-form-urlencoded\r\n"
                                      "User-Agent: Mozilla/4.0 \\(compatible; MSIE 5.00; Windows 98\\)\r\n"
                                      "Pragma: no-cache\r\n\r\n"));
}

TEST_F(ServerConfigTest, ABadReplyIsReportedOnceAndChangesNothing) {
    const int before = GlobalConfig::MaxTaskNum;
    // Each body carries 77, so a value that slips through shows at the end. A missing ret counts
    // like a ret of 1, while a reply without config is ignored and not reported.
    const std::tuple<int, std::string, std::string> cases[] = {
        {404, R"({"ret":0,"config":{"MaxTaskNum":77}})", "4623"},
        {200, R"( YROutputJson={"ret":0,"config":{"MaxTaskNum":77}})", "67328"},
        {200, R"({"config":{"MaxTaskNum":77}})", "67329"},
        {200, R"({"ret":1,"config":{"MaxTaskNum":77}})", "67329"},
        {200, R"({"ret":0,"MaxTaskNum":77})", ""},
    };
    for (const auto& [status, body, code] : cases) {
        Fetch(status, body);
        EXPECT_EQ(Reported(), code) << body;
    }
    EXPECT_EQ(GlobalConfig::MaxTaskNum, before);
    EXPECT_EQ(support::ReadFile(m_cacheDir / "sorvane.ini"), "");
}

TEST_F(ServerConfigTest, OneFetchRunsAtATimeUntilItIsStopped) {
    ServerConfig::Update();
    WaitForRequests(1);
    // The first request has already arrived with the old platform, so a request with 555 could
    // come from the second Update alone.
    GlobalInfo::Platform = 555;
    ServerConfig::Update();
    EXPECT_TRUE(ServerConfig::IsUpdating());

    ServerConfig::Stop();
    EXPECT_FALSE(ServerConfig::IsUpdating());
    WaitForNoConnections();
    EXPECT_EQ(m_server.CountRequests("platform=555"), 0);
    EXPECT_EQ(Reported(), "");

    Fetch(200, R"({"ret":0,"config":{"MaxTaskNum":7}})");
    EXPECT_EQ(GlobalConfig::MaxTaskNum, 7);
}

}  // namespace
}  // namespace vexp2p
