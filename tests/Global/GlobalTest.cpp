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

TEST(GlobalInfo, OneTextCarriesIdentityAndSettings) {
    Info::SetUserConfig("not JSON");
    EXPECT_EQ(Info::Platform, 10204);
    Info::SetUserConfig(R"({"guid": "g", "Kovo": "", "MaxTaskNum": 3})");
    EXPECT_EQ(Info::GUID.Get(), "g");
    EXPECT_EQ(Info::AppVersion.Get(), "");
    EXPECT_EQ(Info::Kovo.Get(), "0");
    EXPECT_EQ(Info::Platform, 0);
    EXPECT_EQ(Config::MaxTaskNum, 3);
}

TEST(GlobalInfo, UserDataKeysMatchByPrefix) {
    Logger::SetLogFunc(support::CaptureLog);
    Info::SetUserData(nullptr, "1");
    Info::SetUserData("platform", nullptr);
    Info::SetUserData("PLATFORM_extra", "7");
    Info::SetUserData("kovo_is_vip", "1");
    Info::SetUserData("max_use_memory", "150");
    Info::SetUserData("App_Private_Key2", "secret");
    EXPECT_EQ(Info::Platform, 7);
    EXPECT_EQ(Info::KovoIsVip, 1);
    EXPECT_EQ(Info::Kovo.Get(), "0");
    EXPECT_EQ(Config::MaxUseMemoryMB, 150);
    EXPECT_EQ(Config::VodMaxCacheSizeMB, 150);
    EXPECT_EQ(Info::AppPrivateKey.Get(), "secret");
    EXPECT_EQ(support::CountLogLines("secret"), 0);
    EXPECT_THAT(support::CapturedLog(), testing::HasSubstr("[SetUserData]key: App_Private_Key2\n"));

    const support::TempDir dir;
    EXPECT_EQ(Info::GetStatePath("ps.dat"), "");
    Info::SetUserData("cache_dir", (dir / "a/b/").c_str());
    Info::SetUserData("cache_dir", "");
    EXPECT_EQ(Info::GetStatePath("ps.dat"), dir / "a/b/ps.dat");
    EXPECT_TRUE(Utils::DirectoryExists(dir / "a/b"));
}

TEST(GlobalInfo, StorageDevicesAccumulate) {
    Info::SetStorageDevices(R"({"storage_devices": [{"kind": "usb", "total_size": 8, "is_removable": "yes"}]})");
    Info::SetStorageDevices("{");
    Info::SetStorageDevices(R"({"storage_devices": [{"storage_device_path": "/sd", "available_storage_size": 2}]})");
    EXPECT_THAT(Info::GetStorageDevices(),
                testing::ElementsAre(testing::FieldsAre("usb", "", 0, 8, 0), testing::FieldsAre("", "/sd", 0, 0, 2)));
}

TEST(GlobalInfo, AnEventReachesTheCallbackWhichMayUnsetItself) {
    Logger::SetLogFunc(support::CaptureLog);
    std::vector<intptr_t> seen;
    Info::AppCallbackFunc.Set(
        [](void* param, int taskId, int msg, void* wParam, void* lParam) {
            *static_cast<std::vector<intptr_t>*>(param) = {taskId, msg, reinterpret_cast<intptr_t>(wParam),
                                                           reinterpret_cast<intptr_t>(lParam)};
            Info::AppCallbackFunc.Set(nullptr, nullptr);
            return 0;
        },
        &seen);
    Info::NotifyPlayer(7, VEXP2P_EVENT_DOWNLOAD_ERROR, -6);
    Info::NotifyPlayer(8, VEXP2P_EVENT_DOWNLOAD_ERROR, -1);
    EXPECT_THAT(seen, testing::ElementsAre(7, 4, -6, 0));
    EXPECT_EQ(support::CountLogLines("nTaskID"), 1);
}

}  // namespace
}  // namespace vexp2p
