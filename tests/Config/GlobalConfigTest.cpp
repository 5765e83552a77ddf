#include <gmock/gmock.h>

#include <thread>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "tests/support/Support.h"

namespace vexp2p {
namespace {

using Config = GlobalConfig;
using Info = GlobalInfo;

TEST(GlobalConfig, TakesOnlyMembersOfTheRightNameAndType) {
    Config::SetJsonConfig(R"({"maxtasknum": 4, "HttpKeepAlive": 0, "MaxTsCount": "5", "AdvP2PEnable": true,
        "PeerServerLoginPort": 70000, "pindrel_boss_cgi": "x", "QuerySeedMaxInterval": 1, "CdnCodeDefault": "y"})");
    EXPECT_EQ(Config::MaxTaskNum, 4);
    EXPECT_TRUE(Config::HttpKeepAlive);
    EXPECT_EQ(Config::MaxTsCount, 32);
    EXPECT_TRUE(Config::AdvP2PEnable);
    EXPECT_EQ(Config::PeerServerLoginPort, 4464);
    EXPECT_EQ(Config::BOSS_CGI.Get(), "x");
    EXPECT_EQ(Config::QuerySeedMaxInterval, 60);
    EXPECT_EQ(Config::CdnCodeDefault.Get(), "/A7E9D04B3C61F258/");

    for (const char* useless : {static_cast<const char*>(nullptr), "", R"({"MaxTaskNum": 5)", "[5]",
                                R"({"MaxTaskNum": 5, "note": "httpproxy_config"})"}) {
        Config::SetJsonConfig(useless);
        EXPECT_EQ(Config::MaxTaskNum, 4);
    }
    Config::SetJsonConfig(R"({"MaxTaskNum": 5, "httpproxy_config": {"MaxQuerySeedInterval": 90}})");
    EXPECT_EQ(Config::MaxTaskNum, 4);
    EXPECT_EQ(Config::QuerySeedMaxInterval, 90);
}

// Whatever the source, as all go through SetJsonConfig. Each case starts from 7.
TEST(GlobalConfig, APeriodBelowOneTakesItsDefaultAndTheLogNamesIt) {
    const std::tuple<const char*, Config::Int32&, int, const char*> cases[] = {
        {R"({"ReportInterval": 30})", Config::ReportInterval, 30, nullptr},
        {R"({"ReportInterval": 0})", Config::ReportInterval, 60, "ReportInterval"},
        {R"({"reportinterval": -5})", Config::ReportInterval, 60, "ReportInterval"},
        {R"({"ReportInterval": 0.5})", Config::ReportInterval, 60, "ReportInterval"},
        {R"({"ReportInterval": "0"})", Config::ReportInterval, 7, nullptr},
        {R"({"MaxQuerySeedInterval": 0})", Config::QuerySeedMaxInterval, 60, "MaxQuerySeedInterval"},
        {R"({"httpproxy_config": {"QueryConfigInterval": 0}})", Config::QueryConfigInterval, 3600,
         "QueryConfigInterval"},
        {R"({"PeerServerHeartbeatInterval": -1})", Config::PeerServerHeartbeatInterval, 25, "PeerServerHeartbeat"},
        // Times that are not periods, and a ratio for which 0 has a meaning of its own.
        {R"({"PeerMaxRecvInterval": 0})", Config::PeerMaxRecvInterval, 0, nullptr},
        {R"({"RandomSampleInterval": 0})", Config::RandomSampleInterval, 0, nullptr},
    };
    Logger::SetLogFunc(support::CaptureLog);
    for (const auto& [json, setting, expected, logged] : cases) {
        setting = 7;
        support::ClearCapturedLog();
        Config::SetJsonConfig(json);
        EXPECT_EQ(setting, expected) << json;
        EXPECT_EQ(support::CountLogLines("is no period"), logged != nullptr ? 1 : 0) << json;
        if (logged != nullptr) {
            EXPECT_EQ(support::CountLogLines(logged), 1) << json;
        }
    }

    const support::TempDir dir;
    Info::SetUserData("cache_dir", dir.Path().c_str());
    Config::SaveServerConfig(R"({"ZKRInterval": 0, "MemoryAjustInterval": 0})");
    Config::ZKRInterval = 7;
    Config::LoadServerConfig();
    EXPECT_EQ(Config::ZKRInterval, 3) << "the saved copy";
    EXPECT_EQ(Config::MemoryAjustInterval, 10);
}

TEST(GlobalConfig, ATextIsNeverSeenHalfWritten) {
    const std::string longHost(200, 'h');
    const std::jthread writer([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            Config::StunServerHost = longHost;
            Config::StunServerHost = build::kStunHost;
        }
    });
    for (int i = 0; i < 10000; ++i) {
        ASSERT_THAT(Config::StunServerHost.Get(), testing::AnyOf(longHost, build::kStunHost));
    }
}

TEST(GlobalConfig, LoadsOnlyAWholeFileOfItsOwnVersion) {
    const support::TempDir dir;
    Info::SetUserData("cache_dir", dir.Path().c_str());
    const std::string json = R"({"MaxTaskNum":4} )";
    Config::SaveServerConfig(json);
    const std::string saved = support::ReadFile(dir / "sorvane.ini");
    EXPECT_EQ(saved, support::FromHex("09000000") + "1.2.9.110" + support::FromHex("11000000") + json);

    for (const std::string& bad :
         {std::string(), saved.substr(0, saved.size() - 1), std::string(saved).replace(12, 1, "1"),
          std::string(saved).replace(13, 4, 4, '\xFF')}) {
        support::WriteFile(dir / "sorvane.ini", bad);
        Config::LoadServerConfig();
        EXPECT_EQ(Config::MaxTaskNum, 10);
    }
    support::WriteFile(dir / "sorvane.ini", saved);
    Config::LoadServerConfig();
    EXPECT_EQ(Config::MaxTaskNum, 4);
}

TEST(GlobalConfig, PeerHours) {
    const std::tuple<const char*, int, bool> cases[] = {
        {"8:12", 7, false},      {"8:12", 8, true},       {"8:12", 12, false},    {"", 0, false},
        {"0:6,22:24", 23, true}, {"0:6,22:24", 7, false}, {"0:6 22:", 22, false}, {"x1-: 3", 2, true},
    };
    for (const auto& [windows, hour, inside] : cases) {
        EXPECT_EQ(Config::IsHourInWindows(hour, windows), inside) << windows << " at " << hour;
    }
    EXPECT_TRUE(Config::IsP2PTime());
    EXPECT_TRUE(IsEvery(7, 0) && IsEvery(7, -3)) << "an interval below 1 counts as 1";
}

}  // namespace
}  // namespace vexp2p
