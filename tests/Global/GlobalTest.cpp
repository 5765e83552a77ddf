#include <gmock/gmock.h>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "tests/support/Support.h"

namespace vexp2p {
namespace {

using Config = GlobalConfig;
using Info = GlobalInfo;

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
