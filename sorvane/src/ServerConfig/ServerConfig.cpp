#include "ServerConfig/ServerConfig.h"

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Reportor/Reportor.h"
#include "Utils/Json.h"
#include "Utils/Logger.h"
#include "publiclib/Text.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::GetInstance;

namespace {

enum class ConfigError { None = 0, NotJson = 0x10700, Refused = 0x10701 };

constexpr std::string_view kReplyPrefix = "YROutputJson=";

ConfigError ApplyReply(std::string_view text) {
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
        GlobalConfig::SaveServerConfig(json);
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
    publiclib::RunGuarded("configuration", [&] {
        const int code = err != CgiError::None ? static_cast<int>(err) : static_cast<int>(ApplyReply(body));
        if (code != 0) {
            GetInstance<Reportor>()->ReportSvrQuality(Reportor::ServerType::Config, 0, {}, code, 0, elapse);
        }
    });
    m_bIsUpdating = false;
}

}  // namespace vexp2p
