#include "ServerConfig/ServerConfig.h"

#include <string>
#include <system_error>
#include <thread>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Utils/Json.h"
#include "Utils/Logger.h"
#include "publiclib/Text.h"
#include "publiclib/Thread.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::GetInstance;

namespace {

enum class ConfigError { None = 0, NotJson = 0x10700, Refused = 0x10701 };

constexpr std::string_view kReplyPrefix = "YROutputJson=";

// A save syncs the storage, which may take its time, so it runs on a thread of its own and not on the TCP thread, whose
// lock every socket waits for. The next fetch starts once the save is done. The lock, a leaf that only saves take,
// keeps two saves from sharing the temporary file after a fetch was stopped.
publiclib::LeafMutex& SaveLock() {
    static publiclib::LeafMutex lock;
    return lock;
}

void SaveAndFinish(const std::string& json, std::atomic<bool>& isUpdating) {
    publiclib::RunGuarded("configuration save", [&] {
        const publiclib::LeafLocker lock(SaveLock());
        GlobalConfig::SaveServerConfig(json);
    });
    isUpdating = false;
}

// The settings of a reply that has them, applied at once; their text is left in `saved`, to be saved.
ConfigError ApplyReply(std::string_view text, std::string& saved) {
    if (text.starts_with(kReplyPrefix)) {
        text.remove_prefix(kReplyPrefix.size());
    }
    const Utils::JsonTree reply = Utils::ParseJson(text);
    if (!reply) {
        return ConfigError::NotJson;
    }
    if (Utils::GetJsonInt32(reply.get(), "ret", -1) != 0) {
        return ConfigError::Refused;
    }
    if (const cJSON* config = Utils::GetObjectItem(reply.get(), "config")) {
        const std::string json = Utils::PrintJson(config);
        GlobalConfig::SetJsonConfig(json.c_str());
        saved = json;
    }
    return ConfigError::None;
}

}  // namespace

void ServerConfig::Update() {
    const std::string url =
        publiclib::Format("http://%s/commdatav2?cmd=54&version=%s&channel_id=0&platform=%d&t=%llu",
                          GlobalConfig::ConfigServerHost.Get().c_str(), GlobalInfo::P2PVersion,
                          GlobalInfo::Platform.load(), static_cast<unsigned long long>(publiclib::Tick::GetUpTimeMS()));
    if (m_bIsUpdating.exchange(true)) {
        return;
    }
    LOG_INFO("config strUrl: %s", url.c_str());
    GetInstance<ServerConfig>()->m_cgi.Go(url);
}

void ServerConfig::Stop() {
    GetInstance<ServerConfig>()->m_cgi.Stop();
    m_bIsUpdating = false;
}

void ServerConfig::OnUpdateComplete(CgiError err, std::string_view body, const tagElapseStats& elapse) {
    if (err == CgiError::None) {
        LOG_INFO("config: %.*s", static_cast<int>(body.size()), body.data());
    }
    // Guarded, because no other fetch could ever start if the flag stayed set.
    std::string saved;
    publiclib::RunGuarded("configuration", [&] {
        const int code = err != CgiError::None ? static_cast<int>(err) : static_cast<int>(ApplyReply(body, saved));
        if (code != 0) {
            GetInstance<Reportor>()->ReportSvrQuality(Reportor::ServerType::Config, 0, {}, code, 0, elapse);
        }
    });
    if (saved.empty()) {
        m_bIsUpdating = false;
        return;
    }
    try {
        std::thread([saved] { SaveAndFinish(saved, m_bIsUpdating); }).detach();
    } catch (const std::system_error&) {
        SaveAndFinish(saved, m_bIsUpdating);
    }
}

}  // namespace vexp2p
