#include "Config/GlobalConfig.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Global/GlobalInfo.h"
#include "Utils/Json.h"
#include "Utils/Logger.h"
#include "Utils/StateFile.h"
#include "publiclib/Text.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

constexpr const char* kSavedConfigFile = "sorvane.ini";
constexpr const char* kWrapperMember = "httpproxy_config";

// A setting that the text leaves out is not written at all: another thread may be changing it.
void Apply(const cJSON* member, GlobalConfig::Bool& setting, const char* /*key*/) {
    if (cJSON_IsBool(member)) {
        setting = cJSON_IsTrue(member) != 0;
    }
}

template <class Number>
void Apply(const cJSON* member, std::atomic<Number>& setting, const char* /*key*/) {
    if (cJSON_IsNumber(member)) {
        setting = static_cast<Number>(member->valueint);
    }
}

void Apply(const cJSON* member, GlobalConfig::Text& setting, const char* /*key*/) {
    if (cJSON_IsString(member)) {
        setting = member->valuestring;
    }
}

// A typo of 0 would otherwise make a step run at every tick, and the saved copy would keep it so at every start.
void Apply(const cJSON* member, GlobalConfig::Period& setting, const char* key) {
    if (!cJSON_IsNumber(member)) {
        return;
    }
    if (member->valueint > 0) {
        setting = member->valueint;
        return;
    }
    LOG_WARN("setting %s: %d is no period, it takes its default %d", key, member->valueint, setting.Default());
    setting = setting.Default();
}

}  // namespace

void GlobalConfig::SetJsonConfig(const char* json) {
    const Utils::JsonTree root = Utils::ParseJson(publiclib::OrEmpty(json));
    if (!root) {
        return;
    }
    const bool wrapped = std::strstr(json, kWrapperMember) != nullptr;
    const cJSON* keys = wrapped ? Utils::GetObjectItem(root.get(), kWrapperMember) : root.get();
#define SETTING_AS(key, member, Type, initial) Apply(Utils::GetObjectItem(keys, #key), member, #key);
#include "Config/Settings.def"
}

void GlobalConfig::SaveServerConfig(std::string_view json) {
    if (json.empty()) {
        return;
    }
    StateFile::Writer file;
    file.PutText(GlobalInfo::P2PVersion);
    file.PutText(json);
    StateFile::Save(GlobalInfo::GetStatePath(kSavedConfigFile), file.Bytes());
}

void GlobalConfig::LoadServerConfig() {
    const std::string path = GlobalInfo::GetStatePath(kSavedConfigFile);
    const auto saved = StateFile::Load(path);
    if (!saved && errno != ENOENT) {
        LOG_WARN("saved config unreadable, path: %s, errno:%d", path.c_str(), errno);
    }
    const std::string bytes = saved.value_or("");
    StateFile::Reader file(bytes);
    std::string version;
    std::string json;
    if (file.GetText(version) && version == GlobalInfo::P2PVersion && file.GetText(json)) {
        SetJsonConfig(json.c_str());
    }
}

bool GlobalConfig::IsP2PTime() {
    const auto now = static_cast<time_t>(publiclib::Tick::GetWallTime());
    tm local{};
    localtime_r(&now, &local);
    return IsHourInWindows(local.tm_hour, P2PTime.Get());
}

bool GlobalConfig::IsHourInWindows(int hour, std::string_view windows) {
    constexpr std::string_view kDigits = "0123456789";
    for (size_t at = 0;;) {
        const size_t start = windows.find_first_of(kDigits, at);
        const size_t end = windows.find_first_of(kDigits, windows.find(':', start));
        if (end == std::string_view::npos) {
            return false;
        }
        if (publiclib::ToInt(windows.substr(start)) <= hour && hour < publiclib::ToInt(windows.substr(end))) {
            return true;
        }
        at = windows.find_first_not_of(kDigits, end);
    }
}

}  // namespace vexp2p
