#include "Global/GlobalInfo.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "Utils/Json.h"
#include "Utils/Logger.h"
#include "Utils/Utils.h"
#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"

namespace vexp2p {
namespace {

using publiclib::OrEmpty;
using Info = GlobalInfo;

template <Info::Text& member>
void SetText(const char* value) {
    member = value;
}

template <std::atomic<int32_t>&... members>
void SetNumber(const char* value) {
    ((members = publiclib::ToInt(value)), ...);
}

template <Info::Text& member>
void SetDirectory(const char* value) {
    std::string path = value;
    if (path.empty()) {
        return;
    }
    if (path.ends_with('/')) {
        path.pop_back();
    }
    member = path;
    if (Utils::CreateDirectory(path)) {
        LOG_INFO("cache dir is exist :%s", path.c_str());
    }
}

struct UserDataKey {
    std::string_view prefix;
    void (*set)(const char* value);
};

constexpr std::string_view kSecretKey = "app_private_key";

// The first match decides, so "kovo_is_vip" has to stand before "Kovo".
constexpr UserDataKey kUserDataKeys[] = {
    {"max_use_memory", SetNumber<GlobalConfig::MaxUseMemoryMB, GlobalConfig::VodMaxCacheSizeMB>},
    {"kovo_is_vip", SetNumber<Info::KovoIsVip>},
    {"Kovo", SetText<Info::Kovo>},
    {"platform", SetNumber<Info::Platform>},
    {"sdtfrom_online", SetText<Info::SdtfromOnline>},
    {"sdtfrom_offline", SetText<Info::SdtfromOffline>},
    {kSecretKey, SetText<Info::AppPrivateKey>},
    {"device_id", SetText<Info::DeviceID>},
    {"device_model", SetText<Info::DeviceModel>},
    {"os_version", SetText<Info::OSVersion>},
    {"app_version_name", SetText<Info::AppVersion>},
    {"app_version_code", SetNumber<Info::AppVersionCode>},
    {"network_type", SetNumber<Info::NetworkType>},
    {"mac", SetText<Info::MAC>},
    {"GUID", SetText<Info::GUID>},
    {"zeb_open_id", SetText<Info::ZebOpenID>},
    {"unicom_pesudo_code", SetText<Info::UnicomPesudoCode>},
    {"cache_dir", SetDirectory<Info::CacheDir>},
    {"data_dir", SetDirectory<Info::DataDir>},
    {"max_cache_size_mb", SetNumber<Info::VodMaxLocalCacheSizeMB>},
    {"pfversion", SetText<Info::OSVersion>},
    {"player_type", SetNumber<Info::PlayerType>},
};

struct StorageDeviceList {
    publiclib::LeafMutex mutex;
    std::vector<Info::StorageDevices> vStorageDevices GUARDED_BY(mutex);
};

}  // namespace

void GlobalInfo::SetUserConfig(const char* json) {
    const Utils::JsonTree root = Utils::ParseJson(OrEmpty(json));
    if (!root) {
        return;
    }
    AppVersion = Utils::GetJsonString(root.get(), "AppVersion", "");
    OSVersion = Utils::GetJsonString(root.get(), "OSVersion", "");
    GUID = Utils::GetJsonString(root.get(), "GUID", "");
    ZebOpenID = Utils::GetJsonString(root.get(), "ZebOpenID", "");
    const std::string kovo = Utils::GetJsonString(root.get(), "Kovo", "");
    Kovo = kovo.empty() ? "0" : kovo;
    Platform = Utils::GetJsonInt32(root.get(), "Platform", 0);
    GlobalConfig::SetJsonConfig(json);
}

void GlobalInfo::SetUserData(const char* key, const char* value) {
    if (key == nullptr || *key == '\0' || value == nullptr) {
        return;
    }
    if (publiclib::StartsWithNoCase(key, kSecretKey)) {
        LOG_INFO("key: %s", key);
    } else {
        LOG_INFO("key: %s, value: %s", key, value);
    }
    for (const UserDataKey& known : kUserDataKeys) {
        if (publiclib::StartsWithNoCase(key, known.prefix)) {
            known.set(value);
            return;
        }
    }
}

void GlobalInfo::SetStorageDevices(const char* json) {
    if (*OrEmpty(json) == '\0') {
        return;
    }
    LOG_INFO("storage devices: %s", json);
    const Utils::JsonTree root = Utils::ParseJson(json);
    const cJSON* devices = Utils::GetObjectItem(root.get(), "storage_devices");
    if (devices == nullptr) {
        return;
    }
    auto* list = publiclib::GetInstance<StorageDeviceList>();
    for (const cJSON* item = devices->child; item != nullptr; item = item->next) {
        StorageDevices device{
            .kind = Utils::GetJsonString(item, "kind", ""),
            .path = Utils::GetJsonString(item, "storage_device_path", ""),
            .removable = Utils::GetJsonInt32(item, "is_removable", 0),
            .totalSizeMB = Utils::GetJsonInt32(item, "total_size", 0),
            .availableSizeMB = Utils::GetJsonInt32(item, "available_storage_size", 0),
        };
        LOG_INFO("storage devices kind:%s, devicePath:%s, isRemovale:%d, totalSize:%d, availableSize:%d",
                 device.kind.c_str(), device.path.c_str(), device.removable, device.totalSizeMB,
                 device.availableSizeMB);
        const publiclib::LeafLocker lock(list->mutex);
        list->vStorageDevices.push_back(std::move(device));
    }
    LOG_INFO("storage devices end...");
}

std::vector<GlobalInfo::StorageDevices> GlobalInfo::GetStorageDevices() {
    auto* list = publiclib::GetInstance<StorageDeviceList>();
    const publiclib::LeafLocker lock(list->mutex);
    return list->vStorageDevices;
}

std::string GlobalInfo::GetStatePath(const char* name) {
    const std::string directory = CacheDir.Get();
    return directory.empty() ? directory : directory + "/" + name;
}

void GlobalInfo::NotifyPlayer(int taskId, VEXP2P_Event msg, int number) {
    NotifyPlayer(taskId, msg, reinterpret_cast<void*>(static_cast<intptr_t>(number)), nullptr);
}

void GlobalInfo::NotifyPlayer(int taskId, VEXP2P_Event msg, const std::string& text) {
    NotifyPlayer(taskId, msg, const_cast<char*>(text.c_str()), nullptr);
}

void GlobalInfo::NotifyPlayer(int taskId, int msg, void* wParam, void* lParam) {
    if (AppCallbackFunc.IsSet()) {
        LOG_INFO("nTaskID: %d, nMsg: %d, wParam: %p, lParam: %p", taskId, msg, wParam, lParam);
        AppCallbackFunc(taskId, msg, wParam, lParam);
    }
}

}  // namespace vexp2p
